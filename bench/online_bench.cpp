// The online solve on a closed torus of about 35,000 vertices with fixed
// proxy counts: time of prepare, of one interactive and of one full update,
// with 3 and with 10 handles, next to the memory floor of the interactive
// update measured in the same run (streaming SL_V and SR_V once on one core).
//
//     online_bench [ROWS COLS LINEAR ROTATIONAL]   (default 140 250 40 150)

#include <cblas.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "timing.h"
#include "torus_model.h"
#include "subspace.h"

typedef meshlib::Vec<3, float> V3;

// One pass over n floats with eight independent four-wide accumulators, so
// that the loop is bound by memory bandwidth rather than by add latency.
static float stream_sum(const float *a, size_t n)
{
    __m128 acc[8];
    for (__m128 &x : acc) x = _mm_setzero_ps();
    size_t i = 0;
    for (; i + 32 <= n; i += 32)
        for (int k = 0; k < 8; k++) acc[k] = _mm_add_ps(acc[k], _mm_loadu_ps(a + i + 4 * k));
    float lanes[4], sum = 0.0f;
    for (int k = 1; k < 8; k++) acc[0] = _mm_add_ps(acc[0], acc[k]);
    _mm_storeu_ps(lanes, acc[0]);
    for (float x : lanes) sum += x;
    for (; i < n; i++) sum += a[i];
    return sum;
}

int main(int argc, char **argv)
{
    TorusModel model(argc, argv);
    if (!model.mesh) return 1;
    subspace::TriangleMesh *mesh = model.mesh;
    const meshlib::TriMesh &shape = model.shape;
    const int nv = model.vertex_count();

    char *petsc_argv[] = {argv[0], nullptr};
    subspace::Subspace solver(1, petsc_argv, mesh);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    bool solved;
    {
        StdoutRedirect quiet("/dev/null");
        model.load_proxies();
        solved = solver.solve();
    }
    if (!solved) {
        fprintf(stderr, "offline precomputation failed\n");
        return 1;
    }
    using subspace::ln3;
    using subspace::rn9;
    using subspace::vn3;
    printf("model: %d vertices, %d linear proxies (ln3 %d), %d rotational proxies (rn9 %d)\n", nv, model.linear_count, ln3,
           model.rotational_count, rn9);

    // Memory floor: one single-threaded pass over SL_V and SR_V.
    const double megabytes = 4.0 * vn3 * (double) (ln3 + rn9) / 1e6;
    volatile float sink = 0.0f;
    double sasum_s = best_of(10, [&] {
        sink = cblas_sasum(vn3 * ln3, subspace::SL_V, 1) + cblas_sasum(vn3 * rn9, subspace::SR_V, 1);
    });
    double sum_s = best_of(10, [&] {
        sink = stream_sum(subspace::SL_V, (size_t) vn3 * ln3) + stream_sum(subspace::SR_V, (size_t) vn3 * rn9);
    });
    const double floor_s = std::min(sasum_s, sum_s);
    printf("streaming SL_V and SR_V once (%.0f MB) on one core: BLAS sasum %.2f ms, eight-accumulator sum %.2f ms;"
           " floor %.2f ms (%.1f GB/s)\n\n",
           megabytes, sasum_s * 1e3, sum_s * 1e3, floor_s * 1e3, megabytes / 1e3 / floor_s);

    printf("%-8s %12s %22s %12s %18s\n", "handles", "prepare ms", "interactive update ms", "floor ms",
           "full update ms");
    for (int handle_count : {3, 10}) {
        std::vector<std::vector<float>> weights;
        std::vector<V3> targets;
        for (int h = 0; h < handle_count; h++) {
            std::vector<float> w(nv, 0.0f);
            const std::vector<int> patch = model.handle_vertices(h, handle_count);
            const int count = (int) patch.size();
            for (int v : patch) w[v] = 1.0f;
            V3 centre;
            for (int v = 0; v < nv; v++)
                if (w[v] != 0.0f) {
                    w[v] = 1.0f / count;
                    centre += shape.vertices[v] * w[v];
                }
            weights.push_back(w);
            targets.push_back(centre);
        }
        int refused = 0;
        double prepare_s;
        {
            StdoutRedirect quiet("/dev/null");
            prepare_s = best_of(3, [&] { refused = solver.prepare(weights, targets); });
        }
        if (refused) {
            printf("%-8d prepare refused the handle system\n", handle_count);
            continue;
        }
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
