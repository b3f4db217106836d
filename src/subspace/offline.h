#ifndef SUBSPACE_OFFLINE_H
#define SUBSPACE_OFFLINE_H
// Pieces the files of the offline precomputation share.

#include <petscmat.h>

#include <string>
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

// Collects the first PETSc error while it lives, instead of PETSc's dump, so
// that start-up can end with the reason. Traps may nest; they share the one
// first error, which each new trap clears.
class PetscErrorTrap {
public:
    PetscErrorTrap()
    {
        first().clear();
        PetscPushErrorHandler(record, nullptr);
    }
    ~PetscErrorTrap() { PetscPopErrorHandler(); }
    PetscErrorTrap(const PetscErrorTrap &) = delete;
    PetscErrorTrap &operator=(const PetscErrorTrap &) = delete;
    bool failed() const { return !first().empty(); }
    const std::string &reason() const { return first(); }

private:
    static std::string &first()
    {
        static std::string text;
        return text;
    }
    static PetscErrorCode record(MPI_Comm, int, const char *function, const char *, PetscErrorCode code,
                                 PetscErrorType, const char *message, void *)
    {
        if (first().empty()) {
            std::string text = message ? message : "";
            if (text.find_first_not_of(' ') == std::string::npos) {
                const char *generic = nullptr;
                PetscErrorMessage(code, &generic, nullptr);
                text = generic ? generic : "error " + std::to_string(code);
            }
            first() = text + " (in " + function + ")";
        }
        return code;
    }
};

// Right-hand sides given as the rows of a sparse AIJ matrix (count x N), and
// the count solution vectors they fill, columns of one block made by
// create_vec_block.
struct RightHandSides {
    Mat rows;
    Vec *solutions;
    int count;
};

// Factors A (N x N) once and solves A x = b for every right-hand side of the
// sets, writing each solution into its vector. The package is MUMPS with its
// LDL^T (pivoting, for this symmetric indefinite system) unless PETSc's
// options choose another package, factorisation type or ordering; other
// packages factor with LU. Where the factored matrix solves sparse blocks,
// the right-hand sides go in blocks straight into the solution block, else
// one at a time. MUMPS detects null pivots unless the options say otherwise,
// and any it finds refuse the system as singular. Returns the reason of the
// first failure (a PETSc error, a singular system, a failed factorisation
// with the package's own error code, a failed solve, non-finite values),
// naming solve j counted over the sets in order; empty when every solve
// succeeded.
std::string solve_with_one_factorisation(Mat A, const std::vector<RightHandSides> &sets);

} // namespace subspace

#endif
