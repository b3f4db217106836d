// View files: a view set written under a base name (the camera and the
// drawable's placement as text, the deformed surface, a screenshot) and read
// back; and the screenshot on its own.

#include <GL/glut.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "console.h"
#include "gui.h"

namespace subspace {

namespace {

using XF = meshlib::XForm<float>;

// 17 significant digits: every float of the matrix comes back exactly.
void write_xform(const std::string &name, const XF &xf)
{
    std::ofstream f(name, std::ios::out | std::ios::trunc);
    f.precision(17);
    f << xf;
}

// True, with the transform, when the file holds one; false leaves xf as it was.
bool read_xform(const std::string &name, XF &xf)
{
    std::ifstream f(name);
    XF read;
    f >> read;
    const bool ok = f.good();
    f.close();
    if (!ok || !f.good()) return false;
    xf = read;
    return true;
}

void load_matrix(GLenum mode, const XF &m)
{
    for (int i = 0; i < 16; i++) CTM[i] = m[i];
    glMatrixMode(mode);
    glLoadMatrixf(CTM);
}

} // namespace

void Scene::write(std::string name)
{
    if (console_confirm("Press Enter to confirm ... ")) {
        glGetFloatv(GL_PROJECTION_MATRIX, CTM);
        write_xform(name + ".prj.xf", XF(CTM));
        glGetFloatv(GL_MODELVIEW_MATRIX, CTM);
        const XF modelview(CTM);
        write_xform(name + ".mod.xf", modelview);
        write_xform(name + ".obj.xf", object->xform);
        XF eye = modelview * object->xform;
        object->mesh->write_deformed_surface_mesh((name + ".obj.off").c_str(), object->print_colors);
        // The projection's translation along z, so the transform reaches eye space.
        eye[14] -= camera_displace;
        write_xform(name + ".obj.rtsc.xf", eye);
        dump_image(name + ".cap.ppm");
        printf("Export to %s\n", name.c_str());
    }
    printMode = 0;
    glutPostRedisplay();
    glClearColor(0, 0, 0, 0);
}

void Scene::read(std::string name)
{
    XF m;
    if (read_xform(name + ".obj.xf", m)) object->xform = m;
    if (read_xform(name + ".prj.xf", m)) load_matrix(GL_PROJECTION, m);
    if (read_xform(name + ".mod.xf", m)) load_matrix(GL_MODELVIEW, m);
    glMatrixMode(GL_MODELVIEW);
    get_window_world_radio();
    printf("Import from %s\n", name.c_str());
    glutPostRedisplay();
}

void dump_image(std::string name)
{
    printf("Saving image %s... ", name.c_str());
    fflush(stdout);
    FILE *f = fopen(name.c_str(), "wb");
    if (!f) {
        printf("cannot create the file.\n");
        return;
    }
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    const size_t row = 3 * (size_t) vp[2];
    std::vector<unsigned char> pixels(row * vp[3]);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(vp[0], vp[1], vp[2], vp[3], GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    // GL hands the bottom row first; the file starts with the top one.
    for (int i = 0; i < vp[3] / 2; i++)
        std::swap_ranges(pixels.begin() + (long) (i * row), pixels.begin() + (long) ((i + 1) * row),
                         pixels.begin() + (long) ((vp[3] - 1 - i) * row));
    fprintf(f, "P6\n%d %d\n255\n", vp[2], vp[3]);
    fwrite(pixels.data(), 1, pixels.size(), f);
    fclose(f);
    printf("Done.\n");
}

} // namespace subspace
