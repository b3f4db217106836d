// The solver's globals, the phase timer of its console lines, and the check
// of a built model against rigid motions.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "PTHREAD_QUEUE.h"
#include "subspace.h"
#include "svd3x3.h"

// Holds the state the solver's methods share and brings its rotation part to a known starting
// point. ready_rotation_fit works from rn and rn9, so the counts must be set and Rot allocated
// before it runs. rigid_motion_error only reads the counts and the finished SL_V and SR_V, summing
// in double precision. phase_begin and phase_end share one start time, so phases cannot nest.
threading::PTHREAD_QUEUE *pthread_queue = nullptr;
int number_of_threads = 0;

int size = 0;
float *a11, *a21, *a31, *a12, *a22, *a32, *a13, *a23, *a33;
float *u11, *u21, *u31, *u12, *u22, *u32, *u13, *u23, *u33;
float *v11, *v21, *v31, *v12, *v22, *v32, *v13, *v23, *v33;
float *sigma1, *sigma2, *sigma3;

namespace subspace {

int vn, vn3, en, en4;
int rn, rn9;
int lnn3, lnn, lcn, cn, ln3, ln;
int hn, hn3, nsys;
float totarea, avgarea;

struct timespec start, end;

Mat Ctrl2Geom, Ctrl2GeomT, VS, RE;
Vec *VS_L, *VS_R, *SL, *SR;

// Null at program start, which allocate relies on: ensure_dense creates an array only while its
// pointer is null.
float *SL_V, *SR_V, *LVS, *MVS, *LVSR, *MVSR;
float *Rot, *Rot_b, *points;
float *LSYS, *RHS, *RHS_hp, *Lin;
int *LSYS_piv;
float GRot[9], GRot_b[9], GRot_bb[9];

double rigid_motion_error(const double (*Q)[3], const float *rest, const std::vector<double> &linear_proxies,
                          int *worst_vertex)
{
    std::vector<double> target(vn3);
    for (int v = 0; v < vn; v++)
        for (int r = 0; r < 3; r++)
            target[3 * v + r] = Q[r][0] * rest[3 * v] + Q[r][1] * rest[3 * v + 1] + Q[r][2] * rest[3 * v + 2];
    std::vector<double> linear(ln3, 0.0), rotation(rn9, 0.0);
    for (int j = 0; j < lnn3; j++)
        for (int r = 0; r < vn3; r++) linear[j] += linear_proxies[(size_t) j * vn3 + r] * target[r];
    // Nine unknowns per control, row by row: e = 5 takes Q[1][2].
    for (int i = 0; i < lcn; i++)
        for (int e = 0; e < 9; e++) linear[lnn3 + 9 * i + e] = Q[e / 3][e % 3];
    // Component r of the turned edge vector d is the sum over i of
    // entry (i + 3r) rn + s times d_i.
    for (int s = 0; s < rn; s++)
        for (int i = 0; i < 3; i++)
            for (int r = 0; r < 3; r++) rotation[(i + 3 * r) * rn + s] = Q[r][i];

    // Column by column, as the arrays are stored.
    std::vector<double> x(vn3, 0.0);
    for (int j = 0; j < ln3; j++)
        for (int r = 0; r < vn3; r++) x[r] += SL_V[r + (size_t) j * vn3] * linear[j];
    for (int m = 0; m < rn9; m++)
        for (int r = 0; r < vn3; r++) x[r] += SR_V[r + (size_t) m * vn3] * rotation[m];
    double worst = 0.0;
    int worst_row = 0;
    for (int r = 0; r < vn3; r++)
        if (std::fabs(x[r] - target[r]) > worst) {
            worst = std::fabs(x[r] - target[r]);
            worst_row = r;
        }
    // Rows run x, y, z per vertex, so row 7 belongs to vertex 2; with no difference above zero,
    // vertex 0 is given.
    if (worst_vertex) *worst_vertex = worst_row / 3;
    return worst;
}

void set_identity_rotations()
{
    // Rot stores entry e of proxy j at e * rn + j, so the diagonal entries are 0, 4 and 8; with rn
    // = 2 the ones land at 0, 1, 8, 9, 16 and 17.
    for (int i = 0; i < rn9; i++) Rot[i] = 0.0f;
    for (int j = 0; j < rn; j++) Rot[j] = Rot[4 * rn + j] = Rot[8 * rn + j] = 1.0f;
    for (int e = 0; e < 9; e++) GRot[e] = (e % 4 == 0) ? 1.0f : 0.0f;
}

void allocate_batch(int n)
{
    float **arrays[30] = {&a11, &a21, &a31, &a12, &a22, &a32, &a13, &a23, &a33, &u11, &u21, &u31, &u12, &u22, &u32,
                          &u13, &u23, &u33, &v11, &v21, &v31, &v12, &v22, &v32, &v13, &v23, &v33, &sigma1, &sigma2,
                          &sigma3};
    for (float **a : arrays) {
        // Old contents are dropped, not copied, and the new entries are uninitialised. On the
        // first call the pointers are null, which delete[] accepts.
        delete[] *a;
        *a = new float[n > 0 ? n : 1];
    }
    size = n;
}

void ready_rotation_fit()
{
    set_identity_rotations();
    allocate_batch(rn);
    number_of_threads = 4;
    // One pool per process: a second solver in the same process reuses it.
    if (!pthread_queue) pthread_queue = new threading::PTHREAD_QUEUE(number_of_threads);
}

void phase_begin(const char *name)
{
    printf("%s ... ", name);
    // Without a newline the name could sit in the buffer until the phase ends.
    fflush(stdout);
    clock_gettime(CLOCK_MONOTONIC, &start);
}

void phase_end()
{
    clock_gettime(CLOCK_MONOTONIC, &end);
    // The nanosecond difference may be negative: from 1.9 s to 3.1 s gives 2 - 0.8 = 1.2.
    printf("\t[done] %.3f seconds\n", (double) (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9);
    fflush(stdout);
}

} // namespace subspace
