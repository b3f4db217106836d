// The offline precomputation: the physical layer projected into control
// space, one sparse factorisation applied to every linear and rotation
// right-hand side, and the dense single-precision reductions of the online
// solve.

#include <cblas.h>

#include <cassert>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "offline.h"
#include "subspace.h"

namespace subspace {

Vec *create_vec_block(int length, int count)
{
    Vec *vecs = new Vec[count];
    if (count == 0) return vecs;
    // calloc hands out untouched zero pages for large blocks.
    double *block = (double *) calloc((size_t) length * (size_t) count, sizeof(double));
    if (!block) throw std::bad_alloc();
    for (int j = 0; j < count; j++)
        VecCreateSeqWithArray(PETSC_COMM_SELF, 1, length, block + (size_t) j * (size_t) length, &vecs[j]);
    return vecs;
}

double *vec_block_data(Vec *vecs, int count)
{
    if (count == 0) return nullptr;
    PetscScalar *block, *borrowed;
    VecGetArray(vecs[0], &borrowed);
    block = borrowed;
    VecRestoreArray(vecs[0], &borrowed);  // nulls borrowed
    return block;
}

void destroy_vec_block(Vec *&vecs, int count)
{
    double *block = vec_block_data(vecs, count);
    for (int j = 0; j < count; j++) VecDestroy(&vecs[j]);
    free(block);
    delete[] vecs;
    vecs = nullptr;
}

namespace {

bool refuse(const std::string &reason)
{
    fprintf(stdout, "\n");
    fflush(stdout);
    fprintf(stderr, "plivora: the offline system cannot be solved: %s\n", reason.c_str());
    return false;
}

// Rows first..last-1 of every column of a length x count block become 0.
void zero_rows(double *block, int length, int count, int first, int last)
{
    for (int j = 0; j < count; j++)
        for (int r = first; r < last; r++) block[(size_t) j * (size_t) length + (size_t) r] = 0.0;
}

// Right-hand sides gathered as the rows of a sparse matrix, from the
// non-zero entries of dense vectors of one length.
class SparseRows {
public:
    explicit SparseRows(int length) : length_(length) {}

    void add(const double *dense)
    {
        for (int r = 0; r < length_; r++)
            if (dense[r] != 0.0) {
                columns_.push_back(r);
                values_.push_back(dense[r]);
            }
        start_.push_back(columns_.size());
    }

    // The rows added so far; PETSc gets each row's exact length before its
    // entries.
    Mat build() const
    {
        const PetscInt count = (PetscInt) start_.size() - 1;
        std::vector<PetscInt> per_row((size_t) count);
        for (PetscInt m = 0; m < count; m++) per_row[m] = (PetscInt) (start_[m + 1] - start_[m]);
        Mat rows;
        MatCreateSeqAIJ(PETSC_COMM_SELF, count, length_, 0, per_row.data(), &rows);
        for (PetscInt m = 0; m < count; m++)
            MatSetValues(rows, 1, &m, per_row[m], columns_.data() + start_[m], values_.data() + start_[m],
                         INSERT_VALUES);
        MatAssemblyBegin(rows, MAT_FINAL_ASSEMBLY);
        MatAssemblyEnd(rows, MAT_FINAL_ASSEMBLY);
        return rows;
    }

private:
    int length_;
    std::vector<size_t> start_ = std::vector<size_t>(1, 0);
    std::vector<PetscInt> columns_;
    std::vector<PetscScalar> values_;
};

// The rotation right-hand sides as the rows of a sparse matrix (rn9 x order),
// from one pass over the block of the VS_R vectors.
Mat rotation_rows(int order)
{
    const double *block = vec_block_data(VS_R, rn9);
    SparseRows rows(order);
    for (int m = 0; m < rn9; m++) rows.add(block + (size_t) m * (size_t) order);
    return rows.build();
}

// A dense PETSc matrix over a column-major block (not copied).
Mat dense_view(int rows, int columns, double *block)
{
    Mat view;
    MatCreateSeqDense(PETSC_COMM_SELF, rows, columns, block, &view);
    return view;
}

// sparse (rows x n) times dense (n x columns), both given; result in a new
// dense matrix that the caller reads and destroys.
Mat sparse_times_dense(Mat sparse, Mat dense)
{
    Mat product;
    MatMatMult(sparse, dense, MAT_INITIAL_MATRIX, PETSC_DEFAULT, &product);
    return product;
}

// The control-space system and its right-hand sides.
struct ControlSystem {
    int N = 0;         // unknowns: cn + en4 + ln3
    Mat A = nullptr;   // G^T VS G, affine matrix entries tied to their unknowns
    Mat LT = nullptr;  // rows: the linear right-hand sides, unit vectors of the linear unknowns
    Mat BT = nullptr;  // rows: the rotation right-hand sides G^T VS_R[m]

    ~ControlSystem()
    {
        MatDestroy(&A);
        MatDestroy(&LT);
        MatDestroy(&BT);
    }
};

// Phase 2: projects the physical layer into control space; releases VS,
// Ctrl2GeomT, VS_L and VS_R; creates SL and SR.
void prepare_control_system(ControlSystem &system)
{
    const int order = vn3 + en4 + lnn3;
    const int N = system.N = cn + en4 + ln3;
    Mat A0, P, Q, D;
    MatConvert(VS, MATSEQAIJ, MAT_INITIAL_MATRIX, &A0);
    MatDestroy(&VS);
    MatMatMult(Ctrl2GeomT, A0, MAT_INITIAL_MATRIX, PETSC_DEFAULT, &P);
    MatDestroy(&A0);
    MatTranspose(P, MAT_INITIAL_MATRIX, &Q);
    MatDestroy(&P);
    MatMatMult(Ctrl2GeomT, Q, MAT_INITIAL_MATRIX, PETSC_DEFAULT, &system.A);
    MatDestroy(&Q);

    // Ties the matrix entries of every affine control to their own linear
    // unknowns.
    const int free_columns = cn - 12 * lcn;
    MatCreateSeqAIJ(PETSC_COMM_SELF, N, N, 1, nullptr, &D);
    for (int i = 0; i < lcn; i++)
        for (int m = 0; m < 9; m++) {
            const PetscInt r = free_columns + 12 * i + 3 + m;
            const PetscInt q = cn + en4 + lnn3 + 9 * i + m;
            MatSetValue(D, r, q, 1.0, INSERT_VALUES);
            MatSetValue(D, q, r, 1.0, INSERT_VALUES);
        }
    MatAssemblyBegin(D, MAT_FINAL_ASSEMBLY);
    MatAssemblyEnd(D, MAT_FINAL_ASSEMBLY);
    MatAXPY(system.A, 1.0, D, DIFFERENT_NONZERO_PATTERN);
    MatDestroy(&D);

    // The linear right-hand sides, kept sparse like the rotation ones below.
    SparseRows linear(N);
    Vec load;
    MatCreateVecs(system.A, nullptr, &load);
    for (int j = 0; j < ln3; j++) {
        if (j < lnn3) {
            MatMult(Ctrl2GeomT, VS_L[j], load);
        } else {
            VecSet(load, 0.0);
            VecSetValue(load, cn + en4 + j, 1.0, INSERT_VALUES);
            VecAssemblyBegin(load);
            VecAssemblyEnd(load);
        }
        const PetscScalar *values;
        VecGetArrayRead(load, &values);
        linear.add(values);
        VecRestoreArrayRead(load, &values);
    }
    VecDestroy(&load);
    system.LT = linear.build();
    // Each rotation right-hand side touches one proxy's unknowns only: kept
    // sparse, as the rows of BT = R^T G with R the VS_R vectors side by side.
    Mat R = rotation_rows(order);
    MatMatMult(R, Ctrl2Geom, MAT_INITIAL_MATRIX, PETSC_DEFAULT, &system.BT);
    MatDestroy(&R);
    MatDestroy(&Ctrl2GeomT);
    for (int j = 0; j < lnn3; j++) VecDestroy(&VS_L[j]);
    delete[] VS_L;
    VS_L = nullptr;
    destroy_vec_block(VS_R, rn9);

    SL = create_vec_block(N, ln3);
    SR = create_vec_block(N, rn9);
}

// Phase 3: one factorisation, then SL[j] = A^-1 L_j and SR[m] = A^-1 B_m.
// The reason of the first failure, or empty.
std::string solve_control_system(ControlSystem &system)
{
    return solve_with_one_factorisation(system.A, {{system.LT, SL, ln3}, {system.BT, SR, rn9}});
}

// Phase 4: the vertex-coordinate rows of Ctrl2Geom times each solution.
void display_layer()
{
    Vec physical;
    MatCreateVecs(Ctrl2Geom, nullptr, &physical);
    auto display = [&](Vec *solutions, int count, float *out) {
        for (int i = 0; i < count; i++) {
            MatMult(Ctrl2Geom, solutions[i], physical);
            const PetscScalar *values;
            VecGetArrayRead(physical, &values);
            float *column = out + (size_t) i * (size_t) vn3;
            for (int r = 0; r < vn3; r++) column[r] = (float) values[r];
            VecRestoreArrayRead(physical, &values);
        }
    };
    display(SL, ln3, SL_V);
    display(SR, rn9, SR_V);
    VecDestroy(&physical);
}

// Phase 5: LVS, MVS, LVSR and MVSR. The dot products are blocked
// double-precision products over the solution blocks; each result is rounded
// to single precision once, when stored. Releases SL and SR.
void dense_system(ControlSystem &system)
{
    const int N = system.N;
    double *sl = vec_block_data(SL, ln3), *sr = vec_block_data(SR, rn9);
    Mat SLd = dense_view(N, ln3, sl), SRd = dense_view(N, rn9, sr);

    // LVS and MVS without the multiplier entries.
    zero_rows(sl, N, ln3, cn + en4, N);
    zero_rows(sr, N, rn9, cn + en4, N);
    Mat T = sparse_times_dense(system.A, SLd);  // t_i = A SL[i]
    const double *t;
    MatDenseGetArrayRead(T, &t);
    std::vector<double> gram((size_t) ln3 * ln3), turned((size_t) rn9 * ln3);
    cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, ln3, ln3, N, 1.0, sl, N, t, N, 0.0, gram.data(), ln3);
    // Both halves from the same product: exactly symmetric.
    for (int i = 0; i < ln3; i++)
        for (int j = i; j < ln3; j++)
            LVS[i + (size_t) j * ln3] = LVS[j + (size_t) i * ln3] = (float) gram[j + (size_t) i * ln3];
    cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, rn9, ln3, N, 1.0, sr, N, t, N, 0.0, turned.data(), rn9);
    Mat loads = sparse_times_dense(system.BT, SLd);  // (m, i) = B_m . SL[i]
    const double *load;
    MatDenseGetArrayRead(loads, &load);
    for (int i = 0; i < ln3; i++)
        for (int m = 0; m < rn9; m++)
            MVS[i + (size_t) m * ln3] = (float) (load[m + (size_t) i * rn9] - turned[m + (size_t) i * rn9]);
    MatDenseRestoreArrayRead(loads, &load);
    MatDestroy(&loads);
    MatDenseRestoreArrayRead(T, &t);
    MatDestroy(&T);

    // LVSR and MVSR without the four unknowns of the vertices as well.
    zero_rows(sl, N, ln3, cn, cn + en4);
    zero_rows(sr, N, rn9, cn, cn + en4);
    Mat linear = sparse_times_dense(system.BT, SLd), rotational = sparse_times_dense(system.BT, SRd);
    const double *lin, *rot;
    MatDenseGetArrayRead(linear, &lin);
    MatDenseGetArrayRead(rotational, &rot);
    for (size_t e = 0; e < (size_t) rn9 * ln3; e++) LVSR[e] = (float) lin[e];
    for (size_t e = 0; e < (size_t) rn9 * rn9; e++) MVSR[e] = (float) rot[e];
    MatDenseRestoreArrayRead(linear, &lin);
    MatDenseRestoreArrayRead(rotational, &rot);
    MatDestroy(&linear);
    MatDestroy(&rotational);
    MatDestroy(&SLd);
    MatDestroy(&SRd);

    // Nothing reads the solutions once the dense system exists, and they are
    // the largest arrays of the run.
    destroy_vec_block(SL, ln3);
    destroy_vec_block(SR, rn9);
}

} // namespace

bool Subspace::solve()
{
    assert(ln3 > 0 && rn9 > 0 && "ln3 > 0 && rn9 > 0");
    {
        PetscErrorTrap trap;

        phase_begin("Assembly Physical layer");
        allocate();
        mesh->compute_subspace_assembly();
        if (trap.failed()) return refuse(trap.reason());
        phase_end();

        ControlSystem system;
        phase_begin("Preparing offline sparse system");
        prepare_control_system(system);
        if (trap.failed()) return refuse(trap.reason());
        phase_end();

        phase_begin("Solving offline sparse system");
        std::string failure = solve_control_system(system);
        if (!failure.empty()) return refuse(failure);
        phase_end();

        phase_begin("Preparing display layer");
        display_layer();
        if (trap.failed()) return refuse(trap.reason());
        phase_end();

        phase_begin("Precomputing online dense system");
        dense_system(system);
        if (trap.failed()) return refuse(trap.reason());
        phase_end();
    }
    end_petsc();
    printf("  Linear Proxies: %d; Rotational Proxies: %d\n", ln, rn);
    fflush(stdout);
    return true;
}

} // namespace subspace
