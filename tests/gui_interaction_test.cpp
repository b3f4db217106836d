// The handle workflow end to end in the real program under a private X
// server: selecting vertices, making handles, attaching the solver, picking a
// handle, dragging it, committing and cancelling; the camera; rigid
// transformers.

#include <gtest/gtest.h>

#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "XForm.h"
#include "gui_driver.h"
#include "model_fixtures.h"
#include "test_support.h"

using gui_driver::Box;
using gui_driver::Image;
using gui_driver::Process;
using gui_driver::Window;
using gui_driver::Xvfb;
using testing_support::TempDir;

namespace {

// 16 x 3 x 3 cells along x, 212 vertices: four linear groups and sixteen
// rotational slices along the bar, no controls.
const meshlib::TriMesh &bar_shape()
{
    static const meshlib::TriMesh shape = testing_support::bar(16, 3, 3);
    return shape;
}

std::vector<std::string> bar_command(const TempDir &dir)
{
    const meshlib::TriMesh &m = bar_shape();
    return {PLIVORA_BINARY, dir.write("bar.off", testing_support::off_text(m)),
            dir.write("bar.lin", testing_support::per_vertex_text(testing_support::slices(m, 0, 0, 16, 4))),
            dir.write("bar.rot", testing_support::per_vertex_text(testing_support::slices(m, 0, 0, 16, 16))),
            dir.write("bar.ctrl", testing_support::per_vertex_text(std::vector<int>(m.vertices.size(), 0)))};
}

// Lit display colour of the surface: blue over green over red.
bool is_surface(const unsigned char *p) { return p[2] > p[0] + 40 && p[2] >= p[1] + 8; }
// Lit handle spheres: unselected teal (green as strong as blue), selected
// brownish red.
bool is_handle(const unsigned char *p) { return p[1] > p[0] + 60 && std::abs(p[1] - p[2]) < 8; }
bool is_picked_handle(const unsigned char *p) { return p[0] > p[1] + 50 && std::abs(p[1] - p[2]) < 8; }

// The pivot marker, lit olive: red and green well above blue.
bool is_marker(const unsigned char *p) { return p[0] > p[2] + 40 && p[1] > p[2] + 40; }

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// A pan: a middle drag with Shift held.
void pan(Window &w, int x0, int y0, int x1, int y1)
{
    w.key_down("shift");
    w.drag(2, x0, y0, x1, y1);
    w.key_up("shift");
}

using Vec3d = meshlib::Vec<3, double>;

// The camera of a written view set as GLU takes it, on the 800 x 800 window.
struct Camera {
    double modelview[16], projection[16];
    const int viewport[4] = {0, 0, 800, 800};

    // Where the world point p shows: window x, y (upwards) and depth.
    Vec3d window_of(const Vec3d &p) const
    {
        Vec3d w;
        gluProject(p[0], p[1], p[2], modelview, projection, viewport, &w[0], &w[1], &w[2]);
        return w;
    }
    // The world point under the pointer at (x, y) (y downwards) at window depth z.
    Vec3d world_at(double x, double y, double z) const
    {
        Vec3d p;
        gluUnProject(x, 800 - y, z, modelview, projection, viewport, &p[0], &p[1], &p[2]);
        return p;
    }
    // The world length of one pixel at the depth of p.
    double pixel_at(const Vec3d &p) const
    {
        const double z = window_of(p)[2];
        return len(world_at(500, 400, z) - world_at(400, 400, z)) / 100;
    }
    // The view centre: the world point the modelview takes to the origin.
    Vec3d centre() const
    {
        Vec3d c;
        for (int r = 0; r < 3; r++)
            for (int k = 0; k < 3; k++) c[r] -= modelview[r * 4 + k] * modelview[12 + k];
        return c;
    }
};

// The program on the bar, with its first frame shown.
struct Session {
    Xvfb x;
    TempDir dir;
    Process program;
    Window window;
    Image first;
    Box bar;

    Session() : program(bar_command(dir), dir.path()), window(program)
    {
        if (!window.ok()) return;
        window.move(400, 400);
        first = window.wait_screen([](const Image &i) { return find(i, is_surface).count > 1000; });
        bar = find(first, is_surface);
    }

    // In select mode: a box from (x0, y0) to (x1, y1) selects, then "A" and
    // key makes a handle ('h') or a rigid transformer ('r') of it. Waits for
    // the program to report it with reply.
    bool box_then(int x0, int y0, int x1, int y1, const char *key, const std::string &reply)
    {
        const size_t from = program.out().size();
        window.key("b");
        window.drag(1, x0, y0, x1, y1);
        window.key("A");
        window.key(key);
        return program.wait_for_output(reply, from);
    }

    // Screen boxes of the handles: 0 at the left end, 1 over the upper half
    // of the middle, 2 at the right end (off the bar's axis: three handles on
    // one line would leave a free spin), 3 over the lower half at a quarter.
    struct Rect {
        int x0, y0, x1, y1;
    };
    Rect handle_box(int which) const
    {
        const int w = bar.x1 - bar.x0, m = (bar.x0 + bar.x1) / 2, q = bar.x0 + w / 4, mid_y = (bar.y0 + bar.y1) / 2;
        const Rect boxes[4] = {{bar.x0 - 15, bar.y0 - 15, bar.x0 + w / 10, bar.y1 + 15},
                               {m - w / 20, bar.y0 - 15, m + w / 20, mid_y - 4},
                               {bar.x1 - w / 10, bar.y0 - 15, bar.x1 + 15, bar.y1 + 15},
                               {q - w / 20, mid_y + 4, q + w / 20, bar.y1 + 15}};
        return boxes[which];
    }

    // In select mode: a handle of the box `which`. Each box adds to the
    // selection, so a pick on nothing clears it first.
    bool add_handle(int which)
    {
        const Rect r = handle_box(which);
        window.move((bar.x0 + bar.x1) / 2, bar.y0 - 60);
        window.press(3), window.release(3);
        return box_then(r.x0, r.y0, r.x1, r.y1, "h", "Add linear constraint (#vert ");
    }

    // "P", and whether the solver reported a prepared system.
    bool attach()
    {
        const size_t from = program.out().size();
        window.key("P");
        return program.wait_for_output("Prepare reduced model", from);
    }

    // Handles 0, 1 and 2, then the solver attached. The handles' screen
    // centres, left to right.
    std::vector<Box> three_handles()
    {
        window.key("Tab");
        for (int which = 0; which < 3; which++) EXPECT_TRUE(add_handle(which)) << program.out();
        window.key("Tab");
        EXPECT_TRUE(attach()) << program.out();

        std::vector<Box> handles;
        Image img = window.wait_screen([&](const Image &i) {
            handles.clear();
            // Three clusters of teal pixels along x.
            Box all = find(i, is_handle);
            if (all.count == 0) return false;
            int from = all.x0;
            while (from <= all.x1) {
                Box b = find(i, is_handle, from, 0, from + 60, i.height);
                if (b.count == 0) {
                    from += 60;
                    continue;
                }
                b = find(i, is_handle, b.x0, 0, b.x0 + 40, i.height);
                handles.push_back(b);
                from = b.x1 + 1;
            }
            return handles.size() == 3;
        });
        EXPECT_FALSE(img.empty()) << "three handles shown";
        return handles;
    }

    // Right click on the handle, then "g" with the pointer on it, and a drag
    // without a button to (x, y); the frame that shows the mesh there.
    Image grab_to(const Box &handle, int x, int y)
    {
        const int hx = (int) handle.cx(), hy = (int) handle.cy();
        window.move(hx, hy);
        window.press(3), window.release(3);
        EXPECT_FALSE(window.wait_screen([&](const Image &i) { return find(i, is_picked_handle).count > 20; }).empty())
            << "the handle shows as picked";
        window.key("g");
        const int steps = 12;
        for (int i = 1; i <= steps; i++) window.move(hx + (x - hx) * i / steps, hy + (y - hy) * i / steps);
        // The surface around the pointer, above and below the handle drawn
        // over it.
        return window.wait_screen([&](const Image &i) {
            return find(i, is_surface, x - 10, y - 30, x + 10, y - 12).count > 50 &&
                   find(i, is_surface, x - 10, y + 12, x + 10, y + 30).count > 50;
        });
    }

    // Waits until standard output holds text `times` times from offset from on.
    bool wait_times(const std::string &text, size_t from, int times)
    {
        for (int k = 0; k < times; k++) {
            if (!program.wait_for_output(text, from)) return false;
            from = program.out().find(text, from) + text.size();
        }
        return true;
    }

    // "L" with the answer, then the reply.
    bool play(const std::string &name, const std::string &reply)
    {
        const size_t from = program.out().size();
        window.key("L");
        program.write_stdin(name + "\n");
        return program.wait_for_output(reply, from);
    }

    // Writes view set n (Enter at the confirmation) and reads back its
    // deformed surface; empty when the set was not written.
    std::vector<meshlib::Vec<3, float>> export_surface(int n)
    {
        const size_t from = program.out().size();
        const std::string name = "scene." + std::to_string(n);
        window.key("F" + std::to_string(n));
        if (!program.wait_for_output("Press Enter to confirm ... ", from)) return {};
        program.write_stdin("\n");
        if (!program.wait_for_output("Export to " + name + "\n", from)) return {};
        return gui_driver::read_vertices(dir.file(name + ".obj.off"));
    }

    // Writes view set n and reads its camera back; false when the set was
    // not written.
    bool export_camera(int n, Camera &camera)
    {
        if (export_surface(n).empty()) return false;
        const std::string name = "scene." + std::to_string(n);
        meshlib::XForm<float> m[2];
        std::ifstream(dir.file(name + ".mod.xf")) >> m[0];
        std::ifstream(dir.file(name + ".prj.xf")) >> m[1];
        for (int i = 0; i < 16; i++) camera.modelview[i] = m[0][i], camera.projection[i] = m[1][i];
        return true;
    }
};

// Surface pixels of the image within the columns [x0, x1).
Box surface_in(const Image &img, int x0, int x1) { return find(img, is_surface, x0, 0, x1, img.height); }

// The mean offset from rest of the front-face (z = 3) vertices of `now` with
// x in [x_low, x_high] and y at least y_low.
meshlib::Vec<3, float> front_offset(const std::vector<meshlib::Vec<3, float>> &now, float x_low, float x_high,
                                    float y_low = -1)
{
    const auto &rest = bar_shape().vertices;
    meshlib::Vec<3, float> sum(0, 0, 0);
    int n = 0;
    for (size_t v = 0; v < rest.size() && v < now.size(); v++)
        if (rest[v][0] >= x_low && rest[v][0] <= x_high && rest[v][1] >= y_low && rest[v][2] == 3.0f)
            sum += now[v] - rest[v], n++;
    return sum * (1.0f / n);
}

// The world length of a pointer travel at the pivot's depth: the 30-degree
// view three bounding diameters away.
float world_length(int pixels)
{
    const float radius = std::sqrt(16.0f * 16 + 3 * 3 + 3 * 3) / 2;
    return pixels * 2 * (6 * radius) * std::tan((float) M_PI / 12) / 800;
}

// The largest distance between the same vertex in a and b (of one size).
float farthest(const std::vector<meshlib::Vec<3, float>> &a, const std::vector<meshlib::Vec<3, float>> &b)
{
    float worst = 0;
    for (size_t v = 0; v < a.size() && v < b.size(); v++) worst = std::max(worst, len(a[v] - b[v]));
    return worst;
}

// The index of the bar's vertex at (x, y, z).
int vertex_at(float x, float y, float z)
{
    const auto &rest = bar_shape().vertices;
    for (size_t v = 0; v < rest.size(); v++)
        if (rest[v] == meshlib::Vec<3, float>(x, y, z)) return (int) v;
    return -1;
}

// An Animator file of single-vertex handles at the given vertices: `frames`
// frames, every target at its vertex's rest position but the last handle's,
// raised by rise(frame).
std::string single_vertex_recording(const std::vector<int> &vertices, int frames,
                                    const std::function<float(int)> &rise)
{
    const auto &rest = bar_shape().vertices;
    std::ostringstream anim;
    anim << frames << " " << vertices.size() << " " << rest.size() << " " << frames << " 0 0 0\n";
    for (int h : vertices) {
        for (size_t v = 0; v < rest.size(); v++) anim << (v == (size_t) h ? 1 : 0) << " ";
        anim << "\n";
    }
    for (int f = 0; f < frames; f++) {
        for (size_t k = 0; k < vertices.size(); k++) {
            const meshlib::Vec<3, float> &p = rest[vertices[k]];
            anim << p[0] << " " << p[1] + (k + 1 == vertices.size() ? rise(f) : 0.0f) << " " << p[2] << " ";
        }
        anim << "\n";
    }
    return anim.str();
}

} // namespace

TEST(Interaction, DraggedEndFollowsThePointerAndTheOtherEndStays)
{
    Session s;
    ASSERT_TRUE(s.window.ok()) << s.program.err();
    ASSERT_GT(s.bar.x1 - s.bar.x0, 300) << "the bar lies across the window";
    std::vector<Box> handles = s.three_handles();
    ASSERT_EQ(handles.size(), 3u);
    const Box right = handles[2];
    const int to_x = (int) right.cx(), to_y = (int) right.cy() - 150;
    const int w = s.bar.x1 - s.bar.x0;

    Image bent = s.grab_to(right, to_x, to_y);
    ASSERT_FALSE(bent.empty()) << "the dragged end reached the pointer\n" << s.program.out();
    if (getenv("KEEP_SHOTS")) s.first.write_ppm("/tmp/first.ppm"), bent.write_ppm("/tmp/bent.ppm");
    // The dragged end is up at the pointer, the other end where it was.
    const Box end_before = surface_in(s.first, s.bar.x1 - w / 20, s.bar.x1 + 1);
    const Box end_after = surface_in(bent, s.bar.x1 - w / 10, s.bar.x1 + 30);
    EXPECT_LT(end_after.y0, end_before.y0 - 100);
    const Box left_before = surface_in(s.first, s.bar.x0, s.bar.x0 + w / 20);
    const Box left_after = surface_in(bent, s.bar.x0, s.bar.x0 + w / 20);
    // (A handle holds a point: the end may turn about it a little.)
    EXPECT_NEAR(left_after.cy(), left_before.cy(), 3);
    EXPECT_NEAR(left_after.x0, left_before.x0, 8);

    // Commit, then export the deformed surface: the end handle's vertices
    // moved up by the dragged length, the others stayed. A second grab
    // committed before any movement moves nothing.
    s.window.press(1), s.window.release(1);
    s.window.key("g");
    s.window.press(1), s.window.release(1);
    const auto now = s.export_surface(1);
    ASSERT_EQ(now.size(), bar_shape().vertices.size()) << s.program.out();
    const float dragged = world_length(150);
    // The front-face vertices at each end.
    const meshlib::Vec<3, float> moved = front_offset(now, 15, 16), kept = front_offset(now, 0, 1);
    EXPECT_NEAR(moved[1], dragged, 0.15f * dragged);
    EXPECT_NEAR(moved[0], 0, 0.15f * dragged);
    EXPECT_LT(len(kept), 0.05f * dragged);
    EXPECT_EQ(s.program.out().find("rror"), std::string::npos) << s.program.out();
    EXPECT_EQ(s.program.err().find("rror"), std::string::npos) << s.program.err();
}

TEST(Interaction, RightClickWhileGrabbingPutsTheMeshBack)
{
    Session s;
    ASSERT_TRUE(s.window.ok()) << s.program.err();
    std::vector<Box> handles = s.three_handles();
    ASSERT_EQ(handles.size(), 3u);
    const int hx = (int) handles[2].cx(), hy = (int) handles[2].cy();
    s.window.move(hx, hy + 40);  // off every handle: nothing picked, the drawable the target
    s.window.press(3), s.window.release(3);
    const Image before = s.window.wait_screen([](const Image &i) { return find(i, is_picked_handle).count == 0; });

    Image bent = s.grab_to(handles[2], hx, hy - 150);
    ASSERT_FALSE(bent.empty());
    // Cancel where no handle is: the targets and the mesh go back, and the
    // pick finds nothing.
    s.window.move(hx + 60, hy - 150);
    s.window.press(3), s.window.release(3);
    const Box bar_before = find(before, is_surface);
    const Image back = s.window.wait_screen([&](const Image &i) {
        const Box b = find(i, is_surface);
        return find(i, is_picked_handle).count == 0 && std::abs(b.y0 - bar_before.y0) <= 2;
    });
    ASSERT_FALSE(back.empty()) << "the mesh went back";
    const Box bar_back = find(back, is_surface);
    EXPECT_NEAR(bar_back.x0, bar_before.x0, 2);
    EXPECT_NEAR(bar_back.x1, bar_before.x1, 2);
    EXPECT_NEAR(bar_back.y1, bar_before.y1, 2);
    EXPECT_NEAR(bar_back.count, bar_before.count, bar_before.count / 50);
}

TEST(Interaction, CameraMovesTheViewNotTheMesh)
{
    Session s;
    ASSERT_TRUE(s.window.ok()) << s.program.err();
    const Image start = s.first;
    struct Case {
        const char *what;
        std::function<void(Window &)> there, back;
    } cases[] = {
        {"orbit", [](Window &w) { w.drag(2, 300, 500, 500, 500); }, [](Window &w) { w.drag(2, 500, 500, 300, 500); }},
        {"pan", [](Window &w) { pan(w, 300, 500, 420, 440); }, [](Window &w) { pan(w, 420, 440, 300, 500); }},
        {"zoom",
         [](Window &w) {
             w.move(400, 400);
             for (int i = 0; i < 3; i++) w.press(4), w.release(4);
         },
         [](Window &w) {
             for (int i = 0; i < 3; i++) w.press(5), w.release(5);
         }},
    };
    for (const Case &c : cases) {
        c.there(s.window);
        const Image moved = s.window.wait_change(start);
        ASSERT_FALSE(moved.empty()) << c.what;
        EXPECT_NE(find(moved, is_surface).count, 0) << c.what;
        c.back(s.window);
        // The same view again shows the same mesh.
        const Image again = s.window.wait_screen([&](const Image &i) {
            const Box a = find(i, is_surface), b = find(start, is_surface);
            return std::abs(a.x0 - b.x0) <= 1 && std::abs(a.x1 - b.x1) <= 1 && std::abs(a.y0 - b.y0) <= 1 &&
                   std::abs(a.y1 - b.y1) <= 1;
        });
        EXPECT_FALSE(again.empty()) << c.what;
    }
    EXPECT_EQ(s.program.out().find("Prepare"), std::string::npos) << "no solve ran";
}

TEST(Interaction, RigidTransformersWithOverlapWriteTheLastIdPerVertex)
{
    Session s;
    ASSERT_TRUE(s.window.ok()) << s.program.err();
    const int w = s.bar.x1 - s.bar.x0;
    s.window.key("Tab");
    ASSERT_TRUE(s.box_then(s.bar.x0 - 15, s.bar.y0 - 15, s.bar.x0 + w / 3, s.bar.y1 + 15, "r",
                           "Add 1th rigid transformer (#vert "))
        << s.program.out();
    s.window.move(400, s.bar.y0 - 60);
    s.window.press(3), s.window.release(3);
    ASSERT_TRUE(s.box_then(s.bar.x0 + w / 4, s.bar.y0 - 15, s.bar.x0 + w / 2, s.bar.y1 + 15, "r",
                           "Add 2th rigid transformer (#vert "))
        << s.program.out();

    // Front-face vertices over the first third carry 1, those of the second
    // box 2 (the overlap too), the rest 0; one line per vertex.
    std::istringstream ids(testing_support::read_file(s.dir.file("default.id")));
    std::vector<int> values;
    for (int v; ids >> v;) values.push_back(v);
    const auto &rest = bar_shape().vertices;
    ASSERT_EQ(values.size(), rest.size());
    int ones = 0, twos = 0;
    for (size_t v = 0; v < rest.size(); v++) {
        if (values[v] == 0) continue;
        EXPECT_EQ(rest[v][2], 3.0f) << "only the front face is seen";
        if (values[v] == 1) {
            ones++;
            EXPECT_LT(rest[v][0], 16 / 3.0f + 0.5f);
        } else {
            twos++;
            EXPECT_EQ(values[v], 2);
            EXPECT_GT(rest[v][0], 16 / 4.0f - 0.5f);
        }
    }
    EXPECT_GT(ones, 0);
    EXPECT_GT(twos, 0);
}

TEST(Interaction, DeletingHandlesKeepsTheOthersWhole)
{
    Session s;
    ASSERT_TRUE(s.window.ok()) << s.program.err();
    std::vector<Box> handles = s.three_handles();
    ASSERT_EQ(handles.size(), 3u);
    const int hx = (int) handles[1].cx(), hy = (int) handles[1].cy();

    // "d" with no handle picked deletes none and keeps every row: the same
    // handles attach again.
    s.window.move(hx, hy + 60);
    s.window.press(3), s.window.release(3);
    s.window.key("d");
    ASSERT_TRUE(s.attach()) << s.program.out() << s.program.err();

    // Delete the middle handle (not the last one), make it anew, attach.
    s.window.move(hx, hy);
    s.window.press(3), s.window.release(3);
    ASSERT_FALSE(s.window.wait_screen([](const Image &i) { return find(i, is_picked_handle).count > 20; }).empty());
    s.window.key("d");
    s.window.key("Tab");
    ASSERT_TRUE(s.add_handle(1)) << s.program.out();
    s.window.key("Tab");
    ASSERT_TRUE(s.attach()) << s.program.out() << s.program.err();

    // Drag the right end up and commit: it reaches its target, and the left
    // end and the new middle handle hold.
    ASSERT_FALSE(s.grab_to(handles[2], (int) handles[2].cx(), (int) handles[2].cy() - 150).empty()) << s.program.out();
    s.window.press(1), s.window.release(1);
    const auto now = s.export_surface(1);
    ASSERT_EQ(now.size(), bar_shape().vertices.size()) << s.program.out() << s.program.err();
    const float dragged = world_length(150);
    EXPECT_NEAR(front_offset(now, 15, 16)[1], dragged, 0.15f * dragged);
    EXPECT_LT(len(front_offset(now, 0, 1)), 0.05f * dragged);
    EXPECT_LT(len(front_offset(now, 8, 8, 2)), 0.15f * dragged);
    EXPECT_TRUE(s.program.running());
}

// Three vertices of the bar's front face off one line: the lower corners of
// its ends and the middle of its upper edge.
std::vector<int> three_corners()
{
    return {vertex_at(0, 0, 3), vertex_at(16, 0, 3), vertex_at(8, 3, 3)};
}

TEST(Interaction, AttachingWaitsForThePlaybackToEnd)
{
    Session s;
    ASSERT_TRUE(s.window.ok()) << s.program.err();
    ASSERT_EQ(s.three_handles().size(), 3u);
    s.window.key("Tab");
    ASSERT_TRUE(s.add_handle(3)) << s.program.out();
    s.window.key("Tab");

    // A long playback of three handles while the set holds four, each frame
    // another shape.
    const std::vector<int> ends = three_corners();
    for (int v : ends) ASSERT_GE(v, 0);
    s.dir.write("long_hansel.anim", single_vertex_recording(ends, 600, [](int f) { return f % 2 ? 1.5f : 0.0f; }));
    const Image before = s.window.screenshot();
    ASSERT_TRUE(s.play("long_hansel.anim", "Prepare reduced model")) << s.program.out();
    size_t from = s.program.out().size();
    s.window.key("P");
    EXPECT_TRUE(s.program.wait_for_output("Warning: Wait for the playback to end before attaching the handles!\n", from))
        << s.program.out().substr(from) << s.program.err();
    ASSERT_FALSE(s.window.wait_still(before, 120).empty()) << s.program.out() << s.program.err();
    EXPECT_EQ(s.program.out().find("Prepare reduced model", from), std::string::npos) << "the refused P prepared";

    // Once the playback has ended, "P" attaches the four handles.
    ASSERT_TRUE(s.attach()) << s.program.out() << s.program.err();
    EXPECT_TRUE(s.program.running());
}

TEST(Interaction, HugeTargetsLeaveTheMeshWhereItWas)
{
    Session s;
    ASSERT_TRUE(s.window.ok()) << s.program.err();
    // At rest in the first frame, then targets that overflow the solve.
    s.dir.write("huge_hansel.anim", single_vertex_recording(three_corners(), 20, [](int f) { return f ? 3e38f : 0.0f; }));
    const Image before = s.window.screenshot();
    const size_t from = s.program.out().size();
    ASSERT_TRUE(s.play("huge_hansel.anim", "Prepare reduced model")) << s.program.out();
    ASSERT_TRUE(s.program.wait_for_output("Warning: The solve gave non-finite positions", from)) << s.program.out();
    // Every later frame is held back like the first huge one. The picture
    // may change a little at the first frame (new normals), or not at all.
    s.window.wait_still(before, 5);
    const auto now = s.export_surface(1);
    ASSERT_EQ(now.size(), bar_shape().vertices.size()) << s.program.out();
    const std::string text = testing_support::read_file(s.dir.file("scene.1.obj.off"));
    EXPECT_EQ(text.find("nan"), std::string::npos);
    EXPECT_EQ(text.find("inf"), std::string::npos);
    for (size_t v = 0; v < now.size(); v++)
        for (int c = 0; c < 3; c++) ASSERT_NEAR(now[v][c], bar_shape().vertices[v][c], 0.1f) << v << " " << c;
    EXPECT_EQ(count(s.program.out(), "Warning: The solve gave non-finite positions"), 1u) << s.program.out();
    EXPECT_TRUE(s.program.running());
}

TEST(Interaction, DeleteDuringAGrabCancelsTheMoveFirst)
{
    Session s;
    ASSERT_TRUE(s.window.ok()) << s.program.err();
    std::vector<Box> handles = s.three_handles();
    ASSERT_EQ(handles.size(), 3u);
    const int hx = (int) handles[2].cx(), hy = (int) handles[2].cy();
    const auto start = s.export_surface(1);
    ASSERT_FALSE(start.empty());

    // The move is cancelled, then the handle deleted: the mesh and its
    // placement stay as they were, and two handles are left.
    ASSERT_FALSE(s.grab_to(handles[2], hx, hy - 100).empty());
    s.window.key("d");
    s.window.move(hx + 5, hy - 100);
    const auto after = s.export_surface(2);
    ASSERT_EQ(after.size(), start.size()) << s.program.out();
    EXPECT_LT(farthest(after, start), 0.05f * world_length(100));
    const std::string placed = testing_support::read_file(s.dir.file("scene.1.obj.xf"));
    EXPECT_EQ(testing_support::read_file(s.dir.file("scene.2.obj.xf")), placed);
    size_t from = s.program.out().size();
    s.window.key("P");
    EXPECT_TRUE(s.program.wait_for_output("Need more constraints!", from)) << s.program.out().substr(from);

    // While recording, "d" is refused and the grab goes on with the handle.
    s.window.key("Tab");
    ASSERT_TRUE(s.add_handle(2)) << s.program.out();
    s.window.key("Tab");
    ASSERT_TRUE(s.attach()) << s.program.out();
    s.window.key("l");
    ASSERT_FALSE(s.grab_to(handles[2], hx, hy - 100).empty());
    from = s.program.out().size();
    s.window.key("d");
    EXPECT_TRUE(s.program.wait_for_output("Warning: Stop recording before changing the handles!", from));
    s.window.move(hx, hy - 105);
    s.window.press(1), s.window.release(1);
    const auto moved = s.export_surface(3);
    ASSERT_EQ(moved.size(), start.size()) << s.program.out();
    EXPECT_NEAR(front_offset(moved, 15, 16)[1], world_length(105), 0.15f * world_length(105));
    EXPECT_EQ(testing_support::read_file(s.dir.file("scene.3.obj.xf")), placed);
    from = s.program.out().size();
    s.window.key("l");
    ASSERT_TRUE(s.program.wait_for_output("Please Enter File Name: ", from));
    s.program.write_stdin("kept\n");
    EXPECT_TRUE(s.program.wait_for_output("Finish Writing 3 Constraints in ", from)) << s.program.out().substr(from);
}

namespace {

// The target lines of an Animator file, one per frame.
std::vector<std::string> frame_lines(const std::string &anim)
{
    std::istringstream in(anim);
    int frame_count = 0, rows = 0, row_length = 0, frames = 0;
    in >> frame_count >> rows >> row_length >> frames;
    std::string line;
    std::getline(in, line);  // the rest of the header
    for (int r = 0; r < rows; r++) std::getline(in, line);
    std::vector<std::string> lines;
    for (int f = 0; f < frames && std::getline(in, line); f++) lines.push_back(line);
    return lines;
}

// The handles' targets on one frame line of an Animator file.
std::vector<Vec3d> targets(const std::string &line)
{
    std::istringstream in(line);
    std::vector<Vec3d> points;
    for (Vec3d p; in >> p[0] >> p[1] >> p[2];) points.push_back(p);
    return points;
}

} // namespace

TEST(Interaction, UndoneMovesAreRecordedSoThatPlaybackEndsWhereTheSessionDid)
{
    std::string cancelled;
    {
        Session s;
        ASSERT_TRUE(s.window.ok()) << s.program.err();
        std::vector<Box> handles = s.three_handles();
        ASSERT_EQ(handles.size(), 3u);
        const int hx = (int) handles[2].cx(), hy = (int) handles[2].cy();
        struct Case {
            const char *name;
            std::function<void()> move_and_undo;
        };
        const Case cases[] = {
            // A right click cancels the grab.
            {"cancel",
             [&] {
                 ASSERT_FALSE(s.grab_to(handles[2], hx, hy - 150).empty());
                 s.window.move(hx + 60, hy - 150);
                 s.window.press(3), s.window.release(3);
             }},
            // A second "r" puts the turned handles back (and switches the
            // style); the click commits them there.
            {"rotate",
             [&] {
                 s.window.move(hx, hy);
                 s.window.press(3), s.window.release(3);
                 ASSERT_FALSE(
                     s.window.wait_screen([](const Image &i) { return find(i, is_picked_handle).count > 20; }).empty());
                 s.window.key("r");
                 for (int i = 1; i <= 10; i++) s.window.move(hx, hy - 12 * i);
                 s.window.key("r");
                 s.window.press(1), s.window.release(1);
             }},
        };
        for (const Case &c : cases) {
            s.window.key("l");
            c.move_and_undo();
            const size_t from = s.program.out().size();
            s.window.key("l");
            ASSERT_TRUE(s.program.wait_for_output("Please Enter File Name: ", from));
            s.program.write_stdin(std::string(c.name) + "\n");
            ASSERT_TRUE(s.program.wait_for_output("Finish Writing 3 Constraints in ", from)) << s.program.out();
            const std::vector<std::string> frames =
                frame_lines(testing_support::read_file(s.dir.file(std::string(c.name) + "_hansel.anim")));
            ASSERT_GT(frames.size(), 3u) << c.name;
            EXPECT_NE(frames[frames.size() / 2], frames.front()) << c.name << ": the move is recorded";
            EXPECT_EQ(frames.back(), frames.front()) << c.name << ": the recording ends where it began";
        }
        cancelled = testing_support::read_file(s.dir.file("cancel_hansel.anim"));
    }

    // A new run plays the cancelled move: the bar ends at rest, as it did in
    // the session.
    Session s;
    ASSERT_TRUE(s.window.ok()) << s.program.err();
    s.dir.write("cancel_hansel.anim", cancelled);
    ASSERT_TRUE(s.play("cancel_hansel.anim", "Prepare reduced model ... \t[done]")) << s.program.out();
    ASSERT_TRUE(gui_driver::wait_playback_end(s.program, s.window)) << s.program.out();
    const auto played = s.export_surface(1);
    const auto &rest = bar_shape().vertices;
    ASSERT_EQ(played.size(), rest.size()) << s.program.out();
    EXPECT_LT(farthest(played, rest), 0.05f * world_length(150));
}

TEST(Interaction, PlaybackGivesTheSolverBackToTheHandles)
{
    Session s;
    ASSERT_TRUE(s.window.ok()) << s.program.err();
    std::vector<Box> handles = s.three_handles();
    ASSERT_EQ(handles.size(), 3u);
    const int hx = (int) handles[2].cx(), hy = (int) handles[2].cy();
    const std::vector<int> corners = three_corners();
    const int fourth = vertex_at(4, 0, 3);
    ASSERT_GE(fourth, 0);
    const std::string done = "Prepare reduced model ... \t[done]";
    struct Case {
        const char *name;
        std::vector<int> vertices;
        std::string reply;
        int prepared;  // systems prepared from the "L" on
    };
    const Case cases[] = {
        // Fewer handles than attached: the solver refuses the recording.
        {"two", {corners[0], corners[1]}, "Need more constraints!\n", 1},
        // More: played, then the handles' own three rows again.
        {"four", {corners[0], corners[1], corners[2], fourth}, done, 2},
    };
    int export_set = 1;
    for (const Case &c : cases) {
        const std::string file = std::string(c.name) + "_hansel.anim";
        s.dir.write(file, single_vertex_recording(c.vertices, 5, [](int f) { return 0.2f * f; }));
        const size_t from = s.program.out().size();
        ASSERT_TRUE(s.play(file, c.reply)) << s.program.out().substr(from);

        // Once the playback has ended (two exports in a row agree), its last
        // frame stays on screen: the handles are not attached yet, so
        // nothing solves for their targets.
        std::vector<meshlib::Vec<3, float>> last = s.export_surface(export_set++), now;
        for (int tries = 0; tries < 50 && !last.empty(); tries++, last = now) {
            now = s.export_surface(export_set++);
            if (now == last) break;
        }
        ASSERT_FALSE(last.empty()) << c.name << "\n" << s.program.out().substr(from);
        const float rise = last[fourth][1] - bar_shape().vertices[fourth][1];
        if (c.prepared == 2)
            EXPECT_GT(rise, 0.4f) << c.name << ": the playback's last frame raised the vertex by 0.8";
        else
            EXPECT_NEAR(rise, 0.0f, 0.05f) << c.name;
        EXPECT_EQ(s.program.out().find(done, from + s.program.out().substr(from).find(c.reply) + 1), std::string::npos)
            << c.name << ": nothing is prepared before the handles move\n" << s.program.out().substr(from);

        // A drag attaches the handles again and moves the mesh with the
        // handle (the solver is handed the three handles' targets for three
        // rows), and a cancel puts it back.
        EXPECT_FALSE(s.grab_to(handles[2], hx, hy - 100).empty()) << c.name << "\n" << s.program.out().substr(from);
        EXPECT_TRUE(s.wait_times(done, from, c.prepared)) << c.name << "\n" << s.program.out().substr(from);
        s.window.move(hx + 60, hy - 100);
        s.window.press(3), s.window.release(3);
        ASSERT_TRUE(s.program.running()) << c.name << "\n" << s.program.err();
    }
    EXPECT_EQ(s.program.out().find("press P"), std::string::npos) << s.program.out();
}

TEST(Interaction, HandlesBeyondTheModelsLimitAreRefusedNamingIt)
{
    Session s;
    ASSERT_TRUE(s.window.ok()) << s.program.err();
    // Handles 0, 1 and 2, and one more over handle 0's vertices: a system
    // the handles do not determine.
    s.window.key("Tab");
    for (int which : {0, 1, 2, 0}) ASSERT_TRUE(s.add_handle(which)) << s.program.out();
    s.window.key("Tab");
    size_t from = s.program.out().size();
    s.window.key("P");
    EXPECT_TRUE(s.program.wait_for_output("The handles depend on each other (singular system): give every handle "
                                          "vertices of its own, and no piece more handles than its groups can place.\n",
                                          from))
        << s.program.out().substr(from);

    // A fifth on a model of four linear groups: each handle fixes three of
    // its twelve unknowns, so the count is refused, and named.
    s.window.key("Tab");
    ASSERT_TRUE(s.add_handle(3)) << s.program.out();
    s.window.key("Tab");
    from = s.program.out().size();
    s.window.key("P");
    EXPECT_TRUE(s.program.wait_for_output(
        "5 handles, this model takes at most 4: remove one, or use more linear proxy groups.\n", from))
        << s.program.out().substr(from);
    EXPECT_EQ(s.program.out().find("singular", from), std::string::npos) << s.program.out().substr(from);

    // Without one of the two over the same vertices (the pick takes one of
    // them; the other, drawn over it, hides its colour), the four attach.
    const Session::Rect r = s.handle_box(0);
    Box left;
    ASSERT_FALSE(s.window.wait_screen([&](const Image &i) {
        left = find(i, is_handle, r.x0, r.y0, r.x1, r.y1);
        return left.count > 0 && left.x1 - left.x0 < 20;
    }).empty());
    s.window.move((int) left.cx(), (int) left.cy());
    s.window.press(3), s.window.release(3);
    s.window.key("d");
    from = s.program.out().size();
    s.window.key("P");
    EXPECT_TRUE(s.program.wait_for_output("Prepare reduced model ... \t[done]", from)) << s.program.out().substr(from);
}

TEST(Interaction, GrabMovesTheHandleWithThePointerAfterAnyChangeOfTheView)
{
    Session s;
    ASSERT_TRUE(s.window.ok()) << s.program.err();
    std::vector<Box> handles = s.three_handles();
    ASSERT_EQ(handles.size(), 3u);
    // The right end's handle stays picked for every grab below.
    s.window.move((int) handles[2].cx(), (int) handles[2].cy());
    s.window.press(3), s.window.release(3);
    ASSERT_FALSE(s.window.wait_screen([](const Image &i) { return find(i, is_picked_handle).count > 20; }).empty());
    // Each case starts from this view, whose centre is the pivot.
    Camera start;
    ASSERT_TRUE(s.export_camera(1, start)) << s.program.out();
    Vec3d pivot = start.centre();

    // The pivot off the view centre, then turned away from the viewer
    // (where the marker still shows): its depth changes.
    struct Case {
        const char *what;
        std::function<void()> change;
        bool focus_on_handle;
    };
    const Case cases[] = {
        {"pan, orbit", [&] { pan(s.window, 50, 400, 750, 400), s.window.drag(2, 200, 600, 600, 600); }, false},
        {"pan, axis view", [&] { pan(s.window, 50, 400, 750, 400), s.window.key("x"); }, false},
        {"pan, arrow", [&] { pan(s.window, 200, 400, 600, 400), s.window.key("Left"); }, false},
        {"pan, axis view, wheel in and out, centre",
         [&] {
             pan(s.window, 50, 400, 750, 400), s.window.key("x");
             s.window.press(4), s.window.release(4), s.window.press(5), s.window.release(5);
             s.window.key("period");
         },
         false},
        // The pivot to the handle, off the view centre's depth (last: the
        // pivot stays there).
        {"axis view, focus", [&] { s.window.key("x"), s.window.key("S"); }, true},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const size_t from = s.program.out().size();
        s.window.key("shift+F1");
        ASSERT_TRUE(s.program.wait_for_output("Import from scene.1\n", from));
        c.change();

        // Record a grab by (60, -80) pixels (back every other case) and
        // commit it.
        const int x0 = 400, y0 = 400, x1 = n % 2 ? 340 : 460, y1 = n % 2 ? 480 : 320;
        const std::string name = "grab" + std::to_string(n++);
        s.window.move(x0, y0);
        s.window.key("l");
        s.window.key("g");
        for (int i = 1; i <= 10; i++) s.window.move(x0 + (x1 - x0) * i / 10, y0 + (y1 - y0) * i / 10);
        s.window.press(1), s.window.release(1);
        s.window.key("l");
        ASSERT_TRUE(s.program.wait_for_output("Please Enter File Name: ", from));
        s.program.write_stdin(name + "\n");
        ASSERT_TRUE(s.program.wait_for_output("Finish Writing 3 Constraints in ", from)) << s.program.out();
        const std::vector<std::string> frames =
            frame_lines(testing_support::read_file(s.dir.file(name + "_hansel.anim")));
        ASSERT_GT(frames.size(), 2u);
        const std::vector<Vec3d> before = targets(frames.front()), after = targets(frames.back());
        ASSERT_EQ(before.size(), 3u);
        ASSERT_EQ(after.size(), 3u);
        if (c.focus_on_handle) pivot = before[2];

        // The handle moved by the pointer's travel at the pivot's depth, as
        // the view shows it.
        Camera view;
        ASSERT_TRUE(s.export_camera(2, view)) << s.program.out();
        const double z = view.window_of(pivot)[2];
        const Vec3d expected = view.world_at(x1, y1, z) - view.world_at(x0, y0, z), moved = after[2] - before[2];
        EXPECT_LT(len(moved - expected), 0.01 * len(expected))
            << "moved " << len(moved) / len(expected) << " times the pointer's travel";
        EXPECT_EQ(after[0], before[0]);
        EXPECT_EQ(after[1], before[1]);

        // The pivot marker is drawn 5 pixels in radius.
        const Vec3d at = view.window_of(pivot);
        const int mx = (int) std::lround(at[0]), my = 800 - (int) std::lround(at[1]);
        Box marker;
        ASSERT_FALSE(s.window.wait_screen([&](const Image &i) {
            marker = find(i, is_marker, mx - 40, my - 40, mx + 41, my + 41);
            return marker.count > 20;
        }).empty());
        EXPECT_NEAR(marker.x1 - marker.x0 + 1, 10.5, 2);
        EXPECT_NEAR(marker.y1 - marker.y0 + 1, 10.5, 2);
    }
}

TEST(Interaction, PanAndLensTakeTheScaleAtThePivotsDepthAfterAnOrbit)
{
    Session s;
    ASSERT_TRUE(s.window.ok()) << s.program.err();
    Camera start;
    ASSERT_TRUE(s.export_camera(1, start)) << s.program.out();
    const Vec3d pivot = start.centre();
    // The pivot off the view centre, then turned away from the viewer.
    pan(s.window, 50, 400, 750, 400);
    s.window.drag(2, 200, 600, 600, 600);
    Camera turned, panned, orthographic;
    ASSERT_TRUE(s.export_camera(2, turned)) << s.program.out();
    ASSERT_GT(turned.pixel_at(pivot), 1.2 * start.pixel_at(pivot));

    // A pan carries the pivot with the pointer.
    pan(s.window, 400, 325, 400, 475);
    ASSERT_TRUE(s.export_camera(3, panned)) << s.program.out();
    const Vec3d shift = panned.window_of(pivot) - turned.window_of(pivot);
    EXPECT_NEAR(shift[0], 0, 0.5);
    EXPECT_NEAR(shift[1], -150, 0.5);

    // The orthographic lens keeps the size of things at the pivot's depth.
    s.window.key("o");
    ASSERT_TRUE(s.export_camera(4, orthographic)) << s.program.out();
    EXPECT_NEAR(orthographic.pixel_at(pivot), panned.pixel_at(pivot), 1e-3 * panned.pixel_at(pivot));
}
