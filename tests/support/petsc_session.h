#ifndef PLIVORA_PETSC_SESSION_H
#define PLIVORA_PETSC_SESSION_H
// PETSc started once for the whole test program (MPI cannot be started twice
// in one process). Solvers built by the tests then find it running and leave
// it running.

#include <gtest/gtest.h>
#include <petscsys.h>

#include "mpi_process.h"

namespace testing_support {

class PetscSession : public MpiProcess {
public:
    void SetUp() override
    {
        MpiProcess::SetUp();
        PetscInitializeNoArguments();
    }
    void TearDown() override
    {
        PetscFinalize();
        MpiProcess::TearDown();
    }
};

inline ::testing::Environment *const petsc_session = ::testing::AddGlobalTestEnvironment(new PetscSession);

} // namespace testing_support

#endif
