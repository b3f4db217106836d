// Deformable mesh types.

#include "vMesh.h"

#include <cstdlib>

namespace subspace {

vMesh::~vMesh()
{
    free(positions);
    free(normal_array);
}

void TriangleMesh::recompute_normals()
{
    recompute_normals_tightpacked();
}

int TriangleMesh::get_numneighbors(int v)
{
    return (int) neighbors[v].size();
}

} // namespace subspace
