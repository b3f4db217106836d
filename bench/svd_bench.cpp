// Throughput of the batched 3x3 decomposition on one core: the kernel (the
// path Run_Index_Range takes, and the SSE path where that is AVX) next to the
// one-matrix routine and LAPACK's sgesvd on the same batch.

#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "svd3x3.h"

namespace {

constexpr int kMatrices = 4096;  // the batch of a large model's proxies, in cache

// Nanoseconds per matrix of the fastest pass of run() (one pass over the
// batch) within about `seconds`: on a shared machine the fastest pass is the
// one least disturbed by other work.
template <class F> double ns_per_matrix(F run, double seconds)
{
    using clock = std::chrono::steady_clock;
    run();  // warm up
    double best = 1e30, total = 0.0;
    while (total < seconds) {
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

    bool avx = svd3x3_has_avx();
    struct Routine {
        const char *name;
        std::function<void()> run;
        double ns;
    };
    Routine routines[] = {
        {avx ? "kernel, AVX path (Run_Index_Range)" : "kernel, SSE path (Run_Index_Range)",
         [&] { helper.Run_Index_Range(0, kMatrices); }, 1e30},
        // The SSE path next to the AVX one that Run_Index_Range takes.
        {avx ? "kernel, SSE path" : nullptr, [&] { svd3x3_sse_range(helper, 0, kMatrices); }, 1e30},
        {"fsvd_unit (scalar)",
         [&] {
             for (int j = 0; j < kMatrices; j++)
                 fsvd_unit(p[0] + j, p[1] + j, p[2] + j, p[3] + j, p[4] + j, p[5] + j, p[6] + j, p[7] + j, p[8] + j,
                           p[9] + j, p[10] + j, p[11] + j, p[12] + j, p[13] + j, p[14] + j, p[15] + j, p[16] + j,
                           p[17] + j, p[18] + j, p[19] + j, p[20] + j, p[21] + j, p[22] + j, p[23] + j, p[24] + j,
                           p[25] + j, p[26] + j, p[27] + j, p[28] + j, p[29] + j);
         },
         1e30},
        {"LAPACKE_sgesvd",
         [&] {
             float a[9], s[3], u[9], vt[9], superb[2];
             for (int j = 0; j < kMatrices; j++) {
                 for (int e = 0; e < 9; e++) a[e] = p[e][j];
                 LAPACKE_sgesvd(LAPACK_COL_MAJOR, 'A', 'A', 3, 3, a, 3, s, u, 3, vt, 3, superb);
                 p[27][j] = s[0];
             }
         },
         1e30},
    };
    // Rounds alternate between the routines so that a spell of load from
    // other work on the machine does not fall on one of them only.
    for (int round = 0; round < 5; round++)
        for (Routine &r : routines)
            if (r.name) r.ns = std::min(r.ns, ns_per_matrix(r.run, 0.2));
    double kernel = routines[0].ns, unit = routines[2].ns, lapack = routines[3].ns;

    printf("3x3 SVD, batch of %d uniform random matrices, one thread, fastest pass\n", kMatrices);
    printf("Run_Index_Range takes the %s path on this processor\n",
           avx ? "AVX (eight matrices per instruction)" : "SSE (four matrices per instruction)");
    printf("%-36s %12s %16s\n", "routine", "ns/matrix", "matrices/s");
    for (const Routine &r : routines)
        if (r.name) printf("%-36s %12.1f %16.3e\n", r.name, r.ns, 1e9 / r.ns);
    printf("kernel / fsvd_unit: %.2fx (goal 3x: %s)\n", unit / kernel, unit / kernel >= 3 ? "met" : "NOT met");
    printf("kernel / sgesvd:    %.0fx (goal 100x: %s)\n", lapack / kernel, lapack / kernel >= 100 ? "met" : "NOT met");
    return 0;
}
