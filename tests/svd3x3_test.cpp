// The batched 3x3 decomposition: its contract checked against LAPACK's
// double-precision SVD, its fixed cases, and each form of the kernel (SSE,
// AVX) against the one-matrix routine.

#include <gtest/gtest.h>
#include <immintrin.h>
#include <lapacke.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "svd_batch.h"

namespace {

using Matrix = testing_support::Matrix3;
using testing_support::det3;
using testing_support::random_matrix_with_sigma;

// U and V are stored by columns, so entry r + 3 * k is row r of column k. The struct is 21 floats
// with no padding, which lets the lane-for-lane test compare whole results with memcmp.
struct Decomposition {
    float u[9], v[9], sigma[3];
};

// The thirty arrays for a set of matrices, outside the global batch.
class Batch {
public:
    // Arrays 0-8 hold A by columns, 9-17 U, 18-26 V and 27-29 sigma. The outputs start as NaN, so
    // an output slot that a run did not write can be told from one that it did.
    explicit Batch(const std::vector<Matrix> &matrices)
        : count_((int) matrices.size()), data_(30 * matrices.size(), std::nanf(""))
    {
        for (int j = 0; j < count_; j++)
            for (int e = 0; e < 9; e++) array(e)[j] = matrices[j][e];
    }
    // The arrays lie end to end in one vector, count_ floats apart: with 20 matrices, array(9)[4]
    // is data_[184]. Index count_ of one array is therefore index 0 of the next.
    float *array(int e) { return data_.data() + (size_t) e * count_; }
    // The helper gets raw pointers into data_, so it must not outlive the batch.
    Singular_Value_Decomposition_Size_Specific_Helper<float> helper()
    {
        float *p[30];
        for (int e = 0; e < 30; e++) p[e] = array(e);
        return {p[0],  p[1],  p[2],  p[3],  p[4],  p[5],  p[6],  p[7],  p[8],  p[9],  p[10],
                p[11], p[12], p[13], p[14], p[15], p[16], p[17], p[18], p[19], p[20], p[21],
                p[22], p[23], p[24], p[25], p[26], p[27], p[28], p[29], count_};
    }
    void run_kernel(int first, int end) { helper().Run_Index_Range(first, end); }
    template <class Range> void run_range(Range range, int first, int end) { range(helper(), first, end); }
    // Shifting the thirty pointers by j makes the one-matrix routine work on the slots of matrix j
    // in the same arrays, so result(j) reads its output just as it reads the kernel's.
    void run_unit(int j)
    {
        float *p[30];
        for (int e = 0; e < 30; e++) p[e] = array(e) + j;
        fsvd_unit(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13], p[14],
                  p[15], p[16], p[17], p[18], p[19], p[20], p[21], p[22], p[23], p[24], p[25], p[26], p[27], p[28],
                  p[29]);
    }
    Decomposition result(int j)
    {
        Decomposition d;
        for (int e = 0; e < 9; e++) d.u[e] = array(9 + e)[j];
        for (int e = 0; e < 9; e++) d.v[e] = array(18 + e)[j];
        for (int e = 0; e < 3; e++) d.sigma[e] = array(27 + e)[j];
        return d;
    }

private:
    int count_;
    std::vector<float> data_;
};

// Decomposes one matrix with the one-matrix routine, in a batch of its own.
Decomposition unit(const Matrix &a)
{
    Batch batch({a});
    batch.run_unit(0);
    return batch.result(0);
}

// max |M^T M - I| and |det M - 1| of a matrix that should be a rotation.
double rotation_error(const float m[9])
{
    // Works in double so that the check's own rounding stays far below the float errors it
    // measures.
    double d[9], worst = 0.0;
    for (int e = 0; e < 9; e++) d[e] = m[e];
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++) {
            double dot = 0.0;
            for (int r = 0; r < 3; r++) dot += d[r + 3 * i] * d[r + 3 * k];
            worst = std::max(worst, std::fabs(dot - (i == k)));
        }
    // Orthonormal columns alone would let a reflection pass: diag(1,1,-1) has a dot-product error
    // of 0, but its determinant of -1 gives an error of 2 here.
    return std::max(worst, std::fabs(det3(d) - 1.0));
}

// || A - U diag(sigma) V^T ||_F, in double.
double reconstruction_error(const Matrix &a, const Decomposition &d)
{
    double sum = 0.0;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) {
            double usv = 0.0;
            // The cast on the first factor makes the whole product double. Column k of U meets
            // column k of V, which is the k-th term of U diag(sigma) V^T.
            for (int k = 0; k < 3; k++) usv += (double) d.u[r + 3 * k] * d.sigma[k] * d.v[c + 3 * k];
            sum += (a[r + 3 * c] - usv) * (a[r + 3 * c] - usv);
        }
    return std::sqrt(sum);
}

// Singular values from LAPACK in double precision, the third one signed by det A.
std::array<double, 3> reference_sigma(const Matrix &a)
{
    double m[9], s[3], superb[2];
    for (int e = 0; e < 9; e++) m[e] = a[e];
    // The determinant has to be taken before the LAPACK call, which overwrites m.
    double det = det3(m);
    // 'N' for both jobs asks for singular values alone, so the null U and V^T pointers are not
    // used. The values come back non-negative in descending order.
    EXPECT_EQ(LAPACKE_dgesvd(LAPACK_COL_MAJOR, 'N', 'N', 3, 3, m, 3, s, nullptr, 1, nullptr, 1, superb), 0);
    // With U and V both rotations, det A has the sign of the product of the sigmas, and the
    // convention puts that sign on the third. For diag(1,1,-1) LAPACK gives 1, 1, 1 and the
    // determinant -1, so the result is 1, 1, -1.
    return {s[0], s[1], det < 0 ? -s[2] : s[2]};
}

using Rng = std::mt19937;

// make is a plain function pointer, so the generators below must be lambdas without captures;
// their randomness comes through the Rng argument.
struct Family {
    const char *name;
    Matrix (*make)(Rng &);
};

// The order matters: the tests number their seeds along this list, and KernelWritesExactlyItsRange
// takes its matrices from entry 0.
const Family kFamilies[] = {
    {"uniform entries in [-1,1]",
     [](Rng &rng) {
         std::uniform_real_distribution<float> entry(-1.0f, 1.0f);
         Matrix a;
         for (float &x : a) x = entry(rng);
         return a;
     }},
    {"well-conditioned",
     [](Rng &rng) {
         std::uniform_real_distribution<double> s(1.0, 2.0);
         // C++ leaves the evaluation order of the three draws open, so the matrices a seed gives
         // may differ between compilers. The distribution does not, since the draws share one
         // range.
         return random_matrix_with_sigma(rng, s(rng), s(rng), s(rng));
     }},
    {"rank 2",
     [](Rng &rng) {
         std::uniform_real_distribution<double> s(0.5, 2.0);
         return random_matrix_with_sigma(rng, s(rng), s(rng), 0.0);
     }},
    {"rank 1",
     [](Rng &rng) {
         std::uniform_real_distribution<double> s(0.5, 2.0);
         return random_matrix_with_sigma(rng, s(rng), 0.0, 0.0);
     }},
    {"reflection",
     [](Rng &rng) {
         std::uniform_real_distribution<double> s(0.5, 2.0);
         return random_matrix_with_sigma(rng, s(rng), s(rng), -s(rng));
     }},
    {"near identity",
     [](Rng &rng) {
         std::uniform_real_distribution<float> noise(-1e-3f, 1e-3f);
         Matrix a;
         // e % 4 == 0 picks entries 0, 4 and 8, the diagonal.
         for (int e = 0; e < 9; e++) a[e] = (e % 4 == 0 ? 1.0f : 0.0f) + noise(rng);
         return a;
     }},
    {"zero", [](Rng &) { return Matrix{}; }},
};

// A multiple of 16, and so of the narrower steps of 8 and 4 too. The lane-for-lane test's split at
// 4 relies on this value for its tail of 8 + 4.
constexpr int kPerFamily = 20000;

// Starts a new generator on each call, so the same family and seed give the same matrices again.
std::vector<Matrix> random_matrices(const Family &family, unsigned seed)
{
    Rng rng(seed);
    std::vector<Matrix> matrices(kPerFamily);
    for (Matrix &a : matrices) a = family.make(rng);
    return matrices;
}

// What the contract test measures over one family.
struct Worst {
    // The errors are relative to sigma1. They start at 0, so order stays 0 while the sigmas are
    // properly sorted and otherwise holds the largest violation.
    double rotation = 0, reconstruction = 0, sigma = 0, order = 0;
    int above_2e3 = 0;  // reconstructions with relative error above 2e-3
    int sign_mismatch = 0;
};

TEST(Svd3x3, MeetsTheContractAgainstLapackOnRandomMatrices)
{
    // Measured here (the printed table): U and V orthogonal to 1.5e-6; sigma
    // within 7.3e-5 of sigma1; worst relative reconstruction 6.9e-3, with
    // about 0.1% of uniform matrices above 2e-3 -- the tail the fixed four
    // sweeps leave. The bounds keep a margin over those figures.
    const double kRotationBound = 5e-6, kReconstructionBound = 2e-2, kSigmaBound = 5e-4, kOrderBound = 1e-4;
    // With 20000 matrices a family, this allows 100 above 2e-3.
    const double kTailFraction = 0.005;  // at most this share above 2e-3
    unsigned seed = 1;
    for (const Family &family : kFamilies) {
        SCOPED_TRACE(family.name);
        std::vector<Matrix> matrices = random_matrices(family, seed++);
        Batch batch(matrices);
        batch.run_kernel(0, kPerFamily);
        Worst worst;
        for (int j = 0; j < kPerFamily; j++) {
            const Matrix &a = matrices[j];
            Decomposition d = batch.result(j);
            std::array<double, 3> ref = reference_sigma(a);
            double scale = ref[0] > 0 ? ref[0] : 1.0;  // the zero matrix: absolute errors
            worst.rotation = std::max({worst.rotation, rotation_error(d.u), rotation_error(d.v)});
            double rec = reconstruction_error(a, d) / scale;
            worst.reconstruction = std::max(worst.reconstruction, rec);
            worst.above_2e3 += rec > 2e-3;
            for (int k = 0; k < 3; k++)
                worst.sigma = std::max(worst.sigma, std::fabs(d.sigma[k] - (k < 2 ? ref[k] : ref[2])) / scale);
            // Checks sigma1 >= sigma2 >= |sigma3| and sigma2 >= 0, a violation being positive.
            // Sigmas 3, 2, -1 give -1/3, -1/3 and -2/3, leaving order at 0; sigmas 2, 3, 1 with a
            // scale of 3 would give 1/3.
            worst.order = std::max({worst.order, (d.sigma[1] - d.sigma[0]) / scale,
                                    (std::fabs(d.sigma[2]) - d.sigma[1]) / scale, -d.sigma[1] / scale});
            // The sign of a clear reflection ends up in sigma3.
            if (std::fabs(ref[2]) > 0.1 * scale) worst.sign_mismatch += (d.sigma[2] < 0) != (ref[2] < 0);
        }
        printf("%-26s rotation %.2e  reconstruction %.2e (%d above 2e-3)  sigma %.2e  order %.2e\n", family.name,
               worst.rotation, worst.reconstruction, worst.above_2e3, worst.sigma, worst.order);
        EXPECT_LE(worst.rotation, kRotationBound);
        EXPECT_LE(worst.reconstruction, kReconstructionBound);
        EXPECT_LE(worst.above_2e3, kTailFraction * kPerFamily);
        EXPECT_LE(worst.sigma, kSigmaBound);
        EXPECT_LE(worst.order, kOrderBound);
        EXPECT_EQ(worst.sign_mismatch, 0);
    }
}

using Range = void (*)(const Singular_Value_Decomposition_Size_Specific_Helper<float> &, int, int);

// One way to run the kernel over [first, end). available keeps the test from calling a form whose
// instructions the processor lacks.
struct KernelForm {
    const char *name;
    Range range;
    bool available;
};

// The lambda gives the member function the signature of the two free functions, working on a copy
// of the const helper it is handed.
const KernelForm kForms[] = {
    {"Run_Index_Range",
     [](const Singular_Value_Decomposition_Size_Specific_Helper<float> &h, int first, int end) {
         Singular_Value_Decomposition_Size_Specific_Helper<float>(h).Run_Index_Range(first, end);
     },
     true},
    {"SSE", svd3x3_sse_range, true},
    {"AVX", svd3x3_avx_range, svd3x3_has_avx()},
};

TEST(Svd3x3, KernelAgreesWithTheOneMatrixRoutineLaneForLane)
{
    for (const KernelForm &form : kForms) {
        SCOPED_TRACE(form.name);
        if (!form.available) continue;
        // Restarts for each form, so the forms face the same matrices.
        unsigned seed = 100;
        for (const Family &family : kFamilies) {
            SCOPED_TRACE(family.name);
            std::vector<Matrix> matrices = random_matrices(family, seed++);
            Batch kernel(matrices), scalar(matrices);
            // A lone group of four, then every width of step down to a last
            // group of four (20000 - 4 = 16 * 1249 + 8 + 4).
            kernel.run_range(form.range, 0, 4);
            // Starting at 4 also puts the wide steps at indices that are not multiples of their
            // width.
            kernel.run_range(form.range, 4, kPerFamily);
            int differing = 0;
            for (int j = 0; j < kPerFamily; j++) {
                scalar.run_unit(j);
                Decomposition k = kernel.result(j), s = scalar.result(j);
                // Compares bits, which is stricter than ==: a -0 against a +0 counts as a
                // difference.
                differing += std::memcmp(&k, &s, sizeof k) != 0;
            }
            EXPECT_EQ(differing, 0);
        }
    }
}

// Bit patterns whose reciprocal-square-root estimates differ between the
// eight-wide AVX instruction, the four-wide SSE one and the scalar one, over
// [first, first + count) (count a multiple of 8).
__attribute__((target("avx"))) int estimates_differing(uint32_t first, uint32_t count)
{
    // Counts groups of eight patterns, not single patterns. The target attribute lets this
    // function use AVX intrinsics whatever the file's build flags, so the caller must first know
    // that the processor has AVX.
    int differing = 0;
    for (uint32_t i = 0; i < count; i += 8) {
        // The aligned 256-bit loads and stores here require addresses that are multiples of 32.
        alignas(32) uint32_t bits[8];
        for (int k = 0; k < 8; k++) bits[k] = first + i + k;
        __m256 x = _mm256_load_ps((const float *) bits);
        alignas(32) float wide[8], four[8], one[8], in[8];
        _mm256_store_ps(wide, _mm256_rsqrt_ps(x));
        // The SSE instruction takes four lanes at a time: the lower half of x first, then the
        // upper half.
        _mm_store_ps(four, _mm_rsqrt_ps(_mm256_castps256_ps128(x)));
        _mm_store_ps(four + 4, _mm_rsqrt_ps(_mm256_extractf128_ps(x, 1)));
        _mm256_store_ps(in, x);
        for (int k = 0; k < 8; k++) _mm_store_ss(one + k, _mm_rsqrt_ss(_mm_load_ss(in + k)));
        // memcmp is needed because the ranges include NaNs, and a NaN is unequal to itself under
        // == even when the bits agree.
        differing += std::memcmp(wide, four, sizeof wide) != 0 || std::memcmp(wide, one, sizeof wide) != 0;
    }
    return differing;
}

TEST(Svd3x3, AvxEstimateGivesTheBitsOfTheSseOne)
{
    // Must come before the first call of estimates_differing, which would otherwise execute an
    // illegal instruction on such a processor.
    if (!svd3x3_has_avx()) GTEST_SKIP() << "no AVX on this processor";
    // Every mantissa under exponents of both parities, subnormals, the
    // largest finite numbers, negatives, and infinities with NaNs.
    const struct {
        const char *name;
        uint32_t first;
    } kRanges[] = {
        {"[0.5, 1)", 0x3f000000u}, {"[1, 2)", 0x3f800000u},     {"subnormal", 0x00000000u},
        {"largest", 0x7f000000u},  {"[-2, -1)", 0xbf800000u},   {"infinity and NaN", 0x7f800000u},
    };
    // A float has 23 mantissa bits, so 1u << 23 patterns run through one exponent of one sign:
    // from 0x3f000000 they end just before 0x3f800000, where [1, 2) starts. Two neighbouring
    // exponents matter because 1/sqrt(4x) is half of 1/sqrt(x), so mantissas behave alike at every
    // second exponent.
    for (const auto &range : kRanges) EXPECT_EQ(estimates_differing(range.first, 1u << 23), 0) << range.name;
}

TEST(Svd3x3, KernelWritesExactlyItsRange)
{
    std::vector<Matrix> matrices = random_matrices(kFamilies[0], 7);
    matrices.resize(20);
    Batch batch(matrices);  // outputs start as NaN
    // Twelve matrices, a step of eight and one of four, with four untouched matrices on either
    // side to reveal a write outside the range.
    batch.run_kernel(4, 16);
    for (int j = 0; j < 20; j++) {
        bool inside = j >= 4 && j < 16;
        // Checks both directions: inside the range the NaN must be gone, outside it must remain.
        for (int e = 9; e < 30; e++) EXPECT_EQ(std::isnan(batch.array(e)[j]), !inside) << "matrix " << j;
    }
    // The kernel must leave its inputs exactly as they were, inside the range and out.
    for (int j = 0; j < 20; j++)
        for (int e = 0; e < 9; e++) EXPECT_EQ(batch.array(e)[j], matrices[j][e]) << "input of matrix " << j;
}

// u and v are compared entry by entry, although singular vectors are not unique (for the zero
// matrix any rotations would do). The cases thus pin the choice the method makes, not just a valid
// decomposition.
struct FixedCase {
    const char *name;
    Matrix a;
    float sigma[3];
    Matrix u, v;
};

constexpr Matrix kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// Rows (0, 0, 1), (0, 1, 0), (-1, 0, 0), in batch order.
constexpr Matrix kQuarterTurn = {0, 0, -1, 0, 1, 0, 1, 0, 0};

// In the sorted case U and V are a quarter turn rather than a plain swap of axes 1 and 3, whose
// determinant would be -1. The minus sign appears in both and cancels: 3, 2, 1 land on entries
// (3,3), (2,2), (1,1), giving diag(1,2,3) back.
const FixedCase kFixedCases[] = {
    {"identity", kIdentity, {1, 1, 1}, kIdentity, kIdentity},
    {"zero", {}, {0, 0, 0}, kIdentity, kIdentity},
    {"reflection diag(1,1,-1)", {1, 0, 0, 0, 1, 0, 0, 0, -1}, {1, 1, -1}, kIdentity, kIdentity},
    {"diag(1,2,3) sorted", {1, 0, 0, 0, 2, 0, 0, 0, 3}, {3, 2, 1}, kQuarterTurn, kQuarterTurn},
};

TEST(Svd3x3, FixedCasesComeOutExactlyAsTheMethodGives)
{
    // The four cases fill the four lanes of one kernel step.
    std::vector<Matrix> matrices;
    for (const FixedCase &c : kFixedCases) matrices.push_back(c.a);
    Batch batch(matrices);
    // The range and the loop below count on exactly four entries in kFixedCases.
    batch.run_kernel(0, 4);
    for (int j = 0; j < 4; j++) {
        const FixedCase &c = kFixedCases[j];
        SCOPED_TRACE(c.name);
        // Holds the kernel's lane and the one-matrix routine to the same expected values.
        for (const Decomposition &d : {batch.result(j), unit(c.a)}) {
            for (int k = 0; k < 3; k++) EXPECT_NEAR(d.sigma[k], c.sigma[k], 1e-6f);
            for (int e = 0; e < 9; e++) {
                EXPECT_NEAR(d.u[e], c.u[e], 1e-6f) << "U entry " << e;
                EXPECT_NEAR(d.v[e], c.v[e], 1e-6f) << "V entry " << e;
            }
        }
    }
}

TEST(Svd3x3, RsqrtIsTheUnrefinedEstimate)
{
    for (float x : {1.0f, 2.0f, 0.25f, 3.0f, 1e-10f, 7.5e12f}) {
        double exact = 1.0 / std::sqrt((double) x);
        // The bound, 1.5 * 2^-12 or about 3.7e-4, is the relative error the SSE estimate
        // instruction guarantees. For 0.25 the exact value is 2, so the estimate may be off by
        // about 7.3e-4.
        EXPECT_LE(std::fabs(rsqrt(x) - exact) / exact, 1.5 * std::ldexp(1.0, -12)) << x;
    }
    // Zero tells the raw estimate from a refined one: a Newton step would multiply 0 by infinity
    // and turn the result into NaN.
    EXPECT_TRUE(std::isinf(rsqrt(0.0f)));
}

} // namespace
