// Frames per second of the viewer's display on a mesh of about 100,000
// triangles: positions changing every frame (an upload through the buffer
// ring per frame) side by side with unchanged positions (no upload).
// Without a DISPLAY it runs itself again under xvfb-run.

#include <unistd.h>

#include <GL/glut.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../tests/support/mesh_fixtures.h"
#include "../tests/support/model_fixtures.h"
#include "Object.h"
#include "gui.h"
#include "startup.h"

namespace {

// Draws frames for about `seconds`; frames per second.
double measure(subspace::Object &object, bool changing, double seconds)
{
    using Clock = std::chrono::steady_clock;
    subspace::vMesh *mesh = object.mesh;
    const int n = mesh->num_verts;
    glFinish();
    auto start = Clock::now();
    int frames = 0;
    double elapsed = 0;
    while (elapsed < seconds) {
        if (changing) {
            // What a solve does: new positions, the drawable marked stale.
            const float scale = (frames & 1) ? 1.001f : 1 / 1.001f;
            for (int i = 0; i < 3 * n; i++) mesh->positions[i] *= scale;
            object.up_to_date = false;
        }
        subspace::display();
        frames++;
        if (frames % 10 == 0) {
            glFinish();
            elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        }
    }
    return frames / elapsed;
}

} // namespace

int main(int argc, char **argv)
{
    if (!getenv("DISPLAY")) {
        execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1280x1024x24 -nolisten tcp -noreset", argv[0],
               (char *) nullptr);
        perror("render_bench: xvfb-run");
        return 1;
    }

    const meshlib::TriMesh torus = testing_support::torus(224, 224);
    char path[] = "/tmp/render_bench-XXXXXX.off";
    int fd = mkstemps(path, 4);
    if (fd < 0) return 1;
    close(fd);
    subspace::TriangleMesh *mesh = testing_support::load_deformable(path, torus);
    unlink(path);
    if (!mesh) return 1;

    subspace::Scene scene(argc, argv);
    subspace::Object object(mesh);
    scene.bind(&object);
    glutReshapeWindow(800, 800);

    int strips = 0;
    for (size_t i = 0; i < mesh->tstrips.size(); i += (size_t) mesh->tstrips[i] + 1) strips++;
    printf("render_bench: %d vertices, %zu triangles in %d strips, 800 x 800 window, renderer %s\n",
           mesh->num_verts, mesh->faces.size(), strips, (const char *) glGetString(GL_RENDERER));
    // Alternating rounds; the best of each, the figure least disturbed by
    // other work on the machine.
    measure(object, false, 0.5);  // warm-up
    double still = 0, changing = 0;
    for (int round = 0; round < 4; round++) {
        still = std::max(still, measure(object, false, 2.0));
        changing = std::max(changing, measure(object, true, 2.0));
    }
    printf("%-36s %10s\n", "frames per second (best of 4 rounds)", "");
    printf("%-36s %10.1f\n", "positions unchanged (no upload)", still);
    printf("%-36s %10.1f   (%.2f x the unchanged rate)\n", "positions changed every frame", changing, changing / still);
    return 0;
}
