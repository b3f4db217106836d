// Whether the offline system that the linear groups and the affine controls
// make of a mesh can be solved, and whether its pieces stay in place once it
// deforms, judged from its structure before anything is built.
//
// The energy is unchanged when a piece of the mesh (vertices joined by faces;
// a vertex in no face is a piece) moves by a translation, and nothing else
// leaves it unchanged. An affine control's matrix is one of the model's
// linear unknowns, given to the solve, so of a control only its translation
// is left to the groups, and its vertices move with it: pieces that share a
// control move as one cluster. Each linear group fixes the mean of its
// vertices. Refused are
//  (a) clusters that no group lies wholly within. A group shared by several
//      clusters fixes only the mean of them all: at rest that may place each
//      of them, but once the others deform, a cluster keeps the mean by
//      moving against them, by as much as they move times their share.
//  (b) groups whose vertices all follow controls and that fix the controls'
//      translations more than once: their means depend on each other, and
//      the system is singular.
// (A group with a free vertex cannot depend on others: no other group holds
// that vertex.) (b) is a question about a matrix of group member counts,
// answered per coordinate alike, as the coordinates do not mix.

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "startup.h"
#include "subspace/pieces.h"

namespace subspace {

namespace {

// A sparse matrix of counts, one list of (column, count) per row.
using Incidence = std::vector<std::vector<std::pair<int, double>>>;

// From one (row, column) pair per vertex: how many vertices each pair has.
Incidence count_pairs(std::vector<std::pair<int, int>> pairs, int row_count)
{
    std::sort(pairs.begin(), pairs.end());
    Incidence rows((size_t) row_count);
    for (size_t i = 0; i < pairs.size();) {
        size_t j = i;
        while (j < pairs.size() && pairs[j] == pairs[i]) j++;
        rows[pairs[i].first].push_back({pairs[i].second, (double) (j - i)});
        i = j;
    }
    return rows;
}

// Above this many columns left after the peeling below, a part of the matrix
// is not decomposed (its cost grows with the cube): it is taken as free when
// it has fewer rows than columns, and otherwise left to the factorisation.
constexpr int dense_limit = 1500;

// The columns j of the matrix for which some x with rows . x = 0 has
// x_j != 0 (a row's columns are below column_count), in increasing order.
std::vector<int> free_columns(const Incidence &rows, int column_count)
{
    // A row with one column not yet fixed fixes that one too.
    std::vector<std::vector<int>> rows_of((size_t) column_count);
    std::vector<int> open((size_t) rows.size());
    for (size_t r = 0; r < rows.size(); r++) {
        open[r] = (int) rows[r].size();
        for (const auto &entry : rows[r]) rows_of[entry.first].push_back((int) r);
    }
    std::vector<char> fixed((size_t) column_count, 0);
    std::vector<int> ready;
    for (size_t r = 0; r < rows.size(); r++)
        if (open[r] == 1) ready.push_back((int) r);
    while (!ready.empty()) {
        const int r = ready.back();
        ready.pop_back();
        for (const auto &entry : rows[r]) {
            if (fixed[entry.first]) continue;
            fixed[entry.first] = 1;
            for (int other : rows_of[entry.first])
                if (--open[other] == 1) ready.push_back(other);
        }
    }

    // What is left falls apart into independent parts: columns that share a
    // row belong together.
    DisjointSets parts(column_count);
    for (size_t r = 0; r < rows.size(); r++) {
        int first = -1;
        for (const auto &entry : rows[r]) {
            if (fixed[entry.first]) continue;
            if (first < 0)
                first = entry.first;
            else
                parts.unite(first, entry.first);
        }
    }
    std::map<int, std::vector<int>> columns_of, rows_in;
    for (int j = 0; j < column_count; j++)
        if (!fixed[j]) columns_of[parts.find(j)].push_back(j);
    for (size_t r = 0; r < rows.size(); r++)
        for (const auto &entry : rows[r])
            if (!fixed[entry.first]) {
                rows_in[parts.find(entry.first)].push_back((int) r);
                break;
            }

    std::vector<int> result;
    for (const auto &part : columns_of) {
        const std::vector<int> &columns = part.second, &part_rows = rows_in[part.first];
        const int m = (int) part_rows.size(), n = (int) columns.size();
        if (n > dense_limit || m == 0) {
            if (m < n) result.insert(result.end(), columns.begin(), columns.end());
            continue;
        }
        // The null space from a singular value decomposition of the part,
        // each row scaled to a largest entry of 1.
        std::map<int, int> position;
        for (int k = 0; k < n; k++) position[columns[k]] = k;
        std::vector<double> a((size_t) m * n, 0.0);
        for (int i = 0; i < m; i++) {
            double largest = 0.0;
            for (const auto &entry : rows[part_rows[i]]) largest = std::max(largest, entry.second);
            for (const auto &entry : rows[part_rows[i]])
                if (!fixed[entry.first]) a[i + (size_t) position[entry.first] * m] = entry.second / largest;
        }
        std::vector<double> singular((size_t) std::min(m, n)), vt((size_t) n * n), superb((size_t) std::min(m, n));
        double u_unused = 0.0;
        LAPACKE_dgesvd(LAPACK_COL_MAJOR, 'N', 'A', m, n, a.data(), m, singular.data(), &u_unused, 1, vt.data(), n,
                       superb.data());
        int rank = 0;
        for (double s : singular)
            if (s > 1e-9 * singular[0] * std::max(m, n)) rank++;
        for (int k = 0; k < n; k++) {
            double share = 0.0;  // of column k in the null space
            for (int v = rank; v < n; v++) share += vt[v + (size_t) k * n] * vt[v + (size_t) k * n];
            if (share > 1e-8) result.push_back(columns[k]);
        }
    }
    std::sort(result.begin(), result.end());
    return result;
}

// "a, b, c" with at most `shown` items, then "and N more".
template <typename Name>
std::string listing(const std::vector<int> &items, size_t shown, Name name)
{
    std::string text;
    for (size_t k = 0; k < items.size() && k < shown; k++) text += (k ? ", " : "") + name(items[k]);
    if (items.size() > shown) text += " and " + std::to_string(items.size() - shown) + " more";
    return text;
}

// Where unheld pieces (of cluster_of) touch other pieces at vertices in the
// same place: how many do, and one such pair of vertices; empty when none.
std::string coincident_note(const meshlib::TriMesh &mesh, const std::vector<int> &cluster_of,
                            const std::vector<int> &unheld)
{
    std::vector<char> is_unheld(*std::max_element(cluster_of.begin(), cluster_of.end()) + 1, 0);
    for (int c : unheld) is_unheld[c] = 1;
    std::vector<int> order(cluster_of.size());
    std::iota(order.begin(), order.end(), 0);
    const auto &p = mesh.vertices;
    auto place = [&](int v) { return std::make_tuple(p[v][0], p[v][1], p[v][2]); };
    std::sort(order.begin(), order.end(), [&](int a, int b) { return place(a) < place(b); });
    std::vector<char> meets(is_unheld.size(), 0);
    int count = 0, example = -1, other = -1;
    for (size_t i = 0; i < order.size();) {
        size_t j = i;
        while (j < order.size() && place(order[j]) == place(order[i])) j++;
        // A vertex of another piece than the run's first, if any.
        size_t apart = i + 1;
        while (apart < j && cluster_of[order[apart]] == cluster_of[order[i]]) apart++;
        for (size_t a = i; a < j && apart < j; a++) {
            const int c = cluster_of[order[a]];
            if (!is_unheld[c] || meets[c]) continue;
            const int partner = cluster_of[order[i]] != c ? order[i] : order[apart];
            meets[c] = 1;
            count++;
            if (example < 0) {
                example = std::min(order[a], partner);
                other = std::max(order[a], partner);
            }
        }
        i = j;
    }
    if (!count) return "";
    const int total = (int) unheld.size();
    const std::string who = count == total ? (total == 1 ? "it meets" : "they all meet")
                                           : (count == 1 ? "one of them meets" : std::to_string(count) + " of them meet");
    return "; " + who +
           " other pieces at vertices in the same place (vertex " + std::to_string(example) + " and vertex " +
           std::to_string(other) + "): welding coincident vertices joins them (a binary STL file reads as one piece "
           "per triangle, and scans are often split along seams)";
}

} // namespace

bool check_model_structure(meshlib::TriMesh &mesh, const char *mesh_path, const std::vector<int> lists[3],
                           const char *const paths[3], std::string &error)
{
    const std::vector<int> &groups = lists[0], &controls = lists[2];
    const int vertex_count = (int) groups.size();
    const int group_count = 1 + *std::max_element(groups.begin(), groups.end());
    const int control_count = *std::max_element(controls.begin(), controls.end());
    mesh.need_faces();

    // Clusters: vertices joined by faces or by a control they follow; each is
    // named by its first vertex.
    const Pieces clusters =
        find_pieces(vertex_count, mesh.faces.empty() ? nullptr : mesh.faces[0].v, mesh.faces.size(), 3, controls);
    const std::vector<int> &cluster_of = clusters.of_vertex, &first_vertex = clusters.first_vertex;

    // (a) Clusters that no group lies wholly within.
    std::vector<std::pair<int, int>> pairs;
    for (int i = 0; i < vertex_count; i++) pairs.push_back({groups[i], i});
    const std::vector<int> holder = holding_groups(clusters, group_pieces(clusters, group_count, pairs));
    std::vector<int> unheld;
    for (int c = 0; c < (int) holder.size(); c++)
        if (holder[c] < 0) unheld.push_back(c);
    if (!unheld.empty()) {
        error = describe("mesh", mesh_path) + ": " + std::to_string(unheld.size()) +
                (unheld.size() == 1 ? " piece is" : " pieces are") +
                " not held in place (a piece: vertices joined by faces, or a vertex in no face): no group of " +
                describe(per_vertex_kinds[0], paths[0]) + " lies wholly within " +
                (unheld.size() == 1 ? "it" : "them") +
                ", and a group shared with other pieces cannot hold a piece once the mesh deforms (the piece moves "
                "against the others to keep the group's mean): " +
                listing(unheld, 5, [&](int c) {
                    const int v = first_vertex[c];
                    return "vertex " + std::to_string(v) + " in group " + std::to_string(groups[v]);
                }) +
                "; give each such piece a linear group of its own, or remove it from the mesh" +
                coincident_note(mesh, cluster_of, unheld);
        return false;
    }

    // (b) Controls x the groups whose vertices all follow controls: the
    // groups in a dependency are the free columns of this transpose.
    std::vector<char> has_free_vertex((size_t) group_count, 0);
    for (int i = 0; i < vertex_count; i++)
        if (controls[i] == 0) has_free_vertex[groups[i]] = 1;
    pairs.clear();
    for (int i = 0; i < vertex_count; i++)
        if (!has_free_vertex[groups[i]]) pairs.push_back({controls[i] - 1, groups[i]});
    std::vector<int> dependent = free_columns(count_pairs(pairs, control_count), group_count);
    // Groups with a free vertex are not in this matrix at all.
    dependent.erase(std::remove_if(dependent.begin(), dependent.end(), [&](int g) { return has_free_vertex[g]; }),
                    dependent.end());
    if (!dependent.empty()) {
        std::vector<int> involved;
        for (int i = 0; i < vertex_count; i++)
            if (std::binary_search(dependent.begin(), dependent.end(), groups[i])) involved.push_back(controls[i]);
        std::sort(involved.begin(), involved.end());
        involved.erase(std::unique(involved.begin(), involved.end()), involved.end());
        auto plain = [](int value) { return std::to_string(value); };
        error = describe(per_vertex_kinds[2], paths[2]) + ": " +
                (involved.size() == 1 ? "affine control " : "affine controls ") + listing(involved, 5, plain) +
                " cannot satisfy linear groups " + listing(dependent, 8, plain) + " of " +
                describe(per_vertex_kinds[0], paths[0]) +
                ": every vertex of these groups follows a control, and as a control's matrix is a linear unknown "
                "of its own, the groups can only place the controls' translations, which they over-determine; "
                "put a control's vertices in one linear group, or give each group vertices that follow no control";
        return false;
    }
    return true;
}

} // namespace subspace
