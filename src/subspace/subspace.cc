// The solver object: PETSc's lifetime and the arrays of the reduced model.

#include "subspace.h"

#include <cblas.h>

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

#include "PTHREAD_QUEUE.h"
#include "aligned.h"
#include "offline.h"
#include "svd3x3.h"

namespace subspace {

namespace {
// Whether this solver started PETSc (and so must end it). A test harness that
// keeps PETSc running across several solvers owns it instead.
bool petsc_started_here = false;
bool petsc_ended = false;

// rows x cols floats, 16-byte aligned, unless the array exists already.
void ensure_dense(float *&array, int rows, int cols)
{
    assert(rows >= 0 && cols >= 0 && "rows >= 0 && cols >= 0");
    if (array) return;
    array = (float *) MKL_malloc(sizeof(float) * (size_t) rows * (size_t) cols, 16);
    if (!array) throw std::bad_alloc();
}

void release_dense(float *&array)
{
    MKL_free(array);
    array = nullptr;
}
} // namespace

void end_petsc()
{
    if (petsc_started_here && !petsc_ended) {
        PetscFinalize();
        petsc_ended = true;
    }
}

Subspace::Subspace(int argc, char **argv, vMesh *mesh) : mesh(mesh), prepared(false), on_fly(true)
{
    // An isolated singleton with the plain point-to-point layer keeps MPI from
    // forking its helper daemon, which costs most of PETSc's start-up.
    setenv("OMPI_MCA_ess_singleton_isolated", "1", 0);
    setenv("OMPI_MCA_pml", "ob1", 0);
    PetscBool running = PETSC_FALSE;
    PetscInitialized(&running);
    if (!running) {
        int petsc_argc = argc;
        char **petsc_argv = argv;
        PetscInitialize(&petsc_argc, &petsc_argv, nullptr, nullptr);
        petsc_started_here = true;
        petsc_ended = false;
    }
    mesh->initialize_subspace_solver();
}

Subspace::~Subspace()
{
    release_dense(SL_V);
    release_dense(SR_V);
    release_dense(LVS);
    release_dense(MVS);
    release_dense(LVSR);
    release_dense(MVSR);
    release_dense(Rot);
    release_dense(Rot_b);
    release_dense(points);
    end_petsc();
}

void Subspace::allocate()
{
    ensure_dense(SL_V, vn3, ln3);
    ensure_dense(SR_V, vn3, rn9);
    ensure_dense(LVS, ln3, ln3);
    ensure_dense(MVS, ln3, rn9);
    ensure_dense(LVSR, rn9, ln3);
    ensure_dense(MVSR, rn9, rn9);
    ensure_dense(Rot, rn9, 1);
    ensure_dense(Rot_b, rn9, 1);

    memset(Rot, 0, sizeof(float) * (size_t) rn9);
    for (int j = 0; j < rn; j++) Rot[j] = Rot[4 * rn + j] = Rot[8 * rn + j] = 1.0f;

    size = rn;
    number_of_threads = 4;
    // One pool per process: a second solver in the same process reuses it.
    if (!pthread_queue) pthread_queue = new threading::PTHREAD_QUEUE(number_of_threads);

    float **batch[30] = {&a11, &a21, &a31, &a12, &a22, &a32, &a13, &a23, &a33,
                         &u11, &u21, &u31, &u12, &u22, &u32, &u13, &u23, &u33,
                         &v11, &v21, &v31, &v12, &v22, &v32, &v13, &v23, &v33,
                         &sigma1, &sigma2, &sigma3};
    for (float **array : batch) {
        delete[] *array;
        *array = new float[size];
    }

    for (int i = 0; i < 9; i++) GRot[i] = (i % 4 == 0) ? 1.0f : 0.0f;

    // OpenBLAS would start a thread per core; the reductions here and the
    // small online products run beside the worker pool on one.
    openblas_set_num_threads(1);
}

} // namespace subspace
