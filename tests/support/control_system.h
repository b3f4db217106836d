#ifndef PLIVORA_CONTROL_SYSTEM_H
#define PLIVORA_CONTROL_SYSTEM_H
// A model made in code, loaded into a solver, and its control-space system
// built densely from the physical layer, as an independent reference for the
// offline phase.

#include <string>
#include <vector>

#include "length_unit.h"
#include "model_fixtures.h"
#include "petsc_objects.h"
#include "subspace.h"
#include "test_support.h"

namespace testing_support {

// A surface with its three per-vertex lists.
struct ModelCase {
    const char *name;
    meshlib::TriMesh shape;
    std::vector<int> linear, rotational, controls;
};

// a b, or a^T b.
inline Dense product(const Dense &a, const Dense &b, bool transpose_a = false)
{
    const int n = transpose_a ? a.cols : a.rows, inner = transpose_a ? a.rows : a.cols;
    Dense c(n, b.cols);
    for (int j = 0; j < b.cols; j++)
        for (int i = 0; i < n; i++) {
            double sum = 0.0;
            for (int k = 0; k < inner; k++) sum += (transpose_a ? a(k, i) : a(i, k)) * b(k, j);
            c(i, j) = sum;
        }
    return c;
}

// A model with its proxies and controls loaded, solver constructed. With
// own_unit it is built as the program builds it: its rest shape in the
// mesh's own unit of length, and solve() gives the model back in the unit
// of the file.
struct LoadedModel {
    TempDir dir;
    subspace::TriangleMesh *mesh;
    subspace::Subspace *solver;
    int unit = 0;

    explicit LoadedModel(ModelCase &c, bool own_unit = false)
    {
        mesh = load_deformable(dir.file("model.off"), c.shape);
        if (own_unit) {
            unit = subspace::length_unit(*mesh);
            subspace::scale_rest_shape(mesh, -unit);
        }
        solver = new subspace::Subspace(0, nullptr, mesh);
        mesh->add_linear_proxies_vg(c.linear);
        mesh->load_rotational_proxies(c.rotational);
        mesh->load_controls(c.controls);
    }
    ~LoadedModel()
    {
        delete solver;
        delete mesh;
    }
    bool solve()
    {
        const bool solved = solver->solve();
        subspace::scale_rest_shape(mesh, unit);
        subspace::convert_model_lengths(unit);
        return solved;
    }
};

// The control-space system of a loaded model, built densely from its
// physical layer: A = G^T K G with the affine matrix entries tied to their
// linear unknowns, and the rotation right-hand sides B = G^T R.
struct DenseControlSystem {
    Dense G, A, B;
};

inline DenseControlSystem dense_control_system(subspace::TriangleMesh *mesh)
{
    using namespace subspace;
    const int order = vn3 + en4 + lnn3;
    mesh->compute_subspace_assembly();
    Dense K = dense_matrix(VS, true);
    Dense G = dense_matrix(Ctrl2Geom, false);
    Dense R(order, rn9);
    for (int m = 0; m < rn9; m++) {
        const PetscScalar *values;
        VecGetArrayRead(VS_R[m], &values);
        for (int r = 0; r < order; r++) R(r, m) = values[r];
        VecRestoreArrayRead(VS_R[m], &values);
    }
    release_physical_layer();

    Dense A = product(G, product(K, G), true);
    const int free_columns = cn - 12 * lcn;
    for (int i = 0; i < lcn; i++)
        for (int m = 0; m < 9; m++) {
            int r = free_columns + 12 * i + 3 + m, q = cn + en4 + lnn3 + 9 * i + m;
            A(r, q) += 1.0;
            A(q, r) += 1.0;
        }
    Dense B = product(G, R, true);
    return {G, A, B};
}

} // namespace testing_support

#endif
