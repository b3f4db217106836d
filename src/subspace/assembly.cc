// The physical layer: solver state from the mesh, and the sparse symmetric
// as-rigid-as-possible system over vertex coordinates, the four unknowns of
// every vertex and one multiplier per linear proxy column.

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <new>

#include "aligned.h"
#include "offline.h"
#include "subspace.h"

namespace subspace {

void initialize_solver_state(vMesh *mesh, int vertex_count, const std::vector<float> &measure)
{
    vn = en = vertex_count;
    vn3 = 3 * vn;
    en4 = 4 * vn;
    mesh->rot_group_ids.resize((size_t) vn, 0);
    points = aligned_floats(3 * (size_t) vn);
    if (!points) throw std::bad_alloc();

    // Single-precision sum, as the reduced model's weights expect; a NaN is
    // summed and counted, only infinities are left out.
    totarea = 0.0f;
    int counted = 0;
    for (int i = 0; i < vn; i++) {
        if (std::isinf(measure[i])) continue;
        totarea += measure[i];
        counted++;
    }
    avgarea = totarea / counted;
}

void TriangleMesh::initialize_subspace_solver()
{
    need_normals();
    need_neighbors();
    need_adjacentfaces();
    need_pointareas();
    initialize_solver_state(this, (int) vertices.size(), pointareas);
}

void vMesh::compute_subspace_assembly()
{
    const int order = vn3 + en4 + lnn3;
    // Upper triangle, diagonal included. A coordinate row meets its vertex
    // and neighbours, the four unknowns of each of them, and the proxy
    // columns; formed in 64 bits and capped at what the row can hold.
    std::vector<PetscInt> per_row((size_t) order);
    for (int i = 0; i < vn; i++) {
        long long wanted = 3LL * lnn + 5LL * get_numneighbors(i) + 5;
        for (int c = 0; c < 3; c++) per_row[3 * i + c] = (PetscInt) std::min<long long>(wanted, order - (3 * i + c));
    }
    for (int r = vn3; r < vn3 + en4; r++) per_row[r] = std::min(4, order - r);
    for (int r = vn3 + en4; r < order; r++) per_row[r] = 1;

    // Each call stops the assembly at the first failure, which PETSc's error
    // handler has seen.
    PetscCallVoid(MatCreateSeqSBAIJ(PETSC_COMM_SELF, 1, order, order, 0, per_row.data(), &VS));
    PetscCallVoid(MatSetOption(VS, MAT_IGNORE_LOWER_TRIANGULAR, PETSC_TRUE));
    PetscCallVoid(MatCreateSeqSBAIJ(PETSC_COMM_SELF, 1, order, order, 1, nullptr, &RE));

    VS_L = new Vec[lnn3];
    for (int j = 0; j < lnn3; j++) {
        PetscCallVoid(MatCreateVecs(VS, &VS_L[j], nullptr));
        PetscCallVoid(VecSet(VS_L[j], 0.0));
        PetscCallVoid(VecSetValue(VS_L[j], vn3 + en4 + j, 1.0, INSERT_VALUES));
        PetscCallVoid(VecAssemblyBegin(VS_L[j]));
        PetscCallVoid(VecAssemblyEnd(VS_L[j]));
    }
    // Each rotation right-hand side touches one proxy's rows only.
    VS_R = create_vec_block(order, rn9);

    compute_ARAP_approx();

    // Proxy block P in the coordinate rows. Only its non-zero entries are
    // stored: a group's column is zero outside the group, and explicit zeros
    // would become dense columns in the factorisation.
    std::vector<PetscInt> rows;
    std::vector<PetscScalar> values;
    for (int j = 0; j < lnn3; j++) {
        rows.clear();
        values.clear();
        const double *column = linear_proxies.data() + (size_t) j * (size_t) vn3;
        for (int r = 0; r < vn3; r++)
            if (column[r] != 0.0) {
                rows.push_back(r);
                values.push_back(column[r]);
            }
        const PetscInt multiplier = vn3 + en4 + j;
        PetscCallVoid(
            MatSetValues(VS, (PetscInt) rows.size(), rows.data(), 1, &multiplier, values.data(), ADD_VALUES));
    }
    // The multiplier rows keep a stored (zero) diagonal for the factorisation.
    for (int r = vn3 + en4; r < order; r++) PetscCallVoid(MatSetValue(VS, r, r, 0.0, ADD_VALUES));

    PetscCallVoid(MatAssemblyBegin(VS, MAT_FINAL_ASSEMBLY));
    PetscCallVoid(MatAssemblyEnd(VS, MAT_FINAL_ASSEMBLY));
    PetscCallVoid(MatAssemblyBegin(RE, MAT_FINAL_ASSEMBLY));
    PetscCallVoid(MatAssemblyEnd(RE, MAT_FINAL_ASSEMBLY));
    for (int m = 0; m < rn9; m++) {
        PetscCallVoid(VecAssemblyBegin(VS_R[m]));
        PetscCallVoid(VecAssemblyEnd(VS_R[m]));
    }
}

namespace {
// Passes a failed insertion on through PETSc's error handler.
PetscErrorCode edge_term_failed(int line, PetscErrorCode code)
{
    return PetscError(PETSC_COMM_SELF, line, "mat_edge_assembly_VS", "subspace/subspace", code, PETSC_ERROR_REPEAT,
                      " ");
}
} // namespace

meshlib::Vec<3, double> in_double(const meshlib::Vec<3, float> &p)
{
    return meshlib::Vec<3, double>(p[0], p[1], p[2]);
}

double cotangent(const meshlib::Vec<3, double> &a, const meshlib::Vec<3, double> &b)
{
    return (a ^ b) / meshlib::len(a % b);
}

// The tiny corners of a nearly flat face have cosines within 1e-7 of 1,
// where a single-precision angle is mostly rounding.
double corner_cotangent(const meshlib::TriMesh &mesh, int f, int j)
{
    const meshlib::TriMesh::Face &face = mesh.faces[f];
    const meshlib::Vec<3, double> p = in_double(mesh.vertices[face[j]]);
    return cotangent(in_double(mesh.vertices[face[(j + 1) % 3]]) - p, in_double(mesh.vertices[face[(j + 2) % 3]]) - p);
}

PetscErrorCode degenerate_element(const char *kind, int index)
{
    return PetscError(PETSC_COMM_SELF, __LINE__, "compute_ARAP_approx", "subspace/subspace", PETSC_ERR_FP,
                      PETSC_ERROR_INITIAL,
                      "%s %d is degenerate (coincident corners, corners on one line, or a corner that is not "
                      "finite): its angles and edge weights are not finite",
                      kind, index);
}

PetscErrorCode mat_edge_assembly_VS(const int &a, const int &b, const int &k, const int &s, const double &w,
                                    const meshlib::Vec<3, float> &d)
{
    const float dx = d[0], dy = d[1], dz = d[2];
    // J[c] . (sigma, omega) is component c of sigma d + omega x d.
    const float J[3][4] = {{dx, 0.0f, dz, -dy}, {dy, -dz, 0.0f, dx}, {dz, dy, -dx, 0.0f}};
    const PetscInt Ek[4] = {vn3 + 4 * k, vn3 + 4 * k + 1, vn3 + 4 * k + 2, vn3 + 4 * k + 3};
    PetscErrorCode ierr;

    const PetscScalar pair[4] = {w, -w, -w, w};
    for (int c = 0; c < 3; c++) {
        const PetscInt ends[2] = {3 * a + c, 3 * b + c};
        ierr = MatSetValues(VS, 2, ends, 2, ends, pair, ADD_VALUES);
        if (ierr) return edge_term_failed(369 + c, ierr);
    }
    for (int c = 0; c < 3; c++) {
        const PetscInt ends[2] = {3 * a + c, 3 * b + c};
        PetscScalar coupling[8];
        for (int m = 0; m < 4; m++) {
            coupling[m] = -w * J[c][m];
            coupling[4 + m] = w * J[c][m];
        }
        ierr = MatSetValues(VS, 2, ends, 4, Ek, coupling, ADD_VALUES);
        if (ierr) return edge_term_failed(380 + c, ierr);
    }
    // Products of components in single precision, then scaled by w in double.
    const float xx = dx * dx, yy = dy * dy, zz = dz * dz, xy = dx * dy, xz = dx * dz, yz = dy * dz;
    const float gram[16] = {xx + yy + zz, 0.0f, 0.0f, 0.0f,
                            0.0f, yy + zz, -xy, -xz,
                            0.0f, -xy, xx + zz, -yz,
                            0.0f, -xz, -yz, xx + yy};
    PetscScalar block[16];
    for (int e = 0; e < 16; e++) block[e] = w * gram[e];
    ierr = MatSetValues(VS, 4, Ek, 4, Ek, block, ADD_VALUES);
    if (ierr) return edge_term_failed(389, ierr);

    for (int i = 0; i < 3; i++)
        for (int c = 0; c < 3; c++) {
            Vec rhs = VS_R[(i + 3 * c) * rn + s];
            VecSetValue(rhs, 3 * a + c, w * d[i], ADD_VALUES);
            VecSetValue(rhs, 3 * b + c, -w * d[i], ADD_VALUES);
        }
    for (int i = 0; i < 3; i++)
        for (int c = 0; c < 3; c++) {
            PetscScalar turn[4];
            for (int m = 0; m < 4; m++) turn[m] = -w * (d[i] * J[c][m]);
            VecSetValues(VS_R[(i + 3 * c) * rn + s], 4, Ek, turn, ADD_VALUES);
        }
    return 0;
}

} // namespace subspace
