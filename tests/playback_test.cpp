// Recordings played through the online solve as the viewer plays them, on a
// model built in code: one prepare with the recording's rows and first
// frame, then one update per frame, full on the first and the last.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "control_system.h"
#include "mesh_fixtures.h"
#include "petsc_session.h"
#include "subspace.h"

using meshlib::TriMesh;
using testing_support::LoadedModel;
using testing_support::ModelCase;
typedef meshlib::Vec<3, float> V3;

namespace {

// Where an affine control of the bar sits: none, on its first end and the
// ring next to it (a handle holds that ring), or on its free end beyond x = 22
// (no handle near it).
enum class Control { none, held_end, free_end };

// The surface of a box of 24 x 3 x 3 unit cells, bumped so that no plane of
// the box is a symmetry of the model. 16 linear groups (eight slices along
// it, each split in two across) and 24 rotational slices, and the control's
// vertices following affine control 1; the groups of the end slices keep
// free vertices beyond it (two group means wholly under one control would
// contradict each other).
ModelCase bumpy_bar(Control control)
{
    ModelCase c{"bumpy bar", testing_support::bar(24, 3, 3), {}, {}, {}};
    for (const V3 &cell : c.shape.vertices) {
        c.linear.push_back(2 * std::min((int) cell[0] / 3, 7) + (cell[1] > 1.5f));
        c.rotational.push_back(std::min((int) cell[0], 23));
        const bool follows = control == Control::held_end ? cell[0] <= 1.0f : cell[0] >= 22.0f;
        c.controls.push_back(control != Control::none && follows ? 1 : 0);
    }
    for (V3 &p : c.shape.vertices) {
        const V3 cell = p;
        p[0] += 0.12f * std::sin(1.3f * cell[1] + 0.7f * cell[2]);
        p[1] += 0.15f * std::sin(0.9f * cell[0] + 1.1f * cell[2]);
        p[2] += 0.15f * std::cos(0.8f * cell[0] - 1.7f * cell[1]);
    }
    return c;
}

// Three handles of the bar whose centres are not on one line, picked by the
// cells of their vertices: the bottom edge of the ring next to the first end,
// the top edge of the ring at 5, the whole ring at 9. Everything beyond 9 is
// free, so that the energy alone places the last groups.
std::vector<std::vector<float>> bar_handles(int vertex_count)
{
    const TriMesh box = testing_support::bar(24, 3, 3);
    auto row = [&](auto on_handle) {
        std::vector<float> w((size_t) vertex_count, 0.0f);
        const int n = (int) std::count_if(box.vertices.begin(), box.vertices.end(), on_handle);
        for (size_t i = 0; i < box.vertices.size(); i++)
            if (on_handle(box.vertices[i])) w[i] = 1.0f / n;
        return w;
    };
    return {row([](const V3 &p) { return p[0] == 1.0f && p[1] == 0.0f; }),
            row([](const V3 &p) { return p[0] == 5.0f && p[2] == 3.0f; }),
            row([](const V3 &p) { return p[0] == 9.0f; })};
}

std::vector<V3> positions(const subspace::vMesh *mesh)
{
    std::vector<V3> p((size_t) mesh->num_verts);
    for (int i = 0; i < mesh->num_verts; i++) p[i] = V3(mesh->positions + 3 * i);
    return p;
}

std::vector<V3> handle_means(const std::vector<std::vector<float>> &rows, const std::vector<V3> &p)
{
    std::vector<V3> means;
    for (const std::vector<float> &w : rows) {
        V3 m;
        for (size_t i = 0; i < p.size(); i++) m += w[i] * p[i];
        means.push_back(m);
    }
    return means;
}

// Handle `moved` taken from its place in four equal steps by `move` while the
// others stay: five frames, the first at the handles' current means.
std::vector<std::vector<V3>> drag(const std::vector<V3> &start, int moved, V3 move)
{
    std::vector<std::vector<V3>> frames;
    for (int step = 0; step <= 4; step++) {
        frames.push_back(start);
        frames.back()[moved] += (step / 4.0f) * move;
    }
    return frames;
}

// Plays the frames for the rows; returns the positions after every frame.
std::vector<std::vector<V3>> play(subspace::Subspace &solver, std::vector<std::vector<float>> rows,
                                  std::vector<std::vector<V3>> frames)
{
    std::vector<std::vector<V3>> played;
    if (solver.prepare(rows, frames[0]) != 0) return played;
    for (size_t f = 0; f < frames.size(); f++) {
        solver.update(frames[f], f == 0 || f + 1 == frames.size());
        played.push_back(positions(solver.mesh));
    }
    return played;
}

// The largest value seen, and the frame it was seen in.
struct Worst {
    float value = 0.0f;
    size_t frame = 0;
    void see(float v, size_t f)
    {
        if (v > value) value = v, frame = f;
    }
};

float diagonal(TriMesh &shape)
{
    shape.need_bbox();
    return meshlib::len(shape.bbox.max - shape.bbox.min);
}

// The recording's move: the ring at 9 lifted and drawn towards the first
// end, by 0.4 of the bar's length in all.
const V3 kLift(-3.0f, 5.0f, 8.0f);

} // namespace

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

// A separate small piece (a tetrahedron or a triangle beyond the bar's end)
// with a linear group of its own costs no energy wherever it is and however
// it is turned, and no handle touches it: nothing but its group determines
// where it is. Through drags of the handles, prepared anew between them, its
// centre stays where it is, and so does the piece, within its own size: it
// may turn, as nothing determines its rotation either.
TEST(Playback, PieceNoHandleTouchesStaysWhereItIs)
{
    TriMesh tetrahedron = testing_support::tetrahedron(), triangle = tetrahedron;
    triangle.vertices.pop_back();
    triangle.faces.resize(1);
    for (const TriMesh &shape : {tetrahedron, triangle}) {
        SCOPED_TRACE(testing::Message() << "a piece of " << shape.vertices.size() << " vertices");
        ModelCase c = bumpy_bar(Control::none);
        const int bar_vertices = (int) c.shape.vertices.size(), piece_group = 16, piece_label = 24;
        TriMesh piece = shape;
        for (V3 &p : piece.vertices) p = 0.5f * p + V3(27.0f, 1.5f, 1.5f);
        for (const V3 &p : piece.vertices) {
            c.shape.vertices.push_back(p);
            c.linear.push_back(piece_group);
            c.rotational.push_back(piece_label);
            c.controls.push_back(0);
        }
        for (const TriMesh::Face &f : piece.faces)
            c.shape.faces.emplace_back(f[0] + bar_vertices, f[1] + bar_vertices, f[2] + bar_vertices);
        const float piece_size = diagonal(piece);

        LoadedModel model(c, true);
        ASSERT_TRUE(model.solve());
        const auto rows = bar_handles(model.mesh->num_verts);
        struct Drag {
            int handle;
            V3 move;
        } drags[] = {{2, kLift}, {1, V3(0.0f, -3.0f, 2.0f)}, {2, -kLift}};
        for (const Drag &d : drags) {
            SCOPED_TRACE(testing::Message() << "drag " << &d - drags << " (handle " << d.handle << ")");
            const auto start = handle_means(rows, positions(model.mesh));
            const auto played = play(*model.solver, rows, drag(start, d.handle, d.move));
            ASSERT_FALSE(played.empty());
            Worst moved, centre;
            V3 rest_centre;
            for (const V3 &p : piece.vertices) rest_centre += p / (float) piece.vertices.size();
            for (size_t f = 0; f < played.size(); f++) {
                V3 now;
                for (size_t k = 0; k < piece.vertices.size(); k++) {
                    moved.see(dist(played[f][bar_vertices + k], piece.vertices[k]), f);
                    now += played[f][bar_vertices + k] / (float) piece.vertices.size();
                }
                centre.see(dist(now, rest_centre), f);
            }
            EXPECT_LT(centre.value, 1e-3f * piece_size)
                << "the piece's centre moved by " << centre.value / piece_size << " of its size in frame " << centre.frame;
            EXPECT_LT(moved.value, piece_size)
                << "the piece moved by " << moved.value / piece_size << " of its size in frame " << moved.frame;
        }
        model.solver->terminate();
    }
}

// Two separate small pieces, each in a linear group of its own, touched only
// by one handle that spans them both: the handle places their joint centre,
// not each of them. One of them is held in place, and the handle then places
// the other, so both stay where they are through a drag of the bar.
TEST(Playback, PiecesOnlyAHandleSpanningThemTouchesStayWhereTheyAre)
{
    ModelCase c = bumpy_bar(Control::none);
    const int bar_vertices = (int) c.shape.vertices.size();
    const TriMesh tetrahedron = testing_support::tetrahedron();
    std::vector<V3> rest;
    for (int k = 0; k < 2; k++) {
        const int first = (int) c.shape.vertices.size();
        for (const V3 &p : tetrahedron.vertices) {
            rest.push_back(0.5f * p + V3(27.0f + 2.0f * k, 1.5f, 1.5f));
            c.shape.vertices.push_back(rest.back());
            c.linear.push_back(16 + k);
            c.rotational.push_back(24 + k);
            c.controls.push_back(0);
        }
        for (const TriMesh::Face &f : tetrahedron.faces)
            c.shape.faces.emplace_back(f[0] + first, f[1] + first, f[2] + first);
    }
    TriMesh measured = tetrahedron;
    const float piece_size = 0.5f * diagonal(measured);

    LoadedModel model(c, true);
    ASSERT_TRUE(model.solve());
    auto rows = bar_handles(model.mesh->num_verts);
    std::vector<float> spanning((size_t) model.mesh->num_verts, 0.0f);
    for (size_t k = 0; k < rest.size(); k++) spanning[bar_vertices + k] = 1.0f / (float) rest.size();
    rows.push_back(spanning);
    const auto played = play(*model.solver, rows, drag(handle_means(rows, positions(model.mesh)), 2, kLift));
    model.solver->terminate();
    ASSERT_FALSE(played.empty());
    Worst moved;
    for (size_t f = 0; f < played.size(); f++)
        for (size_t k = 0; k < rest.size(); k++) moved.see(dist(played[f][bar_vertices + k], rest[k]), f);
    EXPECT_LT(moved.value, piece_size) << "a piece moved by " << moved.value / piece_size << " of its size in frame "
                                       << moved.frame;
}

// Two loose triangles, each in a linear group of its own, near the ring at 9,
// and a handle spanning them: the ring's handle drawn over them too, as a
// handle box on a scan catches a few loose bits, or a fourth handle on them
// alone. Each triangle costs no energy wherever it is. Whether the spanning
// handle stays while another is dragged or is dragged itself, the ring
// follows its handle's target, and each triangle's centre goes where the
// spanning handle's displacement takes it; the triangle may turn with the
// model, so its corners stay within its own size of there. When one of the
// pieces was left alone to meet the handle's mean, it was thrown 31 (still),
// 61 (dragged) and 12 (fourth handle) times its size away, and the ring
// missed its target by 0.25 and 0.40 of the diagonal.
TEST(Playback, LoosePiecesAHandleSpansMoveWithIt)
{
    ModelCase c = bumpy_bar(Control::none);
    const int bar_vertices = (int) c.shape.vertices.size(), ring_handle = 2;
    TriMesh triangle = testing_support::tetrahedron();
    triangle.vertices.pop_back();
    triangle.faces.resize(1);
    const V3 places[2] = {V3(8.8f, 3.6f, 1.2f), V3(9.1f, -1.2f, 1.4f)};
    std::vector<V3> rest;
    for (int k = 0; k < 2; k++) {
        const int first = (int) c.shape.vertices.size();
        for (const V3 &p : triangle.vertices) {
            rest.push_back(0.5f * p + places[k]);
            c.shape.vertices.push_back(rest.back());
            c.linear.push_back(16 + k);
            c.rotational.push_back(24 + k);
            c.controls.push_back(0);
        }
        const TriMesh::Face &f = triangle.faces[0];
        c.shape.faces.emplace_back(f[0] + first, f[1] + first, f[2] + first);
    }
    TriMesh measured = triangle;
    const float triangle_size = 0.5f * diagonal(measured), bar_diagonal = diagonal(c.shape);
    const std::vector<float> ring = bar_handles((int) c.shape.vertices.size())[ring_handle];
    const int ring_count = (int) std::count_if(ring.begin(), ring.end(), [](float w) { return w != 0.0f; });

    const struct {
        const char *name;
        bool over_ring;  // else a fourth handle spans the triangles
        int dragged;
        V3 move;
    } cases[] = {{"the ring's handle spans them and stays", true, 1, V3(0.0f, -3.0f, 2.0f)},
                 {"the ring's handle spans them and is dragged", true, ring_handle, kLift},
                 {"a fourth handle spans them and is dragged", false, 3, kLift}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        auto rows = bar_handles((int) c.shape.vertices.size());
        const int spanning = k.over_ring ? ring_handle : 3;
        if (!k.over_ring) rows.emplace_back(ring.size(), 0.0f);
        const int count = (int) rest.size() + (k.over_ring ? ring_count : 0);
        for (size_t i = 0; i < ring.size(); i++)
            if (rows[spanning][i] != 0.0f || (int) i >= bar_vertices) rows[spanning][i] = 1.0f / (float) count;

        LoadedModel model(c, true);
        ASSERT_TRUE(model.solve());
        const std::vector<V3> start_positions = positions(model.mesh);
        const V3 ring_start = handle_means({ring}, start_positions)[0];
        const auto frames = drag(handle_means(rows, start_positions), k.dragged, k.move);
        const auto played = play(*model.solver, rows, frames);
        model.solver->terminate();
        ASSERT_EQ(played.size(), frames.size());
        Worst thrown, centre, drift;
        for (size_t f = 0; f < played.size(); f++) {
            const V3 displacement = frames[f][spanning] - frames[0][spanning];
            for (size_t first = 0; first < rest.size(); first += 3) {
                V3 now, then;
                for (size_t v = first; v < first + 3; v++) {
                    const V3 taken = start_positions[bar_vertices + v] + displacement;
                    thrown.see(dist(played[f][bar_vertices + v], taken), f);
                    now += played[f][bar_vertices + v] / 3.0f;
                    then += taken / 3.0f;
                }
                centre.see(dist(now, then), f);
            }
            const V3 ring_target = ring_start + frames[f][ring_handle] - frames[0][ring_handle];
            drift.see(dist(handle_means({ring}, played[f])[0], ring_target), f);
        }
        EXPECT_LT(thrown.value, triangle_size) << "a triangle is " << thrown.value / triangle_size
                                               << " of its size from where the handle takes it in frame " << thrown.frame;
        EXPECT_LT(centre.value, 1e-3f * triangle_size)
            << "a triangle's centre is " << centre.value / triangle_size
            << " of its size from where the handle takes it in frame " << centre.frame;
        EXPECT_LT(drift.value, 1e-4f * bar_diagonal)
            << "the ring is " << drift.value / bar_diagonal << " of the diagonal from its target in frame "
            << drift.frame;
    }
}
