// Statistics of sampled quantities on meshes small enough to check by hand.

#include <gtest/gtest.h>

#include <cmath>

#include "TriMesh.h"

using meshlib::TriMesh;
using meshlib::Vec;
using F = TriMesh::Face;

namespace {

const float kPi = 3.14159265f;

TriMesh right_triangle()
{
    TriMesh mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.faces = {F(0, 1, 2)};
    return mesh;
}

TriMesh points(std::vector<Vec<3, float>> vertices)
{
    TriMesh mesh;
    mesh.vertices = std::move(vertices);
    return mesh;
}

} // namespace

TEST(Stat, HandComputedValues)
{
    struct Case {
        const char *what;
        TriMesh mesh;
        TriMesh::StatOp op;
        TriMesh::StatVal val;
        float expected;
    } cases[] = {
        {"area total", right_triangle(), TriMesh::OP_TOTAL, TriMesh::VAL_FACE_AREA, 0.5f},
        // Corner angles pi/2, pi/4, pi/4.
        {"angle median", right_triangle(), TriMesh::OP_MEDIAN, TriMesh::VAL_CORNER_ANGLE, kPi / 4},
        {"angle max", right_triangle(), TriMesh::OP_MAX, TriMesh::VAL_CORNER_ANGLE, kPi / 2},
        {"angle total", right_triangle(), TriMesh::OP_TOTAL, TriMesh::VAL_CORNER_ANGLE, kPi},
        // Edge lengths 1, sqrt 2, 1.
        {"edge mean", right_triangle(), TriMesh::OP_MEAN, TriMesh::VAL_EDGE_LENGTH, (2 + std::sqrt(2.0f)) / 3},
        {"edge median", right_triangle(), TriMesh::OP_MEDIAN, TriMesh::VAL_EDGE_LENGTH, 1.0f},
        {"edge min", right_triangle(), TriMesh::OP_MIN, TriMesh::VAL_EDGE_LENGTH, 1.0f},
        {"edge rms", right_triangle(), TriMesh::OP_RMS, TriMesh::VAL_EDGE_LENGTH, std::sqrt(4.0f / 3)},
        // Population deviation of 1, 1, sqrt 2.
        {"edge stdev", right_triangle(), TriMesh::OP_STDEV, TriMesh::VAL_EDGE_LENGTH,
         (std::sqrt(2.0f) - 1) * std::sqrt(2.0f) / 3},
        {"y median of an even count", points({{0, 4, 0}, {0, 1, 0}, {0, 3, 0}, {0, 2, 0}}), TriMesh::OP_MEDIAN,
         TriMesh::VAL_Y, 2.5f},
        {"x mean abs", points({{-2, 0, 0}, {2, 0, 0}}), TriMesh::OP_MEAN_ABS, TriMesh::VAL_X, 2.0f},
        {"x mean", points({{-2, 0, 0}, {2, 0, 0}}), TriMesh::OP_MEAN, TriMesh::VAL_X, 0.0f},
        {"z total", points({{0, 0, 1.5f}, {0, 0, -4}}), TriMesh::OP_TOTAL, TriMesh::VAL_Z, -2.5f},
        {"value outside the list", right_triangle(), TriMesh::OP_MAX, (TriMesh::StatVal) 8, 0.0f},
        {"op outside the list is the minimum", points({{3, 0, 0}, {-1, 0, 0}, {2, 0, 0}}), (TriMesh::StatOp) 9,
         TriMesh::VAL_X, -1.0f},
        {"no samples", TriMesh(), TriMesh::OP_MEAN, TriMesh::VAL_X, 0.0f},
        {"no faces", points({{1, 1, 1}}), TriMesh::OP_MAX, TriMesh::VAL_EDGE_LENGTH, 0.0f},
    };
    for (Case &c : cases) EXPECT_NEAR(c.mesh.stat(c.op, c.val), c.expected, 1e-6f) << c.what;
}

TEST(Stat, NanSamplesArePassedOverByMinAndMaxUnlessFirst)
{
    // The second face has a zero-length edge: two of its corner angles are NaN.
    TriMesh mesh = right_triangle();
    // Its samples are NaN, NaN, 0.
    mesh.vertices.push_back(Vec<3, float>(0, 0, 0));
    mesh.faces.push_back(F(0, 3, 1));
    EXPECT_EQ(mesh.stat(TriMesh::OP_MIN, TriMesh::VAL_CORNER_ANGLE), 0.0f);
    EXPECT_NEAR(mesh.stat(TriMesh::OP_MAX, TriMesh::VAL_CORNER_ANGLE), kPi / 2, 1e-6f);
    EXPECT_TRUE(std::isnan(mesh.stat(TriMesh::OP_MEAN, TriMesh::VAL_CORNER_ANGLE)));

    std::swap(mesh.faces[0], mesh.faces[1]);
    EXPECT_TRUE(std::isnan(mesh.stat(TriMesh::OP_MIN, TriMesh::VAL_CORNER_ANGLE)));
}

TEST(Stat, FacesComeFromStripsOrGrid)
{
    TriMesh strips;
    strips.vertices = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    strips.tstrips = {4, 0, 1, 2, 3};
    EXPECT_FLOAT_EQ(strips.stat(TriMesh::OP_TOTAL, TriMesh::VAL_FACE_AREA), 1.0f);
    EXPECT_EQ(strips.faces.size(), 2u);

    TriMesh grid;
    grid.vertices = strips.vertices;
    grid.grid = {0, 1, 2, 3};
    grid.grid_rows = grid.grid_cols = 2;
    EXPECT_FLOAT_EQ(grid.stat(TriMesh::OP_TOTAL, TriMesh::VAL_FACE_AREA), 1.0f);
    EXPECT_EQ(grid.faces.size(), 2u);
}

TEST(Stat, ValenceOfAClosedTetrahedron)
{
    TriMesh mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    mesh.faces = {F(0, 2, 1), F(0, 1, 3), F(0, 3, 2), F(1, 2, 3)};
    EXPECT_EQ(mesh.stat(TriMesh::OP_MIN, TriMesh::VAL_VALENCE), 3.0f);
    EXPECT_EQ(mesh.stat(TriMesh::OP_MAX, TriMesh::VAL_VALENCE), 3.0f);
    EXPECT_EQ(mesh.stat(TriMesh::OP_STDEV, TriMesh::VAL_VALENCE), 0.0f);
    EXPECT_EQ(mesh.stat(TriMesh::OP_TOTAL, TriMesh::VAL_VALENCE), 12.0f);

    // Outward faces: the three edges along the axes are right angles, the
    // three around the slanted face acos(1 / sqrt 3); each edge counts twice.
    const float slanted = std::acos(1 / std::sqrt(3.0f));
    EXPECT_NEAR(mesh.stat(TriMesh::OP_TOTAL, TriMesh::VAL_DIHEDRAL_ANGLE), 6 * (kPi / 2) + 6 * slanted, 1e-5f);
    EXPECT_NEAR(mesh.stat(TriMesh::OP_MEDIAN, TriMesh::VAL_DIHEDRAL_ANGLE), (kPi / 2 + slanted) / 2, 1e-6f);
    EXPECT_NEAR(mesh.stat(TriMesh::OP_MIN, TriMesh::VAL_DIHEDRAL_ANGLE), slanted, 1e-6f);
}

// Two triangles sharing the edge 1-2; the far corner of the second is lifted
// by h along the first one's normal.
TEST(Stat, DihedralIsPiWhenFlatLessOnRidgesMoreInValleys)
{
    const float tilt = std::acos(1 / std::sqrt(3.0f));
    struct Case {
        const char *what;
        float h;
        float expected;
    } cases[] = {
        {"flat", 0, kPi},
        {"valley", 1, kPi + tilt},
        {"ridge", -1, kPi - tilt},
    };
    for (const Case &c : cases) {
        TriMesh mesh;
        mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, c.h}};
        mesh.faces = {F(0, 1, 2), F(1, 3, 2)};
        EXPECT_NEAR(mesh.stat(TriMesh::OP_MIN, TriMesh::VAL_DIHEDRAL_ANGLE), c.expected, 1e-6f) << c.what;
        EXPECT_NEAR(mesh.stat(TriMesh::OP_MAX, TriMesh::VAL_DIHEDRAL_ANGLE), c.expected, 1e-6f) << c.what;
        EXPECT_NEAR(mesh.stat(TriMesh::OP_TOTAL, TriMesh::VAL_DIHEDRAL_ANGLE), 2 * c.expected, 1e-5f) << c.what;
    }
    // A lone triangle has no edge with a face across: every statistic is 0.
    TriMesh lone = right_triangle();
    EXPECT_EQ(lone.stat(TriMesh::OP_MAX, TriMesh::VAL_DIHEDRAL_ANGLE), 0.0f);
    EXPECT_EQ(lone.stat(TriMesh::OP_MEAN, TriMesh::VAL_DIHEDRAL_ANGLE), 0.0f);
}

// The across-edge table is not rebuilt when faces change after it was made.
// A face it does not cover, or an entry naming a face that is gone, counts as
// having no face across; nothing is read past the end of either list.
TEST(Stat, StaleAcrossEdgeTableIsNeverReadPastItsEnd)
{
    // A table made for the lone first triangle, then a second one appended
    // across its edge 1-2: only the first row counts, and it has no neighbour.
    TriMesh grown = right_triangle();
    grown.need_across_edge();
    grown.vertices.push_back(Vec<3, float>(1, 1, 0));
    grown.faces.push_back(F(1, 3, 2));
    EXPECT_EQ(grown.stat(TriMesh::OP_TOTAL, TriMesh::VAL_DIHEDRAL_ANGLE), 0.0f);
    EXPECT_EQ(grown.across_edge.size(), 1u);

    // A table made for a fan of three, then its last face dropped: the
    // entries naming face 2 are passed over, the shared edge 0-2 still counts.
    TriMesh shrunk;
    shrunk.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
    shrunk.faces = {F(0, 1, 2), F(0, 2, 3), F(0, 3, 4)};
    shrunk.need_across_edge();
    shrunk.faces.pop_back();
    shrunk.faces.shrink_to_fit();
    EXPECT_NEAR(shrunk.stat(TriMesh::OP_TOTAL, TriMesh::VAL_DIHEDRAL_ANGLE), 2 * kPi, 1e-5f);
}
