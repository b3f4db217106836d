#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "TetMesh.h"
#include "fuzz_reader.h"

// The tetgen reader on real files: the input is the node, element and face
// file in turn, each ended by a zero byte (a missing part is an empty file).
// A mesh it accepts has its derived data made and its elements and surface
// faces walked, so that any node number the reader lets through is touched.
// Every read writes "default_remap.txt" into the working directory, so the
// target works in a scratch folder of its own.
static std::string scratch_folder()
{
    std::string pattern = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/plivora-fuzz-XXXXXX";
    if (!mkdtemp(&pattern[0]) || chdir(pattern.c_str()) != 0) abort();
    return pattern;
}

static void write_part(const char *name, const uint8_t *&data, const uint8_t *end)
{
    const uint8_t *stop = data;
    while (stop < end && *stop) stop++;
    FILE *f = fopen(name, "wb");
    if (!f) abort();
    fwrite(data, 1, (size_t) (stop - data), f);
    fclose(f);
    data = stop < end ? stop + 1 : end;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string folder = scratch_folder();
    (void) folder;
    fuzzing::silence_readers();
    const uint8_t *end = data + size;
    write_part("m.node", data, end);
    write_part("m.ele", data, end);
    write_part("m.face", data, end);

    meshlib::TetMesh *mesh = meshlib::TetMesh::read("m.node");
    if (!mesh) return 0;
    mesh->need_pointvolumes();
    mesh->need_facetareas();
    mesh->need_neighbors();
    float sum = 0;
    for (const meshlib::TetMesh::Element &el : mesh->elements)
        for (int k = 0; k < 4; k++) sum += mesh->vertices[el[k]][0];
    if (!mesh->elements.empty()) sum += mesh->dihedral(0, 0, 1);
    volatile float keep = sum;
    (void) keep;
    fuzzing::walk_faces(mesh->surface);
    delete mesh;
    return 0;
}
