// Point areas (Voronoi-style corner shares of each face), face areas and
// edge lengths. Single precision throughout.
//
// A face naming a vertex outside the vertex list (possible only for a mesh
// built in code: the readers refuse such files) contributes nothing: its
// corner areas, face area and edge lengths stay 0 and no point area is
// touched.

#include "TriMesh.h"
#include "TriMesh_corners.h"

namespace meshlib {

// Area of a face from two of its edge vectors; the one expression for both
// point and face areas, so a face area equals its corner areas' sum up to
// rounding.
static inline float face_area(const Vec<3, float> &e0, const Vec<3, float> &e1)
{
    return 0.5f * len(e0 % e1);
}

void TriMesh::need_pointareas()
{
    if (pointareas.size() == vertices.size()) return;
    need_faces();

    dprintf("Computing point areas... ");
    const int nv = (int) vertices.size();
    const int nf = (int) faces.size();
    pointareas.clear();
    pointareas.resize(nv);
    corner_areas.clear();
    corner_areas.resize(nf);

#pragma omp parallel for schedule(static)
    for (int i = 0; i < nf; i++) {
        const Face &f = faces[i];
        if (!f.in_range(nv)) continue;
        const Vec<3, float> &p0 = vertices[f[0]], &p1 = vertices[f[1]], &p2 = vertices[f[2]];
        Vec<3, float> e0 = p2 - p1, e1 = p0 - p2, e2 = p1 - p0;
        float l0 = len2(e0), l1 = len2(e1), l2 = len2(e2);
        float area = face_area(e0, e1);
        // Each weight is proportional to the cosine at its corner: zero or
        // negative marks a right or obtuse corner. NaN fails every test.
        float w0 = l0 * (l1 + l2 - l0);
        float w1 = l1 * (l2 + l0 - l1);
        float w2 = l2 * (l0 + l1 - l2);
        float c0, c1, c2;
        if (w0 <= 0.0f) {
            c1 = -0.25f * l2 * area / (e0 ^ e2);
            c2 = -0.25f * l1 * area / (e0 ^ e1);
            c0 = area - c1 - c2;
        } else if (w1 <= 0.0f) {
            c2 = -0.25f * l0 * area / (e0 ^ e1);
            c0 = -0.25f * l2 * area / (e1 ^ e2);
            c1 = area - c2 - c0;
        } else if (w2 <= 0.0f) {
            c0 = -0.25f * l1 * area / (e1 ^ e2);
            c1 = -0.25f * l0 * area / (e0 ^ e2);
            c2 = area - c0 - c1;
        } else {
            float scale = 0.5f * area / (w0 + w1 + w2);
            c0 = scale * (w1 + w2);
            c1 = scale * (w0 + w2);
            c2 = scale * (w0 + w1);
        }
        corner_areas[i] = Vec<3, float>(c0, c1, c2);
    }

    // Each vertex adds its corners' shares in face order, so the sums do
    // not depend on which thread handled which face.
    sum_over_corners(faces, nv, [&](int i, unsigned owned) {
        for (int k = 0; k < 3; k++)
            if (owned >> k & 1) pointareas[faces[i][k]] += corner_areas[i][k];
    });
    dprintf("Done.\n");
}

void TriMesh::need_faceareas()
{
    if (faceareas.size() == faces.size()) return;
    const int nv = (int) vertices.size();
    const int nf = (int) faces.size();
    faceareas.resize(nf);
#pragma omp parallel for schedule(static)
    for (int i = 0; i < nf; i++) {
        const Face &f = faces[i];
        if (!f.in_range(nv)) {
            faceareas[i] = 0.0f;
            continue;
        }
        const Vec<3, float> &p0 = vertices[f[0]], &p1 = vertices[f[1]], &p2 = vertices[f[2]];
        faceareas[i] = face_area(p2 - p1, p0 - p2);
    }
}

void TriMesh::need_edgelengths()
{
    if (!edgelengths.empty()) return;
    const int nv = (int) vertices.size();
    const int nf = (int) faces.size();
    edgelengths.resize(nf, std::vector<float>(3, 0.0f));
#pragma omp parallel for schedule(static)
    for (int i = 0; i < nf; i++) {
        const Face &f = faces[i];
        if (!f.in_range(nv)) continue;
        const Vec<3, float> &p0 = vertices[f[0]], &p1 = vertices[f[1]], &p2 = vertices[f[2]];
        edgelengths[i][0] = dist(p1, p2);
        edgelengths[i][1] = dist(p2, p0);
        edgelengths[i][2] = dist(p0, p1);
    }
}

} // namespace meshlib
