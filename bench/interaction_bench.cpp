// Responsiveness of a handle drag: the time from a pointer movement to the end
// of its solve, through the passive-motion callback (target update,
// interactive solve, and a direct redraw after every 11 pixels of travel), on
// the closed torus of about 35,000 vertices with three handles; next to the
// bare interactive update of the solver measured in the same run.
//
// Needs an X display for the window (for example: xvfb-run -a interaction_bench).
//
//     interaction_bench [ROWS COLS LINEAR ROTATIONAL]   (default 140 250 40 150)

#include <GL/glut.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "timing.h"
#include "torus_model.h"
#include "Object.h"
#include "Select.h"
#include "gui.h"
#include "subspace.h"

typedef meshlib::Vec<3, float> V3;

int main(int argc, char **argv)
{
    if (!getenv("DISPLAY")) {
        fprintf(stderr, "interaction_bench needs an X display (try xvfb-run -a)\n");
        return 1;
    }
    TorusModel model(argc, argv);
    if (!model.mesh) return 1;
    subspace::TriangleMesh *mesh = model.mesh;
    const int nv = model.vertex_count();

    // The offline phase and the window, as the program runs them; their
    // console lines are not the figure.
    StdoutRedirect quiet("/dev/null");
    char *solver_argv[] = {argv[0], nullptr};
    subspace::Subspace solver(1, solver_argv, mesh);
    model.load_proxies();
    const bool solved = solver.solve();
    subspace::Scene scene(1, solver_argv);
    subspace::Object object(mesh);
    scene.bind(&object);
    scene.bind(&solver);

    subspace::HandlerSelect &handles = *scene.handler_select;
    for (int h = 0; h < 3; h++) {
        std::vector<char> picked(nv, 0);
        for (int v : model.handle_vertices(h, 3)) picked[v] = 1;
        handles.add_constraint((const bool *) picked.data());
    }
    quiet.restore();
    if (!solved) {
        fprintf(stderr, "offline precomputation failed\n");
        return 1;
    }
    // Prints the timed "Prepare reduced model" line, or why it refuses.
    handles.set_solver(&solver);
    if (!handles.solver) return 1;
    printf("model: %d vertices, %d linear proxies, %d rotational proxies, 3 handles\n", nv, model.linear_count,
           model.rotational_count);

    // Grab the first handle and move the pointer one pixel at a time.
    handles.handle_selected = {true, false, false};
    scene.target = scene.handler_select;
    subspace::display();
    const int x0 = 300, y0 = 400, moves = 200;
    subspace::keyboard('g', x0, y0);
    std::vector<double> motion_ms;
    for (int i = 1; i <= moves; i++) {
        const int x = x0 + (i % 40 < 20 ? i % 40 : 40 - i % 40), y = y0 - (i % 40 < 20 ? i % 40 : 40 - i % 40) / 2;
        motion_ms.push_back(1e3 * seconds_of([&] {
            subspace::pmotion(x, y);
            glFinish();  // a direct redraw counts until the GPU has finished it
        }));
    }

    // The bare interactive update with the same targets, same run.
    std::vector<double> update_ms;
    std::vector<V3> targets = handles.constraint_points;
    for (int i = 0; i < moves; i++) {
        targets[0] = targets[0] + V3(0.0f, 0.0f, 0.001f * (i % 5 - 2));
        update_ms.push_back(1e3 * seconds_of([&] { solver.update(targets, false); }));
    }

    printf("%-40s %10s %10s %10s\n", "", "median ms", "best ms", "worst ms");
    printf("%-40s %10.2f %10.2f %10.2f\n", "pointer movement to solved (pmotion)", median(motion_ms),
           best(motion_ms), *std::max_element(motion_ms.begin(), motion_ms.end()));
    printf("%-40s %10.2f %10.2f %10.2f\n", "interactive update alone (baseline)", median(update_ms),
           best(update_ms), *std::max_element(update_ms.begin(), update_ms.end()));
    return 0;
}
