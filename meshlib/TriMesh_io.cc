// The generic mesh reader: opens the file or standard input, chooses the
// format from the name and the first byte, checks what the format reader
// produced and corrects faces numbered from a base other than 0.

#include <cerrno>
#include <cstring>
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

// Hands the stream to the format reader chosen by the first byte.
static bool read_by_first_byte(FILE *f, TriMesh *mesh)
{
    int c = fgetc(f);
    if (c == EOF) {
        TriMesh::eprintf("Can't read header.\n");
        return false;
    }
    switch (c) {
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

// Faces numbered from a base other than 0 (typically 1) are shifted down when
// their indices span exactly the vertex count.
static void correct_index_base(TriMesh *mesh)
{
    if (mesh->faces.empty()) return;
    int lo = mesh->faces[0][0], hi = lo;
    for (const TriMesh::Face &f : mesh->faces)
        for (int j = 0; j < 3; j++) {
            if (f[j] < lo) lo = f[j];
            if (f[j] > hi) hi = f[j];
        }
    int nv = (int) mesh->vertices.size();
    if (lo == 0 || (long long) hi - lo != (long long) nv - 1) return;
    TriMesh::dprintf("Found indices ranging from %d through %d\n", lo, hi);
    TriMesh::dprintf("Remapping to %d through %d\n", 0, nv - 1);
    for (TriMesh::Face &f : mesh->faces)
        for (int j = 0; j < 3; j++) f[j] -= lo;
}

// Every later operation indexes the vertex lists with face, strip and grid
// entries unchecked, so a file that names a vertex it does not have is refused
// here rather than read out of bounds later.
static bool indices_in_range(const TriMesh *mesh)
{
    int nv = (int) mesh->vertices.size();
    for (size_t i = 0; i < mesh->faces.size(); i++)
        for (int j = 0; j < 3; j++) {
            int v = mesh->faces[i][j];
            if (v < 0 || v >= nv) {
                TriMesh::eprintf("Face %zu names vertex %d, outside 0 through %d.\n", i, v, nv - 1);
                return false;
            }
        }
    for (int v : mesh->grid)
        if (v < -1 || v >= nv) {
            TriMesh::eprintf("Range grid names vertex %d, outside 0 through %d.\n", v, nv - 1);
            return false;
        }
    return true;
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

    bool ok = read_by_first_byte(f, mesh);

    // Standard input stays open: the console prompts read from it later.
    if (!from_stdin) fclose(f);

    if (!ok || mesh->vertices.empty()) {
        eprintf("Error reading file [%s].\n", shown);
        return false;
    }
    dprintf("Done.\n");

    correct_index_base(mesh);
    if (!indices_in_range(mesh)) {
        eprintf("Error reading file [%s].\n", shown);
        return false;
    }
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
