// Projection of a batch of 3x3 matrices onto rotations through the batched
// decomposition, split between the worker pool and the calling thread.

#include <algorithm>
#include <cmath>

#include "svd3x3.h"

void proj_rot(float *m11, float *m21, float *m31, float *m12, float *m22, float *m32, float *m13, float *m23,
              float *m33, int n)
{
    float *const m[9] = {m11, m21, m31, m12, m22, m32, m13, m23, m33};
    float *const a[9] = {a11, a21, a31, a12, a22, a32, a13, a23, a33};
    for (int e = 0; e < 9; e++) std::copy(m[e], m[e] + n, a[e]);

    // Unit Frobenius norm; the sum is taken in double on purpose.
    for (int j = 0; j < n; j++) {
        double sum = 0.0;
        for (int e = 0; e < 9; e++) sum += (double) a[e][j] * (double) a[e][j];
        // An all-zero matrix stays zero: its decomposition is U = V = I, so
        // it projects to the identity instead of to non-finite values.
        float f = sum > 0.0 ? (float) (1.0 / std::sqrt(sum)) : 1.0f;
        for (int e = 0; e < 9; e++) a[e][j] *= f;
    }

    // The pool takes the largest multiple of 4 per worker; blocks of equal,
    // multiple-of-4 length, as the four-wide kernel needs.
    const int T = number_of_threads;
    const int full = 4 * T * (n / (4 * T));
    if (full > 0) {
        Singular_Value_Decomposition_Size_Specific_Helper<float> helper = {
            a11, a21, a31, a12, a22, a32, a13, a23, a33, u11,    u21,    u31,    u12, u22, u32, u13,
            u23, u33, v11, v21, v31, v12, v22, v32, v13, v23,    v33,    sigma1, sigma2, sigma3, full};
        const int block = full / T, extra = full % T;
        for (int i = 0; i < T; i++)
            pthread_queue->Add_Task(new Singular_Value_Decomposition_Size_Specific_Thread_Helper<float>(
                &helper, i * block + std::min(extra, i), (i + 1) * block + std::min(extra, i + 1)));
        pthread_queue->Wait_Until_Idle();
    }
    // The rest on this thread, only once the pool is idle.
    for (int j = full; j < n; j++)
        fsvd_unit(&a11[j], &a21[j], &a31[j], &a12[j], &a22[j], &a32[j], &a13[j], &a23[j], &a33[j], &u11[j], &u21[j],
                  &u31[j], &u12[j], &u22[j], &u32[j], &u13[j], &u23[j], &u33[j], &v11[j], &v21[j], &v31[j], &v12[j],
                  &v22[j], &v32[j], &v13[j], &v23[j], &v33[j], &sigma1[j], &sigma2[j], &sigma3[j]);

    // V U^T, summed over k = 1, 2, 3 in that order.
    float *const U[9] = {u11, u21, u31, u12, u22, u32, u13, u23, u33};
    float *const V[9] = {v11, v21, v31, v12, v22, v32, v13, v23, v33};
    for (int j = 0; j < n; j++)
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++)
                m[r + 3 * c][j] = V[r][j] * U[c][j] + V[r + 3][j] * U[c + 3][j] + V[r + 6][j] * U[c + 6][j];
}
