// Operations whose real bodies have not been written yet. Each stops the
// process loudly so that nothing silently relies on them.

#include <cstdio>
#include <cstdlib>

#include "gui.h"
#include "vMesh.h"

namespace {
[[noreturn, maybe_unused]] void unbuilt(const char *what)
{
    fprintf(stderr, "plivora: %s is not available in this build\n", what);
    abort();
}
} // namespace

namespace subspace {
} // namespace subspace
