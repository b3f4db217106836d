// Interior angles of triangle corners.

#include <cmath>

#include "TriMesh.h"

namespace meshlib {

float TriMesh::cornerangle(int f, int i)
{
    need_faces();
    const Face &face = faces[f];
    const Vec<3, float> &p = vertices[face[i]];
    Vec<3, float> a = vertices[face[(i + 1) % 3]] - p;
    Vec<3, float> b = vertices[face[(i + 2) % 3]] - p;
    // Not clamped: a rounding excursion beyond +-1, or a zero-length edge,
    // gives NaN, which callers treat like any other degenerate value.
    return std::acos((a ^ b) / (len(a) * len(b)));
}

} // namespace meshlib
