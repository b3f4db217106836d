// The solver object: PETSc's lifetime and the arrays of the reduced model.

#include "subspace.h"

#include <cblas.h>

#include <cassert>
#include <cstring>
#include <new>

#include "PTHREAD_QUEUE.h"
#include "aligned.h"
#include "mpi_session.h"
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
    array = aligned_floats((size_t) rows * (size_t) cols);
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
    PetscBool running = PETSC_FALSE;
    PetscInitialized(&running);
    if (!running) {
        prepare_mpi_start();
        int petsc_argc = argc;
        char **petsc_argv = argv;
        PetscInitialize(&petsc_argc, &petsc_argv, nullptr, nullptr);
        finish_mpi_start();
        petsc_started_here = true;
        petsc_ended = false;
    }
    mesh->initialize_subspace_solver();
    forget_solved_handles();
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

    ready_rotation_fit();

    // OpenBLAS would start a thread per core; the reductions here and the
    // small online products run beside the worker pool on one.
    openblas_set_num_threads(1);
}

} // namespace subspace
