// As-rigid-as-possible edge weights and vertex regularisers of the surface.

#include <algorithm>
#include <cmath>

#include "subspace.h"

namespace subspace {

void TriangleMesh::compute_ARAP_approx()
{
    const double floor_area = 0.001 * avgarea;
    int first_degenerate = -1;
    for (int v = 0; v < vn; v++) {
        // Tiny or infinite areas get the floor; a NaN stays NaN.
        double area = pointareas[v];
        if (std::isinf(area) || area < floor_area) area = floor_area;

        const int s = rot_group_ids[v];
        for (int f : adjacentfaces[v]) {
            const int i0 = faces[f][0], i1 = faces[f][1], i2 = faces[f][2];
            const meshlib::Vec<3, float> d01 = vertices[i0] - vertices[i1];
            const meshlib::Vec<3, float> d12 = vertices[i1] - vertices[i2];
            const meshlib::Vec<3, float> d20 = vertices[i2] - vertices[i0];
            double cot[3];
            for (int j = 0; j < 3; j++) cot[j] = corner_cotangent(*this, f, j);
            if (!std::all_of(cot, cot + 3, [](double c) { return std::isfinite(c); }) &&
                (first_degenerate < 0 || f < first_degenerate))
                first_degenerate = f;
            // Each edge is weighted by the angle facing it in this face alone;
            // obtuse corners count by magnitude.
            mat_edge_assembly_VS(i0, i1, v, s, std::fabs(cot[2]) / avgarea, d01);
            mat_edge_assembly_VS(i1, i2, v, s, std::fabs(cot[0]) / avgarea, d12);
            mat_edge_assembly_VS(i2, i0, v, s, std::fabs(cot[1]) / avgarea, d20);
        }

        // q [[1, 0], [0, (|n|^2 I - n n^T) / 2 + I / 3]] on (sigma, omega).
        const double n[3] = {normals[v][0], normals[v][1], normals[v][2]};
        const double n2 = n[0] * n[0] + n[1] * n[1] + n[2] * n[2];
        const double q = 0.01 * area / avgarea;
        PetscScalar block[16] = {0.0};
        block[0] = q;
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) {
                double turn = 0.5 * ((r == c ? n2 : 0.0) - n[r] * n[c]);
                if (r == c) turn += 0.3333333333333333;
                block[(r + 1) * 4 + (c + 1)] = q * turn;
            }
        const PetscInt Ev[4] = {vn3 + 4 * v, vn3 + 4 * v + 1, vn3 + 4 * v + 2, vn3 + 4 * v + 3};
        MatSetValues(VS, 4, Ev, 4, Ev, block, ADD_VALUES);
    }
    if (first_degenerate >= 0) degenerate_element("face", first_degenerate);
}

} // namespace subspace
