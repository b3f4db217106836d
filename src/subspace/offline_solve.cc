// The factorisation of the control-space system and its solves: one
// factorisation, then every right-hand side, in sparse blocks where the
// package solves them and one at a time elsewhere.

#include <petscksp.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "offline.h"

namespace subspace {

namespace {

// Right-hand sides per block solve. The solutions go straight into their
// block, so a block costs only its sparse rows and the package's work space
// for that many columns; larger blocks gain little more speed.
constexpr int block_rows = 256;

// The value of a PETSc option (without prefix), else fallback.
std::string option(const char *name, const std::string &fallback)
{
    char value[256];
    PetscBool set = PETSC_FALSE;
    PetscOptionsGetString(nullptr, nullptr, name, value, sizeof value, &set);
    return set ? value : fallback;
}

bool is_direct_factorisation(PC pc)
{
    PetscBool direct = PETSC_FALSE;
    PetscObjectTypeCompareAny((PetscObject) pc, &direct, PCLU, PCCHOLESKY, "");
    return direct;
}

bool is_mumps(Mat F)
{
    MatSolverType type = nullptr;
    if (F) MatFactorGetSolverType(F, &type);
    return type && strcasecmp(type, MATSOLVERMUMPS) == 0;
}

PetscErrorCode create_solver(Mat A, KSP *solver)
{
    KSP ksp;
    PC pc;
    PetscCall(KSPCreate(PETSC_COMM_SELF, &ksp));
    *solver = ksp;
    PetscCall(KSPSetOperators(ksp, A, A));
    PetscCall(KSPSetType(ksp, KSPPREONLY));
    PetscCall(KSPGetPC(ksp, &pc));
    // The system is symmetric indefinite with zero diagonals in the multiplier
    // rows: the factorisation must pivot. MUMPS's "Cholesky" of a matrix not
    // known to be definite is an LDL^T with pivoting, half the entries of its
    // LU; the other packages' Cholesky does not pivot, so they factor with LU.
    const std::string package =
        option("-pc_factor_mat_solver_type", option("-pc_factor_mat_solver_package", MATSOLVERMUMPS));
    const bool mumps = strcasecmp(package.c_str(), MATSOLVERMUMPS) == 0;
    // The options' preconditioner type goes first, as changing the type later
    // forgets the package; the options then override the rest.
    PetscCall(PCSetType(pc, option("-pc_type", mumps ? PCCHOLESKY : PCLU).c_str()));
    if (is_direct_factorisation(pc)) PetscCall(PCFactorSetMatSolverType(pc, MATSOLVERMUMPS));
    PetscCall(KSPSetFromOptions(ksp));
    // MUMPS replaces the tiny pivots of a singular system and may then run
    // out of its work space; with null-pivot detection it counts them, which
    // tells a singular system apart. The options may still turn it off.
    PetscBool detection_set = PETSC_FALSE;
    PetscCall(PetscOptionsHasName(nullptr, nullptr, "-mat_mumps_icntl_24", &detection_set));
    if (is_direct_factorisation(pc) && !detection_set) {
        Mat F = nullptr;
        PetscCall(PCFactorSetUpMatSolverType(pc));
        PetscCall(PCFactorGetMatrix(pc, &F));
        if (is_mumps(F)) PetscCall(MatMumpsSetIcntl(F, 24, 1));
    }
    return 0;
}

// The factored matrix when the solver is a direct factorisation applied as
// it is (so that a solve is exactly one solve with it), else null.
Mat direct_factor(KSP ksp)
{
    PC pc;
    KSPGetPC(ksp, &pc);
    PetscBool preonly = PETSC_FALSE;
    PetscObjectTypeCompare((PetscObject) ksp, KSPPREONLY, &preonly);
    Mat F = nullptr;
    if (preonly && is_direct_factorisation(pc)) PCFactorGetMatrix(pc, &F);
    return F;
}

// Whether F is MUMPS's factor and MUMPS could not allocate what it needs
// (unlike -9, its work space cut to an estimate that proved short).
bool mumps_out_of_memory(Mat F)
{
    PetscInt infog1 = 0;
    return is_mumps(F) && MatMumpsGetInfog(F, 1, &infog1) == 0 && infog1 == -13;
}

// Why the factorisation failed, or empty; MUMPS's own error code is added
// where PETSc keeps only a failure class, and null pivots that MUMPS found
// refuse the system as singular whether or not the factorisation went on.
std::string factorisation_failure(KSP ksp)
{
    PC pc;
    KSPGetPC(ksp, &pc);
    PCFailedReason failure = PC_NOERROR;
    PCGetFailedReason(pc, &failure);
    Mat F = direct_factor(ksp);
    const bool mumps = is_mumps(F);
    PetscInt infog1 = 0, info2 = 0, null_pivots = 0;
    if (mumps) {
        MatMumpsGetInfog(F, 1, &infog1);
        MatMumpsGetInfo(F, 2, &info2);
        MatMumpsGetInfog(F, 28, &null_pivots);
    }
    if (mumps_out_of_memory(F)) throw std::bad_alloc();
    if (null_pivots > 0)
        return "the system is singular: the factorisation found " + std::to_string(null_pivots) +
               " null pivots [MUMPS INFOG(28)=" + std::to_string(null_pivots) + ", INFOG(1)=" +
               std::to_string(infog1) + "]";
    if (failure == PC_NOERROR) return "";
    std::string reason = std::string("the factorisation failed (") +
                         (failure > PC_NOERROR ? PCFailedReasons[failure] : "set-up error") + ")";
    if (mumps) {
        reason += " [MUMPS INFOG(1)=" + std::to_string(infog1) + ", INFO(2)=" + std::to_string(info2) + "]";
        // MUMPS pivots: a zero pivot there means a singular system.
        if (infog1 == -10) reason += ": the system is singular";
    }
    return reason;
}

// The first of count columns of length n that holds a value that is not
// finite, or count.
int first_non_finite(const double *block, int n, int count)
{
    for (int j = 0; j < count; j++) {
        const double *column = block + (size_t) j * (size_t) n;
        if (!std::all_of(column, column + n, [](double x) { return std::isfinite(x); })) return j;
    }
    return count;
}

std::string non_finite(int solve)
{
    // Some packages report a singular matrix only so.
    return "solve " + std::to_string(solve) + " gave non-finite values: the system is singular";
}

// Rows first .. first + count - 1 of the set, through the factor's
// sparse-row block solve, into x (n x count).
PetscErrorCode solve_block(Mat F, Mat set_rows, int first, int count, PetscInt n, double *x)
{
    IS rows, columns;
    Mat block_rhs, block_x;
    PetscCall(ISCreateStride(PETSC_COMM_SELF, count, first, 1, &rows));
    PetscCall(ISCreateStride(PETSC_COMM_SELF, n, 0, 1, &columns));
    PetscCall(MatCreateSubMatrix(set_rows, rows, columns, MAT_INITIAL_MATRIX, &block_rhs));
    PetscCall(MatCreateSeqDense(PETSC_COMM_SELF, n, count, x, &block_x));
    PetscCall(MatMatTransposeSolve(F, block_rhs, block_x));
    PetscCall(MatDestroy(&block_x));
    PetscCall(MatDestroy(&block_rhs));
    PetscCall(ISDestroy(&columns));
    PetscCall(ISDestroy(&rows));
    return 0;
}

// Rows of the set, block by block, into views of the solution block.
std::string solve_in_blocks(Mat F, const RightHandSides &set, int first_solve, PetscErrorTrap &trap)
{
    PetscInt n;
    if (MatGetSize(F, &n, nullptr)) return trap.reason();
    double *solutions = vec_block_data(set.solutions, set.count);
    for (int first = 0; first < set.count; first += block_rows) {
        const int count = std::min(block_rows, set.count - first);
        double *x = solutions + (size_t) first * (size_t) n;
        if (solve_block(F, set.rows, first, count, n, x) || trap.failed()) return trap.reason();
        const int bad = first_non_finite(x, n, count);
        if (bad < count) return non_finite(first_solve + first + bad);
    }
    return "";
}

// Row j of the set spread into rhs, then solved into x; outcome is the
// solver's verdict and finite whether x holds only finite values.
PetscErrorCode solve_one(KSP ksp, Mat set_rows, int j, Vec rhs, Vec x, KSPConvergedReason *outcome, bool *finite)
{
    PetscInt count;
    const PetscInt *columns;
    const PetscScalar *values;
    PetscCall(VecSet(rhs, 0.0));
    PetscCall(MatGetRow(set_rows, j, &count, &columns, &values));
    PetscCall(VecSetValues(rhs, count, columns, values, INSERT_VALUES));
    PetscCall(MatRestoreRow(set_rows, j, &count, &columns, &values));
    PetscCall(VecAssemblyBegin(rhs));
    PetscCall(VecAssemblyEnd(rhs));
    PetscCall(KSPSolve(ksp, rhs, x));
    PetscCall(KSPGetConvergedReason(ksp, outcome));
    const PetscScalar *solution;
    PetscInt n;
    PetscCall(VecGetLocalSize(x, &n));
    PetscCall(VecGetArrayRead(x, &solution));
    *finite = first_non_finite(solution, n, 1) == 1;
    PetscCall(VecRestoreArrayRead(x, &solution));
    return 0;
}

// Rows of the set one at a time, each spread into a work vector and solved.
std::string solve_one_at_a_time(KSP ksp, const RightHandSides &set, int first_solve, PetscErrorTrap &trap)
{
    Mat A;
    Vec rhs;
    if (KSPGetOperators(ksp, &A, nullptr) || MatCreateVecs(A, nullptr, &rhs)) return trap.reason();
    std::string failure;
    for (int j = 0; failure.empty() && j < set.count; j++) {
        KSPConvergedReason outcome = KSP_CONVERGED_ITERATING;
        bool finite = false;
        const bool failed = solve_one(ksp, set.rows, j, rhs, set.solutions[j], &outcome, &finite) != 0;
        const int solve = first_solve + j;
        if (failed || trap.failed())
            failure = trap.reason();
        else if (outcome < 0)
            failure = "solve " + std::to_string(solve) + " failed (" + KSPConvergedReasons[outcome] + ")";
        else if (!finite)
            failure = non_finite(solve);
    }
    VecDestroy(&rhs);
    return failure;
}

} // namespace

std::string solve_with_one_factorisation(Mat A, const std::vector<RightHandSides> &sets)
{
    PetscErrorTrap trap;
    if (trap.failed()) return trap.reason();
    // A solver whose making failed half way is left alone, not destroyed.
    KSP ksp = nullptr;
    if (create_solver(A, &ksp) || KSPSetUp(ksp) || trap.failed()) return trap.reason();
    std::string failure = factorisation_failure(ksp);
    Mat F = failure.empty() ? direct_factor(ksp) : nullptr;
    PetscBool blocks = PETSC_FALSE;
    // MATOP_TRANSPOSE_SOLVE is the operation behind MatMatTransposeSolve.
    if (F) MatHasOperation(F, MATOP_TRANSPOSE_SOLVE, &blocks);
    int first_solve = 0;
    for (const RightHandSides &set : sets) {
        if (!failure.empty()) break;
        failure = blocks ? solve_in_blocks(F, set, first_solve, trap)
                         : solve_one_at_a_time(ksp, set, first_solve, trap);
        first_solve += set.count;
    }
    if (!failure.empty() && mumps_out_of_memory(F)) throw std::bad_alloc();
    KSPDestroy(&ksp);
    return failure;
}

} // namespace subspace
