// The rotation fitting step of every online iteration: one global rotation,
// then one rotation per rotational proxy.

#include <cblas.h>

#include <cmath>

#include "subspace.h"
#include "svd3x3.h"

namespace subspace {

// Brings GRot back onto the rotations after the product of step 6 has let it
// drift: the nearest rotation U V^T (not its transpose, which the projection
// of the proxies returns).
static void reorthonormalise_global_rotation()
{
    float *in[9] = {a11, a21, a31, a12, a22, a32, a13, a23, a33};
    double sum = 0.0;
    for (int e = 0; e < 9; e++) sum += (double) GRot[e] * (double) GRot[e];
    float f = (float) (1.0 / std::sqrt(sum));
    for (int e = 0; e < 9; e++) in[e][0] = GRot[e] * f;
    fsvd_unit<float>(a11, a21, a31, a12, a22, a32, a13, a23, a33, u11, u21, u31, u12, u22, u32, u13, u23, u33, v11,
                     v21, v31, v12, v22, v32, v13, v23, v33, sigma1, sigma2, sigma3);
    const float *U[9] = {u11, u21, u31, u12, u22, u32, u13, u23, u33};
    const float *V[9] = {v11, v21, v31, v12, v22, v32, v13, v23, v33};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) {
            float s = 0.0f;
            for (int k = 0; k < 3; k++) s += U[r + 3 * k][0] * V[c + 3 * k][0];
            GRot[r + 3 * c] = s;
        }
}

void reduced_rotsolve()
{
    // S_j for every proxy, in the layout of Rot.
    cblas_sgemv(CblasColMajor, CblasNoTrans, rn9, rn9, 1.0f, MVSR, rn9, Rot, 1, 0.0f, Rot_b, 1);
    cblas_sgemv(CblasColMajor, CblasNoTrans, rn9, ln3, 1.0f, LVSR, rn9, Lin, 1, 1.0f, Rot_b, 1);

    // The global rotation is fitted to the sum of all S_j.
    for (int e = 0; e < 9; e++) {
        float s = 0.0f;
        const float *entry = Rot_b + (size_t) e * rn;
        for (int j = 0; j < rn; j++) s += entry[j];
        GRot_b[e] = s;
    }
    proj_rot(&GRot_b[0], &GRot_b[1], &GRot_b[2], &GRot_b[3], &GRot_b[4], &GRot_b[5], &GRot_b[6], &GRot_b[7],
             &GRot_b[8], 1);
    cblas_scopy(9, GRot, 1, GRot_bb, 1);
    // Row-major view of column-major arrays: this is GRot_bb * GRot_b.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, 3, 3, 3, 1.0f, GRot_b, 3, GRot_bb, 3, 0.0f, GRot, 3);
    reorthonormalise_global_rotation();

    // Every proxy: the rotation nearest to S_j P.
    cblas_sgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 3 * rn, 3, 3, 1.0f, Rot_b, 3 * rn, GRot_b, 3, 0.0f, Rot,
                3 * rn);
    proj_rot(Rot, Rot + rn, Rot + 2 * rn, Rot + 3 * rn, Rot + 4 * rn, Rot + 5 * rn, Rot + 6 * rn, Rot + 7 * rn,
             Rot + 8 * rn, rn);
}

} // namespace subspace
