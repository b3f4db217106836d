// The online solve on a closed torus of about 35,000 vertices with fixed
// proxy counts: time of prepare, of one interactive and of one full update,
// with 3 and with 10 handles, next to the memory floor of the interactive
// update measured in the same run (streaming SL_V and SR_V once on one core).
//
//     online_bench [ROWS COLS LINEAR ROTATIONAL]   (default 140 250 40 150)

#include <cblas.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/support/model_fixtures.h"
#include "subspace.h"

typedef meshlib::Vec<3, float> V3;

static double seconds_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Best of several runs of f, in seconds.
template <class F> static double best_of(int runs, F f)
{
    double best = 1e30;
    for (int r = 0; r < runs; r++) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, seconds_since(t0));
    }
    return best;
}

int main(int argc, char **argv)
{
    const int rows = argc > 4 ? atoi(argv[1]) : 140, cols = argc > 4 ? atoi(argv[2]) : 250;
    const int linear_count = argc > 4 ? atoi(argv[3]) : 40, rotational_count = argc > 4 ? atoi(argv[4]) : 150;

    char dir[] = "/tmp/plivora-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string model_path = std::string(dir) + "/torus.off";
    testing_support::TorusModel model =
        testing_support::torus_model(rows, cols, linear_count, rotational_count, model_path);
    remove(model_path.c_str());
    rmdir(dir);
    subspace::TriangleMesh *mesh = model.mesh;
    const meshlib::TriMesh &shape = model.shape;
    const int nv = (int) shape.vertices.size();

    char *petsc_argv[] = {argv[0], nullptr};
    subspace::Subspace solver(1, petsc_argv, mesh);
    FILE *quiet = fopen("/dev/null", "w");
    fflush(stdout);
    int saved = dup(1);
    dup2(fileno(quiet), 1);
    mesh->add_linear_proxies_vg(model.linear);
    mesh->load_rotational_proxies(model.rotational);
    mesh->load_controls(model.controls);
    bool solved = solver.solve();
    fflush(stdout);

    dup2(saved, 1);
    if (!solved) {
        fprintf(stderr, "offline precomputation failed\n");
        return 1;
    }
    using subspace::ln3;
    using subspace::rn9;
    using subspace::vn3;
    printf("model: %d vertices, %d linear proxies (ln3 %d), %d rotational proxies (rn9 %d)\n", nv, linear_count, ln3,
           rotational_count, rn9);

    // Memory floor: one single-threaded pass over SL_V and SR_V.
    const double megabytes = 4.0 * vn3 * (double) (ln3 + rn9) / 1e6;
    volatile float sink = 0.0f;
    double floor_s = best_of(10, [&] {
        sink = cblas_sasum(vn3 * ln3, subspace::SL_V, 1) + cblas_sasum(vn3 * rn9, subspace::SR_V, 1);
    });
    printf("streaming SL_V and SR_V once (%.0f MB): %.2f ms (%.1f GB/s)\n\n", megabytes, floor_s * 1e3,
           megabytes / 1e3 / floor_s);

    printf("%-8s %12s %22s %12s %18s\n", "handles", "prepare ms", "interactive update ms", "floor ms",
           "full update ms");
    for (int handle_count : {3, 10}) {
        // Handles are patches of a few rings spread around the torus, each
        // offset around the tube so that no three centres share a line.
        std::vector<std::vector<float>> weights;
        std::vector<V3> targets;
        for (int h = 0; h < handle_count; h++) {
            std::vector<float> w(nv, 0.0f);
            int ring = h * rows / handle_count, first = (h * 7) % cols, count = 0;
            for (int r = ring; r < ring + 2; r++)
                for (int c = first; c < first + cols / 4; c++) w[(r % rows) * cols + (c % cols)] = 1.0f, count++;
            V3 centre;
            for (int v = 0; v < nv; v++)
                if (w[v] != 0.0f) {
                    w[v] = 1.0f / count;
                    centre += shape.vertices[v] * w[v];
                }
            weights.push_back(w);
            targets.push_back(centre);
        }
        dup2(fileno(quiet), 1);
        double prepare_s = best_of(3, [&] { solver.prepare(weights, targets); });
        fflush(stdout);
        dup2(saved, 1);
        int step = 0;
        double interactive_s = best_of(20, [&] {
            targets[0] = targets[0] + V3(0.0f, 0.0f, 0.01f * (++step % 5));
            solver.update(targets, false);
        });
        double full_s = best_of(3, [&] { solver.update(targets, true); });
        printf("%-8d %12.1f %22.2f %12.2f %18.1f   (interactive / floor = %.2f)\n", handle_count, prepare_s * 1e3,
               interactive_s * 1e3, floor_s * 1e3, full_s * 1e3, interactive_s / floor_s);
        solver.terminate();
    }
    (void) sink;
    return 0;
}
