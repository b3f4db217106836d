#include <unistd.h>

#include <string>

#include "fuzz_reader.h"

// The whole generic reader on a real file: name, dispatch by first byte,
// closing, and the checks after the read. An input whose first byte is odd is
// written under a ".stl" name, so the name's choice of binary STL is fuzzed too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string stem = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/plivora-fuzz-" +
                                    std::to_string(getpid());
    fuzzing::silence_readers();
    std::string path = stem + (size && (data[0] & 1) ? ".stl" : ".mesh");
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    meshlib::TriMesh *mesh = meshlib::TriMesh::read(path.c_str());
    if (mesh) fuzzing::walk_faces(*mesh);
    delete mesh;
    unlink(path.c_str());
    return 0;
}
