// The online solve: the dense saddle-point system for a set of handles, the
// per-frame update, and the reconstruction of the deformed positions.

#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "aligned.h"
#include "subspace.h"

namespace subspace {

// Every buffer given, null ones included.
static void release_buffers(std::initializer_list<void *> buffers)
{
    for (void *buffer : buffers) MKL_free(buffer);
}

// Linear unknowns that neither the energy nor the handles determine, with the
// value each is held at: see hold_undetermined_unknowns.
static std::vector<std::pair<int, float>> held_unknowns;

// The five buffers of a prepared system.
static void release_online_system()
{
    release_buffers({LSYS, LSYS_piv, RHS, RHS_hp, Lin});
    LSYS = RHS = RHS_hp = Lin = nullptr;
    LSYS_piv = nullptr;
    held_unknowns.clear();
}

// A vertex in no face costs no energy: the mean of a linear group that holds
// one is then free in the reduced model, apart from the handles. The column of
// such an unknown in [[LVS], [J]] is rounding noise, the system is singular in
// single precision, and its solution along that unknown is noise times the
// inverse of a tiny pivot (1e12 and more, different on every run); the loose
// vertex follows it. Each such unknown of a linear group gets the equation
// l_k = its group's mean of the current positions (turned back by GRot, as the
// solve states positions), so a loose vertex stays where it is. Returns those
// unknowns with their values; the rows and columns in lsys (order n, a
// [[LVS, J^T], [J, 0]] system) and the rows of rhs become those of l_k = value.
static std::vector<std::pair<int, float>> hold_undetermined_unknowns(const vMesh *mesh, float *lsys, float *rhs,
                                                                     int n)
{
    std::vector<double> norm((size_t) ln3, 0.0);
    double largest = 0.0;
    for (int k = 0; k < ln3; k++) {
        for (int i = 0; i < n; i++) norm[k] += (double) lsys[(size_t) k * n + i] * lsys[(size_t) k * n + i];
        largest = std::max(largest, norm[k]);
    }
    std::vector<std::pair<int, float>> held;
    const int columns = std::min(lnn3, (int) (mesh->linear_proxies.size() / (size_t) vn3));
    for (int k = 0; k < columns; k++) {
        // Single precision rounding of the offline matrices is near 1e-7 of
        // their largest entries; a determined unknown stands far above it.
        if (!(norm[k] < 1e-10 * largest)) continue;
        const double *column = mesh->linear_proxies.data() + (size_t) k * vn3;
        double value = 0.0;
        for (int v = 0; v < mesh->num_verts; v++)
            for (int d = 0; d < 3; d++) {
                const float *p = mesh->positions + 3 * v;
                // Row d of GRot^T is column d of GRot.
                const double unturned = GRot[3 * d] * p[0] + GRot[3 * d + 1] * p[1] + GRot[3 * d + 2] * p[2];
                value += column[3 * v + d] * unturned;
            }
        held.emplace_back(k, (float) value);
        for (int i = 0; i < n; i++) lsys[(size_t) k * n + i] = lsys[(size_t) i * n + k] = 0.0f;
        lsys[(size_t) k * n + k] = 1.0f;
        for (int j = 0; j < rn9; j++) rhs[(size_t) j * n + k] = 0.0f;
    }
    return held;
}

// The handle constraints J = W SL_V (hn3 x ln3, leading dimension ld) must be
// independent for the system to be regular. Judged by J's own singular values,
// which do not depend on how the energy block is scaled. prepare refuses more
// rows than unknowns before.
static bool handles_independent(const float *J, int ld, int rows)
{
    assert(rows <= ln3);
    std::vector<float> copy((size_t) rows * (size_t) ln3), sv((size_t) rows), work((size_t) rows);
    LAPACKE_slacpy(LAPACK_COL_MAJOR, 'F', rows, ln3, J, ld, copy.data(), rows);
    if (LAPACKE_sgesvd(LAPACK_COL_MAJOR, 'N', 'N', rows, ln3, copy.data(), rows, sv.data(), nullptr, 1, nullptr, 1,
                       work.data()) != 0)
        return false;
    return sv[rows - 1] > 1e-4f * sv[0];
}

int Subspace::prepare(std::vector<std::vector<float>> &weights, std::vector<meshlib::Vec<3, float>> &targets)
{
    if (weights.size() < 3) {
        printf("Need more constraints!\n\n");
        fflush(stdout);
        return 1;
    }
    const int new_hn = (int) weights.size(), new_hn3 = 3 * new_hn, new_nsys = ln3 + new_hn3;
    // Each handle fixes three of the ln3 linear unknowns: no placement of
    // more handles than that can be met.
    if (new_hn3 > ln3) {
        printf("%d handles, this model takes at most %d: remove one, or use more linear proxy groups.\n", new_hn,
               ln3 / 3);
        fflush(stdout);
        return 4;
    }
    const int nverts = vn3 / 3;
    for (const std::vector<float> &row : weights) assert(row.size() >= (size_t) nverts);

    phase_begin("Prepare reduced model");

    // Every buffer first, the new system's own included: a system that does
    // not fit in memory is refused before anything is written, and the one
    // prepared earlier stays in use.
    const size_t w_rows = (size_t) new_hn3, ns = (size_t) new_nsys;
    float *W = aligned_floats(w_rows * (size_t) vn3);
    float *lsys = aligned_floats(ns * ns);
    float *rhs = aligned_floats(ns * (size_t) rn9);
    int *piv = (int *) MKL_malloc(sizeof(int) * ns, 16);
    float *eye = aligned_floats(w_rows * w_rows);
    float *targets_hp = aligned_floats(w_rows);
    float *lin = aligned_floats(ns);
    if (!W || !lsys || !rhs || !piv || !eye || !targets_hp || !lin) {
        release_buffers({W, lsys, rhs, piv, eye, targets_hp, lin});
        printf("\t[failed]\nThere is not enough memory for the system of %d handles (order %d).\n", new_hn,
               new_nsys);
        fflush(stdout);
        return 3;
    }

    // W (hn3 x vn3): row 3h + d takes coordinate d of handle h's weighted mean.
    memset(W, 0, sizeof(float) * w_rows * (size_t) vn3);
    for (int h = 0; h < new_hn; h++)
        for (int v = 0; v < nverts; v++) {
            float w = weights[h][v];
            if (w == 0.0f) continue;
            for (int d = 0; d < 3; d++) W[(size_t) (3 * h + d) + w_rows * (size_t) (3 * v + d)] = w;
        }

    memset(lsys, 0, sizeof(float) * ns * ns);
    memset(rhs, 0, sizeof(float) * ns * (size_t) rn9);
    memset(eye, 0, sizeof(float) * w_rows * w_rows);
    for (int i = 0; i < new_hn3; i++) eye[(size_t) i * w_rows + (size_t) i] = 1.0f;

    // [[LVS, J^T], [J, 0]] with J = W SL_V.
    LAPACKE_slacpy(LAPACK_COL_MAJOR, 'F', ln3, ln3, LVS, ln3, lsys, new_nsys);
    cblas_sgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, new_hn3, ln3, vn3, 1.0f, W, new_hn3, SL_V, vn3, 0.0f,
                lsys + ln3, new_nsys);
    cblas_sgemm(CblasColMajor, CblasTrans, CblasNoTrans, ln3, new_hn3, new_hn3, 1.0f, lsys + ln3, new_nsys, eye,
                new_hn3, 0.0f, lsys + ns * (size_t) ln3, new_nsys);
    // [[MVS], [-W SR_V]].
    LAPACKE_slacpy(LAPACK_COL_MAJOR, 'F', ln3, rn9, MVS, ln3, rhs, new_nsys);
    cblas_sgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, new_hn3, rn9, vn3, -1.0f, W, new_hn3, SR_V, vn3, 0.0f,
                rhs + ln3, new_nsys);
    MKL_free(W);
    MKL_free(eye);

    // Two handles with the same vertices, or a handle without vertices, make
    // the system singular; in single precision that rarely shows as an exact
    // zero pivot, and solving with such factors writes meaningless or
    // non-finite positions into the mesh.
    std::vector<std::pair<int, float>> held = hold_undetermined_unknowns(mesh, lsys, rhs, new_nsys);
    bool independent = handles_independent(lsys + ln3, new_nsys, new_hn3);
    int info = independent ? LAPACKE_sgetrf(LAPACK_COL_MAJOR, new_nsys, new_nsys, lsys, new_nsys, piv) : 0;
    if (!independent || info != 0) {
        release_buffers({lsys, rhs, piv, targets_hp, lin});
        printf("\t[failed]\nThe handles do not determine the model (singular system, pivot %d): "
               "give every handle its own vertices.\n", info);
        fflush(stdout);
        return 2;
    }

    if (prepared) release_online_system();
    hn = new_hn;
    hn3 = new_hn3;
    nsys = new_nsys;
    LSYS = lsys;
    RHS = rhs;
    LSYS_piv = piv;
    RHS_hp = targets_hp;
    Lin = lin;
    held_unknowns = held;
    prepared = true;
    phase_end();

    update(targets, true);
    return 0;
}

void Subspace::update(std::vector<meshlib::Vec<3, float>> &targets, bool full)
{
    if (!on_fly && !full) return;
    if (!prepared) return;
    assert(targets.size() >= (size_t) hn);
    for (int h = 0; h < hn; h++)
        for (int d = 0; d < 3; d++) RHS_hp[3 * h + d] = targets[h][d];

    // Targets far out (finite, yet beyond what single precision can solve
    // with) give infinities and NaNs: such an update keeps the fitted
    // rotations and the mesh as they were, or every later update and the
    // exported surface would carry them. Said once per run of such updates.
    static std::vector<float> rot_kept, positions_kept;
    static bool held_back = false;
    float grot_kept[9];
    const size_t position_count = 3 * (size_t) mesh->num_verts;
    rot_kept.assign(Rot, Rot + rn9);
    positions_kept.assign(mesh->positions, mesh->positions + position_count);
    std::memcpy(grot_kept, GRot, sizeof grot_kept);

    const int rounds = full ? 42 : 8;
    for (int i = 0; i < rounds; i++) {
        reduced_linsolve();
        reduced_rotsolve();
    }
    reduced_linsolve();
    update_mesh(mesh);

    bool finite = true;
    for (size_t i = 0; i < position_count && finite; i++) finite = std::isfinite(mesh->positions[i]);
    for (int i = 0; i < rn9 && finite; i++) finite = std::isfinite(Rot[i]);
    for (int i = 0; i < 9 && finite; i++) finite = std::isfinite(GRot[i]);
    if (!finite) {
        std::copy(rot_kept.begin(), rot_kept.end(), Rot);
        std::copy(positions_kept.begin(), positions_kept.end(), mesh->positions);
        std::memcpy(GRot, grot_kept, sizeof grot_kept);
        if (!held_back) {
            printf("Warning: The solve gave non-finite positions for these targets: the mesh stays as it was.\n");
            fflush(stdout);
        }
        held_back = true;
        return;
    }
    held_back = false;
    if (full) mesh->recompute_normals();
}

void Subspace::terminate()
{
    release_online_system();
    prepared = false;
}

void Subspace::set_off_fly()
{
    on_fly = false;
}

void reduced_linsolve()
{
    cblas_sgemv(CblasColMajor, CblasNoTrans, nsys, rn9, 1.0f, RHS, nsys, Rot, 1, 0.0f, Lin, 1);
    for (const auto &held : held_unknowns) Lin[held.first] = held.second;
    // The constraints hold before the global rotation: turn the targets back.
    cblas_sgemm(CblasColMajor, CblasTrans, CblasNoTrans, 3, hn, 3, 1.0f, GRot, 3, RHS_hp, 3, 1.0f, Lin + ln3, 3);
    LAPACKE_sgetrs(LAPACK_COL_MAJOR, 'N', nsys, 1, LSYS, nsys, LSYS_piv, Lin, nsys);
}

void update_mesh(vMesh *mesh)
{
    const int n = mesh->num_verts;
    cblas_sgemv(CblasColMajor, CblasNoTrans, 3 * n, ln3, 1.0f, SL_V, vn3, Lin, 1, 0.0f, points, 1);
    cblas_sgemv(CblasColMajor, CblasNoTrans, 3 * n, rn9, 1.0f, SR_V, vn3, Rot, 1, 1.0f, points, 1);
    cblas_sgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, 3, n, 3, 1.0f, GRot, 3, points, 3, 0.0f, mesh->positions,
                3);
}

} // namespace subspace
