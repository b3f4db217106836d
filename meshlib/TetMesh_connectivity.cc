// The elements around each node and the neighbours of each node.

#include <algorithm>

#include "TetMesh.h"

namespace meshlib {

// An element naming a node outside the node list (possible only for a mesh
// built in code: the reader refuses such files) is left out of every list
// here, so no list is ever indexed with a bad corner.

// Per node, the number of element corners that name it.
static std::vector<int> corner_counts(const TetMesh &mesh)
{
    const int n = (int) mesh.vertices.size();
    std::vector<int> counts(n, 0);
    for (const TetMesh::Element &el : mesh.elements)
        if (el.in_range(n))
            for (int j = 0; j < 4; j++) counts[el[j]]++;
    return counts;
}

void TetMesh::need_adjacentelements()
{
    if (!adjacentelements.empty()) return;
    TriMesh::dprintf("Finding vertex to triangle maps... ");
    std::vector<int> counts = corner_counts(*this);
    adjacentelements.resize(vertices.size());
    for (size_t i = 0; i < vertices.size(); i++) adjacentelements[i].reserve(counts[i]);
    for (int e = 0; e < (int) elements.size(); e++)
        if (elements[e].in_range((int) vertices.size()))
            for (int j = 0; j < 4; j++) adjacentelements[elements[e][j]].push_back(e);
    TriMesh::dprintf("Done.\n");
}

void TetMesh::need_neighbors()
{
    if (!neighbors.empty()) return;
    TriMesh::dprintf("Finding vertex neighbors... ");
    std::vector<int> counts = corner_counts(*this);
    neighbors.resize(vertices.size());
    for (size_t i = 0; i < vertices.size(); i++) neighbors[i].reserve(counts[i] + 3);
    for (const Element &el : elements) {
        if (!el.in_range((int) vertices.size())) continue;
        for (int k = 0; k < 4; k++) {
            std::vector<int> &list = neighbors[el[k]];
            for (int j = 1; j < 4; j++) {
                int other = el[(k + j) % 4];
                if (std::find(list.begin(), list.end(), other) == list.end()) list.push_back(other);
            }
        }
    }
    TriMesh::dprintf("Done.\n");
}

} // namespace meshlib
