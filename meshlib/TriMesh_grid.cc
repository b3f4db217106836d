// Range grids: triangulation of a scanner's rows x columns image of vertex
// indices, removal of the long thin faces it leaves, and the feature size
// (typical edge length) that judges them.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "TriMesh.h"
#include "remove.h"

namespace meshlib {

void TriMesh::triangulate_grid()
{
    dprintf("Triangulating... ");
    const int nv = (int) vertices.size();
    // A grid shorter than its stated size would be indexed past its end; it
    // yields no triangles (the reader never stores one).
    const bool whole = grid_rows > 0 && grid_cols > 0 && (size_t) grid_rows * (size_t) grid_cols <= grid.size();
    if (whole) {
        for (int &v : grid) {
            if (v < 0 || v >= nv) {
                v = -1;
                continue;
            }
            const Vec<3, float> &p = vertices[v];
            if (p[0] == 0.0f && p[1] == 0.0f && p[2] == 0.0f) v = -1;
        }
    }

    const int rows = whole ? grid_rows : 0, cols = whole ? grid_cols : 0;
    auto cell = [&](int x, int y) { return grid[(size_t) y * cols + x]; };

    const size_t faces_before = faces.size();
    for (int y = 0; y + 1 < rows; y++)
        for (int x = 0; x + 1 < cols; x++) {
            int ll = cell(x, y), lr = cell(x + 1, y), ul = cell(x, y + 1), ur = cell(x + 1, y + 1);
            int valid = (ll >= 0) + (lr >= 0) + (ul >= 0) + (ur >= 0);
            if (valid == 4) {
                // Split along the shorter diagonal; ties (and NaN) take LR-UL.
                float d1 = dist2(vertices[ul], vertices[lr]);
                float d2 = dist2(vertices[ur], vertices[ll]);
                if (d1 > d2) {
                    faces.push_back(Face(ll, lr, ur));
                    faces.push_back(Face(ll, ur, ul));
                } else {
                    faces.push_back(Face(ll, lr, ul));
                    faces.push_back(Face(lr, ur, ul));
                }
            } else if (valid == 3) {
                if (ll < 0)
                    faces.push_back(Face(lr, ur, ul));
                else if (lr < 0)
                    faces.push_back(Face(ll, ur, ul));
                else if (ul < 0)
                    faces.push_back(Face(ll, lr, ur));
                else
                    faces.push_back(Face(ll, lr, ul));
            }
        }

    dprintf("%lu faces.\n  ", (unsigned long) (faces.size() - faces_before));
    if (!faces.empty()) remove_sliver_faces(this);
    dprintf("  ");
}

// Squared edge lengths of a face: |p1 - p0|^2, |p2 - p1|^2, |p0 - p2|^2.
static void edge_lengths2(const TriMesh &mesh, const TriMesh::Face &f, float out[3])
{
    const Vec<3, float> &p0 = mesh.vertices[f[0]], &p1 = mesh.vertices[f[1]], &p2 = mesh.vertices[f[2]];
    out[0] = dist2(p1, p0);
    out[1] = dist2(p2, p1);
    out[2] = dist2(p0, p2);
}

float TriMesh::feature_size()
{
    // One generator for the whole process: successive calls draw different samples.
    static uint32_t randq = 0;

    need_faces();
    if (faces.empty()) return 0.0f;

    // A face naming a vertex outside the vertex list (possible only for a
    // mesh built in code) gives no sample; its draw still advances the
    // generator.
    const int nv = (int) vertices.size();
    const size_t nf = faces.size();
    std::vector<float> samples;
    auto sample = [&](const Face &f) {
        if (!f.in_range(nv)) return;
        samples.resize(samples.size() + 3);
        edge_lengths2(*this, f, &samples[samples.size() - 3]);
    };
    if (nf == 1) {
        // Too few faces to sample: the single face's median edge, drawing nothing.
        sample(faces[0]);
    } else {
        const size_t n = std::min<size_t>(333, nf / 2);
        samples.reserve(3 * n);
        for (size_t i = 0; i < n; i++) {
            randq = randq * 1664525u + 1013904223u;
            sample(faces[randq % nf]);
        }
    }
    if (samples.empty()) return 0.0f;
    std::vector<float>::iterator median = samples.begin() + samples.size() / 2;
    std::nth_element(samples.begin(), median, samples.end());
    return std::sqrt(*median);
}

void remove_sliver_faces(TriMesh *mesh)
{
    mesh->need_faces();
    const float fs = mesh->feature_size();
    const float too_long2 = (4.0f * fs) * (4.0f * fs);

    const size_t nf = mesh->faces.size();
    const int nv = (int) mesh->vertices.size();
    std::vector<bool> slivers(nf, false);
    for (size_t i = 0; i < nf; i++) {
        // A face naming a vertex outside the vertex list is not judged.
        if (!mesh->faces[i].in_range(nv)) continue;
        float e[3];
        edge_lengths2(*mesh, mesh->faces[i], e);
        const float a = e[0], b = e[1], c = e[2];
        if (a < too_long2 && b < too_long2 && c < too_long2) continue;
        // Squared cosine of the smallest angle (opposite the shortest edge);
        // NaN for a face with a zero-length edge, which is removed too.
        const float m = std::min(a, std::min(b, c));
        const float s = (a + b + c) - 2.0f * m;
        const float cos2 = s * s * m / (4.0f * a * b * c);
        if (!(cos2 < 0.85f)) slivers[i] = true;
    }
    remove_faces(mesh, slivers);
}

} // namespace meshlib
