// The pieces of a deformable mesh, the groups that hold them, the rows that
// place them, and those set in place after every solve.

#include "pieces.h"

#include <algorithm>
#include <cmath>

namespace subspace {

// These functions split a mesh into pieces and use them to decide how handles and linear proxies
// place each one. A union-find over elements and control labels numbers the pieces; handle_rows
// then combines that numbering with the proxies and the handle weights to build a row layout,
// where a piece ends up placed by rows, held by a proxy or left still. PiecesInPlace copies what
// it needs from that layout and a base pose when constructed, and its set method then overwrites
// positions from the row targets, so it has to run after the solve has written them.
Pieces find_pieces(int vertex_count, const int *corners, size_t element_count, int corner_count,
                   const std::vector<int> &controls)
{
    DisjointSets sets(vertex_count);
    for (size_t e = 0; e < element_count; e++) {
        const int *element = corners + e * (size_t) corner_count;
        // Joining the first corner to each of the others is enough to connect the whole element.
        for (int k = 1; k < corner_count; k++) sets.unite(element[0], element[k]);
    }
    std::vector<int> first_of_control;
    // Vertices past the end of controls count as uncontrolled, so a short or empty list is
    // accepted.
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
    // Indexed by set root, which can be any vertex of the set. Scanning vertices upwards numbers
    // pieces by their lowest vertex: sets {0,2} and {1,3} give of_vertex 0,1,0,1 and first_vertex
    // 0,1.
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
    // The reference cast throws std::bad_cast if the mesh is neither kind.
    const auto &volume = dynamic_cast<const meshlib::TetMesh &>(mesh);
    return find_pieces(mesh.num_all_verts, volume.elements.empty() ? nullptr : volume.elements[0].v,
                       volume.elements.size(), 4, mesh.ctrl_group_ids);
}

std::vector<int> group_pieces(const Pieces &pieces, int group_count,
                              const std::vector<std::pair<int, int>> &members)
{
    // Two markers are needed while scanning: with only -1, members in pieces 0, 1, 1 would reset
    // the group at the second and wrongly assign it piece 1 at the third.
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
    // Counting down lets the lowest group overwrite the others.
    for (int g = (int) group_piece.size() - 1; g >= 0; g--)
        if (group_piece[g] >= 0) holder[group_piece[g]] = g;
    return holder;
}

HandleRows handle_rows(const vMesh &mesh, const std::vector<std::vector<float>> &weights)
{
    const int vertex_count = mesh.num_all_verts, rows = 3 * vertex_count;
    // Each proxy takes three columns of rows entries: 10 vertices and 180 values give 180 / 30 / 3
    // = 2 proxies.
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

    const int handle_count = (int) weights.size();
    HandleRows layout;
    layout.weights.resize((size_t) handle_count);
    // Per piece, the handles with a lesser share on it, and those shares.
    std::vector<std::vector<std::pair<int, double>>> lesser((size_t) piece_count);
    // How many handles lie mostly on each piece, the first one's row, and
    // pieces some row places.
    std::vector<int> main_of_some((size_t) piece_count, 0), row_of_piece((size_t) piece_count, -1);
    std::vector<char> placed((size_t) piece_count, 0);
    // share, seen and touched are scratch space reused by every handle; only the touched entries
    // are cleared at the end of each pass.
    std::vector<double> share((size_t) piece_count, 0.0);
    std::vector<char> seen((size_t) piece_count, 0);
    std::vector<int> touched;
    for (int h = 0; h < handle_count; h++) {
        const std::vector<float> &w = weights[h];
        touched.clear();
        for (int v = 0; v < vertex_count; v++) {
            if (w[v] == 0.0f) continue;
            const int p = pieces.of_vertex[v];
            // seen is kept apart from share because weights of opposite signs can bring a touched
            // piece's share back to 0.
            if (!seen[p]) seen[p] = 1, touched.push_back(p);
            share[p] += w[v];
        }
        // Ascending order together with the strict comparison below gives ties to the lowest
        // piece.
        std::sort(touched.begin(), touched.end());
        int main = -1;
        for (int p : touched)
            if (main < 0 || std::fabs(share[p]) > std::fabs(share[main])) main = p;
        // A handle whose shares all weigh 0 places no piece: its row stays
        // as given, as one on a single piece does.
        const bool split = touched.size() > 1 && share[main] != 0.0;
        // Dividing by the signed share makes the kept weights sum to 1: 0.4 and 0.2 on the main
        // piece become about 0.667 and 0.333, and the remaining 0.4 elsewhere leaves this row.
        for (int v = 0; v < vertex_count; v++) {
            if (w[v] == 0.0f) continue;
            if (!split)
                layout.weights[h].push_back({v, w[v]});
            else if (pieces.of_vertex[v] == main)
                layout.weights[h].push_back({v, (float) (w[v] / share[main])});
        }
        layout.sources.push_back({{h, 1.0}});
        layout.whole.push_back(!split);
        // A handle without any nonzero weight has main -1; it still gets an empty row, so row h
        // stays handle h.
        if (main >= 0 && share[main] != 0.0) {
            if (main_of_some[main]++ == 0) row_of_piece[main] = h;
            placed[main] = 1;
        }
        for (int p : touched) {
            if (split && p != main && share[p] != 0.0) lesser[p].push_back({h, share[p]});
            seen[p] = 0;
            share[p] = 0.0;
        }
    }

    // One row for each piece that handles touch only with lesser shares.
    std::vector<int> drawn((size_t) piece_count, 0);
    for (int v = 0; v < mesh.num_verts; v++) drawn[pieces.of_vertex[v]]++;
    for (int p = 0; p < piece_count; p++) {
        // A piece with no drawn vertices has nothing to average, so it stays unplaced and may
        // still be held by a proxy below.
        if (main_of_some[p] || lesser[p].empty() || drawn[p] == 0) continue;
        double total = 0.0;
        // Zero shares were never recorded, so total is positive. Shares 0.1 and -0.3 give parts
        // 0.25 and 0.75.
        for (const auto &s : lesser[p]) total += std::fabs(s.second);
        row_of_piece[p] = (int) layout.weights.size();
        layout.weights.emplace_back();
        layout.sources.emplace_back();
        for (const auto &s : lesser[p]) layout.sources.back().push_back({s.first, std::fabs(s.second) / total});
        placed[p] = 1;
    }
    std::vector<int> carried_of_piece((size_t) piece_count, -1);
    for (int v = 0; v < mesh.num_verts; v++) {
        const int p = pieces.of_vertex[v], r = row_of_piece[p];
        // Rows from handle_count on belong to pieces and are filled here in increasing vertex
        // order; four drawn vertices weigh 0.25 each.
        if (r >= handle_count) layout.weights[r].push_back({v, 1.0f / (float) drawn[p]});
        if (!placed[p]) layout.still.push_back(v);
        // A piece on which several handles mainly lie is left to the solve.
        if (r < 0 || main_of_some[p] > 1) continue;
        if (carried_of_piece[p] < 0) {
            carried_of_piece[p] = (int) layout.carried.size();
            layout.carried.push_back({r, {}});
        }
        layout.carried[carried_of_piece[p]].vertices.push_back(v);
    }

    for (int p = 0; p < piece_count; p++)
        if (!placed[p] && holder[p] >= 0) layout.held.push_back(holder[p]);
    // Holders were gathered in piece order. None repeats, since a holder lies within a single
    // piece.
    std::sort(layout.held.begin(), layout.held.end());
    return layout;
}

meshlib::Vec<3, double> mean_under(const std::vector<std::pair<int, float>> &row, const float *points, int drawn)
{
    meshlib::Vec<3, double> mean;
    // Nothing is divided by the total weight, so the result is a true mean only if the weights
    // used sum to 1; entries at or beyond drawn are dropped without rescaling.
    for (const auto &entry : row)
        if (entry.first < drawn)
            for (int d = 0; d < 3; d++) mean[d] += (double) entry.second * points[3 * entry.first + d];
    return mean;
}

PiecesInPlace::PiecesInPlace(const vMesh &mesh, const float *base, const HandleRows &layout) : still_(layout.still)
{
    for (const HandleRows::Carried &piece : layout.carried) {
        Carried kept{piece.row, piece.vertices, {}, mean_under(layout.weights[piece.row], base, mesh.num_verts)};
        // Coordinates are stored in the order of piece.vertices, which lets set index both by k.
        for (int v : piece.vertices) kept.base.insert(kept.base.end(), base + 3 * v, base + 3 * v + 3);
        carried_.push_back(std::move(kept));
    }
    for (int v : still_) still_places_.insert(still_places_.end(), base + 3 * v, base + 3 * v + 3);
}

void PiecesInPlace::set(vMesh &mesh, const std::vector<double> &row_targets) const
{
    for (const Carried &piece : carried_) {
        meshlib::Vec<3, double> moved;
        // row_targets must cover the extra piece rows as well as the handles. Moving from the
        // stored base rather than the current positions keeps repeated calls from accumulating:
        // base mean 2 and target 5 take a vertex from 1.5 to 4.5.
        for (int d = 0; d < 3; d++) moved[d] = row_targets[3 * piece.row + d] - piece.base_mean[d];
        for (size_t k = 0; k < piece.vertices.size(); k++)
            for (int d = 0; d < 3; d++)
                mesh.positions[3 * piece.vertices[k] + d] = (float) (piece.base[3 * k + d] + moved[d]);
    }
    for (size_t k = 0; k < still_.size(); k++)
        for (int d = 0; d < 3; d++) mesh.positions[3 * still_[k] + d] = still_places_[3 * k + d];
}

} // namespace subspace
