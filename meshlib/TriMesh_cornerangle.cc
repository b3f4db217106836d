// Interior angles of triangle corners.

#include <cmath>
#include <limits>

#include "TriMesh.h"

namespace meshlib {

float TriMesh::cornerangle(int f, int i)
{
    need_faces();
    // A face that is not in the list, or that names a vertex outside the
    // vertex list, has no angle.
    if (f < 0 || (size_t) f >= faces.size() || !faces[f].in_range((int) vertices.size()))
        return std::numeric_limits<float>::quiet_NaN();
    const Face &face = faces[f];
    const Vec<3, float> &p = vertices[face[i]];
    Vec<3, float> a = vertices[face[(i + 1) % 3]] - p;
    Vec<3, float> b = vertices[face[(i + 2) % 3]] - p;
    // Not clamped: a rounding excursion beyond +-1, or a zero-length edge,
    // gives NaN, which callers treat like any other degenerate value.
    return std::acos((a ^ b) / (len(a) * len(b)));
}

} // namespace meshlib
