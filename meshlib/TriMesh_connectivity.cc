// Connectivity: the faces around each vertex, the neighbours of each vertex
// and the face across each edge.
//
// A face naming a vertex outside the vertex list (possible only for a mesh
// built in code: the readers refuse such files) is left out of every list
// here, so no list is ever indexed with a bad corner.

#include <algorithm>

#include "TriMesh.h"

namespace meshlib {

// One list per vertex, each with room reserved for the face corners naming
// that vertex plus extra, so every list is allocated once.
static void make_vertex_lists(std::vector<std::vector<int>> &lists, const std::vector<TriMesh::Face> &faces, int nv,
                              int extra)
{
    std::vector<int> count(nv);
    for (const TriMesh::Face &f : faces) {
        if (!f.in_range(nv)) continue;
        for (int j = 0; j < 3; j++) count[f[j]]++;
    }
    lists.resize(nv);
    for (int v = 0; v < nv; v++) lists[v].reserve(count[v] + extra);
}

void TriMesh::need_adjacentfaces()
{
    if (!adjacentfaces.empty()) return;
    need_faces();
    if (faces.empty()) return;

    dprintf("Finding vertex to triangle maps... ");
    const int nv = (int) vertices.size();
    const int nf = (int) faces.size();
    make_vertex_lists(adjacentfaces, faces, nv, 0);
    for (int i = 0; i < nf; i++) {
        if (!faces[i].in_range(nv)) continue;
        for (int j = 0; j < 3; j++) adjacentfaces[faces[i][j]].push_back(i);
    }
    dprintf("Done.\n");
}

void TriMesh::need_neighbors()
{
    if (!neighbors.empty()) return;
    need_faces();
    if (faces.empty()) return;

    dprintf("Finding vertex neighbors... ");
    const int nv = (int) vertices.size();
    // Two more than the corner count covers a boundary vertex of a manifold.
    make_vertex_lists(neighbors, faces, nv, 2);
    for (const Face &f : faces) {
        if (!f.in_range(nv)) continue;
        for (int j = 0; j < 3; j++) {
            std::vector<int> &list = neighbors[f[j]];
            for (int other : {f[(j + 1) % 3], f[(j + 2) % 3]})
                if (std::find(list.begin(), list.end(), other) == list.end()) list.push_back(other);
        }
    }
    dprintf("Done.\n");
}

void TriMesh::need_across_edge()
{
    if (!across_edge.empty()) return;
    need_adjacentfaces();
    if (adjacentfaces.empty()) return;

    dprintf("Finding across-edge maps... ");
    const int nf = (int) faces.size();
    // The adjacency lists may predate later edits; a corner is looked up only
    // when both the vertex list and the adjacency lists hold it.
    const int nv = (int) std::min(vertices.size(), adjacentfaces.size());
    across_edge.resize(nf, Face(-1, -1, -1));

#pragma omp parallel for schedule(static)
    for (int i = 0; i < nf; i++) {
        const Face &f = faces[i];
        if (!f.in_range(nv)) continue;
        for (int j = 0; j < 3; j++) {
            int u = f[(j + 1) % 3], w = f[(j + 2) % 3];
            const std::vector<int> &around_w = adjacentfaces[w];
            for (int g : adjacentfaces[u]) {
                if (g == i || g < 0 || g >= nf) continue;
                if (std::find(around_w.begin(), around_w.end(), g) == around_w.end()) continue;
                // g runs along the edge in the opposite direction when w
                // comes just before u in g.
                const Face &h = faces[g];
                int before_u = h[0] == u ? h[2] : h[1] == u ? h[0] : h[1];
                if (before_u == w) {
                    across_edge[i][j] = g;
                    break;
                }
            }
        }
    }
    dprintf("Done.\n");
}

} // namespace meshlib
