// The drawable, the camera and the frame, in a GL context of this process
// (the scene's window on a private X server).

#include <gtest/gtest.h>

#include <GL/glu.h>
#include <GL/glut.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Object.h"
#include "gui.h"
#include "gui_driver.h"
#include "gui_scene.h"
#include "mesh_fixtures.h"
#include "startup.h"
#include "test_support.h"

using gui_driver::Box;
using gui_driver::Image;
using gui_driver::is_status_green;
using gui_driver::scene;
using testing_support::TempDir;

namespace {

// A flat square of side 2 x size at z = 0 facing the viewer, n x n
// vertices; the right half labelled 1 when labelled is set.
struct Plate {
    TempDir dir;
    subspace::TriangleMesh *mesh = new subspace::TriangleMesh();
    std::unique_ptr<subspace::Object> object;

    explicit Plate(int n, bool labelled = false, double size = 1)
    {
        scene();
        EXPECT_TRUE(subspace::load_mesh(dir.write("plate.off", testing_support::plate_off(n, size)).c_str(), mesh));
        if (labelled)
            for (int v = 0; v < n * n; v++) mesh->ctrl_group_ids.push_back(2 * (v % n) >= n ? 1 : 0);
        object.reset(new subspace::Object(mesh));
    }
    ~Plate()
    {
        object.reset();
        free(mesh->tightpacked_faces);
        delete mesh;
    }
    // Moves every vertex along z by dz, as a solve would, and marks it stale.
    void deform(float dz)
    {
        for (int v = 0; v < mesh->num_verts; v++) mesh->positions[3 * v + 2] += dz;
        object->up_to_date = false;
    }
    std::vector<float> slot(int s) const
    {
        std::vector<float> data(3 * (size_t) mesh->num_verts);
        glBindBuffer(GL_ARRAY_BUFFER, subspace::vbo[s]);
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr) (data.size() * sizeof(float)), data.data());
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return data;
    }
    std::vector<float> positions() const { return std::vector<float>(mesh->positions, mesh->positions + 3 * mesh->num_verts); }
};

GLint vertex_source()
{
    GLint id = 0;
    glGetIntegerv(GL_VERTEX_ARRAY_BUFFER_BINDING, &id);
    return id;
}

// The back buffer: what was drawn last, also after display() has swapped
// (Mesa's software renderer keeps the back buffer's contents across the swap;
// its front buffer is not readable). Its rows run from the bottom up, as GL
// reads them: y counts from the bottom.
Image frame()
{
    Image img;
    img.width = img.height = 800;
    img.rgb.resize(3 * 800 * 800);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 800, 800, GL_RGB, GL_UNSIGNED_BYTE, img.rgb.data());
    return img;
}

std::string captured_draw(subspace::Object &o)
{
    testing::internal::CaptureStdout();
    o.draw();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

} // namespace

TEST(Ring, UploadsStalePositionsOnceIntoTheNextSlot)
{
    Plate p(5);
    // At rest every slot holds the rest positions, slot 0 is drawn from and
    // slot 1 comes next.
    for (int s = 0; s < 3; s++) EXPECT_EQ(p.slot(s), p.positions());
    EXPECT_EQ(subspace::vboId_current, 1u);
    EXPECT_TRUE(p.object->up_to_date);
    p.object->draw();
    EXPECT_EQ(subspace::vboId_current, 1u) << "no upload while current";
    EXPECT_EQ(subspace::fences[1], nullptr);

    // Two draws after one change: one upload.
    p.deform(0.25f);
    p.object->draw();
    GLsync fence = subspace::fences[1];
    EXPECT_NE(fence, nullptr);
    p.object->draw();
    EXPECT_TRUE(p.object->up_to_date);
    EXPECT_EQ(subspace::vboId_current, 2u);
    EXPECT_EQ(subspace::fences[1], fence);
    EXPECT_EQ(p.slot(1), p.positions());

    // Three uploads in a row fill slots 1, 2, 0; each becomes the source.
    std::vector<std::vector<float>> uploaded;
    for (int s : {2, 0}) {
        p.deform(0.5f);
        p.object->draw();
        EXPECT_EQ(vertex_source(), (GLint) subspace::vbo[s]);
        EXPECT_NE(subspace::fences[s], nullptr);
        uploaded.push_back(p.positions());
    }
    EXPECT_EQ(p.slot(2), uploaded[0]);
    EXPECT_EQ(p.slot(0), uploaded[1]);
    EXPECT_NE(p.slot(1), uploaded[1]);
    EXPECT_EQ(subspace::vboId_current, 1u) << "the next upload tests slot 1's fence";
}

TEST(Ring, BusyMessageOnlyForAnUnsignalledFence)
{
    Plate p(5);
    // Settled fences: the GPU has finished every draw.
    for (int round = 0; round < 6; round++) {
        p.deform(0.1f);
        glFinish();
        EXPECT_EQ(captured_draw(*p.object), "") << round;
    }

    // A fence the poll cannot confirm as signalled (GL does not know it)
    // counts as busy: the message, then the upload into that slot anyway.
    const unsigned s = subspace::vboId_current;
    if (subspace::fences[s]) glDeleteSync(subspace::fences[s]);
    subspace::fences[s] = (GLsync) (uintptr_t) 0x10;
    p.deform(0.1f);
    EXPECT_EQ(captured_draw(*p.object), "VBO chain busy!\n\n");
    while (glGetError() != GL_NO_ERROR) {
    }
    EXPECT_EQ(p.slot((int) s), p.positions());
    EXPECT_TRUE(p.object->up_to_date);
    EXPECT_NE(subspace::fences[s], (GLsync) (uintptr_t) 0x10);
}

TEST(Ring, UnmappableBufferKeepsTheUploadPending)
{
    Plate p(5);
    const std::vector<float> rest = p.positions();
    // Slot 1, the next to fill, is mapped already: mapping it again fails.
    glBindBuffer(GL_ARRAY_BUFFER, subspace::vbo[1]);
    ASSERT_NE(glMapBufferRange(GL_ARRAY_BUFFER, 0, 12, GL_MAP_READ_BIT), nullptr);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    p.deform(1.0f);
    p.object->draw();
    while (glGetError() != GL_NO_ERROR) {
    }
    EXPECT_FALSE(p.object->up_to_date);
    EXPECT_EQ(subspace::vboId_current, 1u);
    EXPECT_EQ(subspace::fences[1], nullptr);
    EXPECT_EQ(vertex_source(), (GLint) subspace::vbo[0]) << "still drawn from the last upload";

    glBindBuffer(GL_ARRAY_BUFFER, subspace::vbo[1]);
    glUnmapBuffer(GL_ARRAY_BUFFER);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    p.object->draw();
    EXPECT_TRUE(p.object->up_to_date);
    EXPECT_EQ(subspace::vboId_current, 2u);
    EXPECT_EQ(p.slot(1), p.positions());
    EXPECT_EQ(p.slot(0), rest);
}

TEST(Object, PlacementAndColoursByControlLabel)
{
    struct Case {
        bool labelled;
        int vertex;
        std::vector<int> display, print;
    } cases[] = {
        {false, 4, {77, 128, 154, 192}, {255, 215, 0, 0}},
        {true, 0, {77, 128, 154, 192}, {255, 215, 0, 0}},
        {true, 4, {128, 128, 128, 192}, {0, 0, 255, 0}},
    };
    for (const Case &c : cases) {
        Plate p(5, c.labelled);
        std::vector<int> display(p.object->display_colors + 4 * c.vertex, p.object->display_colors + 4 * c.vertex + 4);
        std::vector<int> print(p.object->print_colors + 4 * c.vertex, p.object->print_colors + 4 * c.vertex + 4);
        EXPECT_EQ(display, c.display) << c.labelled << " " << c.vertex;
        EXPECT_EQ(print, c.print) << c.labelled << " " << c.vertex;
        EXPECT_NEAR(p.object->diameter, 2 * std::sqrt(2.0f), 1e-4);
        EXPECT_NEAR(p.object->center[0], 0, 1e-6);
        EXPECT_EQ(p.object->xform, meshlib::XForm<float>());
    }
}

TEST(Object, RendererNameChoosesPerIndexStrips)
{
    struct Case {
        const char *renderer;
        bool per_index;
    } cases[] = {
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", true},
        {"Intel", true},
        {"llvmpipe (LLVM 15.0.6, 256 bits)", false},
        {"mesa intel graphics", false},
        {"", false},
        {nullptr, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(subspace::renderer_wants_array_element(c.renderer), c.per_index) << (c.renderer ? c.renderer : "null");
}

TEST(Object, FaceListDrawsWhatTheStripsDraw)
{
    Plate p(9);
    scene().bind(p.object.get());
    auto render = [&](void (*draw)(const meshlib::TriMesh *)) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glPushMatrix();
        glColorPointer(3, GL_UNSIGNED_BYTE, 4, p.object->display_colors);
        p.object->back_draw();  // points the arrays at the ring and the normals
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        draw(p.mesh);
        glPopMatrix();
        return frame().rgb;
    };
    const std::vector<unsigned char> strips = render(subspace::draw_tstrips);
    const std::vector<unsigned char> faces = render(subspace::draw_simple);
    int covered = 0;
    for (size_t i = 0; i < strips.size(); i += 3) covered += strips[i] || strips[i + 1] || strips[i + 2];
    EXPECT_GT(covered, 100 * 100);
    EXPECT_TRUE(strips == faces);
}

TEST(Scene, CameraAfterBind)
{
    Plate p(5);
    // The drawable off the origin, so that the view's translation shows.
    for (int v = 0; v < p.mesh->num_verts; v++) p.mesh->positions[3 * v] += 3;
    p.mesh->bsphere.center[0] += 3;
    p.object->center = p.mesh->bsphere.center;
    subspace::Scene &s = scene();
    s.bind(p.object.get());
    const float d = p.object->diameter;
    EXPECT_FLOAT_EQ(subspace::camera_displace, 3 * d);

    // The modelview is the translation by minus the bounding-sphere centre.
    float modelview[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    meshlib::XForm<float> expected = meshlib::XForm<float>::trans(-3, 0, 0);
    for (int i = 0; i < 16; i++) EXPECT_NEAR(modelview[i], expected[i], 1e-6) << i;

    // Near plane one diameter from the eye, far plane twenty.
    double mv[16], pr[16], x, y, z;
    int vp[4];
    glGetDoublev(GL_MODELVIEW_MATRIX, mv);
    glGetDoublev(GL_PROJECTION_MATRIX, pr);
    glGetIntegerv(GL_VIEWPORT, vp);
    gluProject(3, 0, 3 * d - d, mv, pr, vp, &x, &y, &z);
    EXPECT_NEAR(z, 0, 1e-5);
    gluProject(3, 0, 3 * d - 20 * d, mv, pr, vp, &x, &y, &z);
    EXPECT_NEAR(z, 1, 1e-5);
    EXPECT_NEAR(x, 400, 1e-3);

    // One pixel at the pivot: the 30-degree field of view at three diameters
    // over 800 pixels; the grid spacing follows from it.
    const float radio = (float) (6 * d * std::tan(M_PI / 12) / 800);
    EXPECT_NEAR(subspace::win_world_radio, radio, 1e-5 * radio);
    EXPECT_FLOAT_EQ(subspace::ground_wire,
                    (float) (5 * ((int) ((float) (800 * 100000) * subspace::win_world_radio) / 50) * 0.00001));

    // Reshaping keeps the vertical field and the scale at the pivot; the
    // orthographic lens keeps the scale too.
    subspace::reshape(400, 800);
    EXPECT_EQ(subspace::viewport[2], 400);
    EXPECT_NEAR(subspace::win_world_radio, radio, 1e-4 * radio);
    subspace::reshape(800, 800);
    subspace::orthOrNot = true;
    subspace::reset_projection();
    EXPECT_NEAR(subspace::win_world_radio, radio, 1e-4 * radio);
    subspace::orthOrNot = false;
    subspace::reset_projection();
}

TEST(Scene, GroundGridIsATenthOfTheWindowAtAnySize)
{
    // The window's world height at the pivot is 800 pixels of
    // win_world_radio; a tenth of it, cut down to a multiple of 0.00005 (and
    // rounded to single precision). At 1e14 the count of 0.00005 units is
    // beyond 64-bit integers.
    const double sizes[] = {1e-3, 1, 1e3, 1e4, 1e5, 1e11, 1e14};
    for (double size : sizes) {
        Plate p(5, false, size);
        scene().bind(p.object.get());
        const double tenth = 80.0 * subspace::win_world_radio;
        EXPECT_LE(subspace::ground_wire, tenth * (1 + 1e-6)) << size;
        EXPECT_GT(subspace::ground_wire, tenth * (1 - 1e-6) - 0.00005) << size;
    }
}

TEST(Display, NormalFrameAndPrintMode)
{
    Plate p(21, true);
    subspace::Scene &s = scene();
    s.bind(p.object.get());
    subspace::display();
    // The rate the next frame draws: a frame counts itself after its text,
    // so on a slow machine the rate may change while that frame is drawn.
    const std::string fps_drawn = subspace::s_fps;
    subspace::display();
    const Image normal = frame();

    // Lit display colours: the unlabelled left half blue-grey, the labelled
    // right half grey (both tinted alike by the lighting).
    const unsigned char *left = normal.at(300, 500), *right = normal.at(500, 500);
    EXPECT_GT(left[2], left[0] + 40);
    EXPECT_GT(right[0], left[0] + 30);
    EXPECT_GT(left[2] - left[0], right[2] - right[0] + 50);

    // The status line: green from x = 10 over the width of its text.
    const Box status = find(normal, is_status_green);
    // (The rate joins the text once a second has passed, on a slow machine
    // already by now.)
    std::string text = std::string("Plivora\t| Normal Mode\t| ") + fps_drawn;
    while (text.back() == ' ') text.pop_back();
    const int text_width = glutBitmapLength(GLUT_BITMAP_HELVETICA_12, (const unsigned char *) text.c_str());
    EXPECT_NEAR(status.x0, 10, 2);
    EXPECT_NEAR(status.x1, 10 + text_width, 3);
    EXPECT_GE(status.y0, 7);
    EXPECT_LE(status.y1, 10 + 12);

    // Print mode: the mesh alone, on white, in the print colours.
    s.printMode = 1;
    subspace::display();
    subspace::display();
    const Image print = frame();
    s.printMode = 0;
    const unsigned char *corner = print.at(5, 5), *centre = print.at(400, 400), *beside = print.at(400, 420);
    EXPECT_EQ(corner[0] + corner[1] + corner[2], 3 * 255);
    for (int c = 0; c < 3; c++) EXPECT_EQ(centre[c], beside[c]) << "no pivot marker";
    const unsigned char *gold = print.at(300, 500), *blue = print.at(500, 500);
    EXPECT_GT(gold[0], gold[2] + 60);
    EXPECT_GT(blue[2], blue[0] + 60);
    EXPECT_EQ(find(print, is_status_green).count, 0) << "no status line";
}

TEST(Display, FrameRateTextOncePerSecond)
{
    Plate p(5);
    subspace::Scene &s = scene();
    s.bind(p.object.get());
    subspace::s_fps[0] = '\0';
    subspace::timebase = glutGet(GLUT_ELAPSED_TIME);
    subspace::frame = 0;
    subspace::display();
    EXPECT_STREQ(subspace::s_fps, "");
    EXPECT_EQ(subspace::frame, 1);

    // 75 frames, the last one a little over two seconds after the base.
    subspace::frame = 74;
    subspace::timebase = glutGet(GLUT_ELAPSED_TIME) - 2000;
    subspace::display();
    EXPECT_EQ(subspace::frame, 0);
    EXPECT_EQ(subspace::timebase, subspace::time);
    float rate = 0;
    ASSERT_EQ(sscanf(subspace::s_fps, "FPS:%f", &rate), 1) << subspace::s_fps;
    EXPECT_GT(rate, 75 / 2.5);
    EXPECT_LE(rate, 75 / 2.0);
}
