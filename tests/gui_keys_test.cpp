// The key map, the view files and the playback of recorded views, end to end
// in a private X server with the console held by the test.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TriMesh.h"
#include "XForm.h"
#include "gui_driver.h"
#include "model_fixtures.h"
#include "test_support.h"

using gui_driver::Image;
using gui_driver::Process;
using gui_driver::Window;
using gui_driver::Xvfb;
using gui_driver::read_vertices;
using gui_driver::same_above_status;
using gui_driver::is_status_green;
using gui_driver::is_unlabelled_blue;
using testing_support::TempDir;
using testing_support::example_file;
using testing_support::largest_distance;
using testing_support::read_file;
using XF = meshlib::XForm<float>;

namespace {

const float kPi = 3.14159265358979f;
// The plate's centre: the view centre and the pivot after start-up.
const float kCx = 3, kCy = -1, kCz = 2;

// An n x n plate of side 2 facing +z, centred on (kCx, kCy, kCz), as OFF.
std::string plate(int n)
{
    std::ostringstream s;
    s << "OFF\n" << n * n << " " << 2 * (n - 1) * (n - 1) << " 0\n";
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++)
            s << kCx + 2.0 * i / (n - 1) - 1 << " " << kCy + 2.0 * j / (n - 1) - 1 << " " << kCz << "\n";
    for (int j = 0; j + 1 < n; j++)
        for (int i = 0; i + 1 < n; i++) {
            int a = j * n + i, b = a + 1, c = a + n, d = c + 1;
            s << "3 " << a << " " << b << " " << d << "\n3 " << a << " " << d << " " << c << "\n";
        }
    return s.str();
}

XF rot_deg(float degrees, float x, float y, float z) { return XF::rot(degrees * kPi / 180, x, y, z); }
XF start_view() { return XF::trans(-kCx, -kCy, -kCz); }

bool near(const XF &a, const XF &b, float tol = 2e-5f)
{
    for (int i = 0; i < 16; i++)
        if (std::fabs(a[i] - b[i]) > tol) return false;
    return true;
}

std::string show(const XF &m)
{
    std::ostringstream s;
    s << m;
    return s.str();
}

// A model as the program's four input files.
struct Model {
    std::string mesh, linear, rotational, controls;
    // The mesh file's name tells the reader its format.
    std::string mesh_name = "model.off";
};

Model plate_model()
{
    const std::string zeros = testing_support::per_vertex_text(std::vector<int>(121, 0));
    return {plate(11), zeros, zeros, zeros};
}

// The program on a model in a folder of its own (or the given one), its
// window, and its console.
struct Viewer {
    TempDir own_dir;
    const TempDir &dir;
    Process program;
    Window window;
    explicit Viewer(const Model &m = plate_model(), const TempDir *shared = nullptr)
        : dir(shared ? *shared : own_dir),
          program({PLIVORA_BINARY, dir.write(m.mesh_name, m.mesh), dir.write("model.lin", m.linear),
                   dir.write("model.rot", m.rotational), dir.write("model.ctrl", m.controls)},
                  dir.path()),
          window(program)
    {
        // Keys go to the window under the pointer.
        if (window.ok()) window.move(400, 400);
    }

    // Presses keys, waits for the prompt, answers it and waits for the reply.
    bool answer(const std::string &keys, const std::string &prompt, const std::string &text, const std::string &reply)
    {
        const size_t from = program.out().size();
        window.key(keys);
        if (!program.wait_for_output(prompt, from)) return false;
        program.write_stdin(text);
        return program.wait_for_output(reply, from);
    }
    // Writes the view set of F<n> (Enter at the confirmation).
    bool export_view(int n)
    {
        const std::string name = "scene." + std::to_string(n);
        return answer("F" + std::to_string(n), "Press Enter to confirm ... ", "\n", "Export to " + name + "\n");
    }
    // Reads the view set of F<n> (Shift+F<n>).
    bool import_view(int n)
    {
        const size_t from = program.out().size();
        window.key("shift+F" + std::to_string(n));
        return program.wait_for_output("Import from scene." + std::to_string(n) + "\n", from);
    }
    XF xform_file(const std::string &name) const
    {
        std::ifstream f(dir.file(name));
        XF m;
        f >> m;
        return m;
    }
    // A key that prints nothing: the window shows its effect once changed.
    Image key_and_wait(const std::string &keys, const Image &before)
    {
        window.key(keys);
        return window.wait_change(before);
    }
    // Waits for the background to be black (the normal look) or white (print).
    bool wait_background(bool white)
    {
        const unsigned char level = white ? 255 : 0;
        return !window.wait_screen([&](const Image &i) { return i.at(20, 20)[0] == level; }).empty();
    }
    // Switches the print look on and waits for it.
    Image print_look()
    {
        window.key("e");
        return wait_background(true) ? window.screenshot() : Image();
    }
    // Playback prints nothing when it ends, and a key pressed meanwhile is
    // taken between two of its frames: wait for the window to change and
    // then hold still.
    bool wait_played(const Image &before) { return !window.wait_still(before).empty(); }
    Image first_frame()
    {
        return window.wait_screen([](const Image &i) { return find(i, is_status_green).count > 50; });
    }
    // A frame past the first, whose lighting differs (see
    // ReadingBackRestoresTheView): "." draws the centred view anew. Pressed
    // again while the window stays as it was, in case the window had drawn
    // again before it was first seen, which leaves nothing to change.
    Image later_frame()
    {
        const Image first = first_frame();
        if (first.empty()) return first;
        for (int tries = 0; tries < 3; tries++) {
            window.key("period");
            const Image later = window.wait_change(first, 20);
            if (!later.empty()) return later;
        }
        return window.screenshot();
    }
};

} // namespace

TEST(ViewFiles, SetOfSixFilesWithTheirFormats)
{
    Xvfb x;
    Viewer v;
    ASSERT_TRUE(v.window.ok()) << v.program.err();
    // Past the first frame every frame looks the same above the status line.
    ASSERT_FALSE(v.later_frame().empty());
    ASSERT_TRUE(v.export_view(1)) << v.program.out();
    const Image shown = v.window.screenshot();
    EXPECT_NE(v.program.out().find("Saving image scene.1.cap.ppm... Done.\nExport to scene.1\n"), std::string::npos)
        << v.program.out();

    // The transforms as text: four rows of four numbers, each float at 17
    // significant digits of its double value.
    for (const char *suffix : {".prj.xf", ".mod.xf", ".obj.xf", ".obj.rtsc.xf"}) {
        const std::string text = read_file(v.dir.file(std::string("scene.1") + suffix));
        XF m = v.xform_file(std::string("scene.1") + suffix);
        std::ostringstream expected;
        expected.precision(17);
        expected << m;
        EXPECT_EQ(text, expected.str()) << suffix;
    }
    const XF prj = v.xform_file("scene.1.prj.xf"), mod = v.xform_file("scene.1.mod.xf");
    EXPECT_EQ(prj(3, 2), -1) << "perspective";
    EXPECT_TRUE(near(mod, start_view())) << show(mod);
    EXPECT_TRUE(v.xform_file("scene.1.obj.xf") == XF());
    // Right after start the drawable's whole transform into eye space is the
    // view centre moved back by the eye distance, 3 diameters of the plate.
    const float eye_distance = 3 * 2 * std::sqrt(2.0f);
    EXPECT_TRUE(near(v.xform_file("scene.1.obj.rtsc.xf"), XF::trans(-kCx, -kCy, -kCz - eye_distance), 1e-4f))
        << show(v.xform_file("scene.1.obj.rtsc.xf"));

    // The deformed surface with the print colours of unlabelled vertices.
    std::istringstream off(read_file(v.dir.file("scene.1.obj.off")));
    std::string line;
    std::getline(off, line);
    EXPECT_EQ(line, "COFF");
    std::getline(off, line);
    EXPECT_EQ(line, "121\t200\t0");
    for (int i = 0; i < 121; i++) {
        std::getline(off, line);
        float px, py, pz;
        std::istringstream(line) >> px >> py >> pz;
        EXPECT_NEAR(px, kCx - 1 + 0.2f * (i % 11), 1e-5) << i;
        EXPECT_NEAR(py, kCy - 1 + 0.2f * (i / 11), 1e-5) << i;
        EXPECT_EQ(line.substr(line.size() - 36), " 1.000000 0.843137 0.000000 0.000000") << line;
    }

    // The screenshot: the PPM header and the window's pixels.
    const std::string ppm = read_file(v.dir.file("scene.1.cap.ppm"));
    ASSERT_EQ(ppm.size(), 15u + 1920000u);
    EXPECT_EQ(ppm.substr(0, 15), "P6\n800 800\n255\n");
    EXPECT_TRUE(same_above_status(Image::from_ppm(ppm), shown));
}

TEST(ViewFiles, ReadingBackRestoresTheView)
{
    Xvfb x;
    Viewer v;
    ASSERT_TRUE(v.window.ok()) << v.program.err();
    // The first frame lights the ground grid with GL's initial normal, every
    // later one with the last normal of the pivot marker: compare later ones.
    const Image shown = v.later_frame();
    ASSERT_FALSE(shown.empty());
    ASSERT_TRUE(v.export_view(4));
    // Move the camera away (a turn and the orthographic lens), then read back.
    v.window.key("Left");
    v.window.key("o");
    ASSERT_TRUE(v.export_view(5));
    ASSERT_FALSE(near(v.xform_file("scene.5.mod.xf"), v.xform_file("scene.4.mod.xf")));
    ASSERT_TRUE(v.import_view(4));
    ASSERT_TRUE(v.export_view(6));
    for (const char *suffix : {".prj.xf", ".mod.xf", ".obj.xf"})
        EXPECT_EQ(read_file(v.dir.file(std::string("scene.6") + suffix)),
                  read_file(v.dir.file(std::string("scene.4") + suffix)))
            << suffix;
    EXPECT_TRUE(same_above_status(Image::from_ppm(read_file(v.dir.file("scene.6.cap.ppm"))), shown));

    // A set holding only the modelview changes the modelview alone; the view
    // files of a set that does not exist change nothing.
    const XF moved = XF::trans(0.5f, 0.25f, -1);
    {
        std::ofstream f(v.dir.file("scene.7.mod.xf"));
        f << moved;
    }
    ASSERT_TRUE(v.import_view(7));
    ASSERT_TRUE(v.answer("shift+F9", "", "", "No view set scene.9\n")) << v.program.out();
    ASSERT_TRUE(v.export_view(8));
    EXPECT_TRUE(v.xform_file("scene.8.mod.xf") == moved) << show(v.xform_file("scene.8.mod.xf"));
    EXPECT_EQ(read_file(v.dir.file("scene.8.prj.xf")), read_file(v.dir.file("scene.4.prj.xf")));
    EXPECT_TRUE(v.xform_file("scene.8.obj.xf") == XF());
}

TEST(ViewFiles, MissingOrUnreadableSetsChangeNothing)
{
    Xvfb x;
    Viewer v;
    ASSERT_TRUE(v.window.ok()) << v.program.err();
    ASSERT_TRUE(v.answer("shift+F1", "", "", "No view set scene.1\n")) << v.program.out();
    ASSERT_TRUE(v.export_view(1));
    // A set with one file that holds no transform is refused whole.
    std::ofstream(v.dir.file("scene.3.obj.xf")) << XF::trans(1, 0, 0);
    std::ofstream(v.dir.file("scene.3.mod.xf")) << "not a matrix\n";
    ASSERT_TRUE(v.answer("shift+F3", "", "", "View set scene.3 refused: scene.3.mod.xf holds no transform\n"))
        << v.program.out();
    // So is a set with a transform that cannot be inverted: no view comes of it.
    std::ofstream(v.dir.file("scene.10.obj.xf")) << "0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\n";
    ASSERT_TRUE(v.answer("shift+F10", "", "",
                         "View set scene.10 refused: scene.10.obj.xf holds a transform that cannot be inverted\n"))
        << v.program.out();
    ASSERT_TRUE(v.export_view(4));
    for (const char *suffix : {".prj.xf", ".mod.xf", ".obj.xf"})
        EXPECT_EQ(read_file(v.dir.file(std::string("scene.4") + suffix)),
                  read_file(v.dir.file(std::string("scene.1") + suffix)))
            << suffix;
    EXPECT_EQ(v.program.out().find("Import from"), std::string::npos) << v.program.out();
}

TEST(ViewFiles, FilesThatCannotBeWrittenAreNamed)
{
    struct Case {
        const char *suffix;
        bool full_disk;  // a file on a full disk, else one that cannot be created
        std::string message;
    };
    const Case cases[] = {
        {".prj.xf", true, "Cannot write scene.1.prj.xf\n"},
        {".mod.xf", false, "Cannot write scene.2.mod.xf\n"},
        {".obj.xf", true, "Cannot write scene.3.obj.xf\n"},
        {".obj.off", true, "Cannot write scene.4.obj.off\n"},
        {".obj.rtsc.xf", false, "Cannot write scene.5.obj.rtsc.xf\n"},
        {".cap.ppm", true, "Saving image scene.6.cap.ppm... cannot write the file.\n"},
        {".cap.ppm", false, "Saving image scene.7.cap.ppm... cannot create the file.\n"},
    };
    Xvfb x;
    Viewer v;
    ASSERT_TRUE(v.window.ok()) << v.program.err();
    int n = 0;
    for (const Case &c : cases) {
        const std::string set = "scene." + std::to_string(++n), file = v.dir.file(set + c.suffix);
        // Root may write anywhere: a folder in the file's place cannot be
        // opened for writing, and /dev/full takes no data.
        if (c.full_disk)
            ASSERT_EQ(symlink("/dev/full", file.c_str()), 0) << file;
        else
            ASSERT_EQ(mkdir(file.c_str(), 0755), 0) << file;
        const size_t from = v.program.out().size();
        ASSERT_TRUE(v.answer("F" + std::to_string(n), "Press Enter to confirm ... ", "\n", "View set " + set + " incomplete\n"))
            << v.program.out().substr(from);
        const std::string said = v.program.out().substr(from);
        EXPECT_NE(said.find(c.message), std::string::npos) << said;
        EXPECT_EQ(said.find("Export to"), std::string::npos) << said;
        // The other files are written all the same.
        for (const char *other : {".prj.xf", ".mod.xf", ".obj.xf", ".obj.off", ".obj.rtsc.xf", ".cap.ppm"})
            if (std::string(other) != c.suffix) {
                EXPECT_FALSE(read_file(v.dir.file(set + other)).empty()) << set << other;
            }
    }
    ASSERT_TRUE(v.export_view(8)) << v.program.out();
}

TEST(ViewFiles, FunctionKeysAndModifiers)
{
    Xvfb x;
    Viewer v;
    ASSERT_TRUE(v.window.ok()) << v.program.err();
    // Every function key writes its own set; Shift alone reads it, Shift with
    // Ctrl writes.
    for (int n = 1; n <= 12; n++) ASSERT_TRUE(v.export_view(n)) << n;
    for (int n = 1; n <= 12; n++) EXPECT_FALSE(read_file(v.dir.file("scene." + std::to_string(n) + ".cap.ppm")).empty());
    ASSERT_TRUE(v.import_view(12));
    ASSERT_TRUE(v.answer("ctrl+shift+F3", "Press Enter to confirm ... ", "\n", "Export to scene.3\n"));
}

TEST(ViewFiles, OtherAnswersCancelAndLeavePrintMode)
{
    Xvfb x;
    Viewer v;
    ASSERT_TRUE(v.window.ok()) << v.program.err();
    ASSERT_FALSE(v.first_frame().empty());
    ASSERT_FALSE(v.print_look().empty());
    // "n" and the rest of its line are taken; the next export then needs
    // only its own Enter.
    ASSERT_TRUE(v.answer("F2", "Press Enter to confirm ... ", "no thanks\n", "canceled\n"));
    EXPECT_TRUE(read_file(v.dir.file("scene.2.prj.xf")).empty());
    EXPECT_TRUE(read_file(v.dir.file("scene.2.cap.ppm")).empty());
    // Cancelling turned print mode off.
    EXPECT_TRUE(v.wait_background(false));
    ASSERT_TRUE(v.export_view(2));
}

TEST(Keys, PrintLookShowsTheMeshAloneOnWhite)
{
    Xvfb x;
    Viewer v;
    ASSERT_TRUE(v.window.ok()) << v.program.err();
    ASSERT_FALSE(v.first_frame().empty());
    const Image print = v.print_look();
    ASSERT_FALSE(print.empty());
    const unsigned char *corner = print.at(20, 20);
    EXPECT_EQ(corner[0] + corner[1] + corner[2], 3 * 255) << "white background";
    EXPECT_EQ(find(print, is_status_green).count, 0) << "no status line";
    // The plate in the print colour (gold, lit), and no pivot marker at its centre.
    const unsigned char *centre = print.at(400, 400), *beside = print.at(430, 430);
    EXPECT_GT(centre[0], centre[2] + 60);
    EXPECT_GT(centre[1], centre[2] + 40);
    for (int c = 0; c < 3; c++) EXPECT_NEAR(centre[c], beside[c], 3) << c;
    // The print screenshot of a view set is that look.
    ASSERT_TRUE(v.export_view(1));
    EXPECT_TRUE(Image::from_ppm(read_file(v.dir.file("scene.1.cap.ppm"))) == print);
    // Writing the set has turned print mode off; "e" turns it on and off.
    EXPECT_TRUE(v.wait_background(false));
    EXPECT_FALSE(v.print_look().empty());
    v.window.key("e");
    EXPECT_TRUE(v.wait_background(false));
}

TEST(Keys, ViewKeysSetTheCamera)
{
    struct Case {
        const char *keys;
        XF modelview;
        bool orthographic;
    };
    const XF c = start_view();
    const XF shifted = XF::trans(1, 0, 0);
    const Case cases[] = {
        {"z", c, false},
        {"x", rot_deg(90, 0, 1, 0) * c, false},
        {"X", rot_deg(-90, 0, 1, 0) * c, false},
        {"y", rot_deg(90, 1, 0, 0) * c, false},
        {"Y", rot_deg(-90, 1, 0, 0) * c, false},
        {"Z", rot_deg(180, 0, 1, 0) * c, false},
        {"Left", rot_deg(30, 0, 1, 0) * c, false},
        {"Right", rot_deg(-30, 0, 1, 0) * c, false},
        {"Up", rot_deg(30, 1, 0, 0) * c, false},
        {"Down", rot_deg(-30, 1, 0, 0) * c, false},
        // An axis view after turns keeps the view centre.
        {"Left Up Up x", rot_deg(90, 0, 1, 0) * c, false},
        {"Down z", c, false},
        // Centre view: the pivot where the drawable's transform puts it.
        {"shift+F10 period", XF::trans(-kCx - 1, -kCy, -kCz), false},
        {"Left shift+F10 period", rot_deg(30, 0, 1, 0) * XF::trans(-kCx - 1, -kCy, -kCz), false},
        // A set with a singular modelview is refused: the keys turn the view
        // that was shown.
        {"shift+F11 x", rot_deg(90, 0, 1, 0) * c, false},
        {"shift+F11 z", c, false},
        // The lens toggles and the modelview stays.
        {"o", c, true},
        {"o", c, false},
        {"w Left w", rot_deg(30, 0, 1, 0) * c, false},
    };
    Xvfb x;
    Viewer v;
    ASSERT_TRUE(v.window.ok()) << v.program.err();
    {
        std::ofstream f(v.dir.file("scene.10.obj.xf"));
        f << shifted;
        XF singular = c;
        singular[0] = singular[4] = singular[8] = singular[12] = 0;
        std::ofstream g(v.dir.file("scene.11.mod.xf"));
        g << singular;
    }
    ASSERT_TRUE(v.export_view(1));
    // The same in normal and in select mode.
    for (const char *mode : {"normal", "select"}) {
        if (std::string(mode) == "select") v.window.key("Tab");
        for (const Case &k : cases) {
            // From the start view each time (the lens flag carries over).
            ASSERT_TRUE(v.import_view(1)) << k.keys;
            std::istringstream keys(k.keys);
            for (std::string key; keys >> key;) v.window.key(key);
            ASSERT_TRUE(v.export_view(2)) << k.keys;
            const XF mod = v.xform_file("scene.2.mod.xf"), prj = v.xform_file("scene.2.prj.xf");
            EXPECT_TRUE(near(mod, k.modelview))
                << mode << " " << k.keys << "\n" << show(mod) << "expected\n" << show(k.modelview);
            EXPECT_EQ(prj(3, 3) == 1 && prj(3, 2) == 0, k.orthographic) << mode << " " << k.keys << "\n" << show(prj);
        }
    }
}

TEST(Keys, ToolsArmOnlyInNormalMode)
{
    struct Case {
        const char *mode, *key;
        bool moves;
    };
    const Case cases[] = {
        {"normal", "g", true},
        {"normal", "r", true},
        {"select", "g", false},
        {"select", "r", false},
        // Upper case is another key.
        {"normal", "G", false},
        {"normal", "R", false},
    };
    Xvfb x;
    Viewer v;
    ASSERT_TRUE(v.window.ok()) << v.program.err();
    int n = 0;
    for (const Case &c : cases) {
        const bool select = std::string(c.mode) == "select";
        if (select) v.window.key("Tab");
        v.window.move(500, 450);
        v.window.key(c.key);
        for (int step = 1; step <= 5; step++) v.window.move(500 + 10 * step, 450 - 8 * step);
        v.window.press(1);
        v.window.release(1);
        if (select) v.window.key("Tab");
        v.window.move(400, 400);
        ASSERT_TRUE(v.export_view(1 + n % 12)) << c.mode << " " << c.key;
        const XF placed = v.xform_file("scene." + std::to_string(1 + n % 12) + ".obj.xf");
        EXPECT_EQ(!(placed == XF()), c.moves) << c.mode << " " << c.key << "\n" << show(placed);
        // Put the drawable back for the next case.
        std::ofstream(v.dir.file("scene.12.obj.xf")) << XF();
        ASSERT_TRUE(v.import_view(12));
        n++;
    }
}

TEST(Keys, LooksOfTheLensAndTheWireframe)
{
    // The plate's width along the row y = 300.
    auto plate_box = [](const Image &i) {
        auto bluish = [](const unsigned char *p) { return p[2] > p[0] + 40; };
        const gui_driver::Box b = find(i, bluish, 0, 300, i.width, 301);
        return b.x1 - b.x0;
    };
    Xvfb x;
    Viewer v;
    ASSERT_TRUE(v.window.ok()) << v.program.err();
    const Image perspective = v.first_frame();
    // The plate lies at the pivot's depth: the orthographic lens keeps its size.
    const Image orthographic = v.key_and_wait("o", perspective);
    ASSERT_FALSE(orthographic.empty());
    EXPECT_GT(plate_box(perspective), 100);
    EXPECT_NEAR(plate_box(orthographic), plate_box(perspective), 2);
    // The wireframe leaves the plate's inside mostly dark.
    const Image wire = v.key_and_wait("w", orthographic);
    ASSERT_FALSE(wire.empty());
    EXPECT_LT(find(wire, is_unlabelled_blue).count, find(orthographic, is_unlabelled_blue).count / 2);
}

TEST(Playback, RecordedViewsPlayIntoTheWindow)
{
    Xvfb x;
    Viewer v;
    ASSERT_TRUE(v.window.ok()) << v.program.err();
    ASSERT_TRUE(v.export_view(1));
    const XF projection = v.xform_file("scene.1.prj.xf");
    const XF views[2] = {rot_deg(-90, 0, 1, 0) * start_view(), rot_deg(90, 0, 1, 0) * start_view()};
    const XF placements[2] = {XF::trans(0, 0.5f, 0), XF::trans(0.5f, 0, 0)};
    {
        // Two frames of views, no handles; six significant digits as the
        // recorder writes them.
        std::ofstream f(v.dir.file("views.anim"));
        f << "2 0 0 0 2 2 2\n" << projection << projection << views[0] << views[1] << placements[0] << placements[1];
    }
    const Image before = v.window.screenshot();
    ASSERT_TRUE(v.answer("L", "Please Enter Animator File Name: ", "views.anim\n", "Please Enter Animator File Name: "));
    // Playback ends on the last frame; the modelview is left current.
    ASSERT_TRUE(v.wait_played(before));
    ASSERT_TRUE(v.export_view(2));
    EXPECT_TRUE(near(v.xform_file("scene.2.mod.xf"), views[1], 1e-5f)) << show(v.xform_file("scene.2.mod.xf"));
    EXPECT_TRUE(near(v.xform_file("scene.2.obj.xf"), placements[1])) << show(v.xform_file("scene.2.obj.xf"));
    EXPECT_TRUE(near(v.xform_file("scene.2.prj.xf"), projection, 1e-4f));
    v.window.key("Left");
    ASSERT_TRUE(v.export_view(3));
    EXPECT_TRUE(near(v.xform_file("scene.3.mod.xf"), rot_deg(30, 0, 1, 0) * views[1], 1e-5f));
    EXPECT_EQ(read_file(v.dir.file("scene.3.prj.xf")), read_file(v.dir.file("scene.2.prj.xf")));
}

TEST(Playback, BadAnswersAndFilesAreRefused)
{
    struct Case {
        std::string answer, message;
    };
    const Case cases[] = {
        {"missing.anim\n", "No Such File...\n"},
        {"negative.anim\n", "Animator file negative.anim refused: a count of the header is negative\n"},
        {"short.anim\n", "Animator file short.anim refused: frame 2 of 2 is cut short: the file holds fewer values "
                       "than its header announces\n"},
        // Five weights a row for a model of 121 vertices: refused before the
        // solver sees it, and before anything is allocated for a row length
        // that a file without rows announces.
        {"five.anim\n",
         "Animator file five.anim refused: the header announces rows of 5 weights, the model has 121 vertices\n"},
        {"huge.anim\n", "Animator file huge.anim refused: the header announces rows of 2147483647 weights, the model "
                        "has 121 vertices\n"},
        {std::string(300, 'n') + "\n", "File name refused: a part of it is longer than 255 characters\n"},
        // The whole line is the name: the confirmation below then takes its
        // own Enter.
        {"missing.anim and more words\n", "No Such File...\n"},
    };
    Xvfb x;
    Viewer v;
    ASSERT_TRUE(v.window.ok()) << v.program.err();
    v.dir.write("negative.anim", "1 -1 3 1 0 0 0\n");
    std::string row = "1 ";  // one weight per vertex of the plate
    for (int i = 1; i < 121; i++) row += "0 ";
    v.dir.write("short.anim", "2 1 121 2 0 0 0\n" + row + "\n1 2 3 \n");
    v.dir.write("five.anim", "1 1 5 1 0 0 0\n1 0 0 0 0 \n1 2 3 \n");
    v.dir.write("huge.anim", "0 0 2147483647 0 0 0 0\n");
    for (const Case &c : cases)
        EXPECT_TRUE(v.answer("L", "Please Enter Animator File Name: ", c.answer, c.message))
            << c.answer.substr(0, 40) << "\n" << v.program.out();
    ASSERT_TRUE(v.export_view(1)) << v.program.out();
    EXPECT_TRUE(near(v.xform_file("scene.1.mod.xf"), start_view()));
    EXPECT_TRUE(v.program.running());
}

TEST(Playback, RefusedLoadLeavesTheRunningPlaybackPlaying)
{
    Xvfb x;
    Viewer v;
    ASSERT_TRUE(v.window.ok()) << v.program.err();
    ASSERT_TRUE(v.export_view(1));
    const XF projection = v.xform_file("scene.1.prj.xf");
    // Frames that move the plate to and fro, long enough to be under way
    // when the second "L" comes, and a last frame of its own.
    const int frames = 3000;
    const XF to = XF::trans(0, 0.5f, 0), fro = XF::trans(0.5f, 0, 0), last = XF::trans(0.25f, 0.25f, 0);
    {
        std::ofstream f(v.dir.file("long.anim"));
        f << frames << " 0 0 0 " << frames << " " << frames << " " << frames << "\n";
        for (int i = 0; i < frames; i++) f << projection;
        for (int i = 0; i < frames; i++) f << start_view();
        for (int i = 0; i < frames; i++) f << (i + 1 == frames ? last : i % 2 ? fro : to);
    }
    ASSERT_TRUE(v.answer("L", "Please Enter Animator File Name: ", "long.anim\n", "Please Enter Animator File Name: "));
    // A refused file changes nothing: the playback goes on to its end.
    ASSERT_TRUE(v.answer("L", "Please Enter Animator File Name: ", "missing.anim\n", "No Such File...\n"));
    ASSERT_TRUE(gui_driver::wait_playback_end(v.program, v.window)) << v.program.out();
    ASSERT_TRUE(v.export_view(2));
    EXPECT_TRUE(near(v.xform_file("scene.2.obj.xf"), last)) << show(v.xform_file("scene.2.obj.xf"));
}

namespace {

Model example_model()
{
    return {read_file(example_file("bar.ply")), read_file(example_file("bar.lin")), read_file(example_file("bar.rot")),
            read_file(example_file("bar.ctrl")), "model.ply"};
}

// The example's recording (3 handles, 25 frames), one entry per line of the
// file: the header, the weight rows, the frames.
std::vector<std::string> example_recording_lines()
{
    std::vector<std::string> lines;
    std::istringstream text(read_file(example_file("bar_hansel.anim")));
    for (std::string line; std::getline(text, line);) lines.push_back(line + "\n");
    return lines;
}

} // namespace

TEST(Playback, TargetsOnLinesOfTheirOwnPlay)
{
    // The example's recording with each target of a frame on a line of its
    // own: line breaks carry no meaning in the file, so it plays.
    const std::vector<std::string> lines = example_recording_lines();
    ASSERT_EQ(lines.size(), 1u + 3 + 25);
    std::string text;
    for (size_t l = 0; l < lines.size(); l++) {
        if (l < 1 + 3) {
            text += lines[l];
            continue;
        }
        std::istringstream frame(lines[l]);
        int count = 0;
        for (std::string value; frame >> value;) text += value + (++count % 3 ? " " : "\n");
        ASSERT_EQ(count, 9) << "line " << l + 1;
    }
    Xvfb x;
    Viewer v(example_model());
    ASSERT_TRUE(v.window.ok()) << v.program.err();
    v.dir.write("apart.anim", text);
    EXPECT_TRUE(v.answer("L", "Please Enter Animator File Name: ", "apart.anim\n", "Prepare reduced model"))
        << v.program.out();
    EXPECT_EQ(v.program.out().find("refused"), std::string::npos) << v.program.out();
}

// The example's model and recording give the same files, byte for byte,
// whatever the number of threads the program runs on: the reduced model
// (Ctrl-S) and the played surface (a view set). Its faces are shuffled, as a
// scan's may be, so that the faces around a vertex fall to different threads.
TEST(Playback, SameFilesOnAnyThreadCount)
{
    meshlib::TriMesh bar;
    ASSERT_TRUE(meshlib::TriMesh::read_helper(example_file("bar.ply").c_str(), &bar));
    std::mt19937 gen(7);
    std::shuffle(bar.faces.begin(), bar.faces.end(), gen);
    Model shuffled = example_model();
    shuffled.mesh = testing_support::off_text(bar);
    shuffled.mesh_name = "model.off";
    std::string reference_model, reference_surface;
    for (const char *threads : {"1", "2", "8"}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        Xvfb x;
        setenv("OMP_NUM_THREADS", threads, 1);
        Viewer v(shuffled);
        unsetenv("OMP_NUM_THREADS");
        ASSERT_TRUE(v.window.ok()) << v.program.err();
        ASSERT_TRUE(v.answer("L", "Please Enter Animator File Name: ", example_file("bar_hansel.anim") + "\n",
                             "Prepare reduced model"))
            << v.program.out();
        ASSERT_TRUE(gui_driver::wait_playback_end(v.program, v.window)) << v.program.out();
        ASSERT_TRUE(v.answer("ctrl+s", "", "", "Export subspace data to scene.ss\n")) << v.program.out();
        ASSERT_TRUE(v.export_view(1)) << v.program.out();
        const std::string model = read_file(v.dir.file("scene.ss")), surface = read_file(v.dir.file("scene.1.obj.off"));
        ASSERT_FALSE(model.empty());
        if (reference_model.empty()) reference_model = model, reference_surface = surface;
        EXPECT_TRUE(model == reference_model) << "the reduced model differs from that of one thread";
        EXPECT_TRUE(surface == reference_surface) << "the played surface differs from that of one thread";
    }
}

namespace {

// The example with loose triangles, each in a linear group and a rotational
// label of its own: by default one, T, beside its free end. Recordings over
// them: the example's three handles, reaching loose triangle `piece` as
// `shares` say (handle and share), and that triangle's own handle when `own`
// is set; handle `dragged` is taken by `move` in four steps from where the
// handles stand at rest.
struct LoosePieceScene {
    using Triangle = std::array<meshlib::Vec<3, float>, 3>;
    meshlib::TriMesh mesh;
    // The first loose vertex; each triangle's three follow the last's.
    int first = 0;
    float length = 0;
    Model model;
    LoosePieceScene()
    {
        read_example();
        mesh.need_bbox();
        const meshlib::Vec<3, float> lo = mesh.bbox.min, hi = mesh.bbox.max, step = 0.05f * (hi - lo);
        const meshlib::Vec<3, float> at(hi[0] - step[0], hi[1] + step[1], 0.5f * (lo[2] + hi[2]));
        add({{at, at + meshlib::Vec<3, float>(step[0], 0, 0), at + meshlib::Vec<3, float>(0, step[1], step[2])}});
    }
    explicit LoosePieceScene(const std::vector<Triangle> &loose)
    {
        read_example();
        add(loose);
    }
    // Corner k of loose triangle `piece`.
    int corner(int piece, int k) const { return first + 3 * piece + k; }
    std::string recording(const std::vector<std::pair<int, float>> &shares, bool own, int dragged,
                          meshlib::Vec<3, float> move, int piece = 0) const
    {
        const std::vector<std::string> lines = example_recording_lines();
        const int count = (int) mesh.vertices.size();
        std::vector<std::vector<float>> rows;
        for (int h = 0; h < 3; h++) {
            std::istringstream line(lines[1 + h]);
            rows.emplace_back(count, 0.0f);
            for (int v = 0; v < first; v++) line >> rows[h][v];
        }
        for (const auto &share : shares) {
            for (int v = 0; v < first; v++) rows[share.first][v] *= 1.0f - share.second;
            for (int k = 0; k < 3; k++) rows[share.first][corner(piece, k)] = share.second / 3.0f;
        }
        if (own) rows.emplace_back(count, 0.0f);
        if (own)
            for (int k = 0; k < 3; k++) rows.back()[corner(piece, k)] = 1.0f / 3.0f;
        std::ostringstream text;
        const int frames = 5;
        text << frames << " " << rows.size() << " " << count << " " << frames << " 0 0 0\n";
        for (const auto &row : rows) {
            for (float w : row) text << w << " ";
            text << "\n";
        }
        for (int f = 0; f < frames; f++) {
            for (size_t h = 0; h < rows.size(); h++) {
                meshlib::Vec<3, float> target;
                for (int v = 0; v < count; v++) target += rows[h][v] * mesh.vertices[v];
                if ((int) h == dragged) target += (f / (frames - 1.0f)) * move;
                text << target[0] << " " << target[1] << " " << target[2] << " ";
            }
            text << "\n";
        }
        return text.str();
    }
    // The example's recording as it is, its rows weighing no loose vertex.
    std::string example_recording() const
    {
        std::vector<std::string> lines = example_recording_lines();
        std::string zeros;
        for (size_t v = first; v < mesh.vertices.size(); v++) zeros += "0 ";
        std::istringstream header(lines[0]);
        int counts[7];
        for (int &c : counts) header >> c;
        counts[2] = (int) mesh.vertices.size();
        std::string text;
        for (int c = 0; c < 7; c++) text += std::to_string(counts[c]) + (c < 6 ? " " : "\n");
        for (int h = 1; h <= counts[1]; h++) text += lines[h].substr(0, lines[h].size() - 1) + zeros + "\n";
        for (size_t l = 1 + counts[1]; l < lines.size(); l++) text += lines[l];
        return text;
    }

private:
    void read_example()
    {
        EXPECT_TRUE(meshlib::TriMesh::read_helper(example_file("bar.ply").c_str(), &mesh));
        first = (int) mesh.vertices.size();
    }
    // The example's groups are 0 to 7 and its labels 0 to 31: each triangle
    // takes the next of each.
    void add(const std::vector<Triangle> &loose)
    {
        std::string linear = read_file(example_file("bar.lin")), rotational = read_file(example_file("bar.rot")),
                    controls = read_file(example_file("bar.ctrl"));
        for (size_t t = 0; t < loose.size(); t++) {
            const int at = (int) mesh.vertices.size();
            for (const meshlib::Vec<3, float> &p : loose[t]) mesh.vertices.push_back(p);
            mesh.faces.push_back(meshlib::TriMesh::Face(at, at + 1, at + 2));
            for (int k = 0; k < 3; k++) {
                linear += "\n" + std::to_string(8 + t);
                rotational += "\n" + std::to_string(32 + t);
                controls += "\n0";
            }
        }
        mesh.bbox.valid = false;
        mesh.need_bbox();
        length = meshlib::len(mesh.bbox.max - mesh.bbox.min);
        model = {testing_support::off_text(mesh), linear + "\n", rotational + "\n", controls + "\n"};
    }
};

} // namespace

// Recordings over a loose piece play the same surface every time: twice in
// a row, and after one another. A: T dragged by its own handle while a still
// handle has a lesser share on it; B: T reached by two handles with lesser
// shares, one of them dragged. When loose pieces took their places from
// where the mesh stood, the second playback of A ended 0.017 of the diagonal
// from the first, and B after A left T where A had taken it.
TEST(Playback, RecordingsOverALoosePiecePlayTheSameEveryTime)
{
    const LoosePieceScene scene;
    const meshlib::Vec<3, float> drag(-0.2f * scene.length, 0.3f * scene.length, 0.1f * scene.length);
    Xvfb x;
    Viewer v(scene.model);
    ASSERT_TRUE(v.window.ok()) << v.program.err();
    v.dir.write("a.anim", scene.recording({{1, 0.2f}}, true, 3, drag));
    v.dir.write("b.anim", scene.recording({{1, 0.2f}, {2, 0.3f}}, false, 2, drag));
    const char *plays[] = {"a.anim", "a.anim", "b.anim", "b.anim", "a.anim"};
    std::vector<std::vector<meshlib::Vec<3, float>>> ends;
    for (const char *name : plays) {
        SCOPED_TRACE(testing::Message() << "playback " << ends.size() + 1 << ", " << name);
        ASSERT_TRUE(v.answer("L", "Please Enter Animator File Name: ", std::string(name) + "\n", "Prepare reduced model"))
            << v.program.out();
        ASSERT_TRUE(gui_driver::wait_playback_end(v.program, v.window)) << v.program.out();
        const int view = (int) ends.size() + 1;
        ASSERT_TRUE(v.export_view(view)) << v.program.out();
        ends.push_back(read_vertices(v.dir.file("scene." + std::to_string(view) + ".obj.off")));
        ASSERT_EQ(ends.back().size(), scene.mesh.vertices.size());
    }
    const struct {
        size_t first, again;
    } pairs[] = {{0, 1}, {2, 3}, {0, 4}};
    for (const auto &p : pairs) {
        const float off = largest_distance(ends[p.first], ends[p.again]);
        EXPECT_LT(off, 1e-3f * scene.length) << plays[p.again] << " played as playback " << p.again + 1 << " ends "
                                             << off / scene.length << " of the diagonal from playback " << p.first + 1;
    }
    // B moves T by its handles' displacements weighed by their shares: only
    // handle 2's, by 0.3 / 0.5 of it.
    float t_off = 0.0f;
    for (int k = 0; k < 3; k++)
        t_off = std::max(t_off, meshlib::dist(ends[2][scene.first + k],
                                              scene.mesh.vertices[scene.first + k] + (0.3f / 0.5f) * drag));
    EXPECT_LT(t_off, 1e-3f * scene.length) << "T ends " << t_off / scene.length
                                           << " of the diagonal from where B's shares take it";
}

TEST(Playback, ValuesBeyondTheHeaderRefuseTheFile)
{
    // The example's recording with its last weight row written twice, or its
    // last frame: read by the header's counts alone, the repeated row was
    // played as frame targets and crushed the bar; the repeated frame was
    // dropped unnoticed.
    const std::vector<std::string> lines = example_recording_lines();
    ASSERT_EQ(lines.size(), 1u + 3 + 25);
    auto joined = [&](size_t repeated) {
        std::string text;
        for (size_t l = 0; l < lines.size(); l++) text += l == repeated ? lines[l] + lines[l] : lines[l];
        return text;
    };
    struct Case {
        std::string name, contents, message;
    };
    const Case cases[] = {
        {"row.anim", joined(3),
         "Animator file row.anim refused: the file goes on after the values its header announces\n"},
        {"frame.anim", joined(lines.size() - 1),
         "Animator file frame.anim refused: the file goes on after the values its header announces\n"},
    };
    Xvfb x;
    Viewer v(example_model());
    ASSERT_TRUE(v.window.ok()) << v.program.err();
    for (const Case &c : cases) {
        v.dir.write(c.name, c.contents);
        EXPECT_TRUE(v.answer("L", "Please Enter Animator File Name: ", c.name + "\n", c.message)) << v.program.out();
    }
    // Nothing was played: the bar is at rest, and the solver was never asked.
    ASSERT_TRUE(v.export_view(1)) << v.program.out();
    const auto rest = read_vertices(example_file("bar.ply"));
    const auto now = read_vertices(v.dir.file("scene.1.obj.off"));
    ASSERT_EQ(now.size(), rest.size());
    float worst = 0;
    for (size_t i = 0; i < rest.size(); i++)
        for (int c = 0; c < 3; c++) worst = std::max(worst, std::fabs(now[i][c] - rest[i][c]));
    EXPECT_LT(worst, 1e-4f);
    EXPECT_EQ(v.program.out().find("Prepare reduced model"), std::string::npos) << v.program.out();
}

TEST(Playback, BlankAnswerCancelsTheLoad)
{
    Xvfb x;
    Viewer v;
    ASSERT_TRUE(v.window.ok()) << v.program.err();
    for (const char *answer : {"\n", "   \n", " \t \n"}) {
        ASSERT_TRUE(v.answer("L", "Please Enter Animator File Name: ", answer, "\n Cancel Loading...\n"))
            << v.program.out();
        // Back in the window: the next key is seen.
        ASSERT_TRUE(v.export_view(1)) << v.program.out();
    }
    EXPECT_EQ(v.program.out().find("No Such File"), std::string::npos) << v.program.out();
}

TEST(Keys, TabEndsTheTrackballStyle)
{
    Xvfb x;
    Viewer v;
    ASSERT_TRUE(v.window.ok()) << v.program.err();
    // "r" twice arms the trackball; Tab leaves the tool. The next "r" sweeps
    // about the line of sight: the rotation keeps the view's z axis.
    v.window.move(500, 450);
    for (const char *key : {"r", "r", "Tab", "Tab", "r"}) v.window.key(key);
    for (int step = 1; step <= 8; step++) v.window.move(500 - 12 * step, 450 + 10 * step);
    v.window.press(1);
    v.window.release(1);
    v.window.move(400, 400);
    ASSERT_TRUE(v.export_view(1));
    const XF placed = v.xform_file("scene.1.obj.xf");
    EXPECT_LT(placed(0, 0), 0.99f) << show(placed);
    EXPECT_NEAR(placed(2, 2), 1, 1e-5f) << show(placed);
}

namespace {

// The bar of 8 x 2 x 2 unit cells along x: four linear proxies and eight
// rotational ones in slices along x, every vertex free.
Model bar_model()
{
    const meshlib::TriMesh m = testing_support::bar(8, 2, 2);
    const std::vector<int> free_vertices(m.vertices.size(), 0);
    return {testing_support::off_text(m), testing_support::per_vertex_text(testing_support::slices(m, 0, 0, 8, 4)),
            testing_support::per_vertex_text(testing_support::slices(m, 0, 0, 8, 8)),
            testing_support::per_vertex_text(free_vertices)};
}

// Where the world point p shows in the window (pixels, y downwards) under the
// camera of a view set.
void project(const XF &prj, const XF &mod, float px, float py, float pz, int &x, int &y)
{
    const XF m = prj * mod;
    float clip[4];
    for (int r = 0; r < 4; r++) clip[r] = m(r, 0) * px + m(r, 1) * py + m(r, 2) * pz + m(r, 3);
    x = (int) std::lround((clip[0] / clip[3] + 1) * 400);
    y = (int) std::lround(800 - (clip[1] / clip[3] + 1) * 400);
}

// A rectangle [x0, x1] x [y0, y1] of the plane at depth z facing the camera,
// and the number of vertices a box over it selects.
struct Region {
    float x0, y0, x1, y1, z;
    int vertices;
};

// In select mode: a box over the region as the camera of a view set shows it,
// made a handle; whether the program reported a handle of the region's
// vertices. The selection is hidden afterwards, so that the next box starts
// from none.
bool add_handle(Viewer &v, const XF &prj, const XF &mod, const Region &r)
{
    int ax, ay, bx, by;
    project(prj, mod, r.x0, r.y0, r.z, ax, ay);
    project(prj, mod, r.x1, r.y1, r.z, bx, by);
    v.window.key("b");
    v.window.drag(1, ax, ay, bx, by);
    const size_t from = v.program.out().size();
    v.window.key("A");
    v.window.key("h");
    const bool added =
        v.program.wait_for_output("Add linear constraint (#vert " + std::to_string(r.vertices) + ")\n", from);
    v.window.key("a");
    return added;
}

} // namespace

TEST(Recording, DragRecordedAndPlayedBackEndsInTheSameShape)
{
    Xvfb x;
    TempDir dir;
    std::vector<meshlib::Vec<3, float>> dragged;
    {
        Viewer v(bar_model(), &dir);
        ASSERT_TRUE(v.window.ok()) << v.program.err();
        ASSERT_TRUE(v.export_view(1));
        const XF prj = v.xform_file("scene.1.prj.xf"), mod = v.xform_file("scene.1.mod.xf");
        // Three handles on the front face (z = 2), their centres off one line:
        // the lower and the upper edge at the left end, the right end.
        const Region regions[3] = {
            {-0.2f, -0.2f, 1.2f, 0.3f, 2, 2}, {-0.2f, 1.7f, 1.2f, 2.2f, 2, 2}, {6.8f, -0.2f, 8.2f, 2.2f, 2, 6}};
        v.window.key("Tab");
        for (const Region &r : regions) ASSERT_TRUE(add_handle(v, prj, mod, r)) << v.program.out();
        v.window.key("Tab");
        size_t from = v.program.out().size();
        v.window.key("P");
        ASSERT_TRUE(v.program.wait_for_output("Prepare reduced model", from)) << v.program.out().substr(from);

        // Pick the right-end handle, record while grabbing it upwards, commit.
        int hx, hy;
        project(prj, mod, 7.5f, 1, 2, hx, hy);
        v.window.move(hx, hy);
        v.window.press(3);
        v.window.release(3);
        v.window.key("l");
        v.window.key("g");
        for (int step = 1; step <= 10; step++) v.window.move(hx, hy - 6 * step);
        v.window.press(1);
        v.window.release(1);
        ASSERT_TRUE(v.export_view(2));
        dragged = read_vertices(dir.file("scene.2.obj.off"));
        ASSERT_EQ(dragged.size(), 74u);
        const auto rest = read_vertices(dir.file("scene.1.obj.off"));
        EXPECT_GT(dragged[73][1] - rest[73][1], 0.2f) << "the right end went up";

        ASSERT_TRUE(v.answer("l", "Please Enter File Name: ", "walk\n", "Finish Writing 3 Constraints in 11 Frames\n"))
            << v.program.out();
        const std::string anim = read_file(dir.file("walk_hansel.anim"));
        EXPECT_EQ(anim.substr(0, anim.find('\n')), "11 3 74 11 0 0 0");
        EXPECT_EQ(std::count(anim.begin(), anim.end(), '\n'), 1 + 3 + 11);
    }
    // A new run plays the file; its last frame gets the full update the
    // commit gave. The rotations that update starts from differ a little (the
    // playback's first frame is a full update, the drag's was not), so the
    // shapes agree to the solver's convergence, far below the moves.
    Viewer v(bar_model(), &dir);
    ASSERT_TRUE(v.window.ok()) << v.program.err();
    const Image before = v.first_frame();
    ASSERT_TRUE(v.answer("L", "Please Enter Animator File Name: ", "walk_hansel.anim\n", "Prepare reduced model"))
        << v.program.out();
    ASSERT_TRUE(v.wait_played(before));
    ASSERT_TRUE(v.export_view(3));
    const auto played = read_vertices(dir.file("scene.3.obj.off"));
    ASSERT_EQ(played.size(), dragged.size());
    float worst = 0;
    for (size_t v = 0; v < played.size(); v++)
        for (int c = 0; c < 3; c++) worst = std::max(worst, std::fabs(played[v][c] - dragged[v][c]));
    EXPECT_LE(worst, 1e-3f);
}

TEST(Recording, NamePromptAnswers)
{
    struct Step {
        bool start;  // "l" to start a recording first
        std::string answer, reply;
    };
    const Step steps[] = {
        {true, "\n", "Please Enter File Name: \n Cancel Writing...\n"},
        // A blank name is no name: no file "   _hansel.anim".
        {true, "   \n", "Please Enter File Name: \n Cancel Writing...\n"},
        {true, " \t \n", "Please Enter File Name: \n Cancel Writing...\n"},
        // A name the platform cannot hold, or a file that cannot be created:
        // the recording goes on and the next "l" asks again.
        {true, std::string(300, 'n') + "\n",
         "File name refused: a part of it is longer than 255 characters\nRecording goes on: press l again to write it.\n"},
        {false, "nodir/walk\n", "No Such File...\nRecording goes on: press l again to write it.\n"},
        {false, "kept\n", "Finish Writing 0 Constraints in 1 Frames\n\n"},
    };
    Xvfb x;
    Viewer v;
    ASSERT_TRUE(v.window.ok()) << v.program.err();
    for (const Step &s : steps) {
        if (s.start) v.window.key("l");
        EXPECT_TRUE(v.answer("l", "Please Enter File Name: ", s.answer, s.reply)) << s.answer.substr(0, 20) << "\n"
                                                                                   << v.program.out();
    }
    // Without handles every frame is an empty line.
    EXPECT_EQ(read_file(v.dir.file("kept_hansel.anim")), "1 0 0 1 0 0 0\n\n");
    EXPECT_FALSE(std::ifstream(v.dir.file("   _hansel.anim")).is_open());
}

TEST(Recording, EveryNameWrittenCanBePlayed)
{
    // Both prompts take the whole line as the name, without the blanks
    // around it: blanks inside a name stay, and what "l" wrote, "L" reads.
    struct Case {
        std::string written_as, file, played_as;
    };
    const Case cases[] = {
        {"a b\n", "a b_hansel.anim", "a b_hansel.anim\n"},
        {"  two  blanks \t\n", "two  blanks_hansel.anim", " two  blanks_hansel.anim  \n"},
    };
    Xvfb x;
    Viewer v;
    ASSERT_TRUE(v.window.ok()) << v.program.err();
    for (const Case &c : cases) {
        v.window.key("l");
        const std::string written = "Finish Writing 0 Constraints in 1 Frames\n";
        ASSERT_TRUE(v.answer("l", "Please Enter File Name: ", c.written_as, written)) << v.program.out();
        EXPECT_TRUE(std::ifstream(v.dir.file(c.file)).is_open()) << c.file;
        // Read and handed to the solver, which wants three handles.
        EXPECT_TRUE(v.answer("L", "Please Enter Animator File Name: ", c.played_as, "Need more constraints!\n"))
            << v.program.out();
    }
    EXPECT_EQ(v.program.out().find("No Such File"), std::string::npos) << v.program.out();
}

namespace {

using Vec3 = meshlib::Vec<3, float>;

// The drawable's transform on the last frame of a recording made by
// with_end_mark: playback prints nothing when it ends, and the view set
// written next shows it.
XF end_mark() { return XF::trans(0.5f, 0.25f, 0); }

// The recording (which holds no transforms) with the drawable's transform in
// every frame: the identity, and end_mark() on the last.
std::string with_end_mark(const std::string &anim)
{
    std::istringstream in(anim);
    int counts[7];
    for (int &c : counts) in >> c;
    std::string rest;
    std::getline(in, rest, '\0');
    counts[6] = counts[3];
    std::ostringstream text;
    for (int c = 0; c < 7; c++) text << counts[c] << (c < 6 ? " " : "");
    text << rest;
    for (int f = 0; f < counts[3]; f++) text << (f + 1 < counts[3] ? XF() : end_mark());
    return text.str();
}

// Plays a recording made by with_end_mark and waits for its end, writing view
// set 12 until the set shows end_mark(); then reads view set 1 back (the
// caller wrote it at the start), so that the drawable and the camera stand as
// they did, and the next mark shows only when the next playback ends. The
// surface the playback ended with; none when it did not end in time.
std::vector<Vec3> play_to_end(Viewer &v, const std::string &name)
{
    if (!v.answer("L", "Please Enter Animator File Name: ", name + "\n", "Prepare reduced model")) return {};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds((int) gui_driver::kTimeout);
    while (std::chrono::steady_clock::now() < deadline) {
        if (!v.export_view(12)) return {};
        if (v.xform_file("scene.12.obj.xf") == end_mark()) {
            const std::vector<Vec3> end = read_vertices(v.dir.file("scene.12.obj.off"));
            return v.import_view(1) ? end : std::vector<Vec3>();
        }
    }
    return {};
}

// The example with two loose triangles facing the camera in the plane of its
// front face (z = 0.5): T1 beside its free end, T2 below it.
LoosePieceScene beside_and_below()
{
    return LoosePieceScene({{Vec3(8.3f, -0.3f, 0.5f), Vec3(8.9f, -0.3f, 0.5f), Vec3(8.3f, 0.3f, 0.5f)},
                            {Vec3(2.0f, -1.4f, 0.5f), Vec3(2.6f, -1.4f, 0.5f), Vec3(2.0f, -0.8f, 0.5f)}});
}

// The session's handles on the front face, their centres off one line and
// their edges between the lattice's lines (1/8 apart): the left end; the
// lower edge at the middle; the free end with T1 beside it, where the bar
// holds most of the weight, so that T1 follows that handle. None touches T2.
const Region kSessionHandles[3] = {
    {-0.2f, -0.6f, 0.3125f, 0.6f, 0.5f, 3 * 9},
    {3.6875f, -0.6f, 4.3125f, -0.3125f, 0.5f, 5 * 2},
    {7.4375f, -0.6f, 9.1f, 0.6f, 0.5f, 5 * 9 + 3},
};

// The mean in shape of the vertices that stand in the region at rest: where
// the handle made of them stands.
Vec3 mean_within(const LoosePieceScene &scene, const Region &r, const std::vector<Vec3> &shape)
{
    Vec3 sum;
    int n = 0;
    for (size_t i = 0; i < shape.size(); i++) {
        const Vec3 &p = scene.mesh.vertices[i];
        if (p[2] == r.z && p[0] >= r.x0 && p[0] <= r.x1 && p[1] >= r.y0 && p[1] <= r.y1) sum += shape[i], n++;
    }
    return sum / (float) n;
}

// Right click on the free end's handle where it stands in shape, "g" and, with
// the pointer still or moved up by `rise` pixels, a left click to commit.
void grab_free_end(Viewer &v, const LoosePieceScene &scene, const XF &prj, const XF &mod,
                   const std::vector<Vec3> &shape, int rise)
{
    const Vec3 end = mean_within(scene, kSessionHandles[2], shape);
    int hx, hy;
    project(prj, mod, end[0], end[1], end[2], hx, hy);
    v.window.move(hx, hy);
    v.window.press(3), v.window.release(3);
    v.window.key("g");
    for (int step = 1; step <= rise / 10; step++) v.window.move(hx, hy - 10 * step);
    v.window.press(1), v.window.release(1);
}

// The session the tests below start from, on beside_and_below(), with view
// set 1 holding its camera (prj, mod): its handles made and attached, and the
// free end's grabbed up by 80 pixels and committed; `shape` is where that
// leaves the mesh. The session places T1 and leaves T2 at rest.
void make_session(Viewer &v, const LoosePieceScene &scene, XF &prj, XF &mod, std::vector<Vec3> &shape)
{
    ASSERT_TRUE(v.export_view(1)) << v.program.out();
    prj = v.xform_file("scene.1.prj.xf"), mod = v.xform_file("scene.1.mod.xf");
    v.window.key("Tab");
    for (const Region &r : kSessionHandles) ASSERT_TRUE(add_handle(v, prj, mod, r)) << v.program.out();
    v.window.key("Tab");
    const size_t from = v.program.out().size();
    v.window.key("P");
    ASSERT_TRUE(v.program.wait_for_output("Prepare reduced model ... \t[done]", from)) << v.program.out().substr(from);
    grab_free_end(v, scene, prj, mod, scene.mesh.vertices, 80);
    ASSERT_TRUE(v.export_view(2)) << v.program.out();
    shape = read_vertices(v.dir.file("scene.2.obj.off"));
    ASSERT_EQ(shape.size(), scene.mesh.vertices.size());
    for (int k = 0; k < 3; k++) {
        const int t1 = scene.corner(0, k), t2 = scene.corner(1, k);
        ASSERT_GT(shape[t1][1] - scene.mesh.vertices[t1][1], 0.1f * scene.length) << "T1 follows the free end up";
        ASSERT_EQ(shape[t2], scene.mesh.vertices[t2]) << "T2 stays at rest";
    }
}

// How far a and b stand apart on the bar and on each loose triangle, in
// parts of the diagonal.
std::string apart(const LoosePieceScene &scene, const std::vector<Vec3> &a, const std::vector<Vec3> &b)
{
    auto largest = [&](int from, int to) {
        float d = 0;
        for (int i = from; i < to && i < (int) a.size() && i < (int) b.size(); i++) d = std::max(d, dist(a[i], b[i]));
        return d / scene.length;
    };
    std::ostringstream text;
    text << "largest distances in parts of the diagonal: bar " << largest(0, scene.first)
         << ", T1 " << largest(scene.corner(0, 0), scene.corner(0, 3))
         << ", T2 " << largest(scene.corner(1, 0), scene.corner(1, 3));
    return text.str();
}

} // namespace

// After playbacks, attaching the session's handles again, with P or at their
// next move (here a grab committed where it began), brings back the session
// as the playbacks found it: the mesh stands as the session left it, the
// pieces its handles do not place included, and the handles solve from there.
// Each round plays the example's recording and then one that drags T2, which
// the session leaves at rest, by a handle of its own: another drag each
// round, so that a T2 left where the round before put it shows. When the
// attach started from the playbacks' shape, rotations and targets, P left T2
// 0.19 of the diagonal away (where the recording took it), T1 0.15 (moved by
// the session's drag once more) and the bar 0.011; the grab T2 0.21, T1 0.14
// and the bar 0.010.
TEST(Playback, AttachingTheHandlesAgainBringsTheSessionBack)
{
    const LoosePieceScene scene = beside_and_below();
    const float length = scene.length;
    Xvfb x;
    Viewer v(scene.model);
    ASSERT_TRUE(v.window.ok()) << v.program.err();
    XF prj, mod;
    std::vector<Vec3> before;
    ASSERT_NO_FATAL_FAILURE(make_session(v, scene, prj, mod, before));
    v.dir.write("example.anim", with_end_mark(scene.example_recording()));
    struct Case {
        const char *ending;
        Vec3 t2_drag;
        std::function<void()> attach;
    };
    const Case cases[] = {
        {"P", Vec3(0.1f, -0.15f, 0.05f) * length, [&] { v.window.key("P"); }},
        {"a grab committed without moving", Vec3(-0.1f, -0.1f, 0.1f) * length,
         [&] { grab_free_end(v, scene, prj, mod, before, 0); }},
    };
    int set = 3;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ending);
        v.dir.write("t2.anim", with_end_mark(scene.recording({}, true, 3, c.t2_drag, 1)));
        ASSERT_FALSE(play_to_end(v, "example.anim").empty()) << v.program.out();
        const std::vector<Vec3> played = play_to_end(v, "t2.anim");
        ASSERT_EQ(played.size(), before.size()) << v.program.out();
        for (int k = 0; k < 3; k++) {
            const int t2 = scene.corner(1, k);
            ASSERT_LT(dist(played[t2], scene.mesh.vertices[t2] + c.t2_drag), 1e-3f * length)
                << "the recording drags T2";
        }
        const size_t from = v.program.out().size();
        c.attach();
        ASSERT_TRUE(v.program.wait_for_output("Prepare reduced model ... \t[done]", from))
            << "the handles were attached again\n" << v.program.out().substr(from);
        ASSERT_TRUE(v.export_view(set)) << v.program.out();
        const std::vector<Vec3> after = read_vertices(v.dir.file("scene." + std::to_string(set++) + ".obj.off"));
        ASSERT_EQ(after.size(), before.size());
        EXPECT_LT(largest_distance(after, before), 1e-3f * length) << apart(scene, after, before);
        before = after;
    }
}

// A playback starts from the model at rest: the rest shape, the identity
// rotations, and every piece the recording's handles do not place standing at
// rest. So the example's recording, which places neither loose triangle, ends
// in the same file, byte for byte, in a fresh viewer, played there again, and
// after a session that dragged T1 with the free end and a recording that
// dragged T2. When a playback started from the last fit's rotations, the
// second playback in the fresh viewer ended 4e-6 of the diagonal away on the
// bar; when it also left pieces where they stood, the last ended with T1 0.16
// and T2 0.19 of the diagonal away.
TEST(Playback, ARecordingEndsInTheSameFileWhateverRanBefore)
{
    const LoosePieceScene scene = beside_and_below();
    const Vec3 t2_move = Vec3(0.1f, -0.15f, 0.05f) * scene.length;
    const std::string example = with_end_mark(scene.example_recording()),
                      t2_drag = with_end_mark(scene.recording({}, true, 3, t2_move, 1));
    Xvfb x;
    std::string fresh;
    std::vector<Vec3> fresh_end;
    {
        Viewer v(scene.model);
        ASSERT_TRUE(v.window.ok()) << v.program.err();
        ASSERT_TRUE(v.export_view(1)) << v.program.out();
        v.dir.write("example.anim", example);
        fresh_end = play_to_end(v, "example.anim");
        ASSERT_EQ(fresh_end.size(), scene.mesh.vertices.size()) << v.program.out();
        fresh = read_file(v.dir.file("scene.12.obj.off"));
        const std::vector<Vec3> again = play_to_end(v, "example.anim");
        ASSERT_EQ(again.size(), fresh_end.size()) << v.program.out();
        EXPECT_TRUE(read_file(v.dir.file("scene.12.obj.off")) == fresh)
            << "played again, the end differs from the first; " << apart(scene, again, fresh_end);
    }
    Viewer v(scene.model);
    ASSERT_TRUE(v.window.ok()) << v.program.err();
    XF prj, mod;
    std::vector<Vec3> session;
    ASSERT_NO_FATAL_FAILURE(make_session(v, scene, prj, mod, session));
    v.dir.write("example.anim", example);
    v.dir.write("t2.anim", t2_drag);
    ASSERT_FALSE(play_to_end(v, "t2.anim").empty()) << v.program.out();
    const std::vector<Vec3> end = play_to_end(v, "example.anim");
    ASSERT_EQ(end.size(), fresh_end.size()) << v.program.out();
    EXPECT_TRUE(read_file(v.dir.file("scene.12.obj.off")) == fresh)
        << "after a session and a recording that dragged T2, the end differs from a fresh viewer's; "
        << apart(scene, end, fresh_end);
}

TEST(SubspaceFile, CtrlSWritesTheReducedModel)
{
    Xvfb x;
    Viewer v(bar_model());
    ASSERT_TRUE(v.window.ok()) << v.program.err();
    ASSERT_TRUE(v.answer("ctrl+s", "", "", "Export subspace data to scene.ss\n")) << v.program.out();
    // The message comes before the file is written; the next key comes after.
    ASSERT_TRUE(v.export_view(1));
    int ln = 0, rn = 0;
    const std::string &out = v.program.out();
    const size_t at = out.find("Linear Proxies: ");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(sscanf(out.c_str() + at, "Linear Proxies: %d; Rotational Proxies: %d", &ln, &rn), 2);
    const long vn3 = 3 * 74, ln3 = 3 * ln, rn9 = 9 * rn;
    const std::string ss = read_file(v.dir.file("scene.ss"));
    EXPECT_EQ((long) ss.size(), 24 + 4 * (vn3 * ln3 + vn3 * rn9 + ln3 * ln3 + 2 * ln3 * rn9 + rn9 * rn9));
    ASSERT_GE(ss.size(), 24u);
    int counts[6];
    memcpy(counts, ss.data(), sizeof counts);
    const int expected[6] = {ln, (int) ln3, rn, (int) rn9, 0, 0};
    for (int i = 0; i < 6; i++) EXPECT_EQ(counts[i], expected[i]) << i;
}
