// The deformable volume mesh: its overrides act on the tetrahedral mesh and
// on its boundary surface.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <cmath>
#include <vector>

#include "model_fixtures.h"
#include "mpi_process.h"
#include "offline.h"
#include "petsc_objects.h"
#include "subspace.h"
#include "test_support.h"
#include "tetgen_cube.h"
#include "vMesh.h"

using meshlib::TetMesh;
using testing_support::matrix_entry;
typedef meshlib::Vec<3, float> P;

namespace {

::testing::Environment *const mpi_process = ::testing::AddGlobalTestEnvironment(new testing_support::MpiProcess);

// The tight arrays cover every node; the surface uses the leading ones, the
// boundary nodes.
void attach_tight_arrays(subspace::TetrahedronMesh &m)
{
    const int all = (int) m.vertices.size();
    m.num_all_verts = all;
    m.num_verts = (int) m.surface.vertices.size();
    m.positions = (float *) malloc(3 * sizeof(float) * all);
    m.normal_array = (float *) malloc(3 * sizeof(float) * all);
    memcpy(m.positions, m.vertices.data(), 3 * sizeof(float) * all);
    m.surface.tightpacked_vertices = m.positions;
    m.surface.tightpacked_normals = m.normal_array;
}

// The tetgen cube of maximum element volume 0.01, its tight arrays attached.
struct Cube : testing_support::TetgenCube<subspace::TetrahedronMesh> {
    bool read()
    {
        if (!TetgenCube::read("0.01")) return false;
        attach_tight_arrays(mesh);
        return true;
    }
};

// A solver for m (its tight arrays attached) with one linear group, one
// rotational proxy and every node free: ready for the physical layer.
struct LoadedVolume {
    subspace::Subspace solver;
    explicit LoadedVolume(subspace::TetrahedronMesh &m) : solver(0, nullptr, &m)
    {
        attach_tight_arrays(m);
        std::vector<int> zeros(m.vertices.size(), 0);
        m.add_linear_proxies_vg(zeros);
        m.load_rotational_proxies(zeros);
        testing::internal::CaptureStdout();
        m.load_controls(zeros);
        testing::internal::GetCapturedStdout();
    }
};

} // namespace

TEST(TetrahedronMesh, OverridesActOnTheVolumeAndItsSurface)
{
    Cube cube;
    ASSERT_TRUE(cube.read());
    subspace::TetrahedronMesh &m = cube.mesh;
    const int all = (int) m.vertices.size(), boundary = (int) m.surface.vertices.size();

    m.recompute_normals();
    // The face file's corners are reversed on reading, so the normals point out.
    for (int i = 0; i < boundary; i++) {
        P n(m.normal_array + 3 * i);
        EXPECT_NEAR(meshlib::len(n), 1.0f, 1e-5f);
        EXPECT_GT(n ^ (m.vertices[i] - P(0.5f, 0.5f, 0.5f)), 0.0f) << "node " << i;
    }

    m.need_neighbors();
    for (int i = 0; i < all; i++) EXPECT_EQ(m.get_numneighbors(i), (int) m.neighbors[i].size());

    // The deformed-surface export writes the boundary: its vertices and faces.
    ASSERT_TRUE(m.write_deformed_surface_mesh("surface.off", nullptr));
    meshlib::TriMesh exported;
    ASSERT_TRUE(meshlib::TriMesh::read_helper("surface.off", &exported));
    EXPECT_EQ((int) exported.vertices.size(), boundary);
    EXPECT_EQ(exported.faces, m.surface.faces);

    ASSERT_TRUE(m.write("out.node"));
    TetMesh back;
    ASSERT_TRUE(TetMesh::read_helper("out.node", &back));
    EXPECT_EQ(back.elements, m.elements);
}

// Edge length 2 sqrt(2), every dihedral angle arccos(1/3) with cotangent
// 1/sqrt(8), node volumes 2/3: every edge term weighs 1.5 and each edge lies
// in the one-rings of all four nodes.
TEST(TetrahedronMesh, RegularElementEdgeTermsWeighTheDihedralCotangent)
{
    subspace::TetrahedronMesh m{};
    m.vertices = {P(1, 1, 1), P(1, -1, -1), P(-1, 1, -1), P(-1, -1, 1)};
    m.elements = {TetMesh::Element(0, 1, 2, 3)};
    LoadedVolume model(m);
    EXPECT_FLOAT_EQ(subspace::avgarea, 2.0f / 3);
    m.compute_subspace_assembly();

    for (int a = 0; a < 4; a++)
        for (int c = 0; c < 3; c++) {
            EXPECT_NEAR(matrix_entry(subspace::VS, 3 * a + c, 3 * a + c), 4 * 3 * 1.5, 1e-4);
            for (int b = a + 1; b < 4; b++) EXPECT_NEAR(matrix_entry(subspace::VS, 3 * a + c, 3 * b + c), -4 * 1.5, 1e-4);
        }
    // Scale unknown of node 0: six edge terms of |d|^2 = 8, plus the regulariser 1;
    // each turn unknown: the edge terms plus 2/3.
    const int sigma = subspace::vn3;
    EXPECT_NEAR(matrix_entry(subspace::VS, sigma, sigma), 6 * 1.5 * 8 + 1, 1e-3);
    double turn_terms = 0;
    for (int a = 0; a < 4; a++)
        for (int b = a + 1; b < 4; b++) {
            P d = m.vertices[a] - m.vertices[b];
            turn_terms += 1.5 * (d[1] * d[1] + d[2] * d[2]);
        }
    EXPECT_NEAR(matrix_entry(subspace::VS, sigma + 1, sigma + 1), turn_terms + 2.0 / 3, 1e-3);

    testing_support::release_physical_layer();
}

// A sliver: the fourth corner 1e-4 above the base. Its dihedral angles lie
// within 3e-4 of 0 or of pi, where a single-precision angle is mostly
// rounding; every edge term still weighs the exact cotangent times the
// opposite edge's length, here from the angle between the two other
// corners seen along that edge.
TEST(TetrahedronMesh, SliverEdgeTermsWeighTheExactDihedralCotangent)
{
    subspace::TetrahedronMesh m{};
    m.vertices = {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(0.3f, 0.3f, 1e-4f)};
    m.elements = {TetMesh::Element(0, 1, 2, 3)};
    LoadedVolume model(m);
    m.compute_subspace_assembly();

    for (int a = 0; a < 4; a++)
        for (int b = a + 1; b < 4; b++) {
            int c = 0;
            while (c == a || c == b) c++;
            const int d = 6 - a - b - c;
            double p[4][3];
            for (int k = 0; k < 4; k++)
                for (int i = 0; i < 3; i++) p[k][i] = m.vertices[k][i];
            double edge[3], u[3], v[3];
            for (int i = 0; i < 3; i++) edge[i] = p[d][i] - p[c][i];
            const double length = std::sqrt(edge[0] * edge[0] + edge[1] * edge[1] + edge[2] * edge[2]);
            // The parts of c->a and c->b across the edge.
            double ua = 0, vb = 0;
            for (int i = 0; i < 3; i++) {
                ua += (p[a][i] - p[c][i]) * edge[i] / length;
                vb += (p[b][i] - p[c][i]) * edge[i] / length;
            }
            for (int i = 0; i < 3; i++) {
                u[i] = p[a][i] - p[c][i] - ua * edge[i] / length;
                v[i] = p[b][i] - p[c][i] - vb * edge[i] / length;
            }
            const double uv = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
            const double cross[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
            const double cot = uv / std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]);
            // The edge lies in the one-rings of all four nodes.
            const double expected = -4 * std::fabs(cot) * length / subspace::avgarea;
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(matrix_entry(subspace::VS, 3 * a + k, 3 * b + k), expected, 1e-5 * std::fabs(expected))
                    << "edge " << a << "-" << b << ", cotangent " << cot;
        }
    testing_support::release_physical_layer();
}

// An element with a corner that is not finite has no dihedral angles: its
// edge weights are not finite, and the assembly names the element so that no
// factorisation ever sees them.
TEST(TetrahedronMesh, ElementWithoutAnglesIsNamedByTheAssembly)
{
    subspace::TetrahedronMesh m{};
    m.vertices = {P(1, 1, 1), P(1, -1, -1), P(-1, 1, -1), P(-1, -1, 1), P(NAN, 1, 1)};
    m.elements = {TetMesh::Element(0, 1, 2, 3), TetMesh::Element(4, 1, 2, 0)};
    LoadedVolume model(m);
    {
        subspace::PetscErrorTrap trap;
        m.compute_subspace_assembly();
        EXPECT_NE(trap.reason().find("element 1 is degenerate"), std::string::npos) << trap.reason();
    }
    testing_support::release_physical_layer();
}

// With every rotation set to one rotation Q and the linear unknowns at the
// proxies' values for the turned rest shape (affine controls at Q), the
// reduced model of the volume gives back the turned rest shape.
TEST(TetrahedronMesh, OfflineModelOfTetgenOutputReproducesRigidMotions)
{
    Cube cube;
    ASSERT_TRUE(cube.read());
    subspace::TetrahedronMesh &m = cube.mesh;
    // Two linear groups and four rotational slabs along x; the faces x = 0
    // and x = 1 are affine controls.
    std::vector<int> linear, rotational, controls;
    for (const P &p : m.vertices) {
        linear.push_back(p[0] < 0.5f ? 0 : 1);
        rotational.push_back(std::min(3, (int) (p[0] * 4)));
        controls.push_back(p[0] == 0.0f ? 1 : p[0] == 1.0f ? 2 : 0);
    }
    subspace::Subspace solver(0, nullptr, &m);
    m.add_linear_proxies_vg(linear);
    m.load_rotational_proxies(rotational);
    testing::internal::CaptureStdout();
    m.load_controls(controls);
    ASSERT_TRUE(solver.solve());
    testing::internal::GetCapturedStdout();

    const double angle = 0.7, c = std::cos(angle), s = std::sin(angle);
    const double identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const double turn[3][3] = {{c, -s, 0}, {s, c, 0}, {0, 0, 1}};
    for (const auto *Q : {identity, turn}) {
        double worst = testing_support::rigid_motion_error(Q, &m.vertices[0][0], m.linear_proxies);
        EXPECT_LT(worst, 1e-4) << (Q == identity ? "identity" : "turned");
    }
}

// The online solve on a volume: handles on three faces of the cube. Targets
// at rest give the rest surface back; a moved handle meets its target.
TEST(TetrahedronMesh, OnlineSolveMeetsRestShapeAndHandleTargets)
{
    Cube cube;
    ASSERT_TRUE(cube.read());
    subspace::TetrahedronMesh &m = cube.mesh;
    // Four linear groups by quadrant (their centres not on one line), four
    // rotational slabs, no controls.
    std::vector<int> linear, rotational, controls(m.vertices.size(), 0);
    for (const P &p : m.vertices) {
        linear.push_back((p[0] < 0.5f ? 0 : 1) + (p[1] < 0.5f ? 0 : 2));
        rotational.push_back(std::min(3, (int) (p[2] * 4)));
    }
    subspace::Subspace solver(0, nullptr, &m);
    m.add_linear_proxies_vg(linear);
    m.load_rotational_proxies(rotational);
    testing::internal::CaptureStdout();
    m.load_controls(controls);
    ASSERT_TRUE(solver.solve());

    const int drawn = m.num_verts, all = m.num_all_verts;
    auto row = [&](int axis, float value) {
        std::vector<float> w(all, 0.0f);
        int n = 0;
        for (int v = 0; v < drawn; v++) n += m.vertices[v][axis] == value;
        for (int v = 0; v < drawn; v++)
            if (m.vertices[v][axis] == value) w[v] = 1.0f / n;
        return w;
    };
    std::vector<std::vector<float>> rows = {row(0, 0.0f), row(0, 1.0f), row(2, 1.0f)};
    auto mean = [&](const std::vector<float> &w) {
        P c;
        for (int v = 0; v < drawn; v++) c += P(m.positions + 3 * v) * w[v];
        return c;
    };
    std::vector<P> targets;
    for (const auto &w : rows) targets.push_back(mean(w));
    std::vector<P> rest(drawn);
    for (int v = 0; v < drawn; v++) rest[v] = m.vertices[v];

    ASSERT_EQ(solver.prepare(rows, targets), 0);
    float worst = 0.0f;
    for (int v = 0; v < drawn; v++) worst = std::max(worst, meshlib::dist(P(m.positions + 3 * v), rest[v]));
    EXPECT_LT(worst, 1e-3f);

    targets[2] += P(0.0f, 0.0f, 0.2f);
    solver.update(targets, true);
    for (size_t h = 0; h < rows.size(); h++) EXPECT_LT(meshlib::dist(mean(rows[h]), targets[h]), 1e-3f) << h;
    solver.terminate();
    testing::internal::GetCapturedStdout();
}
