// Operations whose real bodies have not been written yet. Each stops the
// process loudly so that nothing silently relies on them.

#include <cstdio>
#include <cstdlib>

#include "TriMesh.h"

namespace meshlib {

[[noreturn]] static void unbuilt(const char *what)
{
    fprintf(stderr, "meshlib: %s is not available in this build\n", what);
    abort();
}

bool TriMesh::write(const char *) { unbuilt("TriMesh::write"); }

} // namespace meshlib
