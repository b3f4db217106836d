// Derived mesh geometry on a generated mesh of about one million triangles:
// each operation timed with one thread and with every core, side by side.

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "../tests/support/mesh_fixtures.h"
#include "TriMesh.h"

using meshlib::TriMesh;

struct Operation {
    const char *name;
    const char *parallel;  // which part runs in parallel loops
    std::function<void(TriMesh &)> run;
};

// Best of a few runs, each on a fresh copy of the mesh (the copy is not timed).
static double best_seconds(const TriMesh &base, const Operation &op, int threads)
{
    omp_set_num_threads(threads);
    double best = 1e30;
    for (int rep = 0; rep < 3; rep++) {
        TriMesh m = base;
        auto t0 = std::chrono::steady_clock::now();
        op.run(m);
        auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

int main()
{
    TriMesh::set_verbose(0);
    const TriMesh base = testing_support::torus(500, 1000);
    const int cores = omp_get_num_procs();
    // The deformed positions and their normals, as the viewer holds them.
    static std::vector<float> tight_positions, tight_normals;
    for (const auto &p : base.vertices) tight_positions.insert(tight_positions.end(), {p[0], p[1], p[2]});
    tight_normals.resize(tight_positions.size());
    const Operation ops[] = {
        {"need_normals", "all", [](TriMesh &m) { m.need_normals(); }},
        {"need_pointareas", "all", [](TriMesh &m) { m.need_pointareas(); }},
        {"tightpacked normals", "all",
         [](TriMesh &m) {
             m.tightpacked_vertices = tight_positions.data();
             m.tightpacked_normals = tight_normals.data();
             m.recompute_normals_tightpacked();
         }},
        {"need_neighbors", "none", [](TriMesh &m) { m.need_neighbors(); }},
        {"need_adjacentfaces", "none", [](TriMesh &m) { m.need_adjacentfaces(); }},
        {"need_tstrips", "across-edge", [](TriMesh &m) { m.need_tstrips(); }},
        {"need_bsphere", "none", [](TriMesh &m) { m.need_bsphere(); }},
    };

    printf("mesh: %zu vertices, %zu triangles; best of 3 runs\n", base.vertices.size(), base.faces.size());
    char all_label[32];
    snprintf(all_label, sizeof all_label, "%d threads (ms)", cores);
    printf("%-20s %14s %14s %9s  %s\n", "operation", "1 thread (ms)", all_label, "speed-up", "parallel part");
    for (const Operation &op : ops) {
        double one = best_seconds(base, op, 1);
        double all = best_seconds(base, op, cores);
        printf("%-20s %14.1f %14.1f %8.2fx  %s\n", op.name, 1e3 * one, 1e3 * all, one / all, op.parallel);
    }
    return 0;
}
