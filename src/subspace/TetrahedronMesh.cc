// The volume mesh's small overrides: they act on the tetrahedral mesh and on
// its boundary surface.

#include "vMesh.h"

#include <cmath>

#include "offline.h"
#include "subspace.h"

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
    // In double precision from the positions: a sliver's dihedral angles lie
    // near 0 or pi, where a single-precision angle is mostly rounding. The
    // normals of the faces (a, c, d) and (b, c, d), one turned inwards, meet
    // at the angle along (c, d).
    const meshlib::Vec<3, double> pa = in_double(vertices[el[a]]), pb = in_double(vertices[el[b]]);
    const meshlib::Vec<3, double> pc = in_double(vertices[el[c]]), pd = in_double(vertices[el[d]]);
    return cotangent((pa - pc) % (pa - pd), (pb - pc) % (pb - pd)) * meshlib::dist(pc, pd);
}

void TetrahedronMesh::initialize_subspace_solver()
{
    need_neighbors();
    need_tetravolumes();
    need_adjacentelements();
    need_pointvolumes();
    initialize_solver_state(this, (int) vertices.size(), pointvolumes);
}

void TetrahedronMesh::compute_ARAP_approx()
{
    // The six edges of an element as corner pairs; each is weighed by the
    // dihedral angle along the edge opposite it.
    static const int edge_corners[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
    int first_degenerate = -1;
    for (int v = 0; v < vn; v++) {
        const double volume = pointvolumes[v];
        const int s = rot_group_ids[v];
        for (int t : adjacentelements[v]) {
            const Element &el = elements[t];
            double w[6];
            for (int e = 0; e < 6; e++) {
                const double cot_weight = dihedral_cot_weight(t, edge_corners[e][0], edge_corners[e][1]);
                if (!std::isfinite(cot_weight) && (first_degenerate < 0 || t < first_degenerate))
                    first_degenerate = t;
                w[e] = std::fabs(cot_weight) / avgarea;
            }
            for (int e = 0; e < 6; e++) {
                const int a = edge_corners[e][0], b = edge_corners[e][1];
                mat_edge_assembly_VS(el[a], el[b], v, s, w[e], vertices[el[a]] - vertices[el[b]]);
            }
        }

        const double q = volume / avgarea;
        const PetscScalar block[16] = {q, 0, 0, 0, 0, q * 0.6666666666666666, 0, 0,
                                       0, 0, q * 0.6666666666666666, 0, 0, 0, 0, q * 0.6666666666666666};
        const PetscInt Ev[4] = {vn3 + 4 * v, vn3 + 4 * v + 1, vn3 + 4 * v + 2, vn3 + 4 * v + 3};
        MatSetValues(VS, 4, Ev, 4, Ev, block, ADD_VALUES);
    }
    if (first_degenerate >= 0) degenerate_element("element", first_degenerate);
}

} // namespace subspace
