#ifndef SUBSPACE_SUBSPACE_H
#define SUBSPACE_SUBSPACE_H
// The reduced-space solver. Its state lives in globals of this namespace:
// one solver per process.

#include <petscksp.h>
#include <time.h>

#include <string>
#include <vector>

#include "Vec.h"
#include "vMesh.h"

namespace subspace {

// Counts.
extern int vn, vn3, en, en4;
extern int rn, rn9;
extern int lnn3, lnn, lcn, cn, ln3, ln;
extern int hn, hn3, nsys;
extern float totarea, avgarea;

// Phase clock of the timed console lines.
extern struct timespec start, end;

// Sparse objects of the offline phase (double precision).
extern Mat Ctrl2Geom, Ctrl2GeomT, VS, RE;
extern Vec *VS_L, *VS_R, *SL, *SR;

// Dense single-precision column-major arrays, 16-byte aligned.
extern float *SL_V, *SR_V, *LVS, *MVS, *LVSR, *MVSR;
extern float *Rot, *Rot_b, *points;
extern float *LSYS, *RHS, *RHS_hp, *Lin;
extern int *LSYS_piv;
extern float GRot[9], GRot_b[9], GRot_bb[9];

class Subspace {
public:
    vMesh *mesh;
    bool prepared;
    bool on_fly;

    // Starts PETSc with the command line (unless it runs already, then it is
    // left to whoever started it) and prepares the solver's state from the
    // mesh; the mesh is not owned.
    Subspace(int argc, char **argv, vMesh *mesh);
    ~Subspace();

    // Creates the dense arrays of the reduced model (those still missing), the
    // identity rotations, the worker pool and the 3x3 batch arrays.
    void allocate();
    // The offline precomputation: five timed phases, then PETSc ends and the
    // summary line is printed. False, with the reason on standard error, when
    // PETSc reports a failure or the system cannot be solved.
    bool solve();

    // Where a system starts from. current_shape: the session of the user's
    // handles, from the mesh and the rotations as the session left them
    // (given back if a playback has used the solver since), so that
    // attaching handles moves nothing they do not move. rest_shape: a
    // playback, from the model at rest (the rest shape, its rotations,
    // pieces its handles do not place standing at rest), so that a recording
    // plays the same bits whatever ran before it; the session's state is
    // kept apart until its handles are attached again.
    enum class Origin { current_shape, rest_shape };

    // Builds the online system for these handles (weight rows of one weight
    // per model vertex, one target each; a handle that spans several pieces
    // moves each of them by its displacement, see handle_rows) and solves
    // once; non-zero when refused (fewer than three rows, more than the
    // groups that hold no untouched piece can place, handles that depend on
    // each other, a singular system, or no memory for it), with a message
    // saying which, the system prepared earlier, the mesh and the kept
    // session left as they were. Pieces that no handle touches stay where
    // they stand, unturned; a handle on the vertices of one of the last
    // solved system counts as standing at the target that one was last
    // solved for.
    int prepare(std::vector<std::vector<float>> &weights, std::vector<meshlib::Vec<3, float>> &targets,
                Origin origin = Origin::current_shape);
    void update(std::vector<meshlib::Vec<3, float>> &targets, bool full);
    void terminate();
    void set_off_fly();

    // The subspace data file. read loads it in place of the offline
    // precomputation; a file whose counts or size do not fit the current
    // model, or that cannot be read whole into memory, is refused with a
    // message and the solver stays as it was. False on any refusal.
    bool write(std::string name);
    bool read(std::string name);
};

void reduced_rotsolve();
void reduced_linsolve();
// Forgets the handles that a system was last solved for, and the session kept
// apart from a playback: a new solver's mesh stands where no handle put it.
void forget_solved_handles();
// Forgets the session kept apart from a playback (its rotations belong to the
// model it was made with): the session's handles then start from the mesh and
// the rotations as they are.
void forget_kept_session();
void update_mesh(vMesh *mesh);

// Adds the edge term w |(x_a - x_b) - (sigma_k d + omega_k x d) - R_s d|^2 to
// VS and its rotation part to VS_R. Returns PETSc's error code of the first
// failed matrix insertion (reported through PETSc's error handler), else 0.
PetscErrorCode mat_edge_assembly_VS(const int &a, const int &b, const int &k, const int &s, const double &w,
                                    const meshlib::Vec<3, float> &d);
// A single-precision point or vector in double precision.
meshlib::Vec<3, double> in_double(const meshlib::Vec<3, float> &p);
// Cotangent of the angle between a and b, a.b / |a x b|: exact where the
// angle is near 0 or pi, unlike tan(pi/2 - angle) of a single-precision angle
// (whose cosine rounds to +-1 there); not finite when a x b is 0.
double cotangent(const meshlib::Vec<3, double> &a, const meshlib::Vec<3, double> &b);
// The cotangent of corner j of face f, from the rest positions in double
// precision; not finite when the face's corners coincide or lie on one line.
double corner_cotangent(const meshlib::TriMesh &mesh, int f, int j);
// Reports through PETSc's error handler that the angles of face or element
// `index` (kind says which), and so its edge weights, are not finite; returns
// the error code. The weights go into the system as they are; the offline
// phase refuses the system after its assembly, before any factorisation.
PetscErrorCode degenerate_element(const char *kind, int index);

// Every proxy rotation in Rot and the global rotation GRot become the identity.
void set_identity_rotations();
// Gives the thirty batch arrays of the 3x3 decomposition n entries each.
void allocate_batch(int n);
// What every rotation fit starts from once the model's sizes are known:
// identity rotations, a batch of one matrix per proxy, the worker pool.
void ready_rotation_fit();

// With every proxy rotation set to the rotation Q, the linear unknowns at the
// proxies' values (linear_proxies) for the rest shape (rest, vn points) turned
// by Q, and the affine controls at M = Q with no translation: the largest
// difference between a coordinate of the reduced model (SL_V, SR_V) and of the
// turned rest shape. A rigid motion costs nothing, so it is near zero unless
// the model is wrong or its sparse system was too ill-conditioned to solve.
// The vertex of that coordinate goes to worst_vertex when given.
double rigid_motion_error(const double (*Q)[3], const float *rest, const std::vector<double> &linear_proxies,
                          int *worst_vertex = nullptr);

// Timed console phases: "<name> ... " now, "\t[done] %.3f seconds\n" at the end.
void phase_begin(const char *name);
void phase_end();

} // namespace subspace

#endif
