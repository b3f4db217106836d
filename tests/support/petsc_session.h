#ifndef PLIVORA_PETSC_SESSION_H
#define PLIVORA_PETSC_SESSION_H
// PETSc started once for the whole test program (MPI cannot be started twice
// in one process). Solvers built by the tests then find it running and leave
// it running. Options can be set for a scope, and PETSc's event log tells
// which operations ran.

#include <gtest/gtest.h>
#include <petscsys.h>

#include <memory>
#include <string>

#include "mpi_process.h"

namespace testing_support {

class PetscSession : public MpiProcess {
public:
    void SetUp() override
    {
        MpiProcess::SetUp();
        PetscInitializeNoArguments();
        PetscLogDefaultBegin();
    }
    void TearDown() override
    {
        PetscFinalize();
        MpiProcess::TearDown();
    }
};

// A PETSc option, as if given on the command line, while this lives.
class ScopedPetscOption {
public:
    ScopedPetscOption(const char *name, const char *value) : name_(name) { PetscOptionsSetValue(nullptr, name, value); }
    ScopedPetscOption(const ScopedPetscOption &) = delete;
    ScopedPetscOption &operator=(const ScopedPetscOption &) = delete;
    ~ScopedPetscOption() { PetscOptionsClearValue(nullptr, name_.c_str()); }

private:
    std::string name_;
};

// The factorisation package chosen as if on the command line while the
// result lives; none (the default package) for a null name.
inline std::unique_ptr<ScopedPetscOption> package_option(const char *package)
{
    return std::unique_ptr<ScopedPetscOption>(package ? new ScopedPetscOption("-pc_factor_mat_solver_type", package)
                                                      : nullptr);
}

// How many times the logged PETSc event of that name ("KSPSolve",
// "MatMatTrSolve", ...) has run in this process so far.
inline int petsc_event_count(const char *name)
{
    PetscLogEvent event;
    PetscLogEventGetId(name, &event);
    PetscEventPerfInfo info;
    PetscLogEventGetPerfInfo(PETSC_DETERMINE, event, &info);
    return info.count;
}

inline ::testing::Environment *const petsc_session = ::testing::AddGlobalTestEnvironment(new PetscSession);

} // namespace testing_support

#endif
