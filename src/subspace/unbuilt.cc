// Operations whose real bodies have not been written yet. Each stops the
// process loudly so that nothing silently relies on them.

#include <cstdio>
#include <cstdlib>

#include "gui.h"
#include "subspace.h"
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
void TriangleMesh::compute_LB_operator() { unbuilt("compute_LB_operator"); }
void TriangleMesh::initialize_subspace_solver() { unbuilt("initialize_subspace_solver"); }
void TriangleMesh::compute_ARAP_approx() { unbuilt("compute_ARAP_approx"); }
int Subspace::prepare(std::vector<std::vector<float>> &, std::vector<meshlib::Vec<3, float>> &) { unbuilt("Subspace::prepare"); }
void Subspace::update(std::vector<meshlib::Vec<3, float>> &, bool) { unbuilt("Subspace::update"); }
void Subspace::terminate() { unbuilt("Subspace::terminate"); }
bool Subspace::write(std::string) { unbuilt("Subspace::write"); }
void Scene::set_buffer() { unbuilt("Scene::set_buffer"); }
void Scene::restore_buffer() { unbuilt("Scene::restore_buffer"); }
} // namespace subspace
