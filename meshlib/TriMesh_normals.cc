// Per-vertex unit normals: from the strips, from the faces, or for a point
// cloud from a plane fitted to each vertex's nearest neighbours; and the
// normals of the tight-packed (deformed) positions.
//
// A face or strip triangle naming a vertex outside the vertex list (possible
// only for a mesh built in code: the readers refuse such files) contributes
// nothing; no normal is read or written through it.

#include <algorithm>
#include <cmath>

#include "KDtree.h"
#include "TriMesh.h"
#include "TriMesh_corners.h"
#include "TriMesh_normals.h"
#include "TriMesh_tstrips.h"

namespace meshlib {

// Scales a normal to unit length; a zero length gives (1, 0, 0).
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

// The shares of triangle (a, b, c)'s normal n at its three corners, each
// weighted by the reciprocal of the squared lengths of the two edges meeting
// there. False, with no shares, when an edge has length exactly 0.
static inline bool face_normal_shares(const std::vector<Vec<3, float>> &v, int a, int b, int c, bool reversed,
                                      Vec<3, float> share[3])
{
    const Vec<3, float> &pa = v[a], &pb = v[b], &pc = v[c];
    Vec<3, float> ab = pa - pb, bc = pb - pc;
    float lab = len2(ab), lbc = len2(bc), lca = dist2(pc, pa);
    if (lab == 0.0f || lbc == 0.0f || lca == 0.0f) return false;
    Vec<3, float> n = reversed ? bc % ab : ab % bc;
    share[0] = n * (1.0f / (lca * lab));
    share[1] = n * (1.0f / (lab * lbc));
    share[2] = n * (1.0f / (lbc * lca));
    return true;
}

// As above from the tight-packed positions, with plain (not squared) edge
// lengths in the weights.
static inline bool tight_normal_shares(const float *tv, const TriMesh::Face &face, Vec<3, float> share[3])
{
    Vec<3, float> p0(tv + 3 * face[0]), p1(tv + 3 * face[1]), p2(tv + 3 * face[2]);
    Vec<3, float> a = p0 - p1, b = p1 - p2, c = p2 - p0;
    float d = len(a), e = len(b), h = len(c);
    if (d == 0.0f || e == 0.0f || h == 0.0f) return false;
    Vec<3, float> n = a % b;
    share[0] = n * (1.0f / (h * d));
    share[1] = n * (1.0f / (d * e));
    share[2] = n * (1.0f / (e * h));
    return true;
}

// Adds to the (zeroed) normals the faces' shares, each vertex in face
// order. shares(face, share) fills a face's three shares, or returns false
// when the face adds nothing.
template <class Shares>
static void sum_face_normals(const std::vector<TriMesh::Face> &faces, int nv, float *normals, Shares shares)
{
    sum_over_corners(faces, nv, [&](int i, unsigned owned) {
        Vec<3, float> share[3];
        if (!shares(faces[i], share)) return;
        for (int k = 0; k < 3; k++)
            if (owned >> k & 1) {
                float *n = normals + 3 * (size_t) faces[i][k];
                for (int j = 0; j < 3; j++) n[j] += share[k][j];
            }
    });
}

// Householder reduction of the symmetric v to tridiagonal form (diagonal d,
// subdiagonal e[1..2]), v becoming the accumulated transformation.
static void tridiagonalize(float v[3][3], float d[3], float e[3])
{
    const int n = 3;
    for (int j = 0; j < n; j++) d[j] = v[n - 1][j];
    for (int i = n - 1; i > 0; i--) {
        float scale = 0.0f, h = 0.0f;
        for (int k = 0; k < i; k++) scale += std::fabs(d[k]);
        if (scale == 0.0f) {
            e[i] = d[i - 1];
            for (int j = 0; j < i; j++) {
                d[j] = v[i - 1][j];
                v[i][j] = 0.0f;
                v[j][i] = 0.0f;
            }
        } else {
            for (int k = 0; k < i; k++) {
                d[k] /= scale;
                h += d[k] * d[k];
            }
            float f = d[i - 1];
            float g = std::sqrt(h);
            if (f > 0.0f) g = -g;
            e[i] = scale * g;
            h -= f * g;
            d[i - 1] = f - g;
            for (int j = 0; j < i; j++) e[j] = 0.0f;
            for (int j = 0; j < i; j++) {
                f = d[j];
                v[j][i] = f;
                g = e[j] + v[j][j] * f;
                for (int k = j + 1; k <= i - 1; k++) {
                    g += v[k][j] * d[k];
                    e[k] += v[k][j] * f;
                }
                e[j] = g;
            }
            f = 0.0f;
            for (int j = 0; j < i; j++) {
                e[j] /= h;
                f += e[j] * d[j];
            }
            float hh = f / (h + h);
            for (int j = 0; j < i; j++) e[j] -= hh * d[j];
            for (int j = 0; j < i; j++) {
                f = d[j];
                g = e[j];
                for (int k = j; k <= i - 1; k++) v[k][j] -= (f * e[k] + g * d[k]);
                d[j] = v[i - 1][j];
                v[i][j] = 0.0f;
            }
        }
        d[i] = h;
    }
    for (int i = 0; i < n - 1; i++) {
        v[n - 1][i] = v[i][i];
        v[i][i] = 1.0f;
        float h = d[i + 1];
        if (h != 0.0f) {
            for (int k = 0; k <= i; k++) d[k] = v[k][i + 1] / h;
            for (int j = 0; j <= i; j++) {
                float g = 0.0f;
                for (int k = 0; k <= i; k++) g += v[k][i + 1] * v[k][j];
                for (int k = 0; k <= i; k++) v[k][j] -= g * d[k];
            }
        }
        for (int k = 0; k <= i; k++) v[k][i + 1] = 0.0f;
    }
    for (int j = 0; j < n; j++) {
        d[j] = v[n - 1][j];
        v[n - 1][j] = 0.0f;
    }
    v[n - 1][n - 1] = 1.0f;
    e[0] = 0.0f;
}

// Implicit-shift QL on the tridiagonal (d, e), rotating the columns of v.
// False when an eigenvalue needs more than max_iterations sweeps.
static bool ql_implicit(float v[3][3], float d[3], float e[3], int max_iterations)
{
    const int n = 3;
    for (int i = 1; i < n; i++) e[i - 1] = e[i];
    e[n - 1] = 0.0f;

    // The tolerance is the double-precision epsilon on purpose: the sweeps
    // go on until the subdiagonal has all but vanished in single precision.
    const float eps = (float) std::ldexp(1.0, -52);
    float f = 0.0f, tst1 = 0.0f;
    for (int l = 0; l < n; l++) {
        tst1 = std::max(tst1, std::fabs(d[l]) + std::fabs(e[l]));
        // e[n - 1] is 0, so the search stops there at the latest (also when
        // the matrix holds a NaN and no comparison holds).
        int m = l;
        while (m < n - 1 && !(std::fabs(e[m]) <= eps * tst1)) m++;
        if (m > l) {
            int iterations = 0;
            do {
                if (++iterations > max_iterations) return false;
                float g = d[l];
                float p = (d[l + 1] - g) / (2.0f * e[l]);
                // The two Pythagorean sums are taken in double precision.
                float r = (float) std::hypot((double) p, 1.0);
                if (p < 0.0f) r = -r;
                d[l] = e[l] / (p + r);
                d[l + 1] = e[l] * (p + r);
                float dl1 = d[l + 1];
                float h = g - d[l];
                for (int i = l + 2; i < n; i++) d[i] -= h;
                f += h;

                p = d[m];
                float c = 1.0f, c2 = c, c3 = c;
                float el1 = e[l + 1];
                float s = 0.0f, s2 = 0.0f;
                for (int i = m - 1; i >= l; i--) {
                    c3 = c2;
                    c2 = c;
                    s2 = s;
                    g = c * e[i];
                    h = c * p;
                    r = (float) std::hypot((double) p, (double) e[i]);
                    e[i + 1] = s * r;
                    s = e[i] / r;
                    c = p / r;
                    p = c * d[i] - s * g;
                    d[i + 1] = h + s * (c * g + s * d[i]);
                    for (int k = 0; k < n; k++) {
                        h = v[k][i + 1];
                        v[k][i + 1] = s * v[k][i] + c * h;
                        v[k][i] = c * v[k][i] - s * h;
                    }
                }
                p = -s * s2 * c3 * el1 * e[l] / dl1;
                e[l] = s * p;
                d[l] = c * p;
            } while (std::fabs(e[l]) > eps * tst1);
        }
        d[l] = d[l] + f;
        e[l] = 0.0f;
    }
    return true;
}

bool eigen_symmetric3(float a[3][3], float d[3], int max_iterations)
{
    float e[3];
    tridiagonalize(a, d, e);
    if (!ql_implicit(a, d, e, max_iterations)) return false;
    // Selection sort, swapping only for a strictly smaller later value.
    for (int i = 0; i < 2; i++) {
        int k = i;
        float p = d[i];
        for (int j = i + 1; j < 3; j++)
            if (d[j] < p) {
                k = j;
                p = d[j];
            }
        if (k != i) {
            d[k] = d[i];
            d[i] = p;
            for (int j = 0; j < 3; j++) std::swap(a[j][i], a[j][k]);
        }
    }
    return true;
}

// Number of nearest points (the vertex itself included) a point-cloud
// normal is fitted to.
static const int cloud_neighbors = 6;

// Normal of vertex i of a point cloud: the direction of least spread of its
// nearest neighbours about it, turned towards +z. A vertex with too few
// points around it, or whose eigen-solve does not converge, gets (0, 0, 1).
static Vec<3, float> cloud_normal(const KDtree &tree, const std::vector<Vec<3, float>> &vertices, int i)
{
    const Vec<3, float> up(0.0f, 0.0f, 1.0f);
    const Vec<3, float> &p = vertices[i];
    std::vector<const float *> near;
    tree.find_k_closest_to_pt(near, cloud_neighbors, p.data());
    if (near.size() <= 2) {
        TriMesh::dprintf("Warning: not enough points for vertex %d\n", i);
        return up;
    }
    // Scatter about the vertex itself, not about the neighbours' centroid;
    // the first result is the vertex (or a point at its position).
    float scatter[3][3] = {};
    for (size_t k = 1; k < near.size(); k++) {
        Vec<3, float> d = Vec<3, float>(near[k]) - p;
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) scatter[r][c] += d[r] * d[c];
    }
    float eigenvalues[3];
    if (!eigen_symmetric3(scatter, eigenvalues)) return up;
    Vec<3, float> n(scatter[0][0], scatter[1][0], scatter[2][0]);
    if ((n ^ up) < 0.0f) n = -n;
    return n;
}

void TriMesh::need_normals()
{
    if (normals.size() == vertices.size()) return;

    dprintf("Computing normals... ");
    const int nv = (int) vertices.size();
    normals.clear();
    normals.resize(nv);

    if (!tstrips.empty()) {
        // Straight from the strips, on this thread: every odd triangle of a
        // strip is reversed, counted also when it adds nothing.
        for_each_strip_triangle(tstrips, [&](const int *s, int k) {
            Face t(s[k], s[k + 1], s[k + 2]);
            Vec<3, float> share[3];
            if (t.in_range(nv) && face_normal_shares(vertices, t[0], t[1], t[2], k % 2 == 1, share))
                for (int j = 0; j < 3; j++) normals[t[j]] += share[j];
        });
    } else {
        need_faces();
        if (!faces.empty()) {
            sum_face_normals(faces, nv, normals[0].data(), [&](const Face &f, Vec<3, float> *share) {
                return face_normal_shares(vertices, f[0], f[1], f[2], false, share);
            });
        } else {
            // The tree is built and freed on this thread; the loop only
            // queries it.
            KDtree tree(vertices);
#pragma omp parallel for schedule(static)
            for (int i = 0; i < nv; i++) normals[i] = cloud_normal(tree, vertices, i);
        }
    }

#pragma omp parallel for schedule(static)
    for (int i = 0; i < nv; i++) unit_or_x(normals[i].data());
    dprintf("Done.\n");
}

void TriMesh::recompute_normals_tightpacked()
{
    need_faces();
    const int nv = (int) vertices.size();
    float *tn = tightpacked_normals;
    const float *tv = tightpacked_vertices;

#pragma omp parallel for schedule(static)
    for (int i = 0; i < 3 * nv; i++) tn[i] = 0.0f;
    sum_face_normals(faces, nv, tn, [&](const Face &f, Vec<3, float> *share) { return tight_normal_shares(tv, f, share); });

#pragma omp parallel for schedule(static)
    for (int i = 0; i < nv; i++) unit_or_x(tn + 3 * i);
}

} // namespace meshlib
