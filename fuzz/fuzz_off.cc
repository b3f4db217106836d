#include "fuzz_reader.h"

// The first byte chooses plain OFF or OFF with colours, as in the generic reader.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzzing::run_reader(data, size, [](FILE *f, meshlib::TriMesh *m) {
        return meshlib::read_off(f, m, fgetc(f) == 'C');
    });
}
