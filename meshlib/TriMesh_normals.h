#ifndef MESHLIB_TRIMESH_NORMALS_H
#define MESHLIB_TRIMESH_NORMALS_H
// The symmetric 3x3 eigen-solve behind the normals of a point cloud. Not part
// of the library's public interface.

namespace meshlib {

// QL sweeps allowed per eigenvalue. Convergence is cubic, so a handful is
// normal; the cap only stops a sweep that cycles in single precision.
const int eigen_max_iterations = 30;

// Eigen-decomposition of the symmetric matrix a (row-major, both triangles
// filled) by Householder reduction and implicit-shift QL. On return the
// eigenvalues are in d in ascending order and a holds the matching unit
// eigenvectors as its columns (column c is a[0][c], a[1][c], a[2][c]).
// Returns false, with a and d holding unfinished values, when some
// eigenvalue needed more than max_iterations sweeps.
bool eigen_symmetric3(float a[3][3], float d[3], int max_iterations = eigen_max_iterations);

} // namespace meshlib

#endif
