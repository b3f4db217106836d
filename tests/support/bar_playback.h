#ifndef TESTS_BAR_PLAYBACK_H
#define TESTS_BAR_PLAYBACK_H
// The bumpy bar and its recordings, played through the online solve as the
// viewer plays them: one prepare with the recording's rows and first frame,
// then one update per frame, full on the first and the last.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "control_system.h"
#include "mesh_fixtures.h"
#include "subspace.h"

namespace testing_support {

using meshlib::TriMesh;
typedef meshlib::Vec<3, float> V3;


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
inline ModelCase bumpy_bar(Control control)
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
inline std::vector<std::vector<float>> bar_handles(int vertex_count)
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

inline std::vector<V3> positions(const subspace::vMesh *mesh)
{
    std::vector<V3> p((size_t) mesh->num_verts);
    for (int i = 0; i < mesh->num_verts; i++) p[i] = V3(mesh->positions + 3 * i);
    return p;
}

inline std::vector<V3> handle_means(const std::vector<std::vector<float>> &rows, const std::vector<V3> &p)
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
inline std::vector<std::vector<V3>> drag(const std::vector<V3> &start, int moved, V3 move)
{
    std::vector<std::vector<V3>> frames;
    for (int step = 0; step <= 4; step++) {
        frames.push_back(start);
        frames.back()[moved] += (step / 4.0f) * move;
    }
    return frames;
}

// Plays the frames for the rows; returns the positions after every frame.
inline std::vector<std::vector<V3>> play(subspace::Subspace &solver, std::vector<std::vector<float>> rows,
                                  std::vector<std::vector<V3>> frames)
{
    std::vector<std::vector<V3>> played;
    if (solver.prepare(rows, frames[0], subspace::Subspace::Origin::rest_shape) != 0) return played;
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

// How one playback of a recording differs from another: the frames that
// differ in any bit, and the largest distance of a vertex between them.
struct PlaybacksCompared {
    size_t differing = 0;
    Worst off;
};
inline PlaybacksCompared compare_playbacks(const std::vector<std::vector<V3>> &first,
                                           const std::vector<std::vector<V3>> &again)
{
    PlaybacksCompared c;
    for (size_t f = 0; f < first.size() && f < again.size(); f++) {
        c.differing += first[f] != again[f];
        c.off.see(largest_distance(first[f], again[f]), f);
    }
    return c;
}

inline float diagonal(TriMesh &shape)
{
    shape.need_bbox();
    return meshlib::len(shape.bbox.max - shape.bbox.min);
}

// The recording's move: the ring at 9 lifted and drawn towards the first
// end, by 0.4 of the bar's length in all.
inline const V3 kLift(-3.0f, 5.0f, 8.0f);


} // namespace testing_support

#endif
