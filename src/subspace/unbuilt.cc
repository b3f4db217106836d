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
void vMesh::load_controls(std::vector<int> &) { unbuilt("load_controls"); }
void vMesh::add_linear_proxies_vg(std::vector<int> &) { unbuilt("add_linear_proxies_vg"); }
void vMesh::add_linear_proxies_ss() { unbuilt("add_linear_proxies_ss"); }
void vMesh::add_linear_proxies_custom(std::vector<double> &) { unbuilt("add_linear_proxies_custom"); }
void vMesh::load_rotational_proxies(std::vector<int> &) { unbuilt("load_rotational_proxies"); }
void vMesh::compute_subspace_assembly() { unbuilt("compute_subspace_assembly"); }
void TriangleMesh::draw() { unbuilt("draw"); }
bool TriangleMesh::write(const char *) { unbuilt("write"); }
bool TriangleMesh::write_deformed_surface_mesh(const char *, const unsigned char *) { unbuilt("write_deformed_surface_mesh"); }
void TriangleMesh::initialize_subspace_solver() { unbuilt("initialize_subspace_solver"); }
void TriangleMesh::compute_ARAP_approx() { unbuilt("compute_ARAP_approx"); }
void TetrahedronMesh::draw() { unbuilt("draw"); }
bool TetrahedronMesh::write_deformed_surface_mesh(const char *, const unsigned char *) { unbuilt("write_deformed_surface_mesh"); }
void TetrahedronMesh::initialize_subspace_solver() { unbuilt("initialize_subspace_solver"); }
void TetrahedronMesh::compute_ARAP_approx() { unbuilt("compute_ARAP_approx"); }
} // namespace subspace
