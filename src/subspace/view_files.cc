// View files: a view set written under a base name (the camera and the
// drawable's placement as text, the deformed surface, a screenshot) and read
// back; and the screenshot on its own.

#include <GL/glut.h>

#include <cstdio>
#include <fstream>
#include <vector>

#include "console.h"
#include "gui.h"
#include "xform_text.h"

namespace subspace {

namespace {

using XF = meshlib::XForm<float>;

// 17 significant digits: every float of the matrix comes back exactly. False
// when the file cannot be created or written (a full disk may show only at
// the close, when the buffer is flushed).
bool write_xform(const std::string &name, const XF &xf)
{
    std::ofstream f(name, std::ios::out | std::ios::trunc);
    if (!f.is_open()) return false;
    f.precision(17);
    f << xf;
    f.close();
    return !f.fail();
}

// What reading one transform file of a set found.
enum class XformFile { missing, unreadable, singular, read };

// The transform in xf when the file holds one that can be inverted;
// otherwise xf stays as it was.
XformFile read_xform_file(const std::string &name, XF &xf)
{
    std::ifstream f(name);
    if (!f.is_open()) return XformFile::missing;
    const XformText found = read_xform(f, xf);
    if (found == XformText::singular) return XformFile::singular;
    f.close();
    if (found != XformText::read || !f.good()) return XformFile::unreadable;
    return XformFile::read;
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
        // Every file is attempted; each one that fails is named, and the set
        // is announced only when all six were written.
        bool complete = true;
        auto check = [&](bool written, const char *suffix) {
            if (!written) printf("Cannot write %s%s\n", name.c_str(), suffix);
            complete = complete && written;
        };
        auto put = [&](const char *suffix, const XF &xf) { check(write_xform(name + suffix, xf), suffix); };
        glGetFloatv(GL_PROJECTION_MATRIX, CTM);
        put(".prj.xf", XF(CTM));
        glGetFloatv(GL_MODELVIEW_MATRIX, CTM);
        const XF modelview(CTM);
        put(".mod.xf", modelview);
        put(".obj.xf", object->xform);
        XF eye = modelview * object->xform;
        check(object->mesh->write_deformed_surface_mesh((name + ".obj.off").c_str(), object->print_colors),
              ".obj.off");
        // The projection's translation along z, so the transform reaches eye space.
        eye[14] -= camera_displace;
        put(".obj.rtsc.xf", eye);
        // The screenshot names its file itself when it fails.
        complete = dump_image(name + ".cap.ppm") && complete;
        if (complete)
            printf("Export to %s\n", name.c_str());
        else
            printf("View set %s incomplete\n", name.c_str());
    }
    printMode = 0;
    glutPostRedisplay();
    glClearColor(0, 0, 0, 0);
}

void Scene::read(std::string name)
{
    // Every file is read before anything changes: a set with a file that
    // holds no transform is refused whole, and a set of which no file exists
    // is no set. The files that exist are taken, the others leave their part
    // of the view as it is.
    const char *const suffixes[3] = {".obj.xf", ".prj.xf", ".mod.xf"};
    XF m[3];
    XformFile found[3];
    int read = 0;
    for (int i = 0; i < 3; i++) {
        found[i] = read_xform_file(name + suffixes[i], m[i]);
        if (found[i] == XformFile::unreadable || found[i] == XformFile::singular) {
            printf("View set %s refused: %s%s holds %s\n", name.c_str(), name.c_str(), suffixes[i],
                   found[i] == XformFile::singular ? "a transform that cannot be inverted" : "no transform");
            return;
        }
        read += found[i] == XformFile::read;
    }
    if (read == 0) {
        printf("No view set %s\n", name.c_str());
        return;
    }
    if (found[0] == XformFile::read) object->xform = m[0];
    if (found[1] == XformFile::read) load_matrix(GL_PROJECTION, m[1]);
    if (found[2] == XformFile::read) load_matrix(GL_MODELVIEW, m[2]);
    glMatrixMode(GL_MODELVIEW);
    get_window_world_radio();
    printf("Import from %s\n", name.c_str());
    glutPostRedisplay();
}

bool dump_image(std::string name)
{
    printf("Saving image %s... ", name.c_str());
    fflush(stdout);
    FILE *f = fopen(name.c_str(), "wb");
    if (!f) {
        printf("cannot create the file.\n");
        return false;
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
    // A full disk may show only when the buffered data is flushed.
    const bool failed = ferror(f) != 0;
    if (fclose(f) != 0 || failed) {
        printf("cannot write the file.\n");
        return false;
    }
    printf("Done.\n");
    return true;
}

} // namespace subspace
