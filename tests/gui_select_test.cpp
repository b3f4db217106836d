// Picking, handles and the tools' transforms, in a GL context of this process
// (the scene's window on a private X server).

#include <gtest/gtest.h>

#include <GL/glu.h>
#include <GL/glut.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Object.h"
#include "Select.h"
#include "gui.h"
#include "gui_scene.h"
#include "mesh_fixtures.h"
#include "startup.h"
#include "test_support.h"

using gui_driver::scene;
using meshlib::Vec;
using meshlib::XForm;
using testing_support::TempDir;

namespace {

// OFF text of the plate of side 2 facing +z and, when twin is set, the same
// plate again one unit behind it, hidden by the first.
std::string plates_off(int n, bool twin)
{
    std::istringstream one(testing_support::plate_off(n));
    std::string magic;
    int nv, nf, ne;
    one >> magic >> nv >> nf >> ne;
    std::vector<float> xyz(3 * nv);
    for (float &c : xyz) one >> c;
    std::vector<int> faces(4 * nf);
    for (int &i : faces) one >> i;
    const int copies = twin ? 2 : 1;
    std::ostringstream s;
    s << "OFF\n" << copies * nv << " " << copies * nf << " 0\n";
    for (int k = 0; k < copies; k++)
        for (int v = 0; v < nv; v++) s << xyz[3 * v] << " " << xyz[3 * v + 1] << " " << xyz[3 * v + 2] - k << "\n";
    for (int k = 0; k < copies; k++)
        for (int f = 0; f < nf; f++)
            s << "3 " << faces[4 * f + 1] + k * nv << " " << faces[4 * f + 2] + k * nv << " " << faces[4 * f + 3] + k * nv
              << "\n";
    return s.str();
}

// A mesh drawn by the scene: bound, with the camera on its bounding sphere
// and a fresh selector and handle set.
struct Drawn {
    TempDir dir;
    subspace::TriangleMesh *mesh = new subspace::TriangleMesh();
    std::unique_ptr<subspace::Object> object;
    subspace::Scene &s = scene();

    explicit Drawn(const std::string &off)
    {
        EXPECT_TRUE(subspace::load_mesh(dir.write("mesh.off", off).c_str(), mesh));
        object.reset(new subspace::Object(mesh));
        subspace::current_state = 0;
        subspace::record_switch = 0;
        s.bind(object.get());
    }
    ~Drawn()
    {
        subspace::current_state = 0;
        object.reset();
        free(mesh->tightpacked_faces);
        delete mesh;
    }
    subspace::VertSelect &sel() { return *s.vert_select; }
    subspace::HandlerSelect &handles() { return *s.handler_select; }
    // Where vertex v lands in the window (GL coordinates, y up).
    void project(const Vec<3, float> &p, double &x, double &y) const
    {
        double mv[16], pr[16], z;
        subspace::model_matrices(object->xform, mv, pr);
        gluProject(p[0], p[1], p[2], mv, pr, subspace::viewport, &x, &y, &z);
    }
    // One single-vertex handle per listed vertex, quietly.
    void add_handles(const std::vector<int> &vertices)
    {
        testing::internal::CaptureStdout();
        for (int v : vertices) {
            std::vector<char> picked((size_t) mesh->num_verts, 0);
            picked[v] = 1;
            handles().add_constraint((const bool *) picked.data());
        }
        testing::internal::GetCapturedStdout();
    }
    Vec<3, float> vertex(int v) const { return Vec<3, float>(mesh->positions + 3 * v); }
    std::vector<int> selection() const
    {
        std::vector<int> picked;
        for (int v = 0; v < s.vert_select->num_verts; v++)
            if (s.vert_select->selected[v]) picked.push_back(v);
        return picked;
    }
    // The pixel of vertex v in the picking render: a box over the whole
    // window that changes nothing leaves that render in the back buffer.
    bool pixel_of(int v, int &px, int &py)
    {
        std::vector<bool> kept(sel().selected, sel().selected + sel().num_verts);
        sel().register_selected(0, 0, 800, 800, false, false);
        for (size_t i = 0; i < kept.size(); i++) sel().selected[i] = kept[i];
        sel().update_color();
        const std::vector<int> ids = subspace::read_ids(0, 0, 800, 800);
        for (int i = 0; i < 800 * 800; i++)
            if (ids[i] == v + 1) {
                px = i % 800, py = i / 800;
                return true;
            }
        return false;
    }
};

} // namespace

TEST(IdColours, EncodeAndDecodeAreInverse)
{
    struct Case {
        int id;
        unsigned char r, g, b;
    } cases[] = {
        {1, 1, 0, 0}, {255, 255, 0, 0}, {256, 0, 1, 0}, {65535, 255, 255, 0}, {65536, 0, 0, 1}, {16777215, 255, 255, 255},
    };
    for (const Case &c : cases) {
        unsigned char rgba[4] = {0, 0, 0, 77};
        subspace::encode_id(c.id, rgba);
        EXPECT_EQ(rgba[0], c.r) << c.id;
        EXPECT_EQ(rgba[1], c.g) << c.id;
        EXPECT_EQ(rgba[2], c.b) << c.id;
        EXPECT_EQ(subspace::decode_id(rgba), c.id) << "alpha ignored";
    }
}

TEST(IdColours, NearestWithinSquaredDistance109FirstVisitedWins)
{
    // Items at (column, row) of a 21 x 21 window whose centre is (10, 10).
    struct Item {
        int c, r, id;
    };
    struct Case {
        const char *what;
        std::vector<Item> items;
        int count, winner;
    } cases[] = {
        {"10 right, 4 up: 116", {{20, 14, 1}}, 3, 0},
        {"7 right, 7 up: 98", {{17, 17, 1}}, 3, 1},
        {"on the centre", {{10, 10, 2}}, 3, 2},
        {"nearer one wins", {{17, 17, 1}, {12, 9, 3}}, 3, 3},
        {"same row: the left one", {{7, 10, 2}, {13, 10, 1}}, 3, 2},
        {"other rows: the lower one", {{10, 13, 1}, {10, 7, 2}}, 3, 2},
        {"ids above the count are ignored", {{10, 10, 4}, {12, 12, 1}}, 3, 1},
        {"background only", {}, 3, 0},
    };
    for (const Case &c : cases) {
        std::vector<int> ids(21 * 21, 0);
        for (const Item &i : c.items) ids[i.r * 21 + i.c] = i.id;
        EXPECT_EQ(subspace::nearest_id(ids, 21, 21, c.count), c.winner) << c.what;
    }
}

TEST(VertSelect, ClickPicksTheNearestVertexWithinReach)
{
    Drawn d(plates_off(5, false));
    int px, py;
    ASSERT_TRUE(d.pixel_of(12, px, py));
    struct Case {
        int dx, dy;  // vertex offset from the click
        bool shift;
        std::vector<int> before, after;
    } cases[] = {
        {0, 0, false, {3, 4}, {12}},
        {7, 7, false, {}, {12}},
        {10, 4, false, {3}, {}},      // out of reach: the selection is cleared
        {-7, -7, true, {3}, {3, 12}},  // Shift toggles the nearest and keeps the rest
        {0, 0, true, {3, 12}, {3}},
        {10, 4, true, {3}, {3}},       // Shift on nothing changes nothing
    };
    for (const Case &c : cases) {
        for (int v = 0; v < d.sel().num_verts; v++) d.sel().selected[v] = false;
        for (int v : c.before) d.sel().selected[v] = true;
        const int cx = px - c.dx, cy = py - c.dy;
        d.sel().register_selected(cx - 10, cy - 10, 21, 21, !c.shift, true);
        EXPECT_EQ(d.selection(), c.after) << c.dx << "," << c.dy << " shift " << c.shift;
    }
    // The selection colours follow the flags.
    EXPECT_EQ(d.sel().wire_colors[4 * 3], 255);
    EXPECT_EQ(d.sel().wire_colors[4 * 12], 0);
    EXPECT_EQ(d.sel().fill_colors[4 * 3 + 2], 57);
}

TEST(VertSelect, BoxSeesOnlyFrontFacingUnhiddenVertices)
{
    Drawn d(plates_off(5, true));
    // The whole window: the front plate's 25 vertices, none of the plate
    // hidden behind it.
    d.sel().register_selected(0, 0, 800, 800, true, false);
    std::vector<int> front;
    for (int v = 0; v < 25; v++) front.push_back(v);
    EXPECT_EQ(d.selection(), front);

    // A box adds to the selection; a deselecting box clears what it sees.
    double x, y;
    d.project(d.vertex(0), x, y);
    d.sel().register_selected((int) x - 5, (int) y - 5, 11, 11, false, false);
    front.erase(front.begin());
    EXPECT_EQ(d.selection(), front);

    // Turned away from the viewer, both plates are culled.
    for (int v = 0; v < d.sel().num_verts; v++) d.sel().selected[v] = false;
    d.object->xform = XForm<float>::rot((float) M_PI, 0.0f, 1.0f, 0.0f);
    d.sel().register_selected(0, 0, 800, 800, true, false);
    EXPECT_EQ(d.selection(), std::vector<int>{});

    // An empty box changes nothing.
    d.sel().selected[7] = true;
    d.sel().register_selected(400, 400, 0, 5, false, false);
    EXPECT_EQ(d.selection(), std::vector<int>{7});
}

TEST(VertSelect, StashHidesAndRestoresUntilAPick)
{
    Drawn d(plates_off(5, false));
    d.sel().selected[2] = d.sel().selected[3] = true;
    d.sel().toggle_selected();
    EXPECT_EQ(d.selection(), std::vector<int>{});
    EXPECT_EQ(d.sel().wire_colors[4 * 2], 0);
    d.sel().toggle_selected();
    EXPECT_EQ(d.selection(), (std::vector<int>{2, 3}));

    // Stash, pick, stash again: the picked selection is stashed and the first
    // stash is gone.
    d.sel().toggle_selected();
    int px, py;
    ASSERT_TRUE(d.pixel_of(12, px, py));
    d.sel().register_selected(px - 10, py - 10, 21, 21, true, true);
    EXPECT_EQ(d.selection(), std::vector<int>{12});
    d.sel().toggle_selected();
    EXPECT_EQ(d.selection(), std::vector<int>{});
    d.sel().toggle_selected();
    EXPECT_EQ(d.selection(), std::vector<int>{12});
}

TEST(HandlerSelect, HandleRowsAndTargetsFromTheSelection)
{
    Drawn d(plates_off(3, false));
    subspace::HandlerSelect &h = d.handles();
    bool picked[9] = {true, true, false, false, false, false, false, false, true};
    // A deformation first: a new handle starts where its vertices are now.
    d.mesh->positions[3 * 8 + 2] = 0.75f;

    testing::internal::CaptureStdout();
    h.add_constraint(picked);
    bool none[9] = {};
    h.add_constraint(none);
    picked[0] = picked[1] = false;
    h.add_constraint(picked);  // vertex 8 again: a vertex may serve two handles
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Add linear constraint (#vert 3)\nWarning: No vertices selected!\nAdd linear constraint (#vert 1)\n");

    ASSERT_EQ(h.constraint_weights.size(), 2u);
    EXPECT_EQ(h.constraint_weights[0], (std::vector<float>{1 / 3.0f, 1 / 3.0f, 0, 0, 0, 0, 0, 0, 1 / 3.0f}));
    EXPECT_EQ(h.constraint_weights[1], (std::vector<float>{0, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_NEAR(h.constraint_points[0][0], (-1 + 0 + 1) / 3.0f, 1e-6);
    EXPECT_NEAR(h.constraint_points[0][1], (-1 - 1 + 1) / 3.0f, 1e-6);
    EXPECT_NEAR(h.constraint_points[0][2], 0.25f, 1e-6);
    EXPECT_EQ(h.handle_selected, (std::vector<bool>{false, false}));

    // Focus: the mean target of the selected handles, else the drawable's
    // centre at rest.
    EXPECT_EQ(h.set_focus(), d.object->center);
    h.handle_selected = {true, true};
    Vec<3, float> focus = h.set_focus();
    for (int c = 0; c < 3; c++) EXPECT_FLOAT_EQ(focus[c], (h.constraint_points[0][c] + h.constraint_points[1][c]) / 2);

    // No solver to attach: the set stays detached.
    h.set_solver(nullptr);
    EXPECT_EQ(h.solver, nullptr);
}

TEST(HandlerSelect, DeleteKeepsTheOrderOfTheRest)
{
    Drawn d(plates_off(3, false));
    subspace::HandlerSelect &h = d.handles();
    d.add_handles({0, 1, 2, 3});
    // Every kept row whole, those that stay in place as well as those that move.
    auto one_hot = [](int v) {
        std::vector<float> row(9, 0.0f);
        row[(size_t) v] = 1.0f;
        return row;
    };
    h.handle_selected = {false, true, true, false};
    h.delete_selected();
    ASSERT_EQ(h.constraint_points.size(), 2u);
    EXPECT_EQ(h.constraint_points[0], d.vertex(0));
    EXPECT_EQ(h.constraint_points[1], d.vertex(3));
    EXPECT_EQ(h.constraint_weights, (std::vector<std::vector<float>>{one_hot(0), one_hot(3)}));
    EXPECT_EQ(h.handle_selected, (std::vector<bool>{false, false}));
    h.delete_selected();
    EXPECT_EQ(h.constraint_points.size(), 2u) << "nothing selected, nothing removed";
    EXPECT_EQ(h.constraint_weights, (std::vector<std::vector<float>>{one_hot(0), one_hot(3)}));
}

TEST(HandlerSelect, UpdateMovesSelectedSavedTargetsByTheDragTransform)
{
    Drawn d(plates_off(3, false));
    subspace::HandlerSelect &h = d.handles();
    d.add_handles({0, 4, 8});
    const std::vector<Vec<3, float>> start = h.constraint_points;
    h.handle_selected = {true, false, true};
    h.set_buffer();

    struct Case {
        const char *what;
        XForm<float> m;
    } cases[] = {
        {"translation", XForm<float>::trans(0.5f, -1, 2)},
        {"rotation", XForm<float>::rot(0.3f, 0.0f, 0.0f, 1.0f)},
        {"projective", [] {
             XForm<float> m;
             m[3] = 0.5f, m[7] = 0.25f, m[15] = 2;
             return m;
         }()},
    };
    for (const Case &c : cases) {
        // Each move starts from the saved targets, never from the last ones.
        h.xform = c.m;
        h.update(false);
        for (int k : {0, 2}) {
            const Vec<3, float> &p = start[k];
            const float w = c.m[3] * p[0] + c.m[7] * p[1] + c.m[11] * p[2] + c.m[15];
            for (int r = 0; r < 3; r++)
                EXPECT_FLOAT_EQ(h.constraint_points[k][r],
                                (c.m[r] * p[0] + c.m[r + 4] * p[1] + c.m[r + 8] * p[2] + c.m[r + 12]) / w)
                    << c.what;
        }
        EXPECT_EQ(h.constraint_points[1], start[1]) << c.what;
    }
    h.restore_buffer();
    EXPECT_EQ(h.constraint_points, start);
}

TEST(HandlerSelect, RightClickPicksHandlesBySolidId)
{
    Drawn d(plates_off(5, false));
    subspace::HandlerSelect &h = d.handles();
    d.add_handles({0, 12, 24});
    // Handles are found even where the surface would hide them: the picking
    // render draws no surface.
    d.object->xform = XForm<float>::rot((float) M_PI, 0.0f, 1.0f, 0.0f);
    double x, y;
    d.project(h.constraint_points[1], x, y);
    const int cx = (int) x, cy = (int) y;
    struct Case {
        int x, y;
        bool replace;
        std::vector<bool> before, after;
        bool any;
    } cases[] = {
        {cx + 3, cy - 2, true, {true, false, false}, {false, true, false}, true},
        {cx, cy, false, {true, false, true}, {true, true, true}, true},
        {cx, cy, false, {false, true, false}, {false, false, false}, false},
        {cx + 30, cy, true, {true, true, false}, {false, false, false}, false},
        {cx + 30, cy, false, {true, false, false}, {true, false, false}, true},
    };
    for (const Case &c : cases) {
        h.handle_selected = c.before;
        EXPECT_EQ(h.register_selected(c.x, c.y, c.replace), c.any) << c.x - cx << "," << c.y - cy;
        EXPECT_EQ(h.handle_selected, c.after) << c.x - cx << "," << c.y - cy;
    }
}

TEST(HandlerSelect, RigidTransformersNumberTheirVerticesIntoDefaultId)
{
    Drawn d(plates_off(3, false));
    // A model with more vertices than the surface lists zeros for the rest.
    d.handles().num_all_verts = 11;

    bool first[9] = {true, true, true, true, false, false, false, false, false};
    bool second[9] = {false, false, false, true, true, true, false, false, false};
    std::string out;
    {
        testing_support::WorkingDirectory cwd(d.dir.path());
        testing::internal::CaptureStdout();
        d.handles().add_rigid(first);
        d.handles().add_rigid(second);
        out = testing::internal::GetCapturedStdout();
    }

    int id1 = 0, id2 = 0, n1 = 0, n2 = 0;
    ASSERT_EQ(sscanf(out.c_str(), "Add %dth rigid transformer (#vert %d)\nAdd %dth rigid transformer (#vert %d)\n", &id1,
                     &n1, &id2, &n2),
              4)
        << out;
    EXPECT_EQ(id2, id1 + 1);
    EXPECT_EQ(n1, 4);
    EXPECT_EQ(n2, 3);
    // The overlap (vertex 3) carries the second id.
    std::ostringstream expected;
    for (int v = 0; v < 11; v++) expected << (v < 3 ? id1 : v < 6 ? id2 : 0) << "\n";
    EXPECT_EQ(testing_support::read_file(d.dir.file("default.id")), expected.str());
    EXPECT_TRUE(d.handles().constraint_points.empty()) << "handles untouched";
}

TEST(Tools, GrabKeepsTheAnchorUnderThePointer)
{
    Drawn d(plates_off(5, false));
    subspace::Scene &s = d.s;
    // The drawable turned a little first: the grab composes onto its transform.
    d.object->xform = XForm<float>::rot(0.4f, 0.0f, 1.0f, 0.0f);
    const XForm<float> before = d.object->xform;
    subspace::keyboard('g', 430, 380);
    ASSERT_EQ(subspace::current_state, subspace::STATE_GRAB);
    EXPECT_EQ(d.object->buffer, before);
    const Vec<3, float> anchor((float) subspace::origin_x, (float) subspace::origin_y, (float) subspace::origin_z);
    for (auto to : {std::pair<int, int>{500, 300}, {200, 610}, {430, 380}}) {
        subspace::pmotion(to.first, to.second);
        double x, y;
        d.project(anchor, x, y);
        EXPECT_NEAR(x, to.first, 0.01);
        EXPECT_NEAR(y, 800 - to.second, 0.01);
    }
    // Back where it started: the transform too.
    for (int i = 0; i < 16; i++) EXPECT_NEAR(d.object->xform[i], before[i], 1e-5) << i;
    // Commit with the left button: the state clears, the transform stays.
    subspace::pmotion(500, 300);
    const XForm<float> moved = d.object->xform;
    subspace::mouse(GLUT_LEFT_BUTTON, GLUT_DOWN, 500, 300);
    EXPECT_EQ(subspace::current_state, 0);
    EXPECT_EQ(d.object->xform, moved);
    EXPECT_EQ(s.target, d.object.get());
}

TEST(Tools, RotateTurnsAboutThePivotAndSkipsDirectionlessPoints)
{
    Drawn d(plates_off(5, false));
    subspace::Scene &s = d.s;
    // The pivot on the line of sight of the view centre: the first style
    // turns about the world z axis.
    s.pivot = Vec<3, float>(0, 0, 0);
    double px, py;
    d.project(s.pivot, px, py);
    const int cx = (int) std::lround(px), cy = (int) std::lround(800 - py);

    // First style, armed 100 pixels right of the pivot; a quarter turn of the
    // pointer around the pivot turns the drawable a quarter about the line of
    // sight, keeping the pivot in place.
    subspace::keyboard('r', cx + 100, cy);
    ASSERT_EQ(subspace::current_state, subspace::STATE_ROTATE);
    ASSERT_NEAR(subspace::origin_x, cx, 1);
    ASSERT_NEAR(subspace::origin_y, cy, 1);
    subspace::origin_x = cx, subspace::origin_y = cy;  // the projected pivot on a whole pixel
    subspace::pmotion(cx, cy - 100);
    const XForm<float> quarter = d.object->xform;
    Vec<3, float> p = quarter * s.pivot, corner = quarter * Vec<3, float>(1, 0, 0);
    for (int c = 0; c < 3; c++) EXPECT_NEAR(p[c], s.pivot[c], 1e-4);
    EXPECT_NEAR(corner[0], 0, 1e-5);
    EXPECT_NEAR(std::fabs(corner[1]), 1, 1e-5);

    // The pointer exactly on the projected pivot: no direction, nothing moves.
    subspace::pmotion(cx, cy);
    EXPECT_EQ(d.object->xform, quarter);

    // Second style (a second "r"): armed at the pointer, undoing the turn so
    // far; the pivot stays, and back at the arming point the transform stays
    // finite.
    subspace::keyboard('r', 300, 300);
    EXPECT_TRUE(subspace::object_rotate_switch);
    EXPECT_EQ(d.object->xform, d.object->buffer);
    for (auto to : {std::pair<int, int>{360, 340}, {300, 300}}) {
        subspace::pmotion(to.first, to.second);
        for (int i = 0; i < 16; i++) EXPECT_TRUE(std::isfinite(d.object->xform[i])) << i;
        Vec<3, float> q = d.object->xform * s.pivot;
        for (int c = 0; c < 3; c++) EXPECT_NEAR(q[c], s.pivot[c], 1e-4);
    }

    // Armed with the pointer on the projected pivot: every movement of the
    // first style is skipped until the tool is armed elsewhere.
    subspace::current_state = 0;
    subspace::object_rotate_switch = false;
    d.object->xform.identity();
    subspace::keyboard('r', cx, cy);
    subspace::origin_x = cx, subspace::origin_y = cy;
    XForm<float> m;
    EXPECT_FALSE(subspace::rotation_to(cx + 50, cy + 20, m));
    subspace::pmotion(cx + 50, cy + 20);
    EXPECT_EQ(d.object->xform, XForm<float>());
}

TEST(Tools, HandleDragRedrawsDirectlyOnlyAfterElevenPixels)
{
    Drawn d(plates_off(3, false));
    subspace::Scene &s = d.s;
    d.add_handles({0});
    d.handles().handle_selected = {true};
    s.target = s.handler_select;
    subspace::keyboard('g', 100, 100);
    EXPECT_TRUE(subspace::timer_trigger) << "the key starts a redraw chain";
    struct Case {
        int x, y;
        bool drawn;
    } cases[] = {{105, 105, false}, {106, 105, true}, {89, 100, true}, {90, 100, false}};
    for (const Case &c : cases) {
        subspace::x_pbuffer = 100, subspace::y_pbuffer = 100;
        subspace::pmotion(c.x, c.y);
        EXPECT_EQ(subspace::x_pbuffer == c.x && subspace::y_pbuffer == c.y, c.drawn) << c.x << "," << c.y;
    }
    // The handle follows the drag; a commit ends the chain.
    EXPECT_NE(d.handles().constraint_points[0], d.vertex(0));
    subspace::mouse(GLUT_LEFT_BUTTON, GLUT_DOWN, 90, 100);
    EXPECT_FALSE(subspace::timer_trigger);
    EXPECT_EQ(subspace::current_state, 0);
}

TEST(Tools, OrbitTurnsByTheDraggedFractionOfTheWindow)
{
    Drawn d(plates_off(3, false));
    float start[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, start);
    for (int i = 0; i < 16; i++) subspace::CTM[i] = start[i];
    subspace::current_state = subspace::STATE_ORBIT;
    subspace::origin_x = 200, subspace::origin_y = 400;
    subspace::motion(600, 400);
    float turned[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, turned);
    // Half the window width: 180 / pi degrees about the eye's y axis.
    const XForm<float> expected = XForm<float>::rot(1.0f, 0.0f, 1.0f, 0.0f) * XForm<float>(start);
    for (int i = 0; i < 16; i++) EXPECT_NEAR(turned[i], expected[i], 1e-5) << i;
    glLoadMatrixf(start);
}

TEST(HandlerSelect, RecordingKeepsOneTargetPerRowInEveryFrame)
{
    Drawn d(plates_off(3, false));
    subspace::HandlerSelect &h = d.handles();
    d.add_handles({0, 3});
    h.handle_selected = {false, true};
    h.set_buffer();

    // The key "l" turns recording on and records the start.
    subspace::record_switch = 1;
    h.record();
    ASSERT_NE(h.recorder, nullptr);
    h.xform = XForm<float>::trans(0, 0, 1);
    h.update(false);
    h.record();

    // While recording, the handle set does not change: a frame would hold a
    // target count other than the recording's rows.
    bool picked[9] = {false, false, false, false, false, false, false, false, true};
    testing::internal::CaptureStdout();
    h.add_constraint(picked);
    h.delete_selected();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: Stop recording before changing the handles!\n"
              "Warning: Stop recording before changing the handles!\n");
    EXPECT_EQ(h.constraint_points.size(), 2u);
    h.record();

    const std::string prefix = d.dir.file("take");
    testing::internal::CaptureStdout();
    h.write_record(prefix.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Finish Writing 2 Constraints in 3 Frames\n");
    EXPECT_EQ(h.recorder, nullptr);
    subspace::record_switch = 0;
    std::istringstream file(testing_support::read_file(prefix + "_hansel.anim"));
    std::string header;
    std::getline(file, header);
    EXPECT_EQ(header, "3 2 9 3 0 0 0");

    // Recording off: the handle set changes again.
    testing::internal::CaptureStdout();
    h.add_constraint(picked);
    h.delete_selected();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Add linear constraint (#vert 1)\n");
    EXPECT_EQ(h.constraint_points.size(), 2u) << "the selected handle went, the new one stayed";
}
