#ifndef SUBSPACE_LENGTH_UNIT_H
#define SUBSPACE_LENGTH_UNIT_H
// The unit of length the reduced model is built in.
//
// The deformation does not depend on the unit of length, but its arithmetic
// does: the mesh library's single-precision areas and normals pass through
// fourth powers of edge lengths, and the sparse system weighs vertex
// coordinates by 1 / length^2 against proxy weights and affine control
// matrices near 1. The farther a mesh's edges are from 1, the worse its
// system is conditioned (MUMPS failed on a scan with edges of 1e4), and edges
// of 1e-10 or 1e10 take the arithmetic beyond its range. Every mesh is
// therefore built in a unit of its own size, a power of two, and the model is
// converted back afterwards; both steps only change exponents, so they are
// exact, and a mesh scaled by a power of two gets the same model, scaled.

#include <string>

#include "vMesh.h"

namespace subspace {

// The exponent e of the unit 2^e for the mesh's rest shape: the power of two
// nearest to its faces' mean edge length. 0 without faces or when every edge
// has length 0.
int length_unit(const meshlib::TriMesh &mesh);

// The exponent e of the power of two nearest to the mean length of the
// edges of the mesh's elements (faces, or tetrahedra) in its rest shape,
// whatever its size: the unit in which the quantities of its model are near
// 1. 0 without elements or when every edge has length 0.
int length_exponent(const vMesh &mesh);

// Why no unit serves the mesh (the reduced model's single-precision matrices,
// converted back, would leave float's range): its mean edge length named,
// with the lengths that serve; empty when one does.
std::string length_unit_problem(const meshlib::TriMesh &mesh);

// Multiplies the rest shape by 2^e: the vertices, the tight positions
// (num_verts of them) and the lengths and areas derived from them so far;
// the bounding box and sphere are made anew when next needed. Directions
// (normals) stay.
void scale_rest_shape(TriangleMesh *mesh, int e);

// Converts the reduced model (SL_V, SR_V, LVS, MVS, LVSR, MVSR) built with
// lengths in the unit 2^e into the unit 1. Of the linear unknowns the proxy
// values (the first lnn3) are lengths, an affine control's matrix entries
// are not; rotation entries are not.
void convert_model_lengths(int e);

} // namespace subspace

#endif
