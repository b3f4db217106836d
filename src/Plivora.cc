// Program entry: plivora MESH LINEAR_GROUPS ROTATIONAL_LABELS CONTROLS [library options]

#include <GL/freeglut.h>

#include <cstdio>
#include <string>
#include <vector>

#include "address_space.h"
#include "startup.h"
#include "subspace/Object.h"
#include "subspace/gui.h"
#include "subspace/length_unit.h"
#include "subspace/subspace.h"
#include "subspace/vMesh.h"

namespace {

int run(int argc, char **argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: %s MESH LINEAR_GROUPS ROTATIONAL_LABELS CONTROLS [library options]\n",
                argc > 0 ? argv[0] : "plivora");
        return 1;
    }
    subspace::reserve_blas_buffer();

    // Lives for the whole run; value-initialised so that a failed read can
    // destroy it safely.
    subspace::TriangleMesh *mesh = new subspace::TriangleMesh();
    if (!subspace::load_mesh(argv[1], mesh)) {
        delete mesh;
        return 1;
    }
    std::string problem;
    if (!subspace::check_mesh(argv[1], mesh, problem)) {
        fprintf(stderr, "plivora: %s\n", problem.c_str());
        return 1;
    }
    const int nv = (int) mesh->vertices.size();

    std::vector<int> lists[3];
    for (int k = 0; k < 3; k++) {
        std::string error;
        if (!subspace::read_per_vertex_file(subspace::per_vertex_kinds[k], argv[2 + k], nv, lists[k], error)) {
            fprintf(stderr, "plivora: %s\n", error.c_str());
            return 1;
        }
    }

    // Offline phase: the reduced model, built once.
    if (!subspace::check_per_vertex_values(lists, argv + 2, problem) ||
        !subspace::check_model_structure(*mesh, argv[1], lists, argv + 2, problem)) {
        fprintf(stderr, "plivora: %s\n", problem.c_str());
        return 1;
    }
    // Built with lengths in the mesh's own unit, then given back in the
    // file's: exact, and the same model whatever unit the file used.
    const int unit = subspace::length_unit(*mesh);
    subspace::scale_rest_shape(mesh, -unit);
    subspace::Subspace solver(argc, argv, mesh);
    mesh->add_linear_proxies_vg(lists[0]);
    mesh->load_rotational_proxies(lists[1]);
    mesh->load_controls(lists[2]);
    if (!solver.solve()) return 1;
    subspace::scale_rest_shape(mesh, unit);
    subspace::convert_model_lengths(unit);
    const std::string warning = subspace::ill_conditioning_warning(mesh);
    if (!warning.empty()) fprintf(stderr, "plivora: warning: %s\n", warning.c_str());

    // The window: GLUT and the GL context first, then the drawable, whose
    // vertex buffers need the context.
    glutInitErrorFunc(subspace::end_window_error);
    subspace::Scene scene(argc, argv);
    subspace::Object object(mesh);
    scene.bind(&object);
    scene.bind(&solver);
    scene.view();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    subspace::set_up_address_space();
    // Line by line even into a pipe or file, so a reader sees each message
    // when it is written.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    return subspace::run_reporting_out_of_memory(run, argc, argv);
}
