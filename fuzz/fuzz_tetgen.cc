#include <fcntl.h>
#include <omp.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "TetMesh.h"
#include "fuzz_reader.h"

// The tetgen reader on real files: the input is the node, element and face
// file in turn, each ended by a zero byte (a missing part is an empty file).
// A mesh it accepts has its derived data made and its elements and surface
// faces walked, so that any node number the reader lets through is touched.
// Every read writes "default_remap.txt" into the working directory, so each
// read runs in a scratch folder of the target's own and the working directory
// (where libFuzzer keeps its corpus paths) is restored after it.
static const char *const scratch_files[] = {"m.node", "m.ele", "m.face", "default_remap.txt"};

static std::string &scratch_path()
{
    static std::string path;
    return path;
}

static void remove_scratch_folder()
{
    for (const char *name : scratch_files) unlink((scratch_path() + "/" + name).c_str());
    rmdir(scratch_path().c_str());
}

static std::string scratch_folder()
{
    std::string pattern = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/plivora-fuzz-XXXXXX";
    if (!mkdtemp(&pattern[0])) abort();
    scratch_path() = pattern;
    atexit(remove_scratch_folder);
    return pattern;
}

static void write_part(const std::string &name, const uint8_t *&data, const uint8_t *end)
{
    const uint8_t *stop = data;
    while (stop < end && *stop) stop++;
    FILE *f = fopen(name.c_str(), "wb");
    if (!f) abort();
    fwrite(data, 1, (size_t) (stop - data), f);
    fclose(f);
    data = stop < end ? stop + 1 : end;
}

static meshlib::TetMesh *read_in(const std::string &folder)
{
    int home = open(".", O_RDONLY | O_DIRECTORY);
    if (home < 0 || chdir(folder.c_str()) != 0) abort();
    meshlib::TetMesh *mesh = meshlib::TetMesh::read("m.node");
    if (fchdir(home) != 0) abort();
    close(home);
    return mesh;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string folder = scratch_folder();
    // The metrics' parallel loops would wake a team of threads for a few
    // elements on every input.
    omp_set_num_threads(1);
    fuzzing::silence_readers();
    const uint8_t *end = data + size;
    write_part(folder + "/m.node", data, end);
    write_part(folder + "/m.ele", data, end);
    write_part(folder + "/m.face", data, end);

    meshlib::TetMesh *mesh = read_in(folder);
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
