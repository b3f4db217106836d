#include "startup.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace subspace {

bool read_per_vertex_file(const char *path, int vertex_count, std::vector<int> &values, std::string &error)
{
    // Opened for reading only: nothing is ever written back, so a read-only
    // file is as good as any.
    errno = 0;
    std::ifstream in(path);
    values.assign((size_t) vertex_count, 0);
    if (!in) {
        error = errno ? strerror(errno) : "cannot be opened for reading";
        return false;
    }
    for (int i = 0; i < vertex_count; i++)
        if (!(in >> values[i])) {
            // The failed extraction may have stored 0 or a clamped value.
            for (int j = i; j < vertex_count; j++) values[j] = 0;
            break;
        }
    return true;
}

bool load_mesh(const char *path, TriangleMesh *mesh)
{
    if (!meshlib::TriMesh::read_helper(path, mesh)) return false;

    const int nv = (int) mesh->vertices.size();
    const int nf = (int) mesh->faces.size();
    mesh->num_verts = nv;
    mesh->num_all_verts = nv;

    float *tv = (float *) malloc(sizeof(float) * 3 * (size_t) nv);
    int *tf = (int *) malloc(sizeof(int) * 3 * (size_t) (nf ? nf : 1));
    for (int i = 0; i < nv; i++)
        for (int c = 0; c < 3; c++) tv[3 * i + c] = mesh->vertices[i][c];
    for (int f = 0; f < nf; f++)
        for (int c = 0; c < 3; c++) tf[3 * f + c] = mesh->faces[f][c];
    mesh->tightpacked_vertices = tv;
    mesh->tightpacked_faces = tf;

    float *tn = (float *) malloc(sizeof(float) * 3 * (size_t) nv);
    mesh->tightpacked_normals = tn;
    mesh->recompute_normals_tightpacked();

    mesh->positions = tv;
    mesh->normal_array = tn;
    mesh->mesh_code = 2;
    return true;
}

namespace {

// The sizes that the three lists imply (see the solver's globals); formed in
// 64 bits so that extreme values cannot wrap.
struct ModelCounts {
    long long vertices = 0, linear_columns = 0, free_vertices = 0, affine_controls = 0, rotational = 0;

    bool fit() const
    {
        const long long coordinates = 3 * vertices;
        const long long physical = coordinates + 4 * vertices + linear_columns;
        const long long linear_unknowns = linear_columns + 9 * affine_controls;
        const long long control = 3 * free_vertices + 12 * affine_controls + 4 * vertices + linear_unknowns;
        const long long rotation_entries = 9 * rotational;
        if (physical > INT_MAX || control > INT_MAX || rotation_entries > INT_MAX) return false;
        // The largest arrays: proxy columns, the solutions and their
        // displayed rows, in bytes.
        const long long products[4][3] = {{linear_columns, coordinates, 8},
                                          {linear_unknowns, control, 8},
                                          {rotation_entries, control, 8},
                                          {rotation_entries, coordinates, 4}};
        for (const auto &p : products) {
            size_t bytes;
            if (__builtin_mul_overflow((size_t) p[0], (size_t) p[1], &bytes) ||
                __builtin_mul_overflow(bytes, (size_t) p[2], &bytes) || bytes > (size_t) PTRDIFF_MAX)
                return false;
        }
        return true;
    }
};

std::string describe(const char *kind, const char *path)
{
    return std::string(kind) + " [" + path + "]";
}

// The smallest value in [first, last] that values does not hold, or last + 1.
long long first_unused(std::vector<int> values, long long first, long long last)
{
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    long long expected = first;
    for (int v : values) {
        if (v < expected) continue;
        if (v > expected) break;
        expected++;
    }
    return expected <= last ? expected : last + 1;
}

} // namespace

const char *const per_vertex_kinds[3] = {"linear proxy group file", "rotational proxy label file", "control file"};

bool check_per_vertex_values(const std::vector<int> lists[3], const char *const paths[3], std::string &error)
{
    const std::vector<int> &linear = lists[0], &rotational = lists[1], &controls = lists[2];
    const std::string linear_file = describe(per_vertex_kinds[0], paths[0]);
    const std::string rotational_file = describe(per_vertex_kinds[1], paths[1]);
    const std::string control_file = describe(per_vertex_kinds[2], paths[2]);
    auto refuse_value = [&](const std::string &file, size_t vertex, int value, const char *why) {
        error = file + ": vertex " + std::to_string(vertex) + " has " + std::to_string(value) + ": " + why;
        return false;
    };

    ModelCounts counts;
    counts.vertices = (long long) linear.size();
    if (counts.vertices == 0) {
        error = "the mesh has no vertices";
        return false;
    }
    counts.free_vertices = counts.vertices;
    counts.linear_columns = 3;
    counts.rotational = 1;
    if (!counts.fit()) {
        error = "the mesh has too many vertices (" + std::to_string(counts.vertices) + ") for the solver";
        return false;
    }

    size_t widest = 0;
    for (size_t i = 0; i < linear.size(); i++) {
        if (linear[i] < 0) return refuse_value(linear_file, i, linear[i], "linear proxy groups are numbered from 0");
        if (linear[i] > linear[widest]) widest = i;
    }
    counts.linear_columns = 3 * ((long long) linear[widest] + 1);
    if (!counts.fit()) return refuse_value(linear_file, widest, linear[widest], "too many linear proxy groups");

    widest = 0;
    counts.free_vertices = 0;
    for (size_t i = 0; i < controls.size(); i++) {
        if (controls[i] < 0)
            return refuse_value(control_file, i, controls[i],
                                "control labels are 0 (free vertex) or an affine control number from 1");
        if (controls[i] > controls[widest]) widest = i;
        counts.free_vertices += controls[i] == 0;
    }
    counts.affine_controls = controls[widest];
    if (!counts.fit()) return refuse_value(control_file, widest, controls[widest], "too many affine controls");

    // Labels 0, 1, ... and -1, -2, ... each count up to their extreme.
    size_t highest = 0, lowest = 0;
    for (size_t i = 0; i < rotational.size(); i++) {
        if (rotational[i] > rotational[highest]) highest = i;
        if (rotational[i] < rotational[lowest]) lowest = i;
    }
    const long long above = std::max(0LL, (long long) rotational[highest] + 1);
    const long long below = std::max(0LL, -(long long) rotational[lowest]);
    counts.rotational = above + below;
    if (!counts.fit()) {
        size_t vertex = above >= below ? highest : lowest;
        return refuse_value(rotational_file, vertex, rotational[vertex], "too many rotational proxies");
    }

    const long long groups = counts.linear_columns / 3;
    long long unused = first_unused(linear, 0, groups - 1);
    if (unused < groups) {
        error = linear_file + ": linear proxy group " + std::to_string(unused) +
                " has no vertex; every group from 0 to the largest needs one";
        return false;
    }
    unused = first_unused(controls, 1, counts.affine_controls);
    if (unused <= counts.affine_controls) {
        error = control_file + ": affine control " + std::to_string(unused) +
                " has no vertex; every control from 1 to the largest needs one";
        return false;
    }
    return true;
}

} // namespace subspace
