// Binary STL: an 80-byte header, a face count, and 50-byte records of a
// normal, three corners and an attribute word, all little-endian.

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "TriMesh.h"
#include "mesh_io.h"

namespace meshlib {

bool read_stl(FILE *f, TriMesh *mesh)
{
    const bool swap_bytes = host_is_big_endian();
    char header[80];
    if (fread(header, 80, 1, f) != 1) return false;
    int face_count;
    if (fread(&face_count, 4, 1, f) != 1) return false;
    if (swap_bytes) swap_int(face_count);
    // Every face brings three vertices of its own; their indices must fit an int.
    if (face_count < 0 || (long long) face_count * 3 > INT_MAX - (long long) mesh->vertices.size()) return false;
    const size_t record = 50;
    size_t allocatable;
    if (!count_fits(f, face_count, record, "faces", allocatable)) return false;
    mesh->faces.reserve(mesh->faces.size() + allocatable);
    mesh->vertices.reserve(mesh->vertices.size() + 3 * allocatable);

    // Whole blocks of records, never more than the count says are there.
    std::vector<unsigned char> block(record * 4096);
    for (size_t done = 0; done < (size_t) face_count;) {
        size_t n = std::min((size_t) face_count - done, block.size() / record);
        if (fread(block.data(), record, n, f) != n) return false;
        for (size_t r = 0; r < n; r++) {
            const unsigned char *rec = block.data() + r * record;
            int first = (int) mesh->vertices.size();
            for (int c = 0; c < 3; c++) {
                Vec<3, float> v;
                memcpy(v.data(), rec + 12 + 12 * c, 12);  // after the normal
                if (swap_bytes)
                    for (int k = 0; k < 3; k++) swap_float(v[k]);
                mesh->vertices.push_back(v);
            }
            mesh->faces.push_back(TriMesh::Face(first, first + 1, first + 2));
        }
        done += n;
    }
    return true;
}

} // namespace meshlib
