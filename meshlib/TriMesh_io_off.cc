// OFF, OFF with per-vertex colours, and the simple vertex-and-face text format.

#include <cstring>

#include "TriMesh.h"
#include "mesh_io.h"

namespace meshlib {

// Called after the "O" (plain) or "C" (coloured) has been consumed.
bool read_off(FILE *f, TriMesh *mesh, bool colored)
{
    const char *rest = colored ? "OFF" : "FF";
    char got[4] = {0, 0, 0, 0};
    size_t want = strlen(rest);
    size_t n = fread(got, 1, want, f);
    if (n == 0) {
        TriMesh::eprintf("Can't read header.\n");
        return false;
    }
    if (n != want || memcmp(got, rest, want) != 0) return false;

    skip_comments(f);
    TextLine line;
    if (!line.read(f)) return false;
    // The edge count that may follow is not used.
    int vertex_count, face_count;
    const char *at = line.text();
    if (parse_int(at, at, vertex_count, "Vertex count") != TextInt::read ||
        parse_int(at, at, face_count, "Face count") != TextInt::read)
        return false;

    if (!read_verts_asc(f, mesh, vertex_count, colored ? 7 : 3, 0, -1, colored ? 3 : -1, true, -1))
        return false;
    return read_faces_asc(f, mesh, face_count, 1, 0, 1, true);
}

// A vertex count, that many x y z triples, then optionally a face count and
// that many triples of vertex indices.
bool read_simple(FILE *f, TriMesh *mesh)
{
    int vertex_count;
    if (!read_int(f, vertex_count, "Vertex count")) return false;
    if (!read_verts_asc(f, mesh, vertex_count, 3, 0, -1, -1, false, -1)) return false;
    skip_comments(f);
    int face_count;
    TextInt got = scan_int(f, face_count, "Face count");
    if (got != TextInt::read) return got == TextInt::missing;
    return read_faces_asc(f, mesh, face_count, 0, -1, 0, false);
}

} // namespace meshlib
