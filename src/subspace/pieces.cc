// The pieces of a deformable mesh and the groups that hold them.

#include "pieces.h"

#include <lapacke.h>

#include <algorithm>

namespace subspace {

Pieces find_pieces(int vertex_count, const int *corners, size_t element_count, int corner_count,
                   const std::vector<int> &controls)
{
    DisjointSets sets(vertex_count);
    for (size_t e = 0; e < element_count; e++) {
        const int *element = corners + e * (size_t) corner_count;
        for (int k = 1; k < corner_count; k++) sets.unite(element[0], element[k]);
    }
    std::vector<int> first_of_control;
    for (int i = 0; i < vertex_count && i < (int) controls.size(); i++) {
        const int k = controls[i];
        if (k <= 0) continue;
        if ((int) first_of_control.size() <= k) first_of_control.resize((size_t) k + 1, -1);
        if (first_of_control[k] < 0)
            first_of_control[k] = i;
        else
            sets.unite(first_of_control[k], i);
    }
    Pieces pieces;
    pieces.of_vertex.resize((size_t) vertex_count);
    std::vector<int> number((size_t) vertex_count, -1);
    for (int i = 0; i < vertex_count; i++) {
        int &n = number[sets.find(i)];
        if (n < 0) {
            n = (int) pieces.first_vertex.size();
            pieces.first_vertex.push_back(i);
        }
        pieces.of_vertex[i] = n;
    }
    return pieces;
}

Pieces find_pieces(const vMesh &mesh)
{
    static_assert(sizeof(meshlib::TriMesh::Face) == 3 * sizeof(int), "faces are read as a flat list of corners");
    static_assert(sizeof(meshlib::TetMesh::Element) == 4 * sizeof(int), "elements are read as a flat list of corners");
    if (const auto *surface = dynamic_cast<const meshlib::TriMesh *>(&mesh))
        return find_pieces(mesh.num_all_verts, surface->faces.empty() ? nullptr : surface->faces[0].v,
                           surface->faces.size(), 3, mesh.ctrl_group_ids);
    const auto &volume = dynamic_cast<const meshlib::TetMesh &>(mesh);
    return find_pieces(mesh.num_all_verts, volume.elements.empty() ? nullptr : volume.elements[0].v,
                       volume.elements.size(), 4, mesh.ctrl_group_ids);
}

std::vector<int> group_pieces(const Pieces &pieces, int group_count,
                              const std::vector<std::pair<int, int>> &members)
{
    const int none = -1, several = -2;
    std::vector<int> piece((size_t) group_count, none);
    for (const auto &member : members) {
        int &p = piece[member.first];
        const int here = pieces.of_vertex[member.second];
        if (p == none)
            p = here;
        else if (p != here)
            p = several;
    }
    for (int &p : piece)
        if (p == several) p = none;
    return piece;
}

std::vector<int> holding_groups(const Pieces &pieces, const std::vector<int> &group_piece)
{
    std::vector<int> holder(pieces.first_vertex.size(), -1);
    for (int g = (int) group_piece.size() - 1; g >= 0; g--)
        if (group_piece[g] >= 0) holder[group_piece[g]] = g;
    return holder;
}

namespace {

// The rank of a dense column-major matrix of small counts and weights.
int rank_of(std::vector<double> a, int rows, int cols)
{
    if (rows == 0 || cols == 0) return 0;
    const int k = std::min(rows, cols);
    std::vector<double> singular((size_t) k), superb((size_t) k);
    double unused = 0.0;
    if (LAPACKE_dgesvd(LAPACK_COL_MAJOR, 'N', 'N', rows, cols, a.data(), rows, singular.data(), &unused, 1, &unused,
                       1, superb.data()) != 0)
        return 0;
    int rank = 0;
    for (double s : singular)
        if (s > 1e-9 * singular[0] * std::max(rows, cols)) rank++;
    return rank;
}

// Above this many pieces touched by handles, the translations the handles
// leave free among them are not looked for (the cost grows with the cube).
constexpr int kTouchedLimit = 200;

} // namespace

std::vector<int> proxies_to_hold(const vMesh &mesh, const std::vector<std::vector<float>> &weights)
{
    const int vertex_count = mesh.num_all_verts, rows = 3 * vertex_count;
    const int proxy_count = (int) (mesh.linear_proxies.size() / (size_t) rows / 3);
    const Pieces pieces = find_pieces(mesh);
    const int piece_count = (int) pieces.first_vertex.size();

    // A proxy's members are the vertices its x column weighs; the builders
    // weigh every coordinate alike.
    std::vector<std::pair<int, int>> members;
    for (int j = 0; j < proxy_count; j++) {
        const double *column = mesh.linear_proxies.data() + (size_t) (3 * j) * rows;
        for (int v = 0; v < vertex_count; v++)
            if (column[3 * v] != 0.0) members.push_back({j, v});
    }
    const std::vector<int> holder = holding_groups(pieces, group_pieces(pieces, proxy_count, members));

    // Per handle, its share of weight on each piece it touches.
    std::vector<std::vector<std::pair<int, double>>> shares(weights.size());
    std::vector<int> touched_number((size_t) piece_count, -1), touched;
    for (size_t h = 0; h < weights.size(); h++) {
        std::vector<double> share;
        for (int v = 0; v < vertex_count; v++) {
            if (weights[h][v] == 0.0f) continue;
            const int p = pieces.of_vertex[v];
            if (touched_number[p] < 0) {
                touched_number[p] = (int) touched.size();
                touched.push_back(p);
            }
            const int t = touched_number[p];
            if ((int) share.size() <= t) share.resize((size_t) t + 1, 0.0);
            share[t] += weights[h][v];
        }
        for (size_t t = 0; t < share.size(); t++)
            if (share[t] != 0.0) shares[h].push_back({(int) t, share[t]});
    }

    std::vector<int> held;
    for (int p = 0; p < piece_count; p++)
        if (touched_number[p] < 0 && holder[p] >= 0) held.push_back(holder[p]);

    // The handles fix the touched pieces' translations where their shares
    // (handles x touched pieces) have full column rank; otherwise a piece at
    // a time is held, as long as holding it fixes one translation more.
    const int n = (int) touched.size();
    if (n > 1 && n <= kTouchedLimit) {
        int m = (int) weights.size();
        std::vector<double> a((size_t) m * n, 0.0);
        for (int h = 0; h < m; h++)
            for (const auto &share : shares[h]) a[(size_t) h + (size_t) share.first * m] = share.second;
        int rank = rank_of(a, m, n);
        for (int t = 0; t < n && rank < n; t++) {
            if (holder[touched[t]] < 0) continue;
            // a with one more row, e_t.
            std::vector<double> b((size_t) (m + 1) * n, 0.0);
            for (int c = 0; c < n; c++) std::copy_n(a.begin() + (size_t) c * m, m, b.begin() + (size_t) c * (m + 1));
            b[(size_t) m + (size_t) t * (m + 1)] = 1.0;
            const int grown = rank_of(b, m + 1, n);
            if (grown == rank) continue;
            a.swap(b);
            m++;
            rank = grown;
            held.push_back(holder[touched[t]]);
        }
    }
    std::sort(held.begin(), held.end());
    return held;
}

} // namespace subspace
