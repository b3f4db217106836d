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
