#ifndef PLIVORA_PETSC_OBJECTS_H
#define PLIVORA_PETSC_OBJECTS_H
// The engine's PETSc objects as the tests see them: the physical layer
// released.

#include "offline.h"
#include "subspace.h"

namespace testing_support {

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
