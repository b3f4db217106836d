#ifndef PLIVORA_PETSC_SESSION_H
#define PLIVORA_PETSC_SESSION_H
// PETSc started once for the whole test program (MPI cannot be started twice
// in one process). Solvers built by the tests then find it running and leave
// it running.

#include <gtest/gtest.h>
#include <petscsys.h>

#include <cstdlib>

namespace testing_support {

class PetscSession : public ::testing::Environment {
public:
    void SetUp() override
    {
        setenv("OMPI_MCA_ess_singleton_isolated", "1", 0);
        setenv("OMPI_MCA_pml", "ob1", 0);
        PetscInitializeNoArguments();
    }
    void TearDown() override { PetscFinalize(); }
};

inline ::testing::Environment *const petsc_session = ::testing::AddGlobalTestEnvironment(new PetscSession);

} // namespace testing_support

#endif
