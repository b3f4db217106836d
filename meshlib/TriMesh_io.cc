// The generic mesh reader: opens the file or standard input, chooses the
// format from the name and the first byte, checks what the format reader
// produced and corrects faces numbered from a base other than 0.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <emmintrin.h>
#include <strings.h>

#include "TriMesh.h"
#include "mesh_io.h"

namespace meshlib {

bool begins_with(const char *s, const char *prefix)
{
    return strncasecmp(s, prefix, strlen(prefix)) == 0;
}

bool ends_with(const char *s, const char *suffix)
{
    size_t ls = strlen(s), lx = strlen(suffix);
    return lx <= ls && strcasecmp(s + ls - lx, suffix) == 0;
}

TriMesh *TriMesh::read(const char *filename)
{
    TriMesh *mesh = new TriMesh;
    if (read_helper(filename, mesh)) return mesh;
    delete mesh;
    return nullptr;
}

bool read_stream(FILE *f, bool stl, TriMesh *mesh, CheckedFaces *checked)
{
    if (stl) return read_stl(f, mesh);

    int c = fgetc(f);
    if (c == EOF) {
        TriMesh::eprintf("Can't read header.\n");
        return false;
    }
    switch (c) {
    case 'p':
        return read_ply(f, mesh, checked);
    case 'M':
        return read_3ds(f, mesh);
    case 'V':
        return read_vivid(f, mesh);
    case '#': {
        // The keyword is looked for on the same line only: a "#" alone on its
        // line is an OBJ comment, and the next line must stay whole.
        char word[1026] = "#";
        read_word(f, word + 1, sizeof word - 1, true);
        const char *keyword = word + 1;
        if (begins_with(keyword, "material") || begins_with(keyword, "vertex") || begins_with(keyword, "shape_"))
            return read_ray(f, mesh, word);
        return read_obj(f, mesh);
    }
    case 'u':
    case 'v':
    case 'f':
    case 's':
    case 'g':
    case 'o':
        ungetc(c, f);
        return read_obj(f, mesh);
    case 'O':
        return read_off(f, mesh, false);
    case 'C':
        return read_off(f, mesh, true);
    default:
        if (c >= '0' && c <= '9') {
            ungetc(c, f);
            return read_simple(f, mesh);
        }
        TriMesh::eprintf("Unknown file type.\n");
        return false;
    }
}

void CheckedFaces::add(const TriMesh::Face *face, size_t n, size_t count)
{
    static_assert(sizeof(TriMesh::Face) == 12, "faces are three packed ints");
    if (faces > 0 && count != vertex_count) outside = true;
    vertex_count = count;
    // A corner is inside when, taken as unsigned, it is below the vertex
    // count; SSE2 compares only signed, so both sides are shifted by 2^31.
    const int limit = (int) std::min<size_t>(vertex_count, (size_t) INT_MAX);
    const __m128i shift = _mm_set1_epi32(INT_MIN);
    const __m128i last = _mm_xor_si128(_mm_set1_epi32(limit - 1), shift);
    __m128i beyond = _mm_setzero_si128();
    // Four faces are three whole vectors of corners.
    const __m128i *block = reinterpret_cast<const __m128i *>(face);
    size_t i = 0;
    auto above = [&](const __m128i *corners) {
        return _mm_cmpgt_epi32(_mm_xor_si128(_mm_loadu_si128(corners), shift), last);
    };
    for (; i + 4 <= n; i += 4, block += 3)
        beyond = _mm_or_si128(beyond, _mm_or_si128(_mm_or_si128(above(block), above(block + 1)), above(block + 2)));
    bool out = _mm_movemask_epi8(beyond) != 0;
    for (; i < n; i++)
        for (int v : face[i].v) out = out || (unsigned) v >= (unsigned) limit;
    outside = outside || out;
    faces += n;
}

// Faces numbered from a base other than 0 (typically 1) are shifted down when
// their indices span exactly the vertex count. Returns whether every corner
// then names a vertex of the list, which the span alone tells.
static bool correct_index_base(TriMesh *mesh)
{
    if (mesh->faces.empty()) return true;
    // Each corner on its own minimum and maximum (plain variables, which stay
    // in registers), so that the comparisons do not wait on each other.
    const TriMesh::Face *face = mesh->faces.data();
    int lo0 = face[0][0], lo1 = lo0, lo2 = lo0, hi0 = lo0, hi1 = lo0, hi2 = lo0;
    for (size_t i = 0; i < mesh->faces.size(); i++) {
        const int *v = face[i].v;
        lo0 = std::min(lo0, v[0]), hi0 = std::max(hi0, v[0]);
        lo1 = std::min(lo1, v[1]), hi1 = std::max(hi1, v[1]);
        lo2 = std::min(lo2, v[2]), hi2 = std::max(hi2, v[2]);
    }
    const int lo = std::min(std::min(lo0, lo1), lo2), hi = std::max(std::max(hi0, hi1), hi2);
    int nv = (int) mesh->vertices.size();
    if (lo == 0 || (long long) hi - lo != (long long) nv - 1) return lo >= 0 && hi < nv;
    TriMesh::dprintf("Found indices ranging from %d through %d\n", lo, hi);
    TriMesh::dprintf("Remapping to %d through %d\n", 0, nv - 1);
    for (TriMesh::Face &f : mesh->faces)
        for (int j = 0; j < 3; j++) f[j] -= lo;
    return true;
}

// Strips in their length-prefixed form: every length must fit the list and
// every index must name a vertex.
static bool strips_in_range(const TriMesh *mesh)
{
    int nv = (int) mesh->vertices.size();
    const std::vector<int> &s = mesh->tstrips;
    for (size_t i = 0; i < s.size(); i += (size_t) s[i] + 1) {
        if (s[i] < 0 || (size_t) s[i] > s.size() - i - 1) {
            TriMesh::eprintf("Triangle strip %zu runs past the end of the strip list.\n", i);
            return false;
        }
        for (size_t k = i + 1; k <= i + (size_t) s[i]; k++)
            if (s[k] < 0 || s[k] >= nv) {
                TriMesh::eprintf("Triangle strips name vertex %d, outside 0 through %d.\n", s[k], nv - 1);
                return false;
            }
    }
    return true;
}

// Names the first face that names a vertex outside the list.
static void report_face_out_of_range(const TriMesh *mesh)
{
    int nv = (int) mesh->vertices.size();
    for (size_t i = 0; i < mesh->faces.size(); i++)
        for (int j = 0; j < 3; j++) {
            int v = mesh->faces[i][j];
            if (v < 0 || v >= nv) {
                TriMesh::eprintf("Face %zu names vertex %d, outside 0 through %d.\n", i, v, nv - 1);
                return;
            }
        }
}

// A per-vertex list read apart from the vertices (OBJ normals, which a file
// may share among corners) is kept only when it has one entry per vertex:
// every vertex edit moves the lists together and refuses lists of another
// length.
template <class T>
static void drop_if_misfit(std::vector<T> &list, const char *name, size_t vertex_count)
{
    if (list.empty() || list.size() == vertex_count) return;
    TriMesh::eprintf("Dropped %zu %s read for %zu vertices.\n", list.size(), name, vertex_count);
    list.clear();
}

// Every later operation indexes the vertex lists with face and strip entries
// unchecked, so a file that names a vertex it does not have is refused
// here rather than read out of bounds later.
bool finish_read(TriMesh *mesh, const CheckedFaces *checked)
{
    const size_t nv = mesh->vertices.size();
    drop_if_misfit(mesh->normals, "normals", nv);
    drop_if_misfit(mesh->colors, "colors", nv);
    drop_if_misfit(mesh->confidences, "confidences", nv);

    // Faces all inside the list have nothing to shift either: a base above 0
    // leaves their span short of the vertex count.
    bool known_inside = checked && checked->faces == mesh->faces.size() &&
                        checked->vertex_count == mesh->vertices.size() && !checked->outside;
    if (!known_inside && !correct_index_base(mesh)) {
        report_face_out_of_range(mesh);
        return false;
    }
    // Grid cells need no check: triangulating the grid (which the PLY reader
    // does right away) repairs a cell naming no vertex to -1.
    return strips_in_range(mesh);
}

bool TriMesh::read_helper(const char *filename, TriMesh *mesh)
{
    if (!filename || !*filename) return false;

    FILE *f;
    bool from_stdin = strcmp(filename, "-") == 0 || begins_with(filename, "stl:-");
    const char *shown = from_stdin ? "standard input" : filename;
    if (from_stdin) {
        f = stdin;
    } else if (!(f = fopen(filename, "rb"))) {
        eprintf("Error opening [%s] for reading: %s.\n", filename, strerror(errno));
        return false;
    }
    dprintf("Reading %s... ", shown);

    bool stl = begins_with(filename, "stl:-") || ends_with(filename, ".stl");
    CheckedFaces checked;
    bool ok = read_stream(f, stl, mesh, &checked);

    // Standard input stays open: the console prompts read from it later.
    if (!from_stdin) fclose(f);

    if (!ok || mesh->vertices.empty() || !finish_read(mesh, &checked)) {
        eprintf("Error reading file [%s].\n", shown);
        return false;
    }
    dprintf("Done.\n");
    return true;
}

void TriMesh::need_faces()
{
    if (!faces.empty()) return;
    if (!tstrips.empty())
        unpack_tstrips();
    else if (!grid.empty())
        triangulate_grid();
}

void tess(const std::vector<Vec<3, float>> &vertices, const std::vector<int> &polygon,
          std::vector<TriMesh::Face> &faces)
{
    size_t n = polygon.size();
    if (n < 3) return;
    const std::vector<int> &p = polygon;
    if (n == 3) {
        faces.push_back(TriMesh::Face(p[0], p[1], p[2]));
    } else if (n == 4) {
        // The shorter diagonal needs the four positions; a quad that names a
        // vertex outside the list takes the tie split without reading them
        // (the reader refuses such a file afterwards).
        int nv = (int) vertices.size();
        bool inside = true;
        for (int i = 0; i < 4; i++) inside = inside && p[i] >= 0 && p[i] < nv;
        if (inside && dist2(vertices[p[1]], vertices[p[3]]) > dist2(vertices[p[0]], vertices[p[2]])) {
            faces.push_back(TriMesh::Face(p[0], p[1], p[2]));
            faces.push_back(TriMesh::Face(p[0], p[2], p[3]));
        } else {
            faces.push_back(TriMesh::Face(p[1], p[2], p[3]));
            faces.push_back(TriMesh::Face(p[1], p[3], p[0]));
        }
    } else {
        for (size_t i = 2; i < n; i++) faces.push_back(TriMesh::Face(p[0], p[i - 1], p[i]));
    }
}

} // namespace meshlib
