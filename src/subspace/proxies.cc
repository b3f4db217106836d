// Linear proxy columns, rotational proxy labels and the control layer.

#include <algorithm>
#include <cassert>
#include <climits>
#include <new>

#include "offline.h"
#include "subspace.h"

namespace subspace {

namespace {
// Appends count zero columns of vn3 rows to the proxy block; returns the
// index of the first new one.
size_t append_columns(std::vector<double> &columns, int count)
{
    size_t first = columns.size() / (size_t) vn3;
    columns.resize(columns.size() + (size_t) count * (size_t) vn3, 0.0);
    return first;
}

double &entry(std::vector<double> &columns, size_t column, int row)
{
    return columns[column * (size_t) vn3 + (size_t) row];
}
} // namespace

void vMesh::add_linear_proxies_vg(std::vector<int> &group_ids)
{
    assert((size_t) vn == group_ids.size());
    int largest = -1;
    for (int g : group_ids) {
        assert(g >= 0 && "linear proxy group ids are 0 or greater");
        largest = std::max(largest, g);
    }
    const int groups = largest + 1;
    std::vector<int> members(groups, 0);
    for (int g : group_ids) members[g]++;

    size_t first = append_columns(linear_proxies, 3 * groups);
    for (int i = 0; i < vn; i++) {
        int g = group_ids[i];
        for (int c = 0; c < 3; c++) entry(linear_proxies, first + 3 * g + c, 3 * i + c) = 1.0 / members[g];
    }
}

void vMesh::add_linear_proxies_ss(std::vector<int> &labeled_vtx)
{
    assert((size_t) vn == labeled_vtx.size());
    for (int j = 0; j < vn; j++) {
        if (labeled_vtx[j] == 0) continue;
        size_t first = append_columns(linear_proxies, 3);
        for (int c = 0; c < 3; c++) entry(linear_proxies, first + c, 3 * j + c) = 1.0;
    }
}

void vMesh::add_linear_proxies_custom(std::vector<double> &weights)
{
    assert(weights.size() >= (size_t) vn);
    size_t first = append_columns(linear_proxies, 3);
    for (int i = 0; i < vn; i++)
        for (int c = 0; c < 3; c++) entry(linear_proxies, first + c, 3 * i + c) = weights[i];
}

void vMesh::load_rotational_proxies(std::vector<int> &group_ids)
{
    assert((size_t) vn == group_ids.size());
    // Labels 0, 1, ... keep their number; -1, -2, ... follow after the
    // largest of them. Formed in 64 bits: the extreme labels overflow int.
    long long nonnegative = 0, negative = 0;
    for (int label : group_ids) {
        if (label >= 0)
            nonnegative = std::max(nonnegative, (long long) label + 1);
        else
            negative = std::max(negative, -(long long) label);
    }
    assert(9 * (nonnegative + negative) <= INT_MAX && "9 * rn <= INT_MAX");
    for (int i = 0; i < vn; i++) {
        long long label = group_ids[i];
        rot_group_ids[i] = (int) (label >= 0 ? label : nonnegative - label - 1);
    }
    rn = (int) (nonnegative + negative);
    rn9 = 9 * rn;
}

namespace {
// Ctrl2Geom (rows of per_row entries) from the control labels and the rest
// positions (3 floats a vertex), and its transpose Ctrl2GeomT; the first
// free_count column triples are the free vertices'.
PetscErrorCode fill_control_layer(const std::vector<int> &group_ids, int free_count,
                                  const std::vector<PetscInt> &per_row, const float *positions)
{
    const int rows = (int) per_row.size();
    PetscCall(MatCreateSeqAIJ(PETSC_COMM_SELF, rows, cn + en4 + ln3, 0, per_row.data(), &Ctrl2Geom));
    const int free_columns = 3 * free_count;
    int f = 0;
    for (int i = 0; i < vn; i++) {
        int k = group_ids[i];
        if (k == 0) {
            for (int c = 0; c < 3; c++) PetscCall(MatSetValue(Ctrl2Geom, 3 * i + c, 3 * f + c, 1.0, INSERT_VALUES));
            f++;
            continue;
        }
        // The vertex follows t + M * (rest position) of its control.
        const int g = free_columns + 12 * (k - 1);
        const PetscScalar values[4] = {1.0, positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]};
        for (int c = 0; c < 3; c++) {
            const PetscInt row = 3 * i + c;
            const PetscInt columns[4] = {g + c, g + 3 + 3 * c, g + 4 + 3 * c, g + 5 + 3 * c};
            PetscCall(MatSetValues(Ctrl2Geom, 1, &row, 4, columns, values, INSERT_VALUES));
        }
    }
    for (int r = vn3; r < rows; r++) PetscCall(MatSetValue(Ctrl2Geom, r, cn + (r - vn3), 1.0, INSERT_VALUES));
    PetscCall(MatAssemblyBegin(Ctrl2Geom, MAT_FINAL_ASSEMBLY));
    PetscCall(MatAssemblyEnd(Ctrl2Geom, MAT_FINAL_ASSEMBLY));
    PetscCall(MatTranspose(Ctrl2Geom, MAT_INITIAL_MATRIX, &Ctrl2GeomT));
    return 0;
}
} // namespace

void vMesh::load_controls(std::vector<int> &group_ids)
{
    assert((size_t) vn == group_ids.size());
    lnn3 = (int) (linear_proxies.size() / (size_t) vn3);
    lnn = lnn3 / 3;

    phase_begin("Preparing control layer");
    int free_count = 0;
    lcn = 0;
    for (int label : group_ids) {
        assert(label >= 0 && "control labels are 0 or greater");
        lcn = std::max(lcn, label);
        if (label == 0) free_count++;
    }
    cn = 3 * free_count + 12 * lcn;

    const int rows = vn3 + en4 + lnn3;
    std::vector<PetscInt> per_row(rows, 1);
    for (int i = 0; i < vn; i++) {
        if (group_ids[i] != 0)
            for (int c = 0; c < 3; c++) per_row[3 * i + c] = 4;
        ctrl_group_ids.push_back(group_ids[i]);
    }
    ln3 = lnn3 + 9 * lcn;
    ln = ln3 / 3;

    {
        PetscErrorTrap trap;
        // The sizes were checked before: only memory can fail here, and it
        // ends start-up as anywhere else.
        if (trap.failed() || fill_control_layer(group_ids, free_count, per_row, positions)) {
            if (trap.out_of_memory()) throw std::bad_alloc();
            assert(!"the control layer cannot be built");
        }
    }
    phase_end();
}

} // namespace subspace
