#include "startup.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <unistd.h>

#include "subspace/array_bytes.h"
#include "subspace/length_unit.h"
#include "subspace/offline.h"
#include "subspace/pieces.h"
#include "subspace/subspace.h"

namespace subspace {

std::string describe(const char *kind, const char *path)
{
    return std::string(kind) + " [" + path + "]";
}

namespace {

// "face F (vertices a, b, c)": the corners say where it is also when the
// reader split the file's polygons into more triangles than it has faces.
std::string face_text(const TriangleMesh &mesh, int f)
{
    const meshlib::TriMesh::Face &face = mesh.faces[f];
    return "face " + std::to_string(f) + " (vertices " + std::to_string(face[0]) + ", " + std::to_string(face[1]) +
           ", " + std::to_string(face[2]) + ")";
}


// Takes the next integer as the stream's integer extraction does (white
// space skipped, an optional sign, decimal digits), but keeps its text, so
// that a value beyond 32 bits can be named. False when no integer follows.
bool next_integer(std::istream &in, std::string &text)
{
    text.clear();
    in >> std::ws;
    if (in.peek() == '+' || in.peek() == '-') text += (char) in.get();
    while (isdigit(in.peek())) text += (char) in.get();
    return !text.empty() && isdigit((unsigned char) text.back());
}

} // namespace

bool read_per_vertex_file(const char *kind, const char *path, int vertex_count, std::vector<int> &values,
                          std::string &error)
{
    // Opened for reading only: nothing is ever written back, so a read-only
    // file is as good as any.
    errno = 0;
    std::ifstream in(path);
    values.assign((size_t) vertex_count, 0);
    if (!in) {
        const char *reason = errno ? strerror(errno) : "cannot be opened for reading";
        error = "cannot open " + describe(kind, path) + ": " + reason;
        return false;
    }
    std::string text;
    for (int i = 0; i < vertex_count; i++) {
        errno = 0;
        const bool found = next_integer(in, text);
        // A read error (a directory, a failing device) is not the end of the
        // data: going on would give the vertices values the file never held.
        if (in.bad()) {
            error = "cannot read " + describe(kind, path) + ": " + (errno ? strerror(errno) : "read error");
            return false;
        }
        if (!found) break;  // the end, or a token that is not an integer
        errno = 0;
        const long long value = strtoll(text.c_str(), nullptr, 10);
        if (errno == ERANGE || value < INT_MIN || value > INT_MAX) {
            error = describe(kind, path) + ": vertex " + std::to_string(i) + " has " + text +
                    ": values are 32-bit integers, from -2147483648 to 2147483647";
            return false;
        }
        values[i] = (int) value;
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

bool check_mesh(const char *path, TriangleMesh *mesh, std::string &error)
{
    const std::string file = describe("mesh", path);
    mesh->need_faces();
    if (mesh->faces.empty()) {
        error = file + " has no faces: only a surface of triangles can be deformed";
        return false;
    }
    for (size_t i = 0; i < mesh->vertices.size(); i++) {
        const auto &p = mesh->vertices[i];
        if (std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) continue;
        char coordinates[96];
        snprintf(coordinates, sizeof coordinates, "(%g, %g, %g)", p[0], p[1], p[2]);
        error = file + ": vertex " + std::to_string(i) + " has a coordinate that is not finite: " + coordinates;
        return false;
    }
    // Its edge weights would not be finite. Judged on the positions as held,
    // so a corner whose offset from the line single precision cannot keep is
    // on it.
    for (size_t f = 0; f < mesh->faces.size(); f++)
        for (int j = 0; j < 3; j++) {
            if (std::isfinite(corner_cotangent(*mesh, (int) f, j))) continue;
            error = file + ": " + face_text(*mesh, (int) f) +
                    " is degenerate: its corners coincide or lie on one line (positions are held in single "
                    "precision)";
            return false;
        }
    const std::string size = length_unit_problem(*mesh);
    if (!size.empty()) error = file + ": " + size;
    return size.empty();
}

std::string ill_conditioning_warning(TriangleMesh *mesh)
{
    int heavy = 0, heaviest_face = -1;
    double heaviest = 0.0;
    for (size_t f = 0; f < mesh->faces.size(); f++) {
        double face_heaviest = 0.0;
        for (int j = 0; j < 3; j++)
            face_heaviest = std::max(face_heaviest, std::fabs(corner_cotangent(*mesh, (int) f, j)));
        if (face_heaviest > kHeavyWeight) heavy++;
        if (face_heaviest > heaviest) {
            heaviest = face_heaviest;
            heaviest_face = (int) f;
        }
    }
    const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    mesh->need_bbox();
    const double diagonal = meshlib::len(in_double(mesh->bbox.max) - in_double(mesh->bbox.min));
    int worst = 0;
    const double missed =
        rigid_motion_error(identity, &mesh->vertices[0][0], mesh->linear_proxies, &worst) / diagonal;
    const bool misses = missed > 1e-4;
    if (!heavy && !misses) return "";

    char text[512];
    if (heavy) {
        double degrees[3];
        for (int j = 0; j < 3; j++)
            degrees[j] = std::atan2(1.0, corner_cotangent(*mesh, heaviest_face, j)) * 180.0 / M_PI;
        snprintf(text, sizeof text,
                 "%d face%s nearly flat or needle-thin give%s edge weights up to %.2g, where a well-shaped face "
                 "gives about 1 (the heaviest is %s, with corners of %.6f, %.6f and %.6f degrees): the model's "
                 "systems are ill-conditioned, and the mesh can stray from where the handles hold it by 1e-4 of "
                 "its bounding box diagonal or more; mend or remove such faces",
                 heavy, heavy == 1 ? "" : "s", heavy == 1 ? "s" : "", heaviest,
                 face_text(*mesh, heaviest_face).c_str(), degrees[0], degrees[1], degrees[2]);
    } else {
        snprintf(text, sizeof text, "the model's sparse system is ill-conditioned");
    }
    std::string warning = text;
    if (misses) {
        // Named with what places it: its group, and its piece.
        int group = 0;
        while ((size_t) (3 * group + 1) * vn3 <= mesh->linear_proxies.size() &&
               mesh->linear_proxies[(size_t) (3 * group) * vn3 + 3 * worst] == 0.0)
            group++;
        const Pieces pieces = find_pieces(*mesh);
        const int piece = pieces.of_vertex[worst];
        const long piece_size = std::count(pieces.of_vertex.begin(), pieces.of_vertex.end(), piece);
        snprintf(text, sizeof text,
                 "; the model keeps its rest shape only within %.2g of the bounding box diagonal, missing most at "
                 "vertex %d (in linear group %d, on a piece of %ld vert%s from vertex %d)",
                 missed, worst, group, piece_size, piece_size == 1 ? "ex" : "ices", pieces.first_vertex[piece]);
        warning += text;
    }
    return warning;
}

namespace {

// The machine's physical memory in bytes (no limit when unknown).
uint64_t physical_memory()
{
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && page > 0 ? (uint64_t) pages * (uint64_t) page : UINT64_MAX;
}

// bytes in binary units, as in "6.0 GiB"; UINT64_MAX stands for more than 64
// bits can count.
std::string memory_text(uint64_t bytes)
{
    if (bytes == UINT64_MAX) return "more than 16 EiB";
    const char *const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = (double) bytes;
    int unit = 0;
    for (; value >= 1024.0 && unit < 6; unit++) value /= 1024.0;
    char text[32];
    snprintf(text, sizeof text, unit ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return text;
}

// The sizes that the three lists imply (see the solver's globals); formed in
// 64 bits so that extreme values cannot wrap.
struct ModelCounts {
    long long vertices = 0, linear_columns = 0, free_vertices = 0, affine_controls = 0, rotational = 0;

    // Why a model of these counts cannot be built ("too many " + what when a
    // count exceeds the solver's 32-bit sizes, the memory it would need when
    // that exceeds the machine's), or empty.
    std::string problem(const char *what) const
    {
        const long long coordinates = 3 * vertices;
        const long long physical = coordinates + 4 * vertices + linear_columns;
        const long long linear_unknowns = linear_columns + 9 * affine_controls;
        const long long control = 3 * free_vertices + 12 * affine_controls + 4 * vertices + linear_unknowns;
        const long long rotation_entries = 9 * rotational;
        if (physical > INT_MAX || control > INT_MAX || rotation_entries > INT_MAX)
            return std::string("too many ") + what;
        // The reduced model's dense arrays (single precision) with the
        // control-space solutions they are made from, the proxy columns and
        // the last phase's products, a block of columns at a time (double
        // precision): they live together at the end of the offline phase.
        const uint64_t v3 = (uint64_t) coordinates, l3 = (uint64_t) linear_unknowns, r9 = (uint64_t) rotation_entries,
                       n = (uint64_t) control, columns = (uint64_t) linear_columns;
        uint64_t bytes = 0;
        if (!add_array_bytes({{v3, l3, 4}, {v3, r9, 4}, {l3, l3, 4}, {l3, r9, 4}, {r9, l3, 4}, {r9, r9, 4},
                              {r9, 2, 4}, {v3, 1, 4}, {n, l3, 8}, {n, r9, 8}, {v3, columns, 8},
                              {n + l3 + 2 * r9, (uint64_t) product_columns, 8}},
                             bytes))
            bytes = UINT64_MAX;
        const uint64_t available = physical_memory();
        if (bytes <= available) return "";
        return "the reduced model would need " + memory_text(bytes) + " of memory, more than this machine's " +
               memory_text(available);
    }
};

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
    auto refuse_value = [&](const std::string &file, size_t vertex, int value, const std::string &why) {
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
    std::string problem = counts.problem("vertices for the solver");
    if (!problem.empty()) {
        error = "the mesh has " + std::to_string(counts.vertices) + " vertices: " + problem;
        return false;
    }

    size_t widest = 0;
    for (size_t i = 0; i < linear.size(); i++) {
        if (linear[i] < 0) return refuse_value(linear_file, i, linear[i], "linear proxy groups are numbered from 0");
        if (linear[i] > linear[widest]) widest = i;
    }
    counts.linear_columns = 3 * ((long long) linear[widest] + 1);
    problem = counts.problem("linear proxy groups");
    if (!problem.empty()) return refuse_value(linear_file, widest, linear[widest], problem);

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
    problem = counts.problem("affine controls");
    if (!problem.empty()) return refuse_value(control_file, widest, controls[widest], problem);

    // Labels 0, 1, ... and -1, -2, ... each count up to their extreme.
    size_t highest = 0, lowest = 0;
    for (size_t i = 0; i < rotational.size(); i++) {
        if (rotational[i] > rotational[highest]) highest = i;
        if (rotational[i] < rotational[lowest]) lowest = i;
    }
    const long long above = std::max(0LL, (long long) rotational[highest] + 1);
    const long long below = std::max(0LL, -(long long) rotational[lowest]);
    counts.rotational = above + below;
    problem = counts.problem("rotational proxies");
    if (!problem.empty()) {
        size_t vertex = above >= below ? highest : lowest;
        return refuse_value(rotational_file, vertex, rotational[vertex], problem);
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
