// Operations whose real bodies have not been written yet. Each stops the
// process loudly so that nothing silently relies on them.

#include <cstdio>
#include <cstdlib>

#include "TriMesh.h"

namespace meshlib {

[[noreturn, maybe_unused]] static void unbuilt(const char *what)
{
    fprintf(stderr, "meshlib: %s is not available in this build\n", what);
    abort();
}

} // namespace meshlib
