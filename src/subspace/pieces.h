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

// The constraint rows of the online system for handles with these weight
// rows (one weight per vertex each), and the linear proxies it holds. A piece
// costs no energy wherever it stands, so a handle whose mean spans several
// pieces would let whichever piece moves most freely alone meet that mean,
// and throw it far. So each row lies within one piece:
// - a handle keeps as its row its share on the piece that carries most of its
//   weight (the lowest such piece on a tie), scaled to weigh 1; a handle on
//   one piece keeps its row as given;
// - every other piece a handle touches, unless some handle lies mostly on it,
//   gets one row, the mean of its drawn vertices (num_verts); it follows
//   those handles by their displacement, each weighing by the size of its
//   share there, so that shares of opposite signs cannot throw it.
// A share that weighs 0 in all places nothing and is dropped.
struct HandleRows {
    // The rows, as (vertex, weight) pairs in increasing vertex order: first
    // one per handle, in the handles' order, then those of the other pieces,
    // in the pieces' order.
    std::vector<std::vector<std::pair<int, float>>> weights;
    // For every row, the handles whose targets move it and the part each
    // takes, the parts summing to 1: the handle itself for its own row.
    std::vector<std::vector<std::pair<int, double>>> sources;
    // For every handle, whether its own row is its row as given.
    std::vector<bool> whole;
    // The linear proxies (three columns each of the mesh's linear_proxies) to
    // hold at their current places, in increasing order: one lying wholly
    // within each piece that no row places. A piece within which no proxy
    // lies is left as it is.
    std::vector<int> held;
    // Pieces whose turning nothing in the model determines, set in place
    // after every solve: the drawn vertices of each piece that exactly one
    // row places, which moves by that row's displacement, and those of the
    // pieces that no row places, which stay.
    struct Carried {
        int row;
        std::vector<int> vertices;
    };
    std::vector<Carried> carried;
    std::vector<int> still;
};
HandleRows handle_rows(const vMesh &mesh, const std::vector<std::vector<float>> &weights);

// The weighted mean under a row ((vertex, weight) pairs) of points, three
// coordinates each, of the vertices below drawn, summed in double in the
// row's order.
meshlib::Vec<3, double> mean_under(const std::vector<std::pair<int, float>> &row, const float *points, int drawn);

// A piece costs no energy however it is turned, so nothing in the model
// decides the turn of a piece that fewer than two handles lie on, and the
// global rotation would turn it with the rest: such pieces (a layout's
// carried and still ones) are set in place after every solve. A carried piece
// moves by its row's displacement from where it stood in base (three floats
// a vertex); a still piece stays where it stands in base.
class PiecesInPlace {
public:
    PiecesInPlace() = default;
    PiecesInPlace(const vMesh &mesh, const float *base, const HandleRows &layout);
    // Rewrites the mesh's positions of the pieces, given the target of every
    // row of the layout, three coordinates each.
    void set(vMesh &mesh, const std::vector<double> &row_targets) const;

private:
    struct Carried {
        int row;
        std::vector<int> vertices;
        std::vector<float> base;  // three coordinates a vertex
        meshlib::Vec<3, double> base_mean;  // the row's mean in base
    };
    std::vector<Carried> carried_;
    std::vector<int> still_;
    std::vector<float> still_places_;
};

} // namespace subspace

#endif
