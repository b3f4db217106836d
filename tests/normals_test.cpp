// Vertex normals: from faces, strips and point clouds, the tight-packed
// recomputation, and the 3x3 eigen-solve behind the point-cloud normals.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "TriMesh.h"
#include "TriMesh_normals.h"
#include "mesh_fixtures.h"
#include "test_support.h"

using meshlib::TriMesh;
using V3 = meshlib::Vec<3, float>;

static void expect_near(const V3 &a, const V3 &b, float tol = 1e-6f)
{
    for (int k = 0; k < 3; k++) EXPECT_NEAR(a[k], b[k], tol) << "component " << k;
}

// Normals from both operations: need_normals on the mesh, and the tight
// recomputation with the tight positions copied from the vertices.
static std::vector<V3> tight_normals(TriMesh &m)
{
    std::vector<V3> positions = m.vertices, normals(m.vertices.size(), V3(9, 9, 9));
    m.tightpacked_vertices = positions[0].data();
    m.tightpacked_normals = normals[0].data();
    m.recompute_normals_tightpacked();
    m.tightpacked_vertices = m.tightpacked_normals = nullptr;
    return normals;
}

struct NormalCase {
    const char *name;
    std::vector<V3> vertices;
    std::vector<TriMesh::Face> faces;
    int vertex;
    V3 expected, expected_tight;
};

TEST(Normals, FaceNormalsOfBothOperations)
{
    const V3 z(0, 0, 1), x(1, 0, 0);
    const NormalCase cases[] = {
        {"single triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, 1, z, z},
        {"unused vertex", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {{0, 1, 2}}, 3, x, x},
        {"only faces with coincident corners", {{0, 0, 0}, {0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{0, 1, 2}, {1, 0, 3}},
         2, x, x},
        // Two faces at vertex 0: one of unit edges facing +z, one of edges 2
        // facing +x. Squared edge lengths weight the second by 4/16, plain
        // ones by 4/4.
        {"weights by edge length", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 2, 0}, {0, 0, 2}}, {{0, 1, 2}, {0, 3, 4}},
         0, V3(0.25f, 0, 1) / std::sqrt(1.0625f), V3(1, 0, 1) / std::sqrt(2.0f)},
        // Faces naming vertices the mesh lacks add nothing.
        {"faces outside the vertex list", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 3}, {-1, 0, 1}, {0, 1, 2}},
         0, z, z},
    };
    for (const NormalCase &c : cases) {
        SCOPED_TRACE(c.name);
        TriMesh m;
        m.vertices = c.vertices;
        m.faces = c.faces;
        std::vector<V3> tight = tight_normals(m);
        m.need_normals();
        expect_near(m.normals[c.vertex], c.expected);
        expect_near(tight[c.vertex], c.expected_tight);
    }
}

TEST(Normals, PresentNormalsAreKept)
{
    TriMesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.faces.emplace_back(0, 1, 2);
    m.normals = {{1, 0, 0}, {1, 0, 0}, {1, 0, 0}};
    testing_support::MeshMessages messages;
    m.need_normals();
    EXPECT_EQ(m.normals[0], V3(1, 0, 0));
    EXPECT_EQ(messages.progress(), "");

    m.normals.pop_back();
    m.need_normals();
    EXPECT_EQ(m.normals[0], V3(0, 0, 1));
    EXPECT_EQ(messages.progress(), "Computing normals... Done.\n");
}

// The strips are used even when faces exist; every second triangle of a
// strip is taken in reverse so the whole strip faces one way.
TEST(Normals, StripsTakePrecedenceAndKeepOneOrientation)
{
    TriMesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {7, 7, 7}};
    m.faces = {{0, 2, 1}, {1, 2, 3}};  // facing -z
    m.tstrips = {4, 0, 1, 2, 3, 3, 0, 9, 1};  // the second strip names a missing vertex
    m.need_normals();
    for (int v = 0; v < 4; v++) expect_near(m.normals[v], V3(0, 0, 1));
    EXPECT_EQ(m.normals[4], V3(1, 0, 0));
}

struct CloudCase {
    const char *name;
    std::vector<V3> points;
    V3 expected;
};

TEST(Normals, PointCloudsFitAPlaneAroundEachVertex)
{
    std::vector<V3> plane = testing_support::random_points(30, 2);
    for (V3 &p : plane) p[2] = 5;
    const CloudCase cases[] = {
        {"points on the plane z = 5", plane, V3(0, 0, 1)},
        {"two points are too few", {{0, 0, 0}, {1, 0, 0}}, V3(0, 0, 1)},
        {"coincident points spread nowhere", std::vector<V3>(4, V3(1, 2, 3)), V3(1, 0, 0)},
    };
    for (const CloudCase &c : cases) {
        SCOPED_TRACE(c.name);
        TriMesh m;
        m.vertices = c.points;
        m.need_normals();
        for (const V3 &n : m.normals) expect_near(n, c.expected, 1e-5f);
    }
}

TEST(Normals, PointCloudWarnsPerVertexWithTooFewPoints)
{
    testing_support::OmpThreads one(1);  // keeps the warnings in vertex order
    TriMesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}};
    testing_support::MeshMessages messages;
    m.need_normals();
    EXPECT_EQ(messages.progress(), "Computing normals... "
                                   "Warning: not enough points for vertex 0\n"
                                   "Warning: not enough points for vertex 1\n"
                                   "Done.\n");
}

// Evenly spread points on the unit sphere: each normal is the radial
// direction, turned to the upper side, and the same for any thread count.
TEST(Normals, PointCloudOnASphereIsRadialForAnyThreadCount)
{
    const int n = 3000;
    std::vector<V3> sphere;
    for (int i = 0; i < n; i++) {
        float z = 1 - (2 * i + 1) / (float) n, r = std::sqrt(1 - z * z), a = 2.39996323f * i;
        sphere.emplace_back(r * std::cos(a), r * std::sin(a), z);
    }
    std::vector<V3> reference;
    for (int threads : {1, 5}) {
        testing_support::OmpThreads use(threads);
        TriMesh m;
        m.vertices = sphere;
        m.need_normals();
        if (reference.empty()) reference = m.normals;
        EXPECT_EQ(m.normals, reference) << threads << " threads";
    }
    for (int i = 0; i < n; i++) {
        EXPECT_GT(std::fabs(reference[i] ^ sphere[i]), 0.99f) << "vertex " << i;
        EXPECT_GE(reference[i][2], 0.0f) << "vertex " << i;
    }
}

// Face normals are the same, bit for bit, whatever the thread count and on
// every run: each vertex adds its faces' shares in face order.
TEST(Normals, SameBitsOnAnyThreadCount)
{
    const TriMesh shape = testing_support::scrambled_torus(60, 45, 4);
    TriMesh reference;
    std::vector<V3> tight_reference;
    for (int threads : {1, 2, 8, 8, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        testing_support::OmpThreads use(threads);
        TriMesh m = shape;
        m.need_normals();
        const std::vector<V3> tight = tight_normals(m);
        if (threads == 1) reference = m, tight_reference = tight;
        EXPECT_EQ(m.normals, reference.normals);
        EXPECT_EQ(tight, tight_reference);
    }
    for (size_t v = 0; v < shape.vertices.size(); v++) {
        // On the torus the normal points away from the tube's centre line.
        V3 p = shape.vertices[v], ring(p[0], p[1], 0);
        V3 out = p - ring * (2.0f / len(ring));
        EXPECT_GT(reference.normals[v] ^ out / len(out), 0.95f);
        EXPECT_GT(tight_reference[v] ^ out / len(out), 0.95f);
    }
}

TEST(Normals, EigenSolveOfRandomSymmetricMatrices)
{
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> u(-2, 2);
    for (int trial = 0; trial < 200; trial++) {
        float a[3][3], vecs[3][3], d[3];
        for (int r = 0; r < 3; r++)
            for (int c = 0; c <= r; c++) a[r][c] = a[c][r] = u(gen);
        if (trial % 4 == 0) a[0][1] = a[1][0] = a[0][2] = a[2][0] = 0;  // already partly reduced
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) vecs[r][c] = a[r][c];
        ASSERT_TRUE(meshlib::eigen_symmetric3(vecs, d));
        EXPECT_LE(d[0], d[1]);
        EXPECT_LE(d[1], d[2]);
        for (int c = 0; c < 3; c++)
            for (int r = 0; r < 3; r++) {
                float av = a[r][0] * vecs[0][c] + a[r][1] * vecs[1][c] + a[r][2] * vecs[2][c];
                EXPECT_NEAR(av, d[c] * vecs[r][c], 1e-5f) << "trial " << trial;
            }
        for (int c = 0; c < 3; c++)
            for (int c2 = 0; c2 < 3; c2++) {
                float dot = vecs[0][c] * vecs[0][c2] + vecs[1][c] * vecs[1][c2] + vecs[2][c] * vecs[2][c2];
                EXPECT_NEAR(dot, c == c2 ? 1.0f : 0.0f, 1e-5f);
            }
    }
}

// With no sweeps allowed, a matrix that needs one reports failure instead
// of iterating on; a diagonal matrix needs none.
TEST(Normals, EigenSolveReportsAnIterationCapThatBinds)
{
    float full[3][3] = {{2, 1, 0}, {1, 3, 1}, {0, 1, 4}}, d[3];
    EXPECT_FALSE(meshlib::eigen_symmetric3(full, d, 0));
    float diagonal[3][3] = {{3, 0, 0}, {0, 1, 0}, {0, 0, 2}};
    ASSERT_TRUE(meshlib::eigen_symmetric3(diagonal, d, 0));
    EXPECT_EQ(d[0], 1.0f);
    EXPECT_EQ(diagonal[1][0], 1.0f);
}
