#ifndef PLIVORA_FUZZ_READER_H
#define PLIVORA_FUZZ_READER_H
// Shared body of the reader fuzz targets: the input becomes a stream handed
// to one reader entry; a mesh it accepts then goes through the same checks as
// a file read and has its faces walked, so that any index a reader lets
// through is touched. The generic reader's target, which reads a real file,
// shares the silencing and the walk.

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "TriMesh.h"
#include "mesh_io.h"
#include "reorder_verts.h"

namespace fuzzing {

inline void quiet(const char *) {}

// Silences the readers' diagnostic and error lines: at fuzzing rates they
// would only slow the run down.
inline void silence_readers()
{
    meshlib::TriMesh::set_dprintf_hook(quiet);
    meshlib::TriMesh::set_eprintf_hook(quiet);
}

// Touches the first coordinate of every corner of every face of an accepted
// mesh, so that an index out of range shows up under the sanitizers, then
// renumbers its vertices, which moves every per-vertex list the read left.
inline void walk_faces(meshlib::TriMesh &mesh)
{
    mesh.need_faces();
    float sum = 0;
    for (const meshlib::TriMesh::Face &face : mesh.faces)
        for (int j = 0; j < 3; j++) sum += mesh.vertices[face[j]][0];
    volatile float keep = sum;
    (void) keep;
    meshlib::reorder_verts(&mesh);
}

template <typename Reader>
int run_reader(const uint8_t *data, size_t size, Reader reader)
{
    silence_readers();
    if (size == 0) return 0;  // an empty memory stream cannot be opened
    FILE *f = fmemopen(const_cast<uint8_t *>(data), size, "rb");
    if (!f) return 0;
    meshlib::TriMesh mesh;
    bool ok = reader(f, &mesh);
    fclose(f);
    if (ok && !mesh.vertices.empty() && meshlib::finish_read(&mesh)) walk_faces(mesh);
    return 0;
}

} // namespace fuzzing

#endif
