// Element volumes, per-node volumes, facet areas and dihedral angles.

#include <algorithm>
#include <cmath>
#include <limits>

#include "TetMesh.h"

namespace meshlib {

void TetMesh::need_tetravolumes()
{
    const int m = (int) elements.size(), n = (int) vertices.size();
    if ((int) tetravolumes.size() == m) return;
    tetravolumes.assign(m, 0.0f);
#pragma omp parallel for schedule(static)
    for (int e = 0; e < m; e++) {
        const Element &el = elements[e];
        if (!el.in_range(n)) continue;  // volume 0
        const Vec<3, float> &p0 = vertices[el[0]];
        float triple = ((vertices[el[1]] - p0) % (vertices[el[2]] - p0)) ^ (vertices[el[3]] - p0);
        tetravolumes[e] = (float) (std::fabs((double) triple) * 0.16666666666666666);
    }
}

void TetMesh::need_pointvolumes()
{
    // The volumes and adjacency come first, whether or not the node volumes
    // are present: callers count on all three after this call.
    need_tetravolumes();
    need_adjacentelements();
    const int n = (int) vertices.size();
    if ((int) pointvolumes.size() == n) return;
    pointvolumes.assign(n, 0.0f);
    // The adjacency lists may predate nodes or elements added or dropped
    // since: a node they do not cover, or an entry naming an element that is
    // gone, adds nothing.
    const int covered = (int) std::min(adjacentelements.size(), (size_t) n);
    const int m = (int) tetravolumes.size();
#pragma omp parallel for schedule(static)
    for (int i = 0; i < covered; i++)
        for (int e : adjacentelements[i])
            if (e >= 0 && e < m) pointvolumes[i] = (float) ((double) tetravolumes[e] * 0.25 + (double) pointvolumes[i]);
}

// Half the length of the cross product of two edges from corner a.
static inline float triangle_area(const Vec<3, float> &a, const Vec<3, float> &b, const Vec<3, float> &c)
{
    return 0.5f * len((b - a) % (c - a));
}

void TetMesh::need_facetareas()
{
    const int m = (int) elements.size(), n = (int) vertices.size();
    if ((int) facetareas.size() == m) return;
    facetareas.assign(m, std::vector<float>());
#pragma omp parallel for schedule(static)
    for (int e = 0; e < m; e++) {
        const Element &el = elements[e];
        std::vector<float> &areas = facetareas[e];
        if (!el.in_range(n)) {
            areas.assign(4, 0.0f);
            continue;
        }
        areas.reserve(4);
        // Facet k is the triangle of the other three corners, k+1, k+2, k+3.
        for (int k = 0; k < 4; k++)
            areas.push_back(triangle_area(vertices[el[(k + 1) % 4]], vertices[el[(k + 2) % 4]],
                                          vertices[el[(k + 3) % 4]]));
    }
}

// Unit vector; a degenerate one becomes (1, 0, 0).
static inline Vec<3, float> unit_or_x(const Vec<3, float> &v)
{
    float l = len(v);
    if (!(l > 0.0f)) return Vec<3, float>(1.0f, 0.0f, 0.0f);
    return v / l;
}

float TetMesh::dihedral(int t, int a, int b)
{
    if (t < 0 || (size_t) t >= elements.size() || !elements[t].in_range((int) vertices.size()))
        return std::numeric_limits<float>::quiet_NaN();
    int other[2], found = 0;
    for (int k = 0; k < 4; k++)
        if (k != a && k != b) other[found++] = k;
    const Element &el = elements[t];
    const Vec<3, float> &pa = vertices[el[a]], &pb = vertices[el[b]];
    const Vec<3, float> &pc = vertices[el[other[0]]], &pd = vertices[el[other[1]]];
    Vec<3, float> na = unit_or_x((pa - pc) % (pa - pd));
    Vec<3, float> nb = unit_or_x((pb - pc) % (pb - pd));
    // Not clamped: a rounding excursion beyond +-1 shows up as NaN.
    return std::acos(na ^ nb);
}

} // namespace meshlib
