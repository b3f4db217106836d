// Recordings played through the online solve as the viewer plays them, on a
// model built in code: one prepare with the recording's rows and first
// frame, then one update per frame, full on the first and the last.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "bar_playback.h"
#include "petsc_session.h"

using namespace testing_support;

// The same model and recording at another size, scaled back, is the same
// surface, and the handles reach their targets on every frame. Surfaces are
// compared where the playback leaves them converged, after the full updates:
// there the model's single-precision rounding, different at each size, moves
// them by up to 2.5e-4 of the diagonal (after the 8 rounds of an interactive
// update by more). A control that no handle holds, which the energy alone
// places, leaves the model's systems ill-conditioned: rounding alone moves
// its surface by some 1e-3 of the diagonal, as much between sizes 1 and 1.1,
// built in the same unit, as between units. How much depends on the machine's
// arithmetic, so that case is held to twice the noise floor it measures at
// sizes near 1, which rounding alone separates; its handles are met within
// 1.5e-4 at every size. An unknown held instead of solved moved the surface
// by more than the diagonal; at 1e-3 and 1e-5 a solve that weighed the energy
// 1e6 and 1e10 above the handles missed them by 2e-3 and 1e-2; at 1e7 the free
// end's control, whose columns grow with the unit, had the handles refused as
// dependent.
TEST(Playback, SurfaceDoesNotDependOnTheUnitOfLength)
{
    const struct {
        const char *name;
        Control control;
        float miss_tolerance, surface_tolerance;  // of the diagonal; 0: twice the noise floor
    } cases[] = {{"no control", Control::none, 1e-4f, 1e-3f},
                 {"a control on the held end", Control::held_end, 1e-4f, 1e-3f},
                 {"a control on the free end", Control::free_end, 5e-4f, 0.0f}};
    // Sizes built in the unit of size 1, where only rounding differs, then
    // sizes in other units.
    const double same_unit[] = {0.9, 0.95, 1.05, 1.1}, other_units[] = {2.0, 100.0, 1000.0, 1e4, 1e7, 1e-3, 1e-5};
    for (const auto &k : cases) {
        ModelCase unit = bumpy_bar(k.control);
        const float unit_diagonal = diagonal(unit.shape);
        std::vector<std::vector<V3>> reference;
        // The largest distance from the surface at size 1 seen at each size,
        // as a fraction of the diagonal.
        auto play_at = [&](double size) {
            const float scale = (float) size;
            SCOPED_TRACE(testing::Message() << k.name << ", size " << size);
            ModelCase c = bumpy_bar(k.control);
            for (V3 &p : c.shape.vertices) p *= scale;
            LoadedModel model(c, true);
            EXPECT_TRUE(model.solve());
            const auto rows = bar_handles(model.mesh->num_verts);
            const auto frames = drag(handle_means(rows, positions(model.mesh)), 2, scale * kLift);
            const auto played = play(*model.solver, rows, frames);
            model.solver->terminate();
            EXPECT_EQ(played.size(), frames.size());
            if (played.size() != frames.size()) return Worst{1e30f, 0};
            if (reference.empty()) reference = played;

            Worst miss, surface;
            for (size_t f = 0; f < frames.size(); f++) {
                const auto means = handle_means(rows, played[f]);
                for (size_t h = 0; h < rows.size(); h++) miss.see(dist(means[h], frames[f][h]) / scale, f);
            }
            for (size_t f : {(size_t) 0, frames.size() - 1})
                for (size_t i = 0; i < played[f].size(); i++)
                    surface.see(dist(played[f][i] / scale, reference[f][i]) / unit_diagonal, f);
            EXPECT_LT(miss.value, k.miss_tolerance * unit_diagonal)
                << "handles miss by " << miss.value / unit_diagonal << " of the diagonal in frame " << miss.frame;
            return surface;
        };
        ASSERT_EQ(play_at(1.0).value, 0.0f);
        float noise_floor = 0.0f;
        for (double size : same_unit) noise_floor = std::max(noise_floor, play_at(size).value);
        const bool measured = k.surface_tolerance == 0.0f;
        const float tolerance = measured ? 2.0f * noise_floor : k.surface_tolerance;
        SCOPED_TRACE(testing::Message() << k.name << ": noise floor " << noise_floor << " of the diagonal");
        if (measured) {
            EXPECT_LT(noise_floor, 1e-2f) << "rounding alone moves the surface by more than 1e-2";
        }
        for (double size : other_units) {
            const Worst surface = play_at(size);
            EXPECT_LT(surface.value, tolerance) << "at size " << size << " the surface is " << surface.value
                                                << " of the diagonal from that at size 1 in frame " << surface.frame;
        }
    }
}

// The same model and recording give the same bits whatever the number of
// threads: the reduced model (as its data file holds it) and every played
// surface. The faces are shuffled so that those around a vertex fall to
// different threads, as they do in a scan; the control on the free end makes
// the model's systems ill-conditioned, so that a difference in the last bit
// of a weight shows in the surface.
TEST(Playback, SameBitsOnAnyThreadCount)
{
    ModelCase shape = bumpy_bar(Control::free_end);
    std::mt19937 gen(11);
    std::shuffle(shape.shape.faces.begin(), shape.shape.faces.end(), gen);
    std::string reference_model;
    std::vector<std::vector<V3>> reference_surfaces;
    for (int threads : {1, 2, 8, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        testing_support::OmpThreads use(threads);
        ModelCase c = shape;
        LoadedModel model(c, true);
        ASSERT_TRUE(model.solve());
        const auto rows = bar_handles(model.mesh->num_verts);
        const auto played = play(*model.solver, rows, drag(handle_means(rows, positions(model.mesh)), 2, kLift));
        ASSERT_TRUE(model.solver->write(model.dir.file("scene.ss")));
        const std::string built = testing_support::read_file(model.dir.file("scene.ss"));
        model.solver->terminate();
        ASSERT_FALSE(played.empty());
        if (reference_model.empty()) reference_model = built, reference_surfaces = played;
        EXPECT_TRUE(built == reference_model) << "the reduced model differs from that built on one thread";
        for (size_t f = 0; f < played.size(); f++) EXPECT_EQ(played[f], reference_surfaces[f]) << "frame " << f;
    }
}

// Handles that overlap heavily leave turns of the model nearly free, and the
// rounds of an update do not settle them: where a playback ends depends on
// the rotations it starts from. Each playback starts from those of the rest
// shape, so a recording plays the same bits however often it is played.
// Five overlapping boxes walked at random flew the surface by diagonals,
// and three playbacks in a row, each from where the last had left the
// rotations, ended diagonals apart.
TEST(Playback, OverlappingHandlesPlayTheSameBitsEveryTime)
{
    ModelCase c = bumpy_bar(Control::none);
    LoadedModel model(c, true);
    ASSERT_TRUE(model.solve());
    struct Box {
        float x0, x1, y0, y1, z0, z1;
    } boxes[] = {{6, 10, 0, 3, 0, 3}, {7, 11, 0, 1, 0, 3}, {8, 12, 0, 3, 2, 3}, {6, 9, 2, 3, 0, 3}, {9, 12, 0, 3, 0, 1}};
    const TriMesh box = bar(24, 3, 3);
    std::vector<std::vector<float>> rows;
    for (const Box &b : boxes) {
        std::vector<float> row((size_t) model.mesh->num_verts, 0.0f);
        int count = 0;
        for (size_t i = 0; i < box.vertices.size(); i++) {
            const V3 &p = box.vertices[i];
            if (p[0] >= b.x0 && p[0] <= b.x1 && p[1] >= b.y0 && p[1] <= b.y1 && p[2] >= b.z0 && p[2] <= b.z1)
                row[i] = 1.0f, count++;
        }
        for (float &w : row) w /= (float) count;
        rows.push_back(row);
    }
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> step(-1.5f, 1.5f);
    std::vector<std::vector<V3>> frames{handle_means(rows, positions(model.mesh))};
    for (int f = 0; f < 40; f++) {
        frames.push_back(frames.back());
        frames.back()[gen() % rows.size()] += V3(step(gen), step(gen), step(gen));
    }
    const auto first = play(*model.solver, rows, frames);
    ASSERT_EQ(first.size(), frames.size());
    for (int again = 2; again <= 3; again++) {
        const auto played = play(*model.solver, rows, frames);
        ASSERT_EQ(played.size(), frames.size());
        const PlaybacksCompared d = compare_playbacks(first, played);
        EXPECT_EQ(d.differing, 0u) << "playback " << again << " differs from the first in " << d.differing
                                   << " frames, by up to " << d.off.value / diagonal(c.shape)
                                   << " of the diagonal in frame " << d.off.frame;
    }
    model.solver->terminate();
}
