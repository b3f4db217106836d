#ifndef PLIVORA_MPI_PROCESS_H
#define PLIVORA_MPI_PROCESS_H
// MPI can start only once in a process, and PETSc ends it only when it
// started it. A test program that registers this environment starts MPI
// before its tests and ends it after them, so each test may start and end
// PETSc or SLEPc anew, each time with its own options.

#include <gtest/gtest.h>
#include <petscsys.h>

#include <cstdlib>

namespace testing_support {

class MpiProcess : public ::testing::Environment {
public:
    void SetUp() override
    {
        setenv("OMPI_MCA_ess_singleton_isolated", "1", 0);
        setenv("OMPI_MCA_pml", "ob1", 0);
        // hwloc's OpenGL probe opens X displays, which other tests' X servers
        // may close under it.
        setenv("HWLOC_COMPONENTS", "-gl", 0);
        MPI_Init(nullptr, nullptr);
    }
    void TearDown() override
    {
        MPI_Finalize();
    }
};

} // namespace testing_support

#endif
