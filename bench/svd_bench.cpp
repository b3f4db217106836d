// Throughput of the batched 3x3 decomposition on one core: the four-wide
// kernel next to the one-matrix routine and LAPACK's sgesvd on the same batch.

#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "svd3x3.h"

namespace {

constexpr int kMatrices = 4096;  // the batch of a large model's proxies, in cache

// Calls run() (one pass over the batch) repeatedly for at least min_seconds
// and returns nanoseconds per matrix of the fastest pass: on a shared machine
// the fastest pass is the one least disturbed by other work.
template <class F> double ns_per_matrix(F run, double min_seconds)
{
    using clock = std::chrono::steady_clock;
    run();  // warm up
    double best = 1e30, total = 0.0;
    while (total < min_seconds) {
        auto start = clock::now();
        run();
        double pass = std::chrono::duration<double>(clock::now() - start).count();
        best = std::min(best, pass);
        total += pass;
    }
    return best * 1e9 / kMatrices;
}

} // namespace

int main()
{
    openblas_set_num_threads(1);
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> entry(-1.0f, 1.0f);
    std::vector<float> data(30 * kMatrices);
    float *p[30];
    for (int e = 0; e < 30; e++) p[e] = data.data() + e * kMatrices;
    for (int e = 0; e < 9; e++)
        for (int j = 0; j < kMatrices; j++) p[e][j] = entry(rng);

    Singular_Value_Decomposition_Size_Specific_Helper<float> helper = {
        p[0],  p[1],  p[2],  p[3],  p[4],  p[5],  p[6],  p[7],  p[8],  p[9],  p[10], p[11], p[12], p[13], p[14], p[15],
        p[16], p[17], p[18], p[19], p[20], p[21], p[22], p[23], p[24], p[25], p[26], p[27], p[28], p[29], kMatrices};

    double kernel = ns_per_matrix([&] { helper.Run_Index_Range(0, kMatrices); }, 1.0);
    double unit = ns_per_matrix(
        [&] {
            for (int j = 0; j < kMatrices; j++)
                fsvd_unit(p[0] + j, p[1] + j, p[2] + j, p[3] + j, p[4] + j, p[5] + j, p[6] + j, p[7] + j, p[8] + j,
                          p[9] + j, p[10] + j, p[11] + j, p[12] + j, p[13] + j, p[14] + j, p[15] + j, p[16] + j,
                          p[17] + j, p[18] + j, p[19] + j, p[20] + j, p[21] + j, p[22] + j, p[23] + j, p[24] + j,
                          p[25] + j, p[26] + j, p[27] + j, p[28] + j, p[29] + j);
        },
        1.0);
    double lapack = ns_per_matrix(
        [&] {
            float a[9], s[3], u[9], vt[9], superb[2];
            for (int j = 0; j < kMatrices; j++) {
                for (int e = 0; e < 9; e++) a[e] = p[e][j];
                LAPACKE_sgesvd(LAPACK_COL_MAJOR, 'A', 'A', 3, 3, a, 3, s, u, 3, vt, 3, superb);
                p[27][j] = s[0];
            }
        },
        1.0);

    printf("3x3 SVD, batch of %d uniform random matrices, one thread, fastest pass\n", kMatrices);
    printf("%-28s %12s %16s\n", "routine", "ns/matrix", "matrices/s");
    printf("%-28s %12.1f %16.3e\n", "four-wide kernel (SSE)", kernel, 1e9 / kernel);
    printf("%-28s %12.1f %16.3e\n", "fsvd_unit (scalar)", unit, 1e9 / unit);
    printf("%-28s %12.1f %16.3e\n", "LAPACKE_sgesvd", lapack, 1e9 / lapack);
    printf("kernel / fsvd_unit: %.2fx (goal 3x: %s)\n", unit / kernel, unit / kernel >= 3 ? "met" : "NOT met");
    printf("kernel / sgesvd:    %.0fx (goal 100x: %s)\n", lapack / kernel, lapack / kernel >= 100 ? "met" : "NOT met");
    return 0;
}
