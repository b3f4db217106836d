// Separate pieces of a mesh (loose bits of a scan, parts that share no
// element) cost no energy wherever they stand: only the handles and the
// groups that hold them place them. Played through the online solve as the
// viewer plays recordings and attaches handles.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "bar_playback.h"
#include "petsc_session.h"

using namespace testing_support;

namespace {

// The bumpy bar with a loose triangle T beside the ring at 9, in a linear
// group and a rotational label of its own.
struct BarAndTriangle {
    ModelCase c = bumpy_bar(Control::none);
    int first = 0;  // T's first vertex
    float length = 0;  // the diagonal
    BarAndTriangle()
    {
        first = (int) c.shape.vertices.size();
        TriMesh triangle = tetrahedron();
        for (int k = 0; k < 3; k++) {
            c.shape.vertices.push_back(0.5f * triangle.vertices[k] + V3(8.8f, 3.6f, 1.2f));
            c.linear.push_back(16);
            c.rotational.push_back(24);
            c.controls.push_back(0);
        }
        c.shape.faces.emplace_back(first, first + 1, first + 2);
        length = diagonal(c.shape);
    }
    // A handle's row with `share` of its weight moved evenly onto T.
    std::vector<float> reaching_triangle(std::vector<float> row, float share) const
    {
        for (int i = 0; i < first; i++) row[i] *= 1.0f - share;
        for (int k = 0; k < 3; k++) row[first + k] = share / 3.0f;
        return row;
    }
    std::vector<float> on_triangle() const { return reaching_triangle(std::vector<float>(first + 3, 0.0f), 1.0f); }
};

// The handles of the bar with T a handle's main piece: the ring's handle
// (2) has 0.2 of its weight on T, and a fourth handle lies on T alone.
std::vector<std::vector<float>> triangle_held_by_its_own(const BarAndTriangle &m)
{
    auto rows = bar_handles(m.first + 3);
    rows[2] = m.reaching_triangle(rows[2], 0.2f);
    rows.push_back(m.on_triangle());
    return rows;
}

// The handles of the bar with T no handle's main piece: the handles at 5
// (1) and at 9 (2) reach it with these shares.
std::vector<std::vector<float>> triangle_reached_by_two(const BarAndTriangle &m, float share1, float share2)
{
    auto rows = bar_handles(m.first + 3);
    rows[1] = m.reaching_triangle(rows[1], share1);
    rows[2] = m.reaching_triangle(rows[2], share2);
    return rows;
}

// A drag as the viewer's handles make it: attached where the mesh stands,
// one interactive update per frame and a full one on the last.
void drag_in_session(subspace::Subspace &solver, std::vector<std::vector<float>> rows,
                     std::vector<std::vector<V3>> frames)
{
    ASSERT_EQ(solver.prepare(rows, frames[0]), 0);
    for (size_t f = 1; f < frames.size(); f++) solver.update(frames[f], f + 1 == frames.size());
}

// How far attaching the handles (rows, targets) moves a vertex of the mesh,
// in diagonals of the model; infinite when the system is refused.
float moved_by_attaching(LoadedModel &model, std::vector<std::vector<float>> &rows, std::vector<V3> &targets,
                         float diagonal)
{
    const std::vector<V3> before = positions(model.mesh);
    if (model.solver->prepare(rows, targets) != 0) return INFINITY;
    return largest_distance(before, positions(model.mesh)) / diagonal;
}

} // namespace

// Attaching the handles again, as P does after any change of them, solves
// for targets the mesh already meets: it must not move. Nor must a handle
// added where it stands. When loose pieces were placed from the handles'
// current means, a handle whose part on T another handle had dragged away
// moved its ring by 1.98 (a vertex by 9.9) at once, and again after each
// handle added.
TEST(Pieces, AttachingAgainLeavesTheMeshWhereTheHandlesPutIt)
{
    BarAndTriangle m;
    const struct {
        const char *name;
        std::vector<std::vector<float>> rows;
        int dragged;
    } cases[] = {{"T the main piece of a handle of its own, which is dragged", triangle_held_by_its_own(m), 3},
                 {"T reached by two handles, one of them dragged", triangle_reached_by_two(m, 0.2f, 0.2f), 2}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        LoadedModel model(m.c, true);
        ASSERT_TRUE(model.solve());
        auto rows = k.rows;
        const auto frames = drag(handle_means(rows, positions(model.mesh)), k.dragged, kLift);
        drag_in_session(*model.solver, rows, frames);
        auto targets = frames.back();

        // A fifth handle on the bottom edge of the ring at 15, where it stands.
        std::vector<float> added((size_t) model.mesh->num_verts, 0.0f);
        const TriMesh box = bar(24, 3, 3);
        for (size_t i = 0; i < box.vertices.size(); i++)
            if (box.vertices[i][0] == 15.0f && box.vertices[i][1] == 0.0f) added[i] = 1.0f;
        const float count = (float) std::count(added.begin(), added.end(), 1.0f);
        for (float &w : added) w /= count;
        for (const char *step : {"attached again", "attached once more", "a handle added", "attached again after"}) {
            SCOPED_TRACE(step);
            if (std::string(step) == "a handle added") {
                rows.push_back(added);
                targets.push_back(handle_means({added}, positions(model.mesh))[0]);
            }
            const float moved = moved_by_attaching(model, rows, targets, m.length);
            EXPECT_LT(moved, 1e-3f) << "a vertex moved by " << moved << " of the diagonal";
        }
        model.solver->terminate();
    }
}

// What users do next keeps the pieces with their handles. T is the main
// piece of a handle of its own, dragged; then:
// - that handle deleted, and the rest attached again: T now follows the
//   ring's handle with its lesser share, from where it stands;
// - the ring's handle moved while detached, and attached: the ring meets the
//   new target, and T follows it by the move;
// - a recording of the first drag played (its rows in the file's six
//   digits), and the handles attached again at its last frame: nothing
//   moves, though the rows are not the recording's to the last bit.
TEST(Pieces, DeletingMovingOrPlayingAndAttachingAgainKeepsThePiecesWithTheirHandles)
{
    BarAndTriangle m;
    LoadedModel model(m.c, true);
    ASSERT_TRUE(model.solve());
    auto rows = triangle_held_by_its_own(m);
    auto frames = drag(handle_means(rows, positions(model.mesh)), 3, kLift);
    drag_in_session(*model.solver, rows, frames);
    model.solver->terminate();

    SCOPED_TRACE("the handle on T deleted");
    rows.pop_back();
    std::vector<V3> targets = frames.back();
    targets.pop_back();
    float moved = moved_by_attaching(model, rows, targets, m.length);
    EXPECT_LT(moved, 1e-3f) << "a vertex moved by " << moved << " of the diagonal";
    model.solver->terminate();

    SCOPED_TRACE("the ring's handle moved while detached");
    const V3 move(1.0f, -2.0f, 1.5f);
    targets[2] += move;
    const std::vector<V3> before = positions(model.mesh);
    ASSERT_EQ(model.solver->prepare(rows, targets), 0);
    const std::vector<V3> now = positions(model.mesh);
    float off = 0.0f;
    for (int v = m.first; v < m.first + 3; v++) off = std::max(off, dist(now[v], before[v] + move));
    EXPECT_LT(off, 1e-3f * m.length) << "T is " << off / m.length << " of the diagonal from where the move takes it";

    SCOPED_TRACE("attached again after a playback of their recording");
    rows = triangle_held_by_its_own(m);
    auto written = rows;
    for (auto &row : written)
        for (float &w : row) {
            std::ostringstream text;
            text << w;
            w = std::stof(text.str());
        }
    frames = drag(handle_means(written, m.c.shape.vertices), 3, kLift);
    ASSERT_FALSE(play(*model.solver, written, frames).empty());
    moved = moved_by_attaching(model, rows, frames.back(), m.length);
    EXPECT_LT(moved, 1e-3f) << "a vertex moved by " << moved << " of the diagonal";
    model.solver->terminate();
}

// A recording plays the same surfaces whatever ran before it, bit for bit:
// played in a session of its own, twice in a row, after other recordings
// (one of them moving T, which it leaves alone) and after a drag of the
// handles. From the rest shape it plays what the session that made it
// showed. When a playback started from the rotations of the last fit and
// left T where the last system had, C (which places nothing on T) played
// after A ended with T where A had dragged it, 0.3 of the diagonal away;
// and when loose pieces were placed from where the mesh stood, a second
// playback of A began 1.4 diagonals off the first.
TEST(Pieces, ARecordingPlaysTheSameBitsWhateverRanBefore)
{
    BarAndTriangle m;
    struct Recording {
        std::vector<std::vector<float>> rows;
        std::vector<std::vector<V3>> frames;
    };
    const std::vector<V3> &rest = m.c.shape.vertices;
    const auto rows_a = triangle_held_by_its_own(m), rows_b = triangle_reached_by_two(m, 0.2f, 0.3f),
               rows_c = bar_handles(m.first + 3);
    const Recording a{rows_a, drag(handle_means(rows_a, rest), 3, kLift)},
        b{rows_b, drag(handle_means(rows_b, rest), 2, V3(2.0f, -4.0f, 3.0f))},
        c{rows_c, drag(handle_means(rows_c, rest), 1, V3(0.0f, -3.0f, 2.0f))};

    std::vector<std::vector<std::vector<V3>>> alone;
    for (const Recording *r : {&a, &b, &c}) {
        LoadedModel model(m.c, true);
        ASSERT_TRUE(model.solve());
        alone.push_back(play(*model.solver, r->rows, r->frames));
        model.solver->terminate();
        ASSERT_EQ(alone.back().size(), r->frames.size());
    }

    LoadedModel model(m.c, true);
    ASSERT_TRUE(model.solve());
    drag_in_session(*model.solver, a.rows, a.frames);
    const std::vector<V3> session_end = positions(model.mesh);
    const struct {
        const char *name;
        const Recording &recording;
        int index;  // in alone
        bool drag_first;
    } plays[] = {{"A after the session that made it", a, 0, false}, {"A again, at once", a, 0, false},
                 {"C after A, which moved T", c, 2, false},         {"B after C", b, 1, false},
                 {"C after B, which carried T", c, 2, false},       {"B again, at once", b, 1, false},
                 {"A after a drag", a, 0, true},                    {"C after a drag", c, 2, true}};
    for (const auto &p : plays) {
        SCOPED_TRACE(p.name);
        if (p.drag_first)
            drag_in_session(*model.solver, a.rows, drag(handle_means(a.rows, positions(model.mesh)), 1, V3(0, -3, 2)));
        const auto played = play(*model.solver, p.recording.rows, p.recording.frames);
        const auto &first = alone[p.index];
        ASSERT_EQ(played.size(), first.size());
        const PlaybacksCompared d = compare_playbacks(first, played);
        EXPECT_EQ(d.differing, 0u) << d.differing << " frames differ from the recording played alone, by up to "
                                   << d.off.value / m.length << " of the diagonal in frame " << d.off.frame;
        if (&p == plays) {
            EXPECT_LT(largest_distance(session_end, played.back()), 1e-3f * m.length)
                << "the playback ends away from where the session that made it did";
        }
    }
    model.solver->terminate();
}

// Playbacks do not lose the session: attaching its handles again after them
// (P, or a grab committed where it stands, after the solver was dropped or a
// prepare refused) brings back the shape the session had, then follows the
// handles, exactly as the same steps without the playbacks. A: T dragged by
// a handle of its own; B: T carried by two handles' lesser shares, one
// dragged. When the session took over the playback's last frame, its
// rotations and its last solved handles, P after the two left T 0.3 of the
// diagonal from where the session had it. A handle deleted after the
// playbacks is as one deleted before; one added stands where it was drawn.
TEST(Pieces, AttachingAgainAfterPlaybacksBringsTheSessionBack)
{
    BarAndTriangle m;
    const std::vector<V3> &rest = m.c.shape.vertices;
    const auto rows_a = triangle_held_by_its_own(m), rows_b = triangle_reached_by_two(m, 0.3f, 0.1f);
    const auto frames_a = drag(handle_means(rows_a, rest), 3, V3(2.0f, -4.0f, 3.0f)),
               frames_b = drag(handle_means(rows_b, rest), 1, kLift);
    enum Ending { attach, grab_in_place, dropped, refused, playback_refused, deleted, added };
    const struct {
        const char *name;
        Ending ending;
    } endings[] = {{"P", attach},
                   {"a grab committed where it stands", grab_in_place},
                   {"the solver dropped, then P", dropped},
                   {"P refused with two handles, then P", refused},
                   {"a playback of two handles refused, then P", playback_refused},
                   {"a handle deleted, then P", deleted},
                   {"a handle added, then P", added}};
    // The bottom edge of the ring at x, four vertices.
    auto ring_edge = [&](float x) {
        std::vector<float> row((size_t) m.first + 3, 0.0f);
        const TriMesh box = bar(24, 3, 3);
        for (size_t i = 0; i < box.vertices.size(); i++)
            if (box.vertices[i][0] == x && box.vertices[i][1] == 0.0f) row[i] = 1.0f / 4.0f;
        return row;
    };
    auto with_fourth = [&](std::vector<std::vector<float>> rows) {
        rows.push_back(ring_edge(20.0f));
        return rows;
    };
    const struct {
        const char *name;
        std::vector<std::vector<float>> rows;
        int dragged;
    } sessions[] = {{"the session's handles leave T alone", with_fourth(bar_handles(m.first + 3)), 2},
                    {"the session's handles carry T", with_fourth(triangle_reached_by_two(m, 0.2f, 0.2f)), 2},
                    {"T the main piece of a session handle", triangle_held_by_its_own(m), 3}};
    for (const auto &session : sessions) {
        SCOPED_TRACE(session.name);
        // The session's shape before the playbacks, and after each ending.
        auto run = [&](bool with_playbacks, std::vector<V3> &before, std::vector<std::vector<V3>> &ends,
                       std::vector<float> &added_missed) {
            LoadedModel model(m.c, true);
            ASSERT_TRUE(model.solve());
            auto rows = session.rows;
            auto frames = drag(handle_means(rows, positions(model.mesh)), session.dragged, kLift);
            drag_in_session(*model.solver, rows, frames);
            auto targets = frames.back();
            before = positions(model.mesh);
            for (const auto &e : endings) {
                if (with_playbacks) {
                    ASSERT_EQ(play(*model.solver, rows_a, frames_a).size(), frames_a.size());
                    ASSERT_EQ(play(*model.solver, rows_b, frames_b).size(), frames_b.size());
                }
                auto two = rows;
                two.resize(2);
                switch (e.ending) {
                case dropped: model.solver->terminate(); break;
                case refused: EXPECT_NE(model.solver->prepare(two, targets), 0); break;
                case playback_refused:
                    if (with_playbacks) {
                        EXPECT_TRUE(play(*model.solver, two, frames_a).empty());
                        if (model.solver->prepared) model.solver->terminate();
                    }
                    break;
                case deleted:
                    rows.erase(rows.begin() + 1);
                    targets.erase(targets.begin() + 1);
                    break;
                case added:
                    // Where its vertices are drawn.
                    rows.push_back(ring_edge(15.0f));
                    targets.push_back(handle_means({rows.back()}, positions(model.mesh))[0]);
                    break;
                default: break;
                }
                ASSERT_EQ(model.solver->prepare(rows, targets), 0);
                if (e.ending == grab_in_place) model.solver->update(targets, true);
                ends.push_back(positions(model.mesh));
                added_missed.push_back(dist(handle_means({rows.back()}, ends.back())[0], targets.back()));
            }
            model.solver->terminate();
        };
        std::vector<V3> before, unused;
        std::vector<std::vector<V3>> without, with;
        std::vector<float> missed_without, missed_with;
        run(false, unused, without, missed_without);
        run(true, before, with, missed_with);
        ASSERT_EQ(with.size(), std::size(endings));
        ASSERT_EQ(without.size(), std::size(endings));
        for (size_t k = 0; k < std::size(endings); k++) {
            SCOPED_TRACE(endings[k].name);
            if (endings[k].ending == added) {
                EXPECT_LT(missed_with[k], 1e-4f * m.length) << "the added handle is " << missed_with[k] / m.length
                                                            << " of the diagonal from where it was drawn";
                continue;
            }
            EXPECT_TRUE(with[k] == without[k]) << "up to " << largest_distance(with[k], without[k]) / m.length
                                               << " of the diagonal from the same steps without the playbacks";
            if (endings[k].ending == deleted) continue;
            const float off = largest_distance(with[k], before);
            EXPECT_LT(off, 1e-3f * m.length) << "a vertex is " << off / m.length
                                             << " of the diagonal from the session's shape";
        }
    }
}

// A piece that handles reach only with lesser shares moves by their
// displacements, weighed by the sizes of their shares, and does not turn.
// Shares of opposite signs, which only a hand-written recording has, weigh
// by their sizes too: +0.1 and -0.099 had T thrown by 100 times the drag.
TEST(Pieces, APieceHandlesReachWithLesserSharesMovesByTheirDisplacementWithoutTurning)
{
    BarAndTriangle m;
    const struct {
        float share1, share2;
    } cases[] = {{0.2f, 0.3f}, {0.1f, -0.099f}};
    const V3 move1(0.0f, -3.0f, 2.0f), move2 = kLift;
    for (const auto &k : cases) {
        SCOPED_TRACE(testing::Message() << "shares " << k.share1 << " and " << k.share2);
        LoadedModel model(m.c, true);
        ASSERT_TRUE(model.solve());
        const auto rows = triangle_reached_by_two(m, k.share1, k.share2);
        const std::vector<V3> start = positions(model.mesh);
        auto frames = drag(handle_means(rows, start), 2, move2);
        const auto second = drag(frames.back(), 1, move1);
        frames.insert(frames.end(), second.begin() + 1, second.end());
        for (bool playback : {false, true}) {
            SCOPED_TRACE(playback ? "played" : "dragged in a session");
            if (playback)
                play(*model.solver, rows, frames);
            else
                drag_in_session(*model.solver, rows, frames);
            const float a1 = std::fabs(k.share1), a2 = std::fabs(k.share2);
            const V3 moved = (a1 * move1 + a2 * move2) / (a1 + a2);
            const std::vector<V3> now = positions(model.mesh);
            float off = 0.0f;
            for (int v = m.first; v < m.first + 3; v++) off = std::max(off, dist(now[v], start[v] + moved));
            EXPECT_LT(off, 1e-3f * m.length) << "a corner of T is " << off / m.length
                                             << " of the diagonal from where the shares take it";
        }
        model.solver->terminate();
    }
}

// A separate small piece (a tetrahedron or a triangle beyond the bar's end)
// with a linear group of its own costs no energy wherever it is and however
// it is turned, and no handle touches it: nothing but its group determines
// where it is, nor how it is turned. Through drags of the handles, prepared
// anew between them, it stays where it is and does not turn: it had turned
// with the model's global rotation about its held centre.
TEST(Pieces, PieceNoHandleTouchesStaysWhereItIs)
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
        const float piece_size = diagonal(piece), length = diagonal(c.shape);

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
            EXPECT_LT(moved.value, 1e-3f * length)
                << "the piece moved by " << moved.value / length << " of the diagonal in frame " << moved.frame;
        }
        model.solver->terminate();
    }
}

// Two separate small pieces, each in a linear group of its own, touched only
// by one handle that spans them both: the handle places their joint centre,
// not each of them. One of them is held in place, and the handle then places
// the other, so both stay where they are through a drag of the bar.
TEST(Pieces, PiecesOnlyAHandleSpanningThemTouchesStayWhereTheyAre)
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
// spanning handle's displacement takes it. When one of the
// pieces was left alone to meet the handle's mean, it was thrown 31 (still),
// 61 (dragged) and 12 (fourth handle) times its size away, and the ring
// missed its target by 0.25 and 0.40 of the diagonal.
TEST(Pieces, LoosePiecesAHandleSpansMoveWithIt)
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
        // Triangles that only a lesser share of the ring's handle reaches
        // move without turning; the one the fourth handle lies mostly on is
        // solved, and may turn with the model.
        const float corner_tolerance = k.over_ring ? 1e-3f * bar_diagonal : triangle_size;
        EXPECT_LT(thrown.value, corner_tolerance) << "a triangle is " << thrown.value / triangle_size
                                                  << " of its size from where the handle takes it in frame " << thrown.frame;
        EXPECT_LT(centre.value, 1e-3f * triangle_size)
            << "a triangle's centre is " << centre.value / triangle_size
            << " of its size from where the handle takes it in frame " << centre.frame;
        EXPECT_LT(drift.value, 1e-4f * bar_diagonal)
            << "the ring is " << drift.value / bar_diagonal << " of the diagonal from its target in frame "
            << drift.frame;
    }
}
