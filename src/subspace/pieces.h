#ifndef SUBSPACE_PIECES_H
#define SUBSPACE_PIECES_H
// The pieces of a deformable mesh, as its energy sees them: vertices joined by
// elements (a vertex in none is a piece of its own), with the pieces whose
// vertices follow one affine control joined into one. The energy does not
// change when a piece moves by a translation, so only the linear proxies can
// place it.

#include <numeric>
#include <utility>
#include <vector>

#include "vMesh.h"

namespace subspace {

// Sets of integers 0 .. count - 1, joined pairwise.
class DisjointSets {
public:
    explicit DisjointSets(int count) : parent_((size_t) count)
    {
        std::iota(parent_.begin(), parent_.end(), 0);
    }
    int find(int x)
    {
        while (parent_[x] != x) x = parent_[x] = parent_[parent_[x]];
        return x;
    }
    void unite(int a, int b) { parent_[find(a)] = find(b); }

private:
    std::vector<int> parent_;
};

struct Pieces {
    std::vector<int> of_vertex;     // the piece of every vertex
    std::vector<int> first_vertex;  // the lowest vertex of every piece, which names it
};

// The pieces of vertex_count vertices joined by element_count elements of
// corner_count corners each (corners, element after element, every index
// below vertex_count) and by controls (one label per vertex, 0 for none).
Pieces find_pieces(int vertex_count, const int *corners, size_t element_count, int corner_count,
                   const std::vector<int> &controls);

// The pieces of a surface or volume mesh whose controls are loaded.
Pieces find_pieces(const vMesh &mesh);

// For every group of group_count, the piece that holds all its members
// (pairs of group and vertex), or -1 when they lie in several pieces or
// there are none.
std::vector<int> group_pieces(const Pieces &pieces, int group_count,
                              const std::vector<std::pair<int, int>> &members);

// For every piece, the lowest group that lies wholly within it (group_piece
// as group_pieces gives it), or -1. Only such a group holds a piece once the
// mesh deforms: a group shared with other pieces fixes the mean of all its
// vertices, which a piece keeps by moving against the others.
std::vector<int> holding_groups(const Pieces &pieces, const std::vector<int> &group_piece);

// The linear proxies (three columns each of the mesh's linear_proxies) that
// handles with these weight rows (one weight per vertex each) leave to be
// held at their current places: one lying wholly within each piece whose
// place the handles do not fix, in increasing order. A piece that no handle
// touches is such a piece; so is one among pieces touched only by handles
// that span them, whose means leave some translation of them free. A piece
// within which no proxy lies is left as it is.
std::vector<int> proxies_to_hold(const vMesh &mesh, const std::vector<std::vector<float>> &weights);

} // namespace subspace

#endif
