// Per-vertex unit normals.

#include <cmath>

#include "TriMesh.h"

namespace meshlib {

// Scales a normal to unit length; a zero (or negative, i.e. NaN-free but
// degenerate) length gives (1, 0, 0).
static inline void unit_or_x(float *n)
{
    float l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (l <= 0.0f) {
        n[0] = 1.0f;
        n[1] = n[2] = 0.0f;
        return;
    }
    float inv = 1.0f / l;
    n[0] *= inv;
    n[1] *= inv;
    n[2] *= inv;
}

static inline void atomic_add3(float *dst, const Vec<3, float> &v, float w)
{
    for (int k = 0; k < 3; k++) {
        float add = v[k] * w;
#pragma omp atomic
        dst[k] += add;
    }
}

void TriMesh::recompute_normals_tightpacked()
{
    need_faces();
    const int nv = (int) vertices.size();
    const int nf = (int) faces.size();
    float *tn = tightpacked_normals;
    const float *tv = tightpacked_vertices;

#pragma omp parallel for schedule(static)
    for (int i = 0; i < 3 * nv; i++) tn[i] = 0.0f;

#pragma omp parallel for schedule(static)
    for (int f = 0; f < nf; f++) {
        const Face &face = faces[f];
        int i0 = face[0], i1 = face[1], i2 = face[2];
        // A face naming a vertex the arrays do not hold is skipped: the
        // arrays are as long as the vertex list and nothing more.
        if (i0 < 0 || i0 >= nv || i1 < 0 || i1 >= nv || i2 < 0 || i2 >= nv) continue;
        Vec<3, float> p0(tv + 3 * i0), p1(tv + 3 * i1), p2(tv + 3 * i2);
        Vec<3, float> a = p0 - p1, b = p1 - p2, c = p2 - p0;
        float d = len(a), e = len(b), h = len(c);
        if (d == 0.0f || e == 0.0f || h == 0.0f) continue;
        Vec<3, float> n = a % b;
        atomic_add3(tn + 3 * i0, n, 1.0f / (h * d));
        atomic_add3(tn + 3 * i1, n, 1.0f / (d * e));
        atomic_add3(tn + 3 * i2, n, 1.0f / (e * h));
    }

#pragma omp parallel for schedule(static)
    for (int i = 0; i < nv; i++) unit_or_x(tn + 3 * i);
}

} // namespace meshlib
