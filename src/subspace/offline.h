#ifndef SUBSPACE_OFFLINE_H
#define SUBSPACE_OFFLINE_H
// Pieces the files of the offline precomputation share.

#include <petscvec.h>

#include <vector>

namespace subspace {

class vMesh;

// Sets the vertex counts, sizes the rotational labels and allocates `points`
// for a model of vertex_count vertices; `totarea` and `avgarea` come from the
// per-vertex measures (area or volume), infinite ones left out.
void initialize_solver_state(vMesh *mesh, int vertex_count, const std::vector<float> &measure);

// count vectors of the given length whose entries are the columns of one
// column-major block of zeros; pages of the block that are never written
// take no memory, which matters for the sparse rotation right-hand sides.
Vec *create_vec_block(int length, int count);
// The block behind vectors made by create_vec_block (column 0 first).
double *vec_block_data(Vec *vecs, int count);
// Releases the vectors and their block; vecs becomes null.
void destroy_vec_block(Vec *&vecs, int count);

// Ends PETSc if this process's solver started it and it is still running.
void end_petsc();

} // namespace subspace

#endif
