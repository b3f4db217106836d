// VIVID: a scanner format, big-endian throughout: a header, vertices as three
// doubles, then faces as counted lists of 32-bit indices.

#include <cstring>

#include "TriMesh.h"
#include "mesh_io.h"

namespace meshlib {

// Called after the "V" has been consumed.
bool read_vivid(FILE *f, TriMesh *mesh)
{
    char magic[4];
    size_t got = fread(magic, 1, 4, f);
    if (got == 0) {
        TriMesh::eprintf("Can't read header.\n");
        return false;
    }
    if (got != 4 || memcmp(magic, "IVID", 4) != 0) return false;
    skip_bytes(f, 127);

    const bool swap_bytes = !host_is_big_endian();
    int vertex_count;
    if (fread(&vertex_count, 4, 1, f) != 1) {
        TriMesh::eprintf("Couldn't read vertex count.\n");
        return false;
    }
    if (swap_bytes) swap_int(vertex_count);
    if (vertex_count < 0) return false;
    size_t allocatable;
    if (!count_fits(f, vertex_count, 24, "vertices", allocatable)) return false;
    // The file's vertices replace the list.
    mesh->vertices.clear();
    mesh->vertices.reserve(allocatable);
    TriMesh::dprintf("\n  Reading %d vertices... ", vertex_count);
    for (int i = 0; i < vertex_count; i++) {
        double xyz[3];
        if (fread(xyz, 8, 3, f) != 3) {
            TriMesh::eprintf("Couldn't read vertex.\n");
            return false;
        }
        if (swap_bytes)
            for (double &x : xyz) swap_double(x);
        mesh->vertices.push_back(Vec<3, float>((float) xyz[0], (float) xyz[1], (float) xyz[2]));
    }

    int face_count;
    if (fread(&face_count, 4, 1, f) != 1) {
        TriMesh::eprintf("Couldn't read face count.\n");
        return false;
    }
    if (swap_bytes) swap_int(face_count);
    // A face list that ends early keeps the faces read so far.
    read_faces_bin(f, mesh, swap_bytes, face_count, 4, 0, 4);
    return true;
}

} // namespace meshlib
