// Linear finite-element Laplace-Beltrami matrices of both mesh types and the
// generalised eigen-solve in SLEPc.

#include "LB.h"

#include <cmath>
#include <fstream>

namespace subspace {

int mat_size;
Mat mass_mat, stiff_mat;
EPS eps;
ST st;
Vec x;
std::vector<double> eigvalues;
std::vector<double *> eigvectors;
std::vector<Vec> eigVecs;

static const char embedding_name[] = "default_examples.embd";

// Row i holds vertex i and its neighbours.
static void create_operator_matrices(const std::vector<std::vector<int>> &neighbors)
{
    mat_size = (int) neighbors.size();
    std::vector<PetscInt> row_counts(mat_size);
    for (int i = 0; i < mat_size; i++) row_counts[i] = 1 + (PetscInt) neighbors[i].size();
    MatCreateSeqAIJ(PETSC_COMM_SELF, mat_size, mat_size, 0, row_counts.data(), &mass_mat);
    MatCreateSeqAIJ(PETSC_COMM_SELF, mat_size, mat_size, 0, row_counts.data(), &stiff_mat);
}

// Adds one element's n x n blocks (row-major) on its corners.
template <int n> static void add_element(const int *corners, const double (&stiff)[n][n], const double (&mass)[n][n])
{
    PetscInt idx[n];
    for (int i = 0; i < n; i++) idx[i] = corners[i];
    MatSetValues(stiff_mat, n, idx, n, idx, &stiff[0][0], ADD_VALUES);
    MatSetValues(mass_mat, n, idx, n, idx, &mass[0][0], ADD_VALUES);
}

static void assemble_operator_matrices()
{
    MatAssemblyBegin(stiff_mat, MAT_FINAL_ASSEMBLY);
    MatAssemblyEnd(stiff_mat, MAT_FINAL_ASSEMBLY);
    MatAssemblyBegin(mass_mat, MAT_FINAL_ASSEMBLY);
    MatAssemblyEnd(mass_mat, MAT_FINAL_ASSEMBLY);
}

void TriangleMesh::compute_LB_operator()
{
    need_neighbors();
    need_faceareas();
    need_edgelengths();
    create_operator_matrices(neighbors);
    for (size_t f = 0; f < faces.size(); f++) {
        const double denom = 8.0 * faceareas[f];
        float sq[3];  // squared lengths of the edges opposite each corner, in single precision
        for (int i = 0; i < 3; i++) sq[i] = edgelengths[f][i] * edgelengths[f][i];
        const double third = faceareas[f] / 12.0;
        double stiff[3][3], mass[3][3];
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) {
                int k = 3 - i - j;
                // Off the diagonal: minus half the cotangent of the angle at corner k.
                stiff[i][j] = i == j ? (2.0f * sq[i]) / denom : (sq[k] - sq[i] - sq[j]) / denom;
                mass[i][j] = third * (i == j ? 2.0 : 1.0);
            }
        add_element(faces[f].v, stiff, mass);
    }
    assemble_operator_matrices();
}

void TetrahedronMesh::compute_LB_operator()
{
    need_neighbors();
    need_facetareas();
    need_tetravolumes();
    create_operator_matrices(neighbors);
    for (size_t t = 0; t < elements.size(); t++) {
        const double volume = tetravolumes[t];
        const double denom = 54.0 * volume;
        const double twentieth = volume / 20.0;
        double stiff[4][4], mass[4][4];
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 4; j++) {
                if (i == j) {
                    float f = facetareas[t][i];
                    stiff[i][i] = (6.0f * f * f) / denom;
                } else {
                    // The gradients of two hat functions meet at the dihedral
                    // angle of the edge opposite (i, j): their product is
                    // -cot(angle) |edge| / 6. The facet areas alone cannot give
                    // it for anything but special shapes.
                    stiff[i][j] = -dihedral_cot_weight((int) t, i, j) / 6.0;
                }
                mass[i][j] = twentieth * (i == j ? 2.0 : 1.0);
            }
        add_element(elements[t].v, stiff, mass);
    }
    assemble_operator_matrices();
}

LB::LB(int argc, char **argv, vMesh *mesh)
{
    int argc_copy = argc;
    char **argv_copy = argv;
    SlepcInitialize(&argc_copy, &argv_copy, nullptr, nullptr);
    mesh_code = mesh->mesh_code;
    mesh->compute_LB_operator();
}

LB::~LB()
{
    MatDestroy(&mass_mat);
    MatDestroy(&stiff_mat);
    EPSDestroy(&eps);
    VecDestroy(&x);
    for (size_t i = 0; i < eigVecs.size(); i++) {
        VecRestoreArray(eigVecs[i], &eigvectors[i]);
        VecDestroy(&eigVecs[i]);
    }
    eigVecs.clear();
    eigvectors.clear();
    eigvalues.clear();
    SlepcFinalize();
}

void LB::solve_eigen()
{
    EPSCreate(PETSC_COMM_WORLD, &eps);
    EPSSetOperators(eps, stiff_mat, mass_mat);
    EPSSetProblemType(eps, EPS_GHEP);
    EPSGetST(eps, &st);
    // Shift-and-invert at a small negative target: at 0 the singular
    // stiffness matrix could not be factored.
    EPSSetTarget(eps, -0.005);
    EPSSetWhichEigenpairs(eps, EPS_TARGET_MAGNITUDE);
    STSetType(st, STSINVERT);

    MatCreateVecs(stiff_mat, &x, nullptr);
    VecSet(x, 1.0);
    EPSSetDeflationSpace(eps, 1, &x);

    EPSSetFromOptions(eps);
    EPSSolve(eps);
    PetscInt nconv = 0;
    EPSGetConverged(eps, &nconv);

    eigvalues.resize(nconv, 0.0);
    eigvectors.resize(nconv, nullptr);
    eigVecs.resize(nconv);
    for (PetscInt i = 0; i < nconv; i++) {
        PetscScalar kr, ki;
        PetscReal err;
        VecDuplicate(x, &eigVecs[i]);
        EPSGetEigenpair(eps, i, &kr, &ki, eigVecs[i], nullptr);
        EPSComputeError(eps, i, EPS_ERROR_RELATIVE, &err);
        if (ki != 0.0)
            PetscPrintf(PETSC_COMM_WORLD, " % 6g %+6g i", (double) kr, (double) ki);
        else
            PetscPrintf(PETSC_COMM_WORLD, "  % 12.12e      ", (double) kr);
        PetscPrintf(PETSC_COMM_WORLD, " % 12g\n", (double) err);
        eigvalues[i] = kr;
        VecGetArray(eigVecs[i], &eigvectors[i]);
    }

    // Coordinates divide by the square root of the eigenvalue: a pair whose
    // eigenvalue is not positive would give non-finite ones.
    std::vector<int> kept;
    for (PetscInt j = 0; j < nconv; j++) {
        if (eigvalues[j] > 0.0)
            kept.push_back((int) j);
        else
            PetscFPrintf(PETSC_COMM_WORLD, PETSC_STDERR,
                         "Eigenvalue %d (%g) is not positive: left out of [%s]\n", (int) j, eigvalues[j],
                         embedding_name);
    }
    std::ofstream out(embedding_name);
    if (!out) {
        PetscFPrintf(PETSC_COMM_WORLD, PETSC_STDERR, "Error opening [%s] for writing.\n", embedding_name);
        return;
    }
    out << mat_size << " " << kept.size() << "\n";
    for (int i = 0; i < mat_size; i++) {
        for (int j : kept) out << eigvectors[j][i] / std::sqrt(eigvalues[j]) << " ";
        out << "\n";
    }
}

} // namespace subspace
