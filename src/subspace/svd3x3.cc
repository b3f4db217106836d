// The 3x3 decomposition, written once over a lane type so that the four-wide
// kernel and the one-matrix routine run exactly the same operations on every
// matrix: Lanes<true, G> uses the packed SSE forms on G registers of four
// matrices each, Lanes<false, 1> the scalar (_ss) forms on lane 0. Every
// choice is a comparison mask and a blend, never a branch, so four matrices
// run in lock-step; the work is fixed (4 sweeps of 3 steps).

#include "svd3x3.h"

#include <xmmintrin.h>

namespace {

// Everything below must melt into one straight-line body per kernel step:
// an out-of-line helper would pass the matrices' state through memory.
#define SVD_INLINE inline __attribute__((always_inline))

// G independent SSE registers that take every operation together: the
// matrices in different registers never mix, the registers only give the
// processor independent work to overlap.
template <bool Wide, int G> struct Lanes {
    __m128 v[G];

    Lanes() = default;
    Lanes(float c)
    {
        for (int g = 0; g < G; g++) v[g] = _mm_set1_ps(c);
    }

    template <class Op> SVD_INLINE static Lanes map(Op op, Lanes a)
    {
        Lanes r;
        for (int g = 0; g < G; g++) r.v[g] = op(a.v[g]);
        return r;
    }
    template <class Op> SVD_INLINE static Lanes map(Op op, Lanes a, Lanes b)
    {
        Lanes r;
        for (int g = 0; g < G; g++) r.v[g] = op(a.v[g], b.v[g]);
        return r;
    }

    SVD_INLINE friend Lanes operator+(Lanes a, Lanes b)
    {
        return map([](__m128 x, __m128 y) { return Wide ? _mm_add_ps(x, y) : _mm_add_ss(x, y); }, a, b);
    }
    SVD_INLINE friend Lanes operator-(Lanes a, Lanes b)
    {
        return map([](__m128 x, __m128 y) { return Wide ? _mm_sub_ps(x, y) : _mm_sub_ss(x, y); }, a, b);
    }
    SVD_INLINE friend Lanes operator*(Lanes a, Lanes b)
    {
        return map([](__m128 x, __m128 y) { return Wide ? _mm_mul_ps(x, y) : _mm_mul_ss(x, y); }, a, b);
    }
    SVD_INLINE friend Lanes operator-(Lanes a)
    {
        return map([](__m128 x) { return _mm_xor_ps(x, _mm_set1_ps(-0.0f)); }, a);
    }
    SVD_INLINE friend Lanes abs(Lanes a)
    {
        return map([](__m128 x) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), x); }, a);
    }
    SVD_INLINE friend Lanes max(Lanes a, Lanes b)
    {
        return map([](__m128 x, __m128 y) { return Wide ? _mm_max_ps(x, y) : _mm_max_ss(x, y); }, a, b);
    }
    // Comparisons give a mask: all bits set in the lanes where they hold.
    SVD_INLINE friend Lanes operator<(Lanes a, Lanes b)
    {
        return map([](__m128 x, __m128 y) { return Wide ? _mm_cmplt_ps(x, y) : _mm_cmplt_ss(x, y); }, a, b);
    }
    SVD_INLINE friend Lanes operator<=(Lanes a, Lanes b)
    {
        return map([](__m128 x, __m128 y) { return Wide ? _mm_cmple_ps(x, y) : _mm_cmple_ss(x, y); }, a, b);
    }
    SVD_INLINE friend Lanes operator>=(Lanes a, Lanes b)
    {
        return map([](__m128 x, __m128 y) { return Wide ? _mm_cmpge_ps(x, y) : _mm_cmpge_ss(x, y); }, a, b);
    }
    // mask ? a : b, lane by lane.
    SVD_INLINE friend Lanes select(Lanes mask, Lanes a, Lanes b)
    {
        Lanes r;
        for (int g = 0; g < G; g++)
            r.v[g] = _mm_or_ps(_mm_and_ps(mask.v[g], a.v[g]), _mm_andnot_ps(mask.v[g], b.v[g]));
        return r;
    }
    // The processor's reciprocal-square-root estimate, unrefined.
    SVD_INLINE friend Lanes estimate(Lanes y)
    {
        return map([](__m128 x) { return Wide ? _mm_rsqrt_ps(x) : _mm_rsqrt_ss(x); }, y);
    }

    // Register g holds the matrices at p + 4g (Wide), or the one at p.
    SVD_INLINE static Lanes load(const float *p)
    {
        Lanes r;
        for (int g = 0; g < G; g++) r.v[g] = Wide ? _mm_loadu_ps(p + 4 * g) : _mm_load_ss(p);
        return r;
    }
    SVD_INLINE void store(float *p) const
    {
        for (int g = 0; g < G; g++)
            if (Wide) _mm_storeu_ps(p + 4 * g, v[g]);
            else _mm_store_ss(p, v[g]);
    }
};

// 1/sqrt(y) to about single precision: the estimate and one Newton step, in
// this order of operations.
template <class L> SVD_INLINE L refined(L y)
{
    L r = estimate(y);
    return (r + 0.5f * r) - y * r * r * 0.5f * r;
}

// One conjugation of the symmetric S on the index pair (p, q), k the third
// index, by an approximate Givens rotation given as a quaternion (ch, sh about
// axis k); the rotation is applied unnormalised and accumulated into the
// quaternion (w, qp, qq, qk), whose components are those along axes p, q, k.
template <class L>
SVD_INLINE void jacobi_step(L &Spp, L &Sqq, L &Spq, L &Spk, L &Sqk, L &Skk, L &w, L &qp, L &qq, L &qk)
{
    L sh = 0.5f * Spq;
    L resolved = sh * sh >= 1e-20f;
    L ch = select(resolved, Spp - Sqq, 1.0f);
    sh = select(resolved, sh, 0.0f);
    L r = estimate(ch * ch + sh * sh);
    // Too steep for the half-angle estimate: take the fixed rotation by pi/4.
    L steep = ch * ch <= 5.828427f * (sh * sh);
    ch = select(steep, 0.9238795f, ch * r);
    sh = select(steep, 0.38268343f, sh * r);

    L ch2 = ch * ch, sh2 = sh * sh;
    L c = ch2 - sh2, s = 2.0f * ch * sh, t = ch2 + sh2;
    L cc = c * c, ss = s * s, cs = c * s;
    L pp = Spp, qq_ = Sqq, pq = Spq, pk = Spk, qk_ = Sqk;
    Spp = cc * pp + 2.0f * cs * pq + ss * qq_;
    Sqq = ss * pp - 2.0f * cs * pq + cc * qq_;
    Spq = (cc - ss) * pq - cs * (pp - qq_);
    Spk = t * (c * pk + s * qk_);
    Sqk = t * (c * qk_ - s * pk);
    Skk = t * t * Skk;

    L w0 = w, p0 = qp, q0 = qq, k0 = qk;
    w = w0 * ch - k0 * sh;
    qp = p0 * ch + q0 * sh;
    qq = q0 * ch - p0 * sh;
    qk = k0 * ch + w0 * sh;
}

// When mask: x <- y and y <- -(old x). Negating one column of the pair keeps
// the determinant.
template <class L> SVD_INLINE void swap_negate(L mask, L &x, L &y)
{
    L old_x = x;
    x = select(mask, y, x);
    y = select(mask, -old_x, y);
}

template <class L> SVD_INLINE void swap_if(L mask, L &x, L &y)
{
    L old_x = x;
    x = select(mask, y, x);
    y = select(mask, old_x, y);
}

// The Givens rotation (c, s) that eliminates a2 against the pivot a1.
template <class L> SVD_INLINE void givens(L a1, L a2, L &c, L &s)
{
    L sh = select(a2 * a2 >= 1e-12f, a2, 0.0f);
    L m = max(abs(a1), 1e-12f);
    L rho = m * m + sh * sh;
    L ch = m + rho * refined(rho);
    L negative = a1 < 0.0f;
    swap_if(negative, ch, sh);
    L scale = refined(ch * ch + sh * sh);
    ch = ch * scale;
    sh = sh * scale;
    c = ch * ch - sh * sh;
    s = 2.0f * ch * sh;
}

// row i <- c row i + s row j, row j <- c row j - s row i.
template <class L> SVD_INLINE void rotate_rows(L B[3][3], int i, int j, L c, L s)
{
    for (int col = 0; col < 3; col++) {
        L bi = B[i][col], bj = B[j][col];
        B[i][col] = c * bi + s * bj;
        B[j][col] = c * bj - s * bi;
    }
}

// A, U, V in batch order (entry (r, c), counted from 0, at r + 3c).
template <class L> SVD_INLINE void decompose(const L A[9], L U[9], L V[9], L sigma[3])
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
    for (int sweep = 0; sweep < 4; sweep++) {
        jacobi_step(S11, S22, S12, S13, S23, S33, w, x, y, z);
        jacobi_step(S22, S33, S23, S12, S13, S11, w, y, z, x);
        jacobi_step(S33, S11, S13, S23, S12, S22, w, z, x, y);
    }

    L norm = refined(w * w + x * x + y * y + z * z);
    w = w * norm;
    x = x * norm;
    y = y * norm;
    z = z * norm;

    L ww = w * w, xx = x * x, yy = y * y, zz = z * z;
    L xy = x * y, xz = x * z, yz = y * z, wx = w * x, wy = w * y, wz = w * z;
    // Columns of V and of B = A V; kept as columns for the sort.
    L Vc[3][3] = {{ww + xx - yy - zz, 2.0f * (xy + wz), 2.0f * (xz - wy)},
                  {2.0f * (xy - wz), ww - xx + yy - zz, 2.0f * (yz + wx)},
                  {2.0f * (xz + wy), 2.0f * (yz - wx), ww - xx - yy + zz}};
    L Bc[3][3];
    for (int col = 0; col < 3; col++) {
        Bc[col][0] = a11 * Vc[col][0] + a12 * Vc[col][1] + a13 * Vc[col][2];
        Bc[col][1] = a21 * Vc[col][0] + a22 * Vc[col][1] + a23 * Vc[col][2];
        Bc[col][2] = a31 * Vc[col][0] + a32 * Vc[col][1] + a33 * Vc[col][2];
    }

    // Columns by decreasing norm; strict comparisons keep equal norms in order.
    L rho[3];
    for (int col = 0; col < 3; col++)
        rho[col] = Bc[col][0] * Bc[col][0] + Bc[col][1] * Bc[col][1] + Bc[col][2] * Bc[col][2];
    L mask = rho[0] < rho[1];
    for (int r = 0; r < 3; r++) {
        swap_negate(mask, Bc[0][r], Bc[1][r]);
        swap_negate(mask, Vc[0][r], Vc[1][r]);
    }
    swap_if(mask, rho[0], rho[1]);
    mask = rho[0] < rho[2];
    for (int r = 0; r < 3; r++) {
        swap_negate(mask, Bc[2][r], Bc[0][r]);  // the negated column moves to the front
        swap_negate(mask, Vc[2][r], Vc[0][r]);
    }
    swap_if(mask, rho[0], rho[2]);
    mask = rho[1] < rho[2];
    for (int r = 0; r < 3; r++) {
        swap_negate(mask, Bc[1][r], Bc[2][r]);
        swap_negate(mask, Vc[1][r], Vc[2][r]);
    }

    // QR of B by three Givens rotations; R's diagonal is sigma.
    L B[3][3];
    for (int r = 0; r < 3; r++)
        for (int col = 0; col < 3; col++) B[r][col] = Bc[col][r];
    L c1, s1, c2, s2, c3, s3;
    givens(B[0][0], B[1][0], c1, s1);
    rotate_rows(B, 0, 1, c1, s1);
    givens(B[0][0], B[2][0], c2, s2);
    rotate_rows(B, 0, 2, c2, s2);
    givens(B[1][1], B[2][1], c3, s3);
    rotate_rows(B, 1, 2, c3, s3);

    sigma[0] = B[0][0];
    sigma[1] = B[1][1];
    sigma[2] = B[2][2];
    U[0] = c1 * c2;
    U[1] = s1 * c2;
    U[2] = s2;
    U[3] = -s1 * c3 - c1 * s2 * s3;
    U[4] = c1 * c3 - s1 * s2 * s3;
    U[5] = c2 * s3;
    U[6] = s1 * s3 - c1 * s2 * c3;
    U[7] = -c1 * s3 - s1 * s2 * c3;
    U[8] = c2 * c3;
    for (int col = 0; col < 3; col++)
        for (int r = 0; r < 3; r++) V[r + 3 * col] = Vc[col][r];
}

// Decomposes the matrices at entry i of the arrays: one (scalar), or 4·G
// consecutive ones (Wide). in: the nine input arrays; out: U's nine, V's
// nine, then the three sigma.
template <bool Wide, int G> SVD_INLINE void decompose_at(float *const in[9], float *const out[21], int i)
{
    using L = Lanes<Wide, G>;
    L A[9], U[9], V[9], sigma[3];
    for (int e = 0; e < 9; e++) A[e] = L::load(in[e] + i);
    decompose(A, U, V, sigma);
    for (int e = 0; e < 9; e++) U[e].store(out[e] + i);
    for (int e = 0; e < 9; e++) V[e].store(out[9 + e] + i);
    for (int e = 0; e < 3; e++) sigma[e].store(out[18 + e] + i);
}

} // namespace

void Singular_Value_Decomposition_Size_Specific_Helper<float>::Run_Index_Range(int first, int end)
{
    float *const in[9] = {a11, a21, a31, a12, a22, a32, a13, a23, a33};
    float *const out[21] = {u11, u21, u31, u12, u22, u32, u13, u23, u33, v11, v21,
                            v31, v12, v22, v32, v13, v23, v33, sigma1, sigma2, sigma3};
    // Each group of four is its own lock-step computation; two groups share
    // one instruction stream where the range allows, because a single group
    // leaves the processor waiting on the latency of its long dependent chain.
    int i = first;
    for (; i + 8 <= end; i += 8) decompose_at<true, 2>(in, out, i);
    for (; i < end; i += 4) decompose_at<true, 1>(in, out, i);
}

template <>
void fsvd_unit<float>(float *a11, float *a21, float *a31, float *a12, float *a22, float *a32, float *a13, float *a23,
                      float *a33, float *u11, float *u21, float *u31, float *u12, float *u22, float *u32, float *u13,
                      float *u23, float *u33, float *v11, float *v21, float *v31, float *v12, float *v22, float *v32,
                      float *v13, float *v23, float *v33, float *sigma1, float *sigma2, float *sigma3)
{
    float *const in[9] = {a11, a21, a31, a12, a22, a32, a13, a23, a33};
    float *const out[21] = {u11, u21, u31, u12, u22, u32, u13, u23, u33, v11, v21,
                            v31, v12, v22, v32, v13, v23, v33, sigma1, sigma2, sigma3};
    decompose_at<false, 1>(in, out, 0);
}

float rsqrt(float x)
{
    return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
}
