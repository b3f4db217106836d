// Operations whose real bodies have not been written yet. Each stops the
// process loudly so that nothing silently relies on them.

#include <cstdio>
#include <cstdlib>

#include "vMesh.h"

namespace {
[[noreturn]] void unbuilt(const char *what)
{
    fprintf(stderr, "plivora: %s is not available in this build\n", what);
    abort();
}
} // namespace

namespace subspace {
void TriangleMesh::draw() { unbuilt("draw"); }
bool TriangleMesh::write(const char *) { unbuilt("write"); }
bool TriangleMesh::write_deformed_surface_mesh(const char *, const unsigned char *) { unbuilt("write_deformed_surface_mesh"); }
void TetrahedronMesh::draw() { unbuilt("draw"); }
bool TetrahedronMesh::write_deformed_surface_mesh(const char *, const unsigned char *) { unbuilt("write_deformed_surface_mesh"); }
} // namespace subspace
