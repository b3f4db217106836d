// The physical layer: the edge term against the energy it stands for, the
// cotangent weights and vertex regularisers of the surface, the stored
// structure of VS, and the corner angles of the mesh library.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "model_fixtures.h"
#include "offline.h"
#include "petsc_objects.h"
#include "petsc_session.h"
#include "subspace.h"
#include "test_support.h"

using namespace subspace;
using meshlib::TriMesh;
using testing_support::Dense;
using testing_support::TempDir;
typedef meshlib::Vec<3, float> V3;

namespace {

double entry(Vec v, int row)
{
    PetscScalar value;
    PetscInt index = row;
    VecGetValues(v, 1, &index, &value);
    return value;
}

// An empty physical layer for three vertices, two rotational proxies and no
// proxy columns, with room for any entry unless per_row is given.
void empty_layer(int per_row = 0)
{
    vn = en = 3;
    vn3 = 9;
    en4 = 12;
    lnn3 = lnn = 0;
    rn = 2;
    rn9 = 18;
    const int order = vn3 + en4;
    MatCreateSeqSBAIJ(PETSC_COMM_SELF, 1, order, order, per_row ? per_row : order, nullptr, &VS);
    MatSetOption(VS, MAT_IGNORE_LOWER_TRIANGULAR, PETSC_TRUE);
    VS_R = create_vec_block(order, rn9);
}

void release_layer()
{
    MatDestroy(&VS);
    destroy_vec_block(VS_R, rn9);
}

} // namespace

// x^T VS x - 2 sum_m rho_m VS_R[m].x + w |R d|^2 must equal the edge energy
// w |(x_a - x_b) - (sigma d + omega x d) - R d|^2 for any positions, vertex
// unknowns and rotation entries: this pins every block, sign and index.
TEST(EdgeTerm, EqualsItsEnergy)
{
    struct Case {
        V3 d;
        double w;
    } cases[] = {{V3(1, 0, 0), 1.0}, {V3(0, 0, 0), 2.0}, {V3(0.3f, -1.2f, 0.7f), 0.8}, {V3(-2, 0.5f, 1), 1e-3}};
    const int a = 0, b = 1, k = 2, s = 1;
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "d = (" << c.d[0] << ", " << c.d[1] << ", " << c.d[2] << "), w = " << c.w);
        empty_layer();
        ASSERT_EQ(mat_edge_assembly_VS(a, b, k, s, c.w, c.d), 0);
        MatAssemblyBegin(VS, MAT_FINAL_ASSEMBLY);
        MatAssemblyEnd(VS, MAT_FINAL_ASSEMBLY);
        const int order = vn3 + en4;
        Dense K = testing_support::dense_matrix(VS, true);

        for (int trial = 0; trial < 5; trial++) {
            std::vector<double> x(order), rho(rn9);
            for (double &e : x) e = u(gen);
            for (double &e : rho) e = u(gen);
            const double *sigma_omega = &x[vn3 + 4 * k];
            const double d[3] = {c.d[0], c.d[1], c.d[2]};
            const double omega_x_d[3] = {sigma_omega[2] * d[2] - sigma_omega[3] * d[1],
                                         sigma_omega[3] * d[0] - sigma_omega[1] * d[2],
                                         sigma_omega[1] * d[1] - sigma_omega[2] * d[0]};
            double energy = 0.0, turned2 = 0.0;
            for (int comp = 0; comp < 3; comp++) {
                double turned = 0.0;
                for (int i = 0; i < 3; i++) turned += rho[(i + 3 * comp) * rn + s] * d[i];
                double r = (x[3 * a + comp] - x[3 * b + comp]) - (sigma_omega[0] * d[comp] + omega_x_d[comp]) - turned;
                energy += c.w * r * r;
                turned2 += c.w * turned * turned;
            }
            double form = turned2;
            for (int i = 0; i < order; i++)
                for (int j = 0; j < order; j++) form += x[i] * K(i, j) * x[j];
            for (int m = 0; m < rn9; m++)
                for (int r = 0; r < order; r++) form -= 2.0 * rho[m] * entry(VS_R[m], r) * x[r];
            // The products of edge components are single precision.
            EXPECT_NEAR(form, energy, 1e-6 * (1.0 + std::fabs(energy)));
        }
        release_layer();
    }
}

TEST(EdgeTerm, FailedInsertionIsReportedAndStopsTheTerm)
{
    static std::vector<int> lines;
    lines.clear();
    PetscPushErrorHandler(
        [](MPI_Comm, int line, const char *, const char *, PetscErrorCode code, PetscErrorType, const char *,
           void *) -> PetscErrorCode {
            lines.push_back(line);
            return code;
        },
        nullptr);
    empty_layer(1);  // room for the diagonal only
    MatSetOption(VS, MAT_NEW_NONZERO_ALLOCATION_ERR, PETSC_TRUE);
    PetscErrorCode code = mat_edge_assembly_VS(0, 1, 2, 1, 1.0, V3(1, 2, 3));
    PetscPopErrorHandler();
    EXPECT_NE(code, 0);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), 369);
    for (int m = 0; m < rn9; m++) EXPECT_EQ(entry(VS_R[m], 0), 0.0) << m;
    release_layer();
}

namespace {
// A surface read from OFF, its solver state initialised and the physical
// layer assembled with one linear group and one rotational proxy.
struct Assembled {
    TempDir dir;
    TriangleMesh *mesh;
    Subspace *solver;

    // prepare may set lists (normals, point areas) before the solver sees them.
    template <class Prepare>
    Assembled(const TriMesh &shape, Prepare prepare)
    {
        mesh = testing_support::load_deformable(dir.file("model.off"), shape);
        prepare(*mesh);
        solver = new Subspace(0, nullptr, mesh);
        std::vector<int> zeros(mesh->vertices.size(), 0);
        mesh->add_linear_proxies_vg(zeros);
        mesh->load_rotational_proxies(zeros);
        mesh->load_controls(zeros);
        mesh->compute_subspace_assembly();
    }
    explicit Assembled(const TriMesh &shape) : Assembled(shape, [](TriangleMesh &) {}) {}
    ~Assembled()
    {
        testing_support::release_physical_layer();
        MatDestroy(&Ctrl2GeomT);
        delete solver;
        delete mesh;
    }
    int order() const { return vn3 + en4 + lnn3; }
};

TriMesh triangle(V3 p0, V3 p1, V3 p2)
{
    TriMesh m;
    m.vertices = {p0, p1, p2};
    m.faces = {{0, 1, 2}};
    return m;
}
} // namespace

// On a single triangle each edge appears in all three one-rings with the
// magnitude of the cotangent of the corner facing it, over the mean area.
// Nearly flat faces, as scans have them, keep exact cotangents: their tiny
// corners' cosines are within 1e-7 of 1, where a single-precision angle is
// mostly rounding.
TEST(SurfaceWeights, CotangentOfTheFacingCorner)
{
    const double h = std::sqrt(3.0) / 2;
    // The apex at 2e-4 of its height above the base: corners of 0.02 degrees.
    const float low = (float) (2e-4 * h);
    const double flat_cot = 0.5 / low, apex_cot = (0.25 - (double) low * low) / low;
    struct Case {
        const char *name;
        TriMesh shape;
        double cot[3];  // |cot| of corners 0, 1, 2
    } cases[] = {
        {"equilateral", triangle(V3(0, 0, 0), V3(1, 0, 0), V3(0.5f, (float) h, 0)), {1 / std::sqrt(3.0), 1 / std::sqrt(3.0), 1 / std::sqrt(3.0)}},
        {"right angle at corner 2", triangle(V3(1, 0, 0), V3(0, 1, 0), V3(0, 0, 0)), {1, 1, 0}},
        {"obtuse corner 0", triangle(V3(0, 0, 0), V3(1, 0, 0), V3(-0.5f, (float) h, 0)), {1 / std::sqrt(3.0), std::sqrt(3.0), std::sqrt(3.0)}},
        {"nearly flat", triangle(V3(0, 0, 0), V3(1, 0, 0), V3(0.5f, low, 0)), {flat_cot, flat_cot, apex_cot}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        Assembled model(c.shape);
        EXPECT_FLOAT_EQ(avgarea, totarea / 3);
        Dense K = testing_support::dense_matrix(VS, true);
        const int edges[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};  // ends and the facing corner
        for (const auto &e : edges)
            for (int comp = 0; comp < 3; comp++) {
                double expected = -3 * c.cot[e[2]] / avgarea;
                EXPECT_NEAR(K(3 * e[0] + comp, 3 * e[1] + comp), expected, 1e-5 * (1 + std::fabs(expected)))
                    << "edge " << e[0] << "-" << e[1];
            }
    }
}

// A vertex without faces carries only its regulariser
// q [[1, 0], [0, (|n|^2 I - n n^T) / 2 + I / 3]] with q = 0.01 A / avgarea,
// its area A floored at 0.001 avgarea (so q = 1e-5 for a zero or infinite area).
TEST(SurfaceWeights, RegulariserOfALoneVertex)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char *name;
        V3 normal;
        float area;  // of the lone vertex; NaN: as the mesh library computes it
        double q;
    } cases[] = {
        {"zero area, normal z", V3(0, 0, 1), std::nanf(""), 1e-5},
        {"infinite area, tilted normal", V3(0.6f, 0, 0.8f), inf, 1e-5},
        {"ordinary area", V3(0, 1, 0), 2.0f, -1},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        TriMesh shape = triangle(V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0));
        shape.vertices.push_back(V3(5, 5, 5));
        Assembled model(shape, [&](TriangleMesh &m) {
            m.need_pointareas();
            if (!std::isnan(c.area)) m.pointareas[3] = c.area;
            m.need_normals();
            m.normals[3] = c.normal;
        });
        const double q = c.q > 0 ? c.q : 0.01 * c.area / avgarea;
        const double n[3] = {c.normal[0], c.normal[1], c.normal[2]};
        Dense K = testing_support::dense_matrix(VS, true);
        const int E = vn3 + 4 * 3;
        EXPECT_NEAR(K(E, E), q, 1e-12);
        for (int r = 0; r < 3; r++)
            for (int col = 0; col < 3; col++) {
                double expected = q * (0.5 * ((r == col ? 1.0 : 0.0) - n[r] * n[col]) + (r == col ? 1.0 / 3 : 0.0));
                EXPECT_NEAR(K(E + 1 + r, E + 1 + col), expected, 1e-7 * q) << r << col;
                EXPECT_EQ(K(E, E + 1 + col), 0.0);
            }
    }
}

TEST(PhysicalLayer, ProxyBlockMultiplierDiagonalsAndUnitVectors)
{
    Assembled model(testing_support::tetrahedron());
    const int first = vn3 + en4;
    ASSERT_EQ(lnn3, 3);
    MatGetRowUpperTriangular(VS);
    for (int j = 0; j < lnn3; j++) {
        PetscInt count;
        const PetscInt *columns;
        const PetscScalar *values;
        MatGetRow(VS, first + j, &count, &columns, &values);
        ASSERT_EQ(count, 1) << "multiplier row " << j;
        EXPECT_EQ(columns[0], first + j);
        EXPECT_EQ(values[0], 0.0);
        MatRestoreRow(VS, first + j, &count, &columns, &values);
    }
    MatRestoreRowUpperTriangular(VS);
    Dense K = testing_support::dense_matrix(VS, true);
    for (int j = 0; j < lnn3; j++) {
        for (int r = 0; r < vn3; r++)
            EXPECT_EQ(K(r, first + j), model.mesh->linear_proxies[(size_t) j * vn3 + r]);
        for (int r = 0; r < model.order(); r++) EXPECT_EQ(entry(VS_L[j], r), r == first + j ? 1.0 : 0.0);
    }
}

TEST(CornerAngle, InteriorAngles)
{
    const double pi = 3.14159265358979;
    struct Case {
        const char *name;
        TriMesh shape;
        double angle[3];  // NaN: not a number expected
    } cases[] = {
        {"right", triangle(V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0)), {pi / 2, pi / 4, pi / 4}},
        {"equilateral", triangle(V3(0, 0, 0), V3(2, 0, 0), V3(1, (float) std::sqrt(3.0), 0)), {pi / 3, pi / 3, pi / 3}},
        {"zero-length edge", triangle(V3(0, 0, 0), V3(0, 0, 0), V3(0, 1, 0)), {NAN, NAN, 0}},
    };
    for (Case &c : cases)
        for (int i = 0; i < 3; i++) {
            float got = c.shape.cornerangle(0, i);
            if (std::isnan(c.angle[i]))
                EXPECT_TRUE(std::isnan(got)) << c.name << " corner " << i;
            else
                EXPECT_NEAR(got, c.angle[i], 1e-6) << c.name << " corner " << i;
        }

    TriMesh strips = triangle(V3(0, 0, 0), V3(1, 0, 0), V3(0, 1, 0));
    strips.faces.clear();
    strips.tstrips = {3, 0, 1, 2};
    EXPECT_NEAR(strips.cornerangle(0, 0), pi / 2, 1e-6);
    EXPECT_EQ(strips.faces.size(), 1u);
}
