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
        if (VecCreateSeqWithArray(PETSC_COMM_SELF, 1, length, block + (size_t) j * (size_t) length, &vecs[j])) {
            // Only the vector's own header can have failed: no memory.
            while (j > 0) VecDestroy(&vecs[--j]);
            free(block);
            delete[] vecs;
            throw std::bad_alloc();
        }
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

// Ends the offline phase on the trap's failure (or the reason given): memory
// that PETSc could not get is out of memory, as anywhere else; any other
// failure is reported as the system's.
bool refuse(const PetscErrorTrap &trap, const std::string &reason = "")
{
    if (trap.out_of_memory()) throw std::bad_alloc();
    fprintf(stdout, "\n");
    fflush(stdout);
    fprintf(stderr, "plivora: the offline system cannot be solved: %s\n",
            (reason.empty() ? trap.reason() : reason).c_str());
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
    PetscErrorCode build(Mat *rows) const
    {
        const PetscInt count = (PetscInt) start_.size() - 1;
        std::vector<PetscInt> per_row((size_t) count);
        for (PetscInt m = 0; m < count; m++) per_row[m] = (PetscInt) (start_[m + 1] - start_[m]);
        PetscCall(MatCreateSeqAIJ(PETSC_COMM_SELF, count, length_, 0, per_row.data(), rows));
        for (PetscInt m = 0; m < count; m++)
            PetscCall(MatSetValues(*rows, 1, &m, per_row[m], columns_.data() + start_[m], values_.data() + start_[m],
                                   INSERT_VALUES));
        PetscCall(MatAssemblyBegin(*rows, MAT_FINAL_ASSEMBLY));
        PetscCall(MatAssemblyEnd(*rows, MAT_FINAL_ASSEMBLY));
        return 0;
    }

private:
    int length_;
    std::vector<size_t> start_ = std::vector<size_t>(1, 0);
    std::vector<PetscInt> columns_;
    std::vector<PetscScalar> values_;
};

// The rotation right-hand sides as the rows of a sparse matrix (rn9 x order),
// from one pass over the block of the VS_R vectors.
PetscErrorCode rotation_rows(int order, Mat *rows)
{
    const double *block = vec_block_data(VS_R, rn9);
    SparseRows sparse(order);
    for (int m = 0; m < rn9; m++) sparse.add(block + (size_t) m * (size_t) order);
    return sparse.build(rows);
}

// sparse (rows x n) times the n x columns column-major block (not copied);
// the result is a new dense matrix that the caller reads and destroys.
PetscErrorCode sparse_times_block(Mat sparse, int n, int columns, double *block, Mat *product)
{
    Mat view;
    PetscCall(MatCreateSeqDense(PETSC_COMM_SELF, n, columns, block, &view));
    PetscCall(MatMatMult(sparse, view, MAT_INITIAL_MATRIX, PETSC_DEFAULT, product));
    PetscCall(MatDestroy(&view));
    return 0;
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
    // After a failure the matrices are left as they are, not destroyed: one
    // that a failed operation left half changed cannot be, and start-up
    // ends anyway.
    void abandon() { A = LT = BT = nullptr; }
};

// Phase 2: projects the physical layer into control space; releases VS,
// Ctrl2GeomT, VS_L and VS_R; creates SL and SR.
PetscErrorCode prepare_control_system(ControlSystem &system)
{
    const int order = vn3 + en4 + lnn3;
    const int N = system.N = cn + en4 + ln3;
    Mat A0, P, Q, D;
    PetscCall(MatConvert(VS, MATSEQAIJ, MAT_INITIAL_MATRIX, &A0));
    PetscCall(MatDestroy(&VS));
    PetscCall(MatMatMult(Ctrl2GeomT, A0, MAT_INITIAL_MATRIX, PETSC_DEFAULT, &P));
    PetscCall(MatDestroy(&A0));
    PetscCall(MatTranspose(P, MAT_INITIAL_MATRIX, &Q));
    PetscCall(MatDestroy(&P));
    // Kept only once made whole: a matrix whose making failed half way
    // cannot be destroyed.
    Mat A, LT, BT;
    PetscCall(MatMatMult(Ctrl2GeomT, Q, MAT_INITIAL_MATRIX, PETSC_DEFAULT, &A));
    system.A = A;
    PetscCall(MatDestroy(&Q));

    // Ties the matrix entries of every affine control to their own linear
    // unknowns.
    const int free_columns = cn - 12 * lcn;
    PetscCall(MatCreateSeqAIJ(PETSC_COMM_SELF, N, N, 1, nullptr, &D));
    for (int i = 0; i < lcn; i++)
        for (int m = 0; m < 9; m++) {
            const PetscInt r = free_columns + 12 * i + 3 + m;
            const PetscInt q = cn + en4 + lnn3 + 9 * i + m;
            PetscCall(MatSetValue(D, r, q, 1.0, INSERT_VALUES));
            PetscCall(MatSetValue(D, q, r, 1.0, INSERT_VALUES));
        }
    PetscCall(MatAssemblyBegin(D, MAT_FINAL_ASSEMBLY));
    PetscCall(MatAssemblyEnd(D, MAT_FINAL_ASSEMBLY));
    PetscCall(MatAXPY(system.A, 1.0, D, DIFFERENT_NONZERO_PATTERN));
    PetscCall(MatDestroy(&D));

    // The linear right-hand sides, kept sparse like the rotation ones below.
    SparseRows linear(N);
    Vec load;
    PetscCall(MatCreateVecs(system.A, nullptr, &load));
    for (int j = 0; j < ln3; j++) {
        if (j < lnn3) {
            PetscCall(MatMult(Ctrl2GeomT, VS_L[j], load));
        } else {
            PetscCall(VecSet(load, 0.0));
            PetscCall(VecSetValue(load, cn + en4 + j, 1.0, INSERT_VALUES));
            PetscCall(VecAssemblyBegin(load));
            PetscCall(VecAssemblyEnd(load));
        }
        const PetscScalar *values;
        PetscCall(VecGetArrayRead(load, &values));
        linear.add(values);
        PetscCall(VecRestoreArrayRead(load, &values));
    }
    PetscCall(VecDestroy(&load));
    PetscCall(linear.build(&LT));
    system.LT = LT;
    // Each rotation right-hand side touches one proxy's unknowns only: kept
    // sparse, as the rows of BT = R^T G with R the VS_R vectors side by side.
    Mat R;
    PetscCall(rotation_rows(order, &R));
    PetscCall(MatMatMult(R, Ctrl2Geom, MAT_INITIAL_MATRIX, PETSC_DEFAULT, &BT));
    system.BT = BT;
    PetscCall(MatDestroy(&R));
    PetscCall(MatDestroy(&Ctrl2GeomT));
    for (int j = 0; j < lnn3; j++) PetscCall(VecDestroy(&VS_L[j]));
    delete[] VS_L;
    VS_L = nullptr;
    destroy_vec_block(VS_R, rn9);

    SL = create_vec_block(N, ln3);
    SR = create_vec_block(N, rn9);
    return 0;
}

// Phase 3: one factorisation, then SL[j] = A^-1 L_j and SR[m] = A^-1 B_m.
// The reason of the first failure, or empty.
std::string solve_control_system(ControlSystem &system)
{
    return solve_with_one_factorisation(system.A, {{system.LT, SL, ln3}, {system.BT, SR, rn9}});
}

// Phase 4: the vertex-coordinate rows of Ctrl2Geom times each solution.
PetscErrorCode display(Vec physical, Vec *solutions, int count, float *out)
{
    for (int i = 0; i < count; i++) {
        PetscCall(MatMult(Ctrl2Geom, solutions[i], physical));
        const PetscScalar *values;
        PetscCall(VecGetArrayRead(physical, &values));
        float *column = out + (size_t) i * (size_t) vn3;
        for (int r = 0; r < vn3; r++) column[r] = (float) values[r];
        PetscCall(VecRestoreArrayRead(physical, &values));
    }
    return 0;
}

PetscErrorCode display_layer()
{
    Vec physical;
    PetscCall(MatCreateVecs(Ctrl2Geom, nullptr, &physical));
    PetscCall(display(physical, SL, ln3, SL_V));
    PetscCall(display(physical, SR, rn9, SR_V));
    PetscCall(VecDestroy(&physical));
    return 0;
}

// Phase 5, one step: out (rn9 x count) = BT times the count solutions from
// column first of the block, rounded to single precision.
PetscErrorCode rotation_products(ControlSystem &system, double *solutions, int first, int count, float *out)
{
    Mat product;
    PetscCall(sparse_times_block(system.BT, system.N, count, solutions + (size_t) first * system.N, &product));
    const double *values;
    PetscCall(MatDenseGetArrayRead(product, &values));
    float *columns = out + (size_t) first * rn9;
    for (size_t e = 0; e < (size_t) rn9 * count; e++) columns[e] = (float) values[e];
    PetscCall(MatDenseRestoreArrayRead(product, &values));
    PetscCall(MatDestroy(&product));
    return 0;
}

// Phase 5, one step: the columns first .. first + count - 1 of LVS (with the
// rows they mirror) and of MVS^T.
PetscErrorCode linear_products(ControlSystem &system, double *sl, double *sr, int first, int count)
{
    const int N = system.N;
    Mat T, loads;  // t_i = A SL[i]; (m, i) = B_m . SL[i]
    PetscCall(sparse_times_block(system.A, N, count, sl + (size_t) first * N, &T));
    PetscCall(sparse_times_block(system.BT, N, count, sl + (size_t) first * N, &loads));
    const double *t, *load;
    PetscCall(MatDenseGetArrayRead(T, &t));
    PetscCall(MatDenseGetArrayRead(loads, &load));
    std::vector<double> gram((size_t) ln3 * count), turned((size_t) rn9 * count);
    cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, ln3, count, N, 1.0, sl, N, t, N, 0.0, gram.data(), ln3);
    cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, rn9, count, N, 1.0, sr, N, t, N, 0.0, turned.data(), rn9);
    for (int k = 0; k < count; k++) {
        const int i = first + k;
        // Both halves from the same product: exactly symmetric.
        for (int j = i; j < ln3; j++)
            LVS[i + (size_t) j * ln3] = LVS[j + (size_t) i * ln3] = (float) gram[j + (size_t) k * ln3];
        for (int m = 0; m < rn9; m++)
            MVS[i + (size_t) m * ln3] = (float) (load[m + (size_t) k * rn9] - turned[m + (size_t) k * rn9]);
    }
    PetscCall(MatDenseRestoreArrayRead(loads, &load));
    PetscCall(MatDenseRestoreArrayRead(T, &t));
    PetscCall(MatDestroy(&loads));
    PetscCall(MatDestroy(&T));
    return 0;
}

// Phase 5: LVS, MVS, LVSR and MVSR. The dot products are double-precision
// products over the solution blocks, formed product_columns columns at a
// time, so that only that many columns of double-precision results exist
// beside the single-precision arrays; each result is rounded once, when
// stored. Releases SL and SR.
PetscErrorCode dense_system(ControlSystem &system)
{
    const int N = system.N;
    double *sl = vec_block_data(SL, ln3), *sr = vec_block_data(SR, rn9);

    // LVS and MVS without the multiplier entries.
    zero_rows(sl, N, ln3, cn + en4, N);
    zero_rows(sr, N, rn9, cn + en4, N);
    for (int first = 0; first < ln3; first += product_columns)
        PetscCall(linear_products(system, sl, sr, first, std::min(product_columns, ln3 - first)));

    // LVSR and MVSR without the four unknowns of the vertices as well.
    zero_rows(sl, N, ln3, cn, cn + en4);
    zero_rows(sr, N, rn9, cn, cn + en4);
    for (int first = 0; first < ln3; first += product_columns)
        PetscCall(rotation_products(system, sl, first, std::min(product_columns, ln3 - first), LVSR));
    for (int first = 0; first < rn9; first += product_columns)
        PetscCall(rotation_products(system, sr, first, std::min(product_columns, rn9 - first), MVSR));

    // Nothing reads the solutions once the dense system exists, and they are
    // the largest arrays of the run.
    destroy_vec_block(SL, ln3);
    destroy_vec_block(SR, rn9);
    return 0;
}

} // namespace

bool Subspace::solve()
{
    assert(ln3 > 0 && rn9 > 0 && "ln3 > 0 && rn9 > 0");
    {
        // Each phase stops at its first failure, which the trap keeps.
        PetscErrorTrap trap;
        if (trap.failed()) return refuse(trap);

        phase_begin("Assembly Physical layer");
        allocate();
        mesh->compute_subspace_assembly();
        if (trap.failed()) return refuse(trap);
        phase_end();

        ControlSystem system;
        auto fail = [&](const std::string &reason) {
            system.abandon();
            return refuse(trap, reason);
        };
        phase_begin("Preparing offline sparse system");
        prepare_control_system(system);
        if (trap.failed()) return fail("");
        phase_end();

        phase_begin("Solving offline sparse system");
        std::string failure = solve_control_system(system);
        if (!failure.empty()) return fail(failure);
        phase_end();

        phase_begin("Preparing display layer");
        display_layer();
        if (trap.failed()) return fail("");
        phase_end();

        phase_begin("Precomputing online dense system");
        dense_system(system);
        if (trap.failed()) return fail("");
        phase_end();
    }
    end_petsc();
    printf("  Linear Proxies: %d; Rotational Proxies: %d\n", ln, rn);
    fflush(stdout);
    return true;
}

} // namespace subspace
