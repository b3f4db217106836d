// Range grids into faces, sliver removal and the feature size.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "TriMesh.h"
#include "remove.h"
#include "test_support.h"

using meshlib::TriMesh;
using meshlib::Vec;
using testing_support::MeshMessages;
using F = TriMesh::Face;

namespace {

TriMesh grid_mesh(std::vector<Vec<3, float>> vertices, int rows, int cols, std::vector<int> cells)
{
    TriMesh mesh;
    mesh.vertices = std::move(vertices);
    mesh.grid_rows = rows;
    mesh.grid_cols = cols;
    mesh.grid = std::move(cells);
    return mesh;
}

// A right triangle with legs of length `size`, placed apart from the others.
void add_right_triangle(TriMesh &mesh, float size, float z)
{
    int base = (int) mesh.vertices.size();
    mesh.vertices.push_back(Vec<3, float>(0, 0, z));
    mesh.vertices.push_back(Vec<3, float>(size, 0, z));
    mesh.vertices.push_back(Vec<3, float>(0, size, z));
    mesh.faces.push_back(F(base, base + 1, base + 2));
}

void add_equilateral(TriMesh &mesh, float side, float z)
{
    int base = (int) mesh.vertices.size();
    mesh.vertices.push_back(Vec<3, float>(0, 0, z));
    mesh.vertices.push_back(Vec<3, float>(side, 0, z));
    mesh.vertices.push_back(Vec<3, float>(side / 2, side * std::sqrt(3.0f) / 2, z));
    mesh.faces.push_back(F(base, base + 1, base + 2));
}

} // namespace

// Corners of the one cell square: LL = vertex 0, LR = 1, UL = 2, UR = 3.
TEST(TriangulateGrid, CellSquaresGiveTheirTriangles)
{
    const std::vector<Vec<3, float>> square = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    // UR pulled towards LL: the LL-UR diagonal is the shorter one.
    const std::vector<Vec<3, float>> kite = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {0.6f, 0.6f, 1}};
    struct Case {
        const char *what;
        const std::vector<Vec<3, float>> *verts;
        int rows, cols;
        std::vector<int> cells;
        std::vector<F> faces;
    } cases[] = {
        {"equal diagonals take LR-UL", &square, 2, 2, {0, 1, 2, 3}, {F(0, 1, 2), F(1, 3, 2)}},
        {"shorter LL-UR diagonal", &kite, 2, 2, {0, 1, 2, 3}, {F(0, 1, 3), F(0, 3, 2)}},
        {"missing LL", &square, 2, 2, {-1, 1, 2, 3}, {F(1, 3, 2)}},
        {"missing LR", &square, 2, 2, {0, -1, 2, 3}, {F(0, 3, 2)}},
        {"missing UL", &square, 2, 2, {0, 1, -1, 3}, {F(0, 1, 3)}},
        {"missing UR", &square, 2, 2, {0, 1, 2, -1}, {F(0, 1, 2)}},
        {"two missing", &square, 2, 2, {0, -1, -1, 3}, {}},
        {"one row", &square, 1, 4, {0, 1, 2, 3}, {}},
        {"one column", &square, 4, 1, {0, 1, 2, 3}, {}},
        // Rows go upward, columns rightward: row 0 holds LL and LR of the lower squares.
        {"two squares side by side", &square, 2, 3, {0, 1, 0, 2, 3, 2}, {F(0, 1, 2), F(1, 3, 2), F(1, 0, 3), F(0, 2, 3)}},
    };
    for (const Case &c : cases) {
        MeshMessages messages;
        TriMesh mesh = grid_mesh(*c.verts, c.rows, c.cols, c.cells);
        mesh.triangulate_grid();
        EXPECT_EQ(mesh.faces, c.faces) << c.what;
        std::string expected = "Triangulating... " + std::to_string(c.faces.size()) + " faces.\n  " +
                               (c.faces.empty() ? "" : "Removing faces... None removed.\n") + "  ";
        EXPECT_EQ(messages.progress(), expected) << c.what;
        EXPECT_EQ(mesh.grid, c.cells) << c.what;
    }
}

// A scanner's grid read from PLY arrives as faces. The left square's short
// diagonal runs LL-UR; the right square's UR sample lies at the origin, which
// counts as no sample.
TEST(TriangulateGrid, PlyRangeGridIsReadAsFaces)
{
    const char *ply =
        "ply\nformat ascii 1.0\nobj_info num_cols 3\nobj_info num_rows 2\nelement vertex 6\n"
        "property float x\nproperty float y\nproperty float z\n"
        "element range_grid 6\nproperty list uchar int vertex_indices\nend_header\n"
        "0 0 1\n1 0 1\n2 0 1\n0 1 1\n0.6 0.6 1\n0 0 0\n"
        "1 0\n1 1\n1 2\n1 3\n1 4\n1 5\n";
    MeshMessages messages;
    TriMesh mesh;
    ASSERT_TRUE(testing_support::read_mesh(ply, mesh, "grid.ply")) << messages.errors();
    EXPECT_EQ(mesh.grid, (std::vector<int>{0, 1, 2, 3, 4, -1}));
    EXPECT_EQ(mesh.faces, (std::vector<F>{F(0, 1, 4), F(0, 4, 3), F(1, 2, 4)}));
    EXPECT_NE(messages.progress().find("Triangulating... 3 faces.\n  Removing faces... None removed.\n  "),
              std::string::npos)
        << messages.progress();
}

TEST(TriangulateGrid, InvalidCellsBecomeEmptyAndAreNotUsed)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 0 lies at the origin, 1 at the origin with negative zeros; 2 has a NaN
    // coordinate, which is not zero and so still counts as a sample.
    TriMesh mesh = grid_mesh({{0, 0, 0}, {-0.0f, 0, -0.0f}, {nan, 1, 1}, {1, 1, 1}, {2, 1, 1}, {2, 2, 1}}, 2, 4,
                             {-5, 6, 0, 1, 2, 3, 4, 5});
    mesh.triangulate_grid();
    EXPECT_EQ(mesh.grid, (std::vector<int>{-1, -1, -1, -1, 2, 3, 4, 5}));
    EXPECT_TRUE(mesh.faces.empty());
}

TEST(TriangulateGrid, AppendsAfterExistingFacesAndGridShorterThanItsSizeGivesNone)
{
    TriMesh mesh = grid_mesh({{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}}, 2, 2, {0, 1, 2, 3});
    mesh.faces.push_back(F(3, 2, 1));
    mesh.triangulate_grid();
    EXPECT_EQ(mesh.faces, (std::vector<F>{F(3, 2, 1), F(0, 1, 2), F(1, 3, 2)}));

    // A list of fewer cells than rows x columns is never indexed past its end.
    TriMesh cut = grid_mesh({{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}}, 3, 3, {0, 1, 2, 3});
    cut.triangulate_grid();
    EXPECT_TRUE(cut.faces.empty());
}

// Among 100 right triangles with legs of 1 the feature size is exactly 1,
// so the long-edge threshold is 4.
TEST(SliverRemoval, LongThinFacesGoOthersStay)
{
    const float deg = 3.14159265f / 180;
    auto isosceles = [](float apex_rad, float arm) {
        return std::vector<Vec<3, float>>{
            {0, 0, 0}, {arm, 0, 0}, {arm * std::cos(apex_rad), arm * std::sin(apex_rad), 0}};
    };
    struct Case {
        const char *what;
        std::vector<Vec<3, float>> corners;
        bool removed;
    } cases[] = {
        {"thin but short", {{0, 0, 0}, {1, 0, 0}, {0.5f, 0.01f, 0}}, false},
        {"long, smallest angle 30 degrees", isosceles(30 * deg, 10), false},
        {"long, smallest angle 20 degrees", isosceles(20 * deg, 10), true},
        {"longest edge exactly 4 feature sizes, thin", {{0, 0, 0}, {4, 0, 0}, {2, 0.1f, 0}}, true},
        {"long with a zero-length edge", {{0, 0, 0}, {10, 0, 0}, {10, 0, 0}}, true},
    };
    for (const Case &c : cases) {
        TriMesh mesh;
        for (int i = 0; i < 100; i++) add_right_triangle(mesh, 1.0f, (float) i + 5);
        int base = (int) mesh.vertices.size();
        mesh.vertices.insert(mesh.vertices.end(), c.corners.begin(), c.corners.end());
        mesh.faces.push_back(F(base, base + 1, base + 2));
        ASSERT_EQ(mesh.feature_size(), 1.0f);

        MeshMessages messages;
        meshlib::remove_sliver_faces(&mesh);
        EXPECT_EQ(mesh.faces.size(), c.removed ? 100u : 101u) << c.what;
        EXPECT_EQ(messages.progress(),
                  c.removed ? "Removing faces... 1 faces removed... Done.\n" : "Removing faces... None removed.\n")
            << c.what;
    }
}

TEST(SliverRemoval, MeshWithoutFacesOrWithOneFace)
{
    MeshMessages messages;
    TriMesh points;
    points.vertices = {{1, 2, 3}};
    meshlib::remove_sliver_faces(&points);
    EXPECT_EQ(messages.progress(), "");

    // A single face: its own middle edge is the feature size (3-4-5 gives 4).
    TriMesh one;
    one.vertices = {{0, 0, 0}, {3, 0, 0}, {3, 4, 0}};
    one.faces = {F(0, 1, 2)};
    EXPECT_EQ(one.feature_size(), 4.0f);
    meshlib::remove_sliver_faces(&one);
    EXPECT_EQ(one.faces.size(), 1u);

    EXPECT_EQ(points.feature_size(), 0.0f);
}

// The generator's sequence is only known from the start of a process, so each
// check runs in a fresh one and reports its figures on standard error.
TEST(FeatureSize, SamplesFollowTheProcessWideGenerator)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Face i is equilateral with side i + 1, so the median of the samples
    // names the sampled face directly. For 1000 faces the first draws are
    // faces 223, 762, 697; the 333 draws have face 521 at rank 166 (values of
    // rank 498 to 500), the next 333 draws face 502. For 10 faces the draws
    // are 3, 2, 7, 4, 7, whose middle face is 4.
    auto sizes_of_fresh_process = [](int faces, int calls) {
        TriMesh mesh;
        for (int i = 0; i < faces; i++) add_equilateral(mesh, (float) (i + 1), (float) i);
        for (int k = 0; k < calls; k++) fprintf(stderr, "[%.4g]", mesh.feature_size());
        fflush(stderr);
        std::exit(0);
    };
    EXPECT_EXIT(sizes_of_fresh_process(1000, 2), ::testing::ExitedWithCode(0), "^\\[522\\]\\[503\\]$");
    EXPECT_EXIT(sizes_of_fresh_process(10, 1), ::testing::ExitedWithCode(0), "^\\[5\\]$");
}
