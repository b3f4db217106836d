#ifndef SUBSPACE_LB_H
#define SUBSPACE_LB_H
// The Laplace-Beltrami operator of the deformable mesh (linear finite-element
// stiffness and mass matrices) and its low-frequency eigenfunctions, written
// as a per-vertex spectral embedding.

#include <slepceps.h>

#include <vector>

#include "vMesh.h"

namespace subspace {

// Shared by every LB object: only one may exist at a time.
extern int mat_size;
extern Mat mass_mat, stiff_mat;
extern EPS eps;
extern ST st;
extern Vec x;  // all ones: the deflated constant vector
extern std::vector<double> eigvalues;
extern std::vector<double *> eigvectors;  // entries of each eigVecs vector
extern std::vector<Vec> eigVecs;

class LB {
public:
    int mesh_code;

    // Starts SLEPc with the command line (its options then steer solve_eigen)
    // and has the mesh build stiff_mat and mass_mat.
    LB(int argc, char **argv, vMesh *mesh);
    // Releases the matrices, the solver and the vectors, then ends SLEPc.
    ~LB();

    // Solves stiffness v = lambda mass v near zero with the constants removed,
    // prints every converged pair and writes "default_examples.embd": a line
    // "vertex-count pair-count", then per vertex each eigenvector entry divided
    // by the square root of its eigenvalue. A pair whose eigenvalue is not
    // positive has no such scaling: it is reported and left out of the file.
    void solve_eigen();
};

} // namespace subspace

#endif
