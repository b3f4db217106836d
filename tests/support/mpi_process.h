#ifndef PLIVORA_MPI_PROCESS_H
#define PLIVORA_MPI_PROCESS_H
// MPI can start only once in a process, and PETSc ends it only when it
// started it. A test program that registers this environment starts MPI
// before its tests and ends it after them, so each test may start and end
// PETSc or SLEPc anew, each time with its own options.

#include <gtest/gtest.h>
#include <petscsys.h>

#include "mpi_session.h"

namespace testing_support {

class MpiProcess : public ::testing::Environment {
public:
    void SetUp() override
    {
        subspace::prepare_mpi_start();
        MPI_Init(nullptr, nullptr);
        subspace::finish_mpi_start();
    }
    void TearDown() override
    {
        MPI_Finalize();
    }
};

} // namespace testing_support

#endif
