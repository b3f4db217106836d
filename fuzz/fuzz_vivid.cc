#include "fuzz_reader.h"

// The first byte stands for the one the generic reader consumed to choose the format.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzzing::run_reader(data, size, [](FILE *f, meshlib::TriMesh *m) {
        fgetc(f);
        return meshlib::read_vivid(f, m);
    });
}
