// The 3x3 decomposition, written once over a lane type so that every form
// runs exactly the same operations on every matrix: Lanes<AvxOps, G> on G
// registers of eight matrices each, Lanes<PackedSseOps, G> on registers of four,
// Lanes<ScalarOps, 1> the scalar (_ss) forms on lane 0. Every choice is a
// comparison mask and a blend, never a branch, so the matrices of a register
// run in lock-step; the work is fixed (4 sweeps of 3 steps).
//
// The forms must agree bit for bit, so the arithmetic is only ever rewritten
// into forms that round identically: 2x as x + x, the square of a masked
// value as the masked square, an exchange as exclusive-or. No multiply-add
// may be fused: the AVX form targets "avx" only, which has none, and the
// build compiles this file with -ffp-contract=off for any other target.

#include "svd3x3.h"

#include <immintrin.h>

// Every step below is flattened into one straight-line body per entry point,
// so no lane value ever crosses a call: the ABI of passing AVX registers from
// code built without AVX, which the compiler warns about, never comes into
// play.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

#define SVD_AVX __attribute__((target("avx")))
// The small loops over entries and registers must disappear entirely: left as
// loops, they pass the lane values through arrays in memory.
#define UNROLLED _Pragma("GCC unroll 16")

// The instruction set of one form: a register type and its operations.
// Packed: the four-wide SSE form; otherwise the scalar (_ss) forms on lane 0,
// whose bitwise operations are the packed ones.
template <bool Packed> struct SseOps {
    using reg = __m128;
    static constexpr int width = Packed ? 4 : 1;
    static reg set1(float c) { return _mm_set1_ps(c); }
    static reg bit_and(reg a, reg b) { return _mm_and_ps(a, b); }
    static reg bit_andnot(reg a, reg b) { return _mm_andnot_ps(a, b); }
    static reg bit_or(reg a, reg b) { return _mm_or_ps(a, b); }
    static reg bit_xor(reg a, reg b) { return _mm_xor_ps(a, b); }
    static reg add(reg a, reg b) { return Packed ? _mm_add_ps(a, b) : _mm_add_ss(a, b); }
    static reg sub(reg a, reg b) { return Packed ? _mm_sub_ps(a, b) : _mm_sub_ss(a, b); }
    static reg mul(reg a, reg b) { return Packed ? _mm_mul_ps(a, b) : _mm_mul_ss(a, b); }
    static reg max(reg a, reg b) { return Packed ? _mm_max_ps(a, b) : _mm_max_ss(a, b); }
    static reg less(reg a, reg b) { return Packed ? _mm_cmplt_ps(a, b) : _mm_cmplt_ss(a, b); }
    static reg less_equal(reg a, reg b) { return Packed ? _mm_cmple_ps(a, b) : _mm_cmple_ss(a, b); }
    static reg greater_equal(reg a, reg b) { return Packed ? _mm_cmpge_ps(a, b) : _mm_cmpge_ss(a, b); }
    static reg estimate(reg a) { return Packed ? _mm_rsqrt_ps(a) : _mm_rsqrt_ss(a); }
    static reg load(const float *p) { return Packed ? _mm_loadu_ps(p) : _mm_load_ss(p); }
    static void store(float *p, reg a)
    {
        if (Packed) _mm_storeu_ps(p, a);
        else _mm_store_ss(p, a);
    }
};
using ScalarOps = SseOps<false>;
using PackedSseOps = SseOps<true>;

// The ordered, signalling predicates are those of the SSE comparisons (false
// on NaN), and the AVX estimate gives the bits of the SSE one.
struct AvxOps {
    using reg = __m256;
    static constexpr int width = 8;
    SVD_AVX static reg set1(float c) { return _mm256_set1_ps(c); }
    SVD_AVX static reg bit_and(reg a, reg b) { return _mm256_and_ps(a, b); }
    SVD_AVX static reg bit_andnot(reg a, reg b) { return _mm256_andnot_ps(a, b); }
    SVD_AVX static reg bit_or(reg a, reg b) { return _mm256_or_ps(a, b); }
    SVD_AVX static reg bit_xor(reg a, reg b) { return _mm256_xor_ps(a, b); }
    SVD_AVX static reg add(reg a, reg b) { return _mm256_add_ps(a, b); }
    SVD_AVX static reg sub(reg a, reg b) { return _mm256_sub_ps(a, b); }
    SVD_AVX static reg mul(reg a, reg b) { return _mm256_mul_ps(a, b); }
    SVD_AVX static reg max(reg a, reg b) { return _mm256_max_ps(a, b); }
    SVD_AVX static reg less(reg a, reg b) { return _mm256_cmp_ps(a, b, _CMP_LT_OS); }
    SVD_AVX static reg less_equal(reg a, reg b) { return _mm256_cmp_ps(a, b, _CMP_LE_OS); }
    SVD_AVX static reg greater_equal(reg a, reg b) { return _mm256_cmp_ps(a, b, _CMP_GE_OS); }
    SVD_AVX static reg estimate(reg a) { return _mm256_rsqrt_ps(a); }
    SVD_AVX static reg load(const float *p) { return _mm256_loadu_ps(p); }
    SVD_AVX static void store(float *p, reg a) { _mm256_storeu_ps(p, a); }
};

// G independent registers that take every operation together: the matrices
// in different registers never mix, the registers only give the processor
// independent work to overlap.
template <class Ops, int G> struct Lanes {
    using reg = typename Ops::reg;
    static constexpr int count = Ops::width * G;  // matrices per step
    reg v[G];
    // The four sweeps as one straight run (AVX) or as a loop: unrolled, the
    // SSE form spills more than it gains.
    static constexpr bool sweeps_unrolled = Ops::width == 8;

    Lanes() = default;
    Lanes(float c)
    {
        UNROLLED for (int g = 0; g < G; g++) v[g] = Ops::set1(c);
    }

    template <class Op> static Lanes map(Op op, const Lanes &a, const Lanes &b)
    {
        Lanes r;
        UNROLLED for (int g = 0; g < G; g++) r.v[g] = op(a.v[g], b.v[g]);
        return r;
    }

    friend Lanes operator+(const Lanes &a, const Lanes &b) { return map(Ops::add, a, b); }
    friend Lanes operator-(const Lanes &a, const Lanes &b) { return map(Ops::sub, a, b); }
    friend Lanes operator*(const Lanes &a, const Lanes &b) { return map(Ops::mul, a, b); }
    friend Lanes max(const Lanes &a, const Lanes &b) { return map(Ops::max, a, b); }
    friend Lanes operator&(const Lanes &a, const Lanes &b) { return map(Ops::bit_and, a, b); }
    friend Lanes operator^(const Lanes &a, const Lanes &b) { return map(Ops::bit_xor, a, b); }
    // ~a & b
    friend Lanes and_not(const Lanes &a, const Lanes &b) { return map(Ops::bit_andnot, a, b); }
    friend Lanes operator|(const Lanes &a, const Lanes &b) { return map(Ops::bit_or, a, b); }
    friend Lanes abs(const Lanes &a) { return and_not(Lanes(-0.0f), a); }
    // Comparisons give a mask: all bits set in the lanes where they hold.
    friend Lanes operator<(const Lanes &a, const Lanes &b) { return map(Ops::less, a, b); }
    friend Lanes operator<=(const Lanes &a, const Lanes &b) { return map(Ops::less_equal, a, b); }
    friend Lanes operator>=(const Lanes &a, const Lanes &b) { return map(Ops::greater_equal, a, b); }
    // mask ? a : b, lane by lane.
    friend Lanes select(const Lanes &mask, const Lanes &a, const Lanes &b) { return (mask & a) | and_not(mask, b); }
    // The processor's reciprocal-square-root estimate, unrefined.
    friend Lanes estimate(const Lanes &y)
    {
        Lanes r;
        UNROLLED for (int g = 0; g < G; g++) r.v[g] = Ops::estimate(y.v[g]);
        return r;
    }

    // Register g holds the matrices at p + width * g.
    static Lanes load(const float *p)
    {
        Lanes r;
        UNROLLED for (int g = 0; g < G; g++) r.v[g] = Ops::load(p + Ops::width * g);
        return r;
    }
    void store(float *p) const
    {
        UNROLLED for (int g = 0; g < G; g++) Ops::store(p + Ops::width * g, v[g]);
    }
};

// 1/sqrt(y) to about single precision: the estimate and one Newton step, in
// this order of operations.
template <class L> L refined(const L &y)
{
    L r = estimate(y);
    return (r + 0.5f * r) - y * r * r * 0.5f * r;
}

// One conjugation of the symmetric S on the index pair (p, q), k the third
// index, by an approximate Givens rotation given as a quaternion (ch, sh about
// axis k); the rotation is applied unnormalised and accumulated into the
// quaternion (w, qp, qq, qk), whose components are those along axes p, q, k.
template <class L>
void jacobi_step(L &Spp, L &Sqq, L &Spq, L &Spk, L &Sqk, L &Skk, L &w, L &qp, L &qq, L &qk)
{
    L sh = 0.5f * Spq;
    L sh2 = sh * sh;
    L resolved = sh2 >= 1e-20f;
    L diagonal_gap = Spp - Sqq;
    L ch = select(resolved, diagonal_gap, 1.0f);
    sh = resolved & sh;
    sh2 = resolved & sh2;  // the square of the masked sh
    L ch2 = ch * ch;
    L r = estimate(ch2 + sh2);
    // Too steep for the half-angle estimate: take the fixed rotation by pi/4.
    L steep = ch2 <= 5.828427f * sh2;
    ch = select(steep, 0.9238795f, ch * r);
    sh = select(steep, 0.38268343f, sh * r);

    ch2 = ch * ch;
    sh2 = sh * sh;
    L c = ch2 - sh2, s = (ch + ch) * sh, t = ch2 + sh2;
    L cc = c * c, ss = s * s, cs = c * s;
    L cs2 = cs + cs;
    L pp = Spp, qq_ = Sqq, pq = Spq, pk = Spk, qk_ = Sqk;
    Spp = cc * pp + cs2 * pq + ss * qq_;
    Sqq = ss * pp - cs2 * pq + cc * qq_;
    Spq = (cc - ss) * pq - cs * diagonal_gap;
    Spk = t * (c * pk + s * qk_);
    Sqk = t * (c * qk_ - s * pk);
    Skk = t * t * Skk;

    L w0 = w, p0 = qp, q0 = qq, k0 = qk;
    w = w0 * ch - k0 * sh;
    qp = p0 * ch + q0 * sh;
    qq = q0 * ch - p0 * sh;
    qk = k0 * ch + w0 * sh;
}

// Where mask holds: x <- y and y <- -(old x). Negating one column of the pair
// keeps the determinant; negate is mask & -0.0.
template <class L> void swap_negate(const L &mask, const L &negate, L &x, L &y)
{
    L flip = mask & (x ^ y);
    x = x ^ flip;
    y = y ^ flip ^ negate;
}

template <class L> void swap_if(const L &mask, L &x, L &y)
{
    L flip = mask & (x ^ y);
    x = x ^ flip;
    y = y ^ flip;
}

// The columns x and y of both B and V, exchanged where mask holds, the one
// that moves to y negated.
template <class L> void exchange_columns(const L &mask, L Bx[3], L By[3], L Vx[3], L Vy[3])
{
    L negate = mask & L(-0.0f);
    UNROLLED for (int r = 0; r < 3; r++) {
        swap_negate(mask, negate, Bx[r], By[r]);
        swap_negate(mask, negate, Vx[r], Vy[r]);
    }
}

// The Givens rotation (c, s) that eliminates a2 against the pivot a1.
template <class L> void givens(const L &a1, const L &a2, L &c, L &s)
{
    L a2_squared = a2 * a2;
    L resolved = a2_squared >= 1e-12f;
    L sh = resolved & a2;
    L m = max(abs(a1), 1e-12f);
    L rho = m * m + (resolved & a2_squared);
    L ch = m + rho * refined(rho);
    // The length does not depend on the order of ch and sh, so it need not
    // wait for the exchange.
    L scale = refined(ch * ch + sh * sh);
    swap_if(a1 < 0.0f, ch, sh);
    ch = ch * scale;
    sh = sh * scale;
    c = ch * ch - sh * sh;
    s = (ch + ch) * sh;
}

// row i <- c row i + s row j, row j <- c row j - s row i.
template <class L> void rotate_rows(L B[3][3], int i, int j, const L &c, const L &s)
{
    UNROLLED for (int col = 0; col < 3; col++) {
        L bi = B[i][col], bj = B[j][col];
        B[i][col] = c * bi + s * bj;
        B[j][col] = c * bj - s * bi;
    }
}

// A in batch order (entry (r, c), counted from 0, at r + 3c); out: U's nine
// arrays, V's nine, then the three sigma, written at entry i.
template <class L> void decompose(const L A[9], float *const out[21], int i)
{
    const L &a11 = A[0], &a21 = A[1], &a31 = A[2], &a12 = A[3], &a22 = A[4], &a32 = A[5], &a13 = A[6],
            &a23 = A[7], &a33 = A[8];

    // S = A^T A.
    L S11 = a11 * a11 + a21 * a21 + a31 * a31;
    L S12 = a11 * a12 + a21 * a22 + a31 * a32;
    L S22 = a12 * a12 + a22 * a22 + a32 * a32;
    L S13 = a11 * a13 + a21 * a23 + a31 * a33;
    L S23 = a12 * a13 + a22 * a23 + a32 * a33;
    L S33 = a13 * a13 + a23 * a23 + a33 * a33;

    // Fixed sweeps, no convergence test.
    L w = 1.0f, x = 0.0f, y = 0.0f, z = 0.0f;
    auto sweep = [&] {
        jacobi_step(S11, S22, S12, S13, S23, S33, w, x, y, z);
        jacobi_step(S22, S33, S23, S12, S13, S11, w, y, z, x);
        jacobi_step(S33, S11, S13, S23, S12, S22, w, z, x, y);
    };
    if constexpr (L::sweeps_unrolled) {
        sweep();
        sweep();
        sweep();
        sweep();
    } else {
        for (int k = 0; k < 4; k++) sweep();
    }

    L norm = refined(w * w + x * x + y * y + z * z);
    w = w * norm;
    x = x * norm;
    y = y * norm;
    z = z * norm;

    L ww = w * w, xx = x * x, yy = y * y, zz = z * z;
    L xy = x * y, xz = x * z, yz = y * z, wx = w * x, wy = w * y, wz = w * z;
    L twice[6] = {xy + wz, xz - wy, xy - wz, yz + wx, xz + wy, yz - wx};
    UNROLLED for (L &e : twice) e = e + e;
    // Columns of V and of B = A V; kept as columns for the sort.
    L Vc[3][3] = {{ww + xx - yy - zz, twice[0], twice[1]},
                  {twice[2], ww - xx + yy - zz, twice[3]},
                  {twice[4], twice[5], ww - xx - yy + zz}};
    L Bc[3][3];
    UNROLLED for (int col = 0; col < 3; col++) {
        Bc[col][0] = a11 * Vc[col][0] + a12 * Vc[col][1] + a13 * Vc[col][2];
        Bc[col][1] = a21 * Vc[col][0] + a22 * Vc[col][1] + a23 * Vc[col][2];
        Bc[col][2] = a31 * Vc[col][0] + a32 * Vc[col][1] + a33 * Vc[col][2];
    }

    // Columns by decreasing norm; strict comparisons keep equal norms in order.
    L rho[3];
    UNROLLED for (int col = 0; col < 3; col++)
        rho[col] = Bc[col][0] * Bc[col][0] + Bc[col][1] * Bc[col][1] + Bc[col][2] * Bc[col][2];
    L mask = rho[0] < rho[1];
    exchange_columns(mask, Bc[0], Bc[1], Vc[0], Vc[1]);
    swap_if(mask, rho[0], rho[1]);
    mask = rho[0] < rho[2];
    exchange_columns(mask, Bc[2], Bc[0], Vc[2], Vc[0]);  // the negated column moves to the front
    swap_if(mask, rho[0], rho[2]);
    mask = rho[1] < rho[2];
    exchange_columns(mask, Bc[1], Bc[2], Vc[1], Vc[2]);
    // V is final: written now, it holds no registers through the QR.
    UNROLLED for (int col = 0; col < 3; col++)
        UNROLLED for (int r = 0; r < 3; r++) Vc[col][r].store(out[9 + r + 3 * col] + i);

    // QR of B by three Givens rotations; R's diagonal is sigma.
    L B[3][3];
    UNROLLED for (int r = 0; r < 3; r++)
        UNROLLED for (int col = 0; col < 3; col++) B[r][col] = Bc[col][r];
    L c1, s1, c2, s2, c3, s3;
    givens(B[0][0], B[1][0], c1, s1);
    rotate_rows(B, 0, 1, c1, s1);
    givens(B[0][0], B[2][0], c2, s2);
    rotate_rows(B, 0, 2, c2, s2);
    givens(B[1][1], B[2][1], c3, s3);
    rotate_rows(B, 1, 2, c3, s3);

    L minus_s1 = s1 ^ L(-0.0f);
    const L U[9] = {c1 * c2,
                    s1 * c2,
                    s2,
                    minus_s1 * c3 - c1 * s2 * s3,
                    c1 * c3 - s1 * s2 * s3,
                    c2 * s3,
                    s1 * s3 - c1 * s2 * c3,
                    (c1 ^ L(-0.0f)) * s3 - s1 * s2 * c3,
                    c2 * c3};
    UNROLLED for (int e = 0; e < 9; e++) U[e].store(out[e] + i);
    UNROLLED for (int e = 0; e < 3; e++) B[e][e].store(out[18 + e] + i);
}

// Decomposes L::count consecutive matrices at entry i of the arrays. in: the
// nine input arrays; out: U's nine, V's nine, then the three sigma.
template <class L> void decompose_at(float *const in[9], float *const out[21], int i)
{
    L A[9];
    UNROLLED for (int e = 0; e < 9; e++) A[e] = L::load(in[e] + i);
    decompose(A, out, i);
}

struct Arrays {
    float *in[9];
    float *out[21];
    explicit Arrays(const Singular_Value_Decomposition_Size_Specific_Helper<float> &h)
        : in{h.a11, h.a21, h.a31, h.a12, h.a22, h.a32, h.a13, h.a23, h.a33},
          out{h.u11, h.u21, h.u31, h.u12, h.u22, h.u32, h.u13, h.u23, h.u33, h.v11, h.v21,
              h.v31, h.v12, h.v22, h.v32, h.v13, h.v23, h.v33, h.sigma1, h.sigma2, h.sigma3}
    {
    }
};

} // namespace

// Each register of matrices is its own lock-step computation; two share one
// instruction stream where the range allows, because a single one leaves the
// processor waiting on the latency of its long dependent chain.
__attribute__((flatten)) void svd3x3_sse_range(const Singular_Value_Decomposition_Size_Specific_Helper<float> &h,
                                               int first, int end)
{
    Arrays arrays(h);
    int i = first;
    for (; i + 8 <= end; i += 8) decompose_at<Lanes<PackedSseOps, 2>>(arrays.in, arrays.out, i);
    for (; i < end; i += 4) decompose_at<Lanes<PackedSseOps, 1>>(arrays.in, arrays.out, i);
}

__attribute__((target("avx"), flatten)) void svd3x3_avx_range(
    const Singular_Value_Decomposition_Size_Specific_Helper<float> &h, int first, int end)
{
    Arrays arrays(h);
    int i = first;
    for (; i + 16 <= end; i += 16) decompose_at<Lanes<AvxOps, 2>>(arrays.in, arrays.out, i);
    // What is left: a register of eight, then four.
    if (i + 8 <= end) {
        decompose_at<Lanes<AvxOps, 1>>(arrays.in, arrays.out, i);
        i += 8;
    }
    if (i < end) decompose_at<Lanes<PackedSseOps, 1>>(arrays.in, arrays.out, i);
}

bool svd3x3_has_avx()
{
    return __builtin_cpu_supports("avx");
}

void Singular_Value_Decomposition_Size_Specific_Helper<float>::Run_Index_Range(int first, int end)
{
    if (svd3x3_has_avx()) svd3x3_avx_range(*this, first, end);
    else svd3x3_sse_range(*this, first, end);
}

template <>
__attribute__((flatten)) void fsvd_unit<float>(float *a11, float *a21, float *a31, float *a12, float *a22, float *a32,
                                               float *a13, float *a23, float *a33, float *u11, float *u21, float *u31,
                                               float *u12, float *u22, float *u32, float *u13, float *u23, float *u33,
                                               float *v11, float *v21, float *v31, float *v12, float *v22, float *v32,
                                               float *v13, float *v23, float *v33, float *sigma1, float *sigma2,
                                               float *sigma3)
{
    float *const in[9] = {a11, a21, a31, a12, a22, a32, a13, a23, a33};
    float *const out[21] = {u11, u21, u31, u12, u22, u32, u13, u23, u33, v11, v21,
                            v31, v12, v22, v32, v13, v23, v33, sigma1, sigma2, sigma3};
    decompose_at<Lanes<ScalarOps, 1>>(in, out, 0);
}

float rsqrt(float x)
{
    return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
}
