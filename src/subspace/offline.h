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

// Columns of the solution blocks that the last phase multiplies at a time:
// its double-precision results take (N + ln3 + 2 rn9) x this many entries at
// most beside the model's arrays.
constexpr int product_columns = 256;

// Collects the first PETSc error while it lives, instead of PETSc's dump, so
// that start-up can end with the reason. Traps may nest; they share the one
// first error, which each new trap clears. A trap that PETSc had no memory
// for starts failed.
class PetscErrorTrap {
public:
    PetscErrorTrap()
    {
        first().clear();
        code() = 0;
        pushed_ = PetscPushErrorHandler(record, nullptr) == 0;
        if (!pushed_ && first().empty()) {
            first() = "out of memory for PETSc's error handler";
            code() = PETSC_ERR_MEM;
        }
    }
    ~PetscErrorTrap()
    {
        if (pushed_) PetscPopErrorHandler();
    }
    PetscErrorTrap(const PetscErrorTrap &) = delete;
    PetscErrorTrap &operator=(const PetscErrorTrap &) = delete;
    bool failed() const { return !first().empty(); }
    const std::string &reason() const { return first(); }
    // Whether the first error was memory that PETSc could not get.
    bool out_of_memory() const { return code() == PETSC_ERR_MEM; }

private:
    bool pushed_;
    static std::string &first()
    {
        static std::string text;
        return text;
    }
    static PetscErrorCode &code()
    {
        static PetscErrorCode first_code = 0;
        return first_code;
    }
    static PetscErrorCode record(MPI_Comm, int, const char *function, const char *, PetscErrorCode error,
                                 PetscErrorType, const char *message, void *)
    {
        if (first().empty()) {
            std::string text = message ? message : "";
            if (text.find_first_not_of(' ') == std::string::npos) {
                const char *generic = nullptr;
                PetscErrorMessage(error, &generic, nullptr);
                text = generic ? generic : "error " + std::to_string(error);
            }
            first() = text + " (in " + function + ")";
            // PETSc's aligned allocator passes its caller's line where the
            // error code belongs, so its failure is known by its name.
            code() = std::string(function) == "PetscMallocAlign" ? PETSC_ERR_MEM : error;
        }
        return error;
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
