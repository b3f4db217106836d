// The volume mesh's small overrides: they act on the tetrahedral mesh and on
// its boundary surface.

#include "vMesh.h"

#include <cmath>

namespace subspace {

void TetrahedronMesh::recompute_normals()
{
    surface.recompute_normals_tightpacked();
}

bool TetrahedronMesh::write(const char *name)
{
    return meshlib::TetMesh::write(name);
}

int TetrahedronMesh::get_numneighbors(int v)
{
    return (int) neighbors[v].size();
}

double TetrahedronMesh::dihedral_cot_weight(int t, int a, int b)
{
    int c = 0;
    while (c == a || c == b) c++;
    int d = 6 - a - b - c;
    const Element &el = elements[t];
    float edge = meshlib::dist(vertices[el[c]], vertices[el[d]]);
    // The angle in single precision, its cotangent and the product in double.
    return std::tan(1.5707963267948966 - (double) dihedral(t, a, b)) * (double) edge;
}

} // namespace subspace
