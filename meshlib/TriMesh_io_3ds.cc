// 3DS: a tree of chunks, each a 2-byte id and a 4-byte length that counts its
// own 6 header bytes. The walk enters the chunks that lead to meshes and
// steps over all others.

#include <cstring>

#include "TriMesh.h"
#include "mesh_io.h"

namespace meshlib {

namespace {

enum Chunk : unsigned short {
    MAIN = 0x4d4d,
    EDITOR = 0x3d3d,
    NAMED_OBJECT = 0x4000,
    TRIANGLE_MESH = 0x4100,
    VERTEX_LIST = 0x4110,
    FACE_LIST = 0x4120,
};

bool read_ushort(FILE *f, bool swap_bytes, unsigned short &x)
{
    if (fread(&x, 2, 1, f) != 1) return false;
    if (swap_bytes) swap_ushort(x);
    return true;
}

} // namespace

// Called after the first "M" has been consumed; the second one completes the
// id of the main chunk.
bool read_3ds(FILE *f, TriMesh *mesh)
{
    if (fgetc(f) != 'M') return false;
    // The repair test of the vertex reader may flip this for the rest of the file.
    bool swap_bytes = host_is_big_endian();
    unsigned short id = MAIN;
    bool id_known = true;
    int base = 0;
    for (;;) {
        if (!id_known) {
            unsigned char raw[2];
            size_t got = fread(raw, 1, 2, f);
            if (got == 0) return true;  // the walk ended between chunks
            if (got != 2) return false;
            memcpy(&id, raw, 2);
            if (swap_bytes) swap_ushort(id);
        }
        id_known = false;
        unsigned length;
        if (fread(&length, 4, 1, f) != 1) return false;
        if (swap_bytes) swap_unsigned(length);

        switch (id) {
        case MAIN:
        case EDITOR:
            break;
        case NAMED_OBJECT: {
            int c;
            while ((c = fgetc(f)) != EOF && c != 0) {
            }
            break;
        }
        case TRIANGLE_MESH:
            base = (int) mesh->vertices.size();
            break;
        case VERTEX_LIST: {
            unsigned short n;
            if (!read_ushort(f, swap_bytes, n)) return false;
            // A damaged vertex list does not end the walk.
            read_verts_bin(f, mesh, swap_bytes, n, 12, 0, -1, -1, false, -1);
            break;
        }
        case FACE_LIST: {
            unsigned short n;
            if (!read_ushort(f, swap_bytes, n)) return false;
            TriMesh::dprintf("\n  Reading %d faces... ", n);
            for (int i = 0; i < n; i++) {
                unsigned short v[4];  // three corners and a flags word
                if (fread(v, 2, 4, f) != 4) return false;
                if (swap_bytes)
                    for (unsigned short &x : v) swap_ushort(x);
                mesh->faces.push_back(TriMesh::Face(base + v[0], base + v[1], base + v[2]));
            }
            break;
        }
        default:
            // A length below the header's own 6 bytes would step backwards
            // and walk the same chunks for ever.
            if (length < 6) {
                TriMesh::eprintf("Chunk 0x%04x claims %u bytes, fewer than its own header.\n", id, length);
                return false;
            }
            // Past the end is fine: the next chunk header then finds none.
            skip_bytes(f, (long long) length - 6);
            break;
        }
    }
}

} // namespace meshlib
