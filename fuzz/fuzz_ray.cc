/*
 * Runs read_ray over the input as a memory stream, with no leading byte consumed first.
 */
#include "fuzz_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzzing::run_reader(data, size, [](FILE *f, meshlib::TriMesh *m) {
        return meshlib::read_ray(f, m, nullptr);
    });
}
