// Triangle strips: the two list forms, unpacking into faces and the greedy
// strip builder.

#include <algorithm>

#include "TriMesh.h"
#include "TriMesh_connectivity.h"
#include "TriMesh_tstrips.h"

namespace meshlib {

void TriMesh::convert_strips(TstripRep rep)
{
    if (tstrips.empty()) return;
    bool terminated = tstrips.back() == -1;
    size_t len = tstrips.size();
    if (rep == STRIPS_TERMINATED && !terminated) {
        int n = tstrips[0];
        for (size_t i = 1; i < len; i++) {
            if (n) {
                tstrips[i - 1] = tstrips[i];
                n--;
            } else {
                tstrips[i - 1] = -1;
                n = tstrips[i];
            }
        }
        tstrips[len - 1] = -1;
    } else if (rep == STRIPS_LENGTH_PREFIXED && terminated) {
        int n = 0;
        for (size_t k = len - 1; k-- > 0;) {
            int e = tstrips[k];
            tstrips[k + 1] = e == -1 ? n : e;
            n = e == -1 ? 0 : n + 1;
        }
        tstrips[0] = n;
    }
}

// Triangle k of a strip keeps the strip's orientation: odd triangles swap
// their first two corners.
static inline TriMesh::Face strip_triangle(const int *s, int k)
{
    return (k % 2 == 0) ? TriMesh::Face(s[k], s[k + 1], s[k + 2]) : TriMesh::Face(s[k + 1], s[k], s[k + 2]);
}

void TriMesh::unpack_tstrips()
{
    if (tstrips.empty() || !faces.empty()) return;
    dprintf("Unpacking triangle strips... ");
    const int nv = (int) vertices.size();

    int count = 0;
    for_each_strip_triangle(tstrips, [&](const int *, int) { count++; });
    if (count > 0) faces.reserve(count);

    // A triangle naming a vertex outside the vertex list is left out: every
    // later operation indexes the vertex lists with the face corners.
    for_each_strip_triangle(tstrips, [&](const int *s, int k) {
        Face f = strip_triangle(s, k);
        if (f.in_range(nv)) faces.push_back(f);
    });
    dprintf("Done.\n  %d triangles\n", count);
}

// Position of vertex v among the corners of f, or -1.
static inline int corner_of(const TriMesh::Face &f, int v)
{
    return f[0] == v ? 0 : f[1] == v ? 1 : f[2] == v ? 2 : -1;
}

void TriMesh::need_tstrips()
{
    if (!tstrips.empty()) return;
    need_faces();
    if (faces.empty()) return;
    need_across_edge();

    dprintf("Building triangle strips... ");
    const int nv = (int) vertices.size();
    const int nf = (int) faces.size();
    auto across = [&](int f, int j) { return face_across(*this, f, j); };
    // Per face, the number of neighbours not yet in a strip; -1 once the face
    // itself is in one. A face naming a vertex outside the vertex list starts
    // out used, so no strip carries it (the renderer draws the strips).
    const signed char used = -1;
    std::vector<signed char> valence(nf, 0);
    for (int i = 0; i < nf; i++) {
        if (!faces[i].in_range(nv)) {
            valence[i] = used;
            continue;
        }
        for (int j = 0; j < 3; j++)
            if (across(i, j) != -1) valence[i]++;
    }
    auto is_free = [&](int f) { return f != -1 && valence[f] != used; };

    // Faces with one free neighbour start strips first: they are where a
    // strip would otherwise end up stranding them.
    std::vector<int> starts;
    for (int i = 0; i < nf; i++)
        if (valence[i] == 1) starts.push_back(i);

    tstrips.reserve(2 * (size_t) nf);
    int strip_count = 0;
    int next_face = 0;
    while (next_face < nf) {
        int w;
        if (!starts.empty()) {
            w = starts.back();
            starts.pop_back();
        } else {
            w = next_face++;
        }
        if (valence[w] == used) continue;
        strip_count++;

        if (valence[w] == 0) {
            tstrips.insert(tstrips.end(), {faces[w][0], faces[w][1], faces[w][2], -1});
            valence[w] = used;
            continue;
        }

        // Leave w by the edge whose neighbour lets the strip go on longest:
        // 0 no free neighbour, 1 the strip would stop after it, 3 a
        // neighbour of valence 2 (it would be stranded otherwise), 2 else.
        int score[3];
        for (int j = 0; j < 3; j++) {
            int n = across(w, j);
            if (!is_free(n)) {
                score[j] = 0;
                continue;
            }
            int c = corner_of(faces[n], faces[w][(j + 1) % 3]);
            if (c < 0 || !is_free(across(n, c)))
                score[j] = 1;
            else
                score[j] = valence[n] == 2 ? 3 : 2;
        }
        int best = std::max(score[0], std::max(score[1], score[2]));
        int edge = score[0] == best ? 0 : score[1] == best ? 1 : 2;
        int g = faces[w][edge], h = faces[w][(edge + 1) % 3], l = faces[w][(edge + 2) % 3];
        tstrips.push_back(g);
        tstrips.push_back(h);

        for (int sign = 1;; sign = -sign) {
            tstrips.push_back(l);
            valence[w] = used;
            for (int j = 0; j < 3; j++) {
                int n = across(w, j);
                if (n != -1 && valence[n] > 0 && --valence[n] == 1) starts.push_back(n);
            }
            int c = corner_of(faces[w], g);
            int n = c < 0 ? -1 : across(w, c);
            if (!is_free(n)) break;
            g = h;
            h = l;
            int p = corner_of(faces[n], g);
            if (p < 0) break;
            l = faces[n][(p + sign + 3) % 3];
            w = n;
        }
        tstrips.push_back(-1);
    }
    convert_strips(STRIPS_LENGTH_PREFIXED);
    float average = strip_count > 0 ? (float) nf / (float) strip_count : 0.0f;
    dprintf("Done.\n  %d strips (Avg. length %.1f)\n", strip_count, (double) average);
}

} // namespace meshlib
