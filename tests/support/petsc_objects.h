#ifndef PLIVORA_PETSC_OBJECTS_H
#define PLIVORA_PETSC_OBJECTS_H
// The engine's PETSc objects as the tests see them: assembled matrices read
// back densely or entry by entry, and the physical layer released.

#include <petscmat.h>

#include <algorithm>
#include <vector>

#include "offline.h"
#include "subspace.h"

namespace testing_support {

// Column-major dense matrix of doubles.
struct Dense {
    int rows = 0, cols = 0;
    std::vector<double> v;
    Dense(int r, int c) : rows(r), cols(c), v((size_t) r * c, 0.0) {}
    double &operator()(int i, int j) { return v[i + (size_t) j * rows]; }
    double operator()(int i, int j) const { return v[i + (size_t) j * rows]; }
};

// The assembled matrix m, entries not stored being zero. upper_only: m keeps
// only its upper triangle (a symmetric format), and each entry is mirrored.
inline Dense dense_matrix(Mat m, bool upper_only)
{
    PetscInt rows, cols;
    MatGetSize(m, &rows, &cols);
    Dense d(rows, cols);
    if (upper_only) MatGetRowUpperTriangular(m);
    for (PetscInt r = 0; r < rows; r++) {
        PetscInt count;
        const PetscInt *columns;
        const PetscScalar *values;
        MatGetRow(m, r, &count, &columns, &values);
        for (PetscInt e = 0; e < count; e++) {
            d(r, columns[e]) = values[e];
            if (upper_only) d(columns[e], r) = values[e];
        }
        MatRestoreRow(m, r, &count, &columns, &values);
    }
    if (upper_only) MatRestoreRowUpperTriangular(m);
    return d;
}

// The non-zero entries of d as an assembled sequential AIJ matrix, or those
// of its transpose.
inline Mat sparse_matrix(const Dense &d, bool transposed = false)
{
    const int rows = transposed ? d.cols : d.rows, cols = transposed ? d.rows : d.cols;
    Mat m;
    MatCreateSeqAIJ(PETSC_COMM_SELF, rows, cols, cols, nullptr, &m);
    for (PetscInt r = 0; r < rows; r++)
        for (PetscInt c = 0; c < cols; c++) {
            const double value = transposed ? d(c, r) : d(r, c);
            if (value != 0.0) MatSetValue(m, r, c, value, INSERT_VALUES);
        }
    MatAssemblyBegin(m, MAT_FINAL_ASSEMBLY);
    MatAssemblyEnd(m, MAT_FINAL_ASSEMBLY);
    return m;
}

// The block behind count vectors of length n made by create_vec_block.
inline Dense dense_block(Vec *vecs, int n, int count)
{
    Dense d(n, count);
    const double *block = subspace::vec_block_data(vecs, count);
    if (count > 0) std::copy(block, block + (size_t) n * count, d.v.begin());
    return d;
}

// Entry (row, column) of the assembled matrix m, zero if not stored. A matrix
// that keeps only its upper triangle is asked with row <= column.
inline double matrix_entry(Mat m, int row, int column)
{
    PetscScalar value = 0;
    PetscInt r = row, c = column;
    MatGetValues(m, 1, &r, 1, &c, &value);
    return value;
}

// Destroys what compute_subspace_assembly built when no offline solve takes
// it over: VS, RE, the VS_L vectors and their array, and the VS_R block.
inline void release_physical_layer()
{
    using namespace subspace;
    MatDestroy(&VS);
    MatDestroy(&RE);
    for (int j = 0; j < lnn3; j++) VecDestroy(&VS_L[j]);
    delete[] VS_L;
    destroy_vec_block(VS_R, rn9);
}

} // namespace testing_support

#endif
