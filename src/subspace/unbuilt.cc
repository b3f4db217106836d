// Operations whose real bodies have not been written yet. Each stops the
// process loudly so that nothing silently relies on them.

#include <cstdio>
#include <cstdlib>

#include "Select.h"
#include "gui.h"
#include "vMesh.h"

namespace {
[[noreturn]] void unbuilt(const char *what)
{
    fprintf(stderr, "plivora: %s is not available in this build\n", what);
    abort();
}
} // namespace

namespace subspace {
void TriangleMesh::compute_LB_operator() { unbuilt("compute_LB_operator"); }
void HandlerSelect::record() { unbuilt("HandlerSelect::record"); }
void HandlerSelect::write_record(const char *) { unbuilt("HandlerSelect::write_record"); }
HandlerSelect::~HandlerSelect() {}
void Scene::write(std::string) { unbuilt("Scene::write"); }
void Scene::read(std::string) { unbuilt("Scene::read"); }
} // namespace subspace
