// The rotation fitting step of every online iteration: one global rotation,
// then one rotation per rotational proxy.

#include <cblas.h>

#include <utility>

#include "subspace.h"
#include "svd3x3.h"

namespace subspace {

// Brings GRot back onto the rotations after the product of step 6 has let it
// drift: the nearest rotation U V^T, the transpose of what the projection
// returns.
static void reorthonormalise_global_rotation()
{
    proj_rot(&GRot[0], &GRot[1], &GRot[2], &GRot[3], &GRot[4], &GRot[5], &GRot[6], &GRot[7], &GRot[8], 1);
    std::swap(GRot[1], GRot[3]);
    std::swap(GRot[2], GRot[6]);
    std::swap(GRot[5], GRot[7]);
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
