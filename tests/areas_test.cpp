// Point areas, corner areas, face areas and edge lengths.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "TriMesh.h"
#include "mesh_fixtures.h"
#include "test_support.h"

using meshlib::TriMesh;
using V3 = meshlib::Vec<3, float>;

// These tests build small meshes in memory, call the need_ methods and compare the lists those
// fill with values worked out by hand. need_pointareas fills both corner_areas, which splits a
// face among its three corners, and pointareas, which sums those shares at each vertex;
// need_faceareas and need_edgelengths fill their own lists. The later tests cover when a list is
// filled again, what happens to strips and bad indices, and whether threads change the result.
static TriMesh triangle(V3 p0, V3 p1, V3 p2)
{
    TriMesh m;
    m.vertices = {p0, p1, p2};
    m.faces.emplace_back(0, 1, 2);
    return m;
}

struct CornerCase {
    const char *name;
    V3 p0, p1, p2;
    float c0, c1, c2;
};

TEST(Areas, CornerAreasSplitEachKindOfTriangle)
{
    const float h = std::sqrt(3.0f) / 2, third = std::sqrt(3.0f) / 12;
    // Expected shares follow from the geometry. An equilateral face of side 1 has area sqrt(3)/4,
    // so each corner gets sqrt(3)/12. In the obtuse case the area is 0.2 and a sharp corner gets
    // 0.5 * (1.04 / 4) * 0.2 = 0.026, leaving 0.2 - 0.052 = 0.148 for the wide one.
    const CornerCase cases[] = {
        {"equilateral: a third each", {0, 0, 0}, {1, 0, 0}, {0.5f, h, 0}, third, third, third},
        {"right angle at corner 0: half there, a quarter at the others", {0, 0, 0}, {1, 0, 0}, {0, 1, 0},
         0.25f, 0.125f, 0.125f},
        {"obtuse corner 1 takes what the others leave", {0, 0, 0}, {1, 0.2f, 0}, {2, 0, 0}, 0.026f, 0.148f, 0.026f},
        {"obtuse corner 2 likewise", {0, 0, 0}, {2, 0, 0}, {1, 0.2f, 0}, 0.026f, 0.026f, 0.148f},
        {"distinct corners on one line", {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, 0, 0, 0},
    };
    for (const CornerCase &c : cases) {
        SCOPED_TRACE(c.name);
        TriMesh m = triangle(c.p0, c.p1, c.p2);
        m.need_pointareas();
        m.need_faceareas();
        ASSERT_EQ(m.corner_areas.size(), 1u);
        const float expected[3] = {c.c0, c.c1, c.c2};
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(m.corner_areas[0][k], expected[k], 1e-6f) << "corner " << k;
            // Exact equality holds because each vertex belongs to one face, so its sum has a
            // single share.
            EXPECT_EQ(m.pointareas[k], m.corner_areas[0][k]);
        }
        EXPECT_NEAR(m.faceareas[0], c.c0 + c.c1 + c.c2, 1e-6f);
    }
}

// A face with coincident corners has no defined split; the result is not a
// number and it reaches the face's vertices rather than being dropped.
TEST(Areas, CoincidentCornersGiveNotANumber)
{
    TriMesh m = triangle({0, 0, 0}, {0, 0, 0}, {1, 0, 0});
    m.need_pointareas();
    // NaN compares unequal even to itself, so isnan is needed here in place of an equality check.
    EXPECT_TRUE(std::isnan(m.corner_areas[0][0]));
    EXPECT_TRUE(std::isnan(m.pointareas[0]));
}

TEST(Areas, EdgeLengthsLieOppositeTheirCorner)
{
    TriMesh m = triangle({0, 0, 0}, {3, 0, 0}, {0, 4, 0});
    m.need_edgelengths();
    // Entry k is the edge facing corner k: 5 joins vertices 1 and 2, 4 joins 2 and 0, 3 joins 0
    // and 1.
    EXPECT_EQ(m.edgelengths, (std::vector<std::vector<float>>{{5, 4, 3}}));
}

TEST(Areas, MeshesWithoutFaces)
{
    testing_support::MeshMessages messages;
    TriMesh empty;
    empty.need_pointareas();
    EXPECT_EQ(messages.progress(), "");

    TriMesh cloud;
    cloud.vertices = {{0, 0, 0}, {1, 0, 0}};
    cloud.need_pointareas();
    EXPECT_EQ(messages.progress(), "Computing point areas... Done.\n");
    EXPECT_EQ(cloud.pointareas, (std::vector<float>{0, 0}));
    EXPECT_TRUE(cloud.corner_areas.empty());
    // Cleared so that the next check sees only what the second call prints, which is nothing once
    // the areas are there.
    messages.clear();
    cloud.need_pointareas();
    EXPECT_EQ(messages.progress(), "");
}

TEST(Areas, OnlyPointAreasUnpackStrips)
{
    TriMesh m;
    m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}};
    // The leading 4 is the strip's length and the rest are vertex indices; the strip unpacks to
    // two triangles that cover a unit square.
    m.tstrips = {4, 0, 1, 2, 3};
    // Copied before any need_ call, so this mesh still holds only the strip.
    TriMesh other = m;

    m.need_pointareas();
    EXPECT_EQ(m.faces.size(), 2u);
    EXPECT_NEAR(m.pointareas[0] + m.pointareas[1] + m.pointareas[2] + m.pointareas[3], 1.0f, 1e-6f);

    other.need_faceareas();
    other.need_edgelengths();
    EXPECT_TRUE(other.faces.empty());
    EXPECT_TRUE(other.faceareas.empty());
    EXPECT_TRUE(other.edgelengths.empty());
}

TEST(Areas, FaceAreasFollowTheFaceCountEdgeLengthsDoNot)
{
    TriMesh m = triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    m.need_faceareas();
    m.need_edgelengths();
    m.vertices.emplace_back(1, 1, 0);
    m.faces.emplace_back(2, 1, 3);
    // One area for two faces makes the list stale, so it is computed again; the edge lengths are
    // kept because their list is not empty.
    m.need_faceareas();
    m.need_edgelengths();
    EXPECT_EQ(m.faceareas, (std::vector<float>{0.5f, 0.5f}));
    EXPECT_EQ(m.edgelengths.size(), 1u);
}

// A face naming a vertex the mesh lacks adds nothing anywhere.
TEST(Areas, FacesOutsideTheVertexListAreSkipped)
{
    TriMesh m = triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
    // With three vertices, index 3 is one past the end; the next face tests a negative index.
    m.faces.emplace_back(0, 1, 3);
    m.faces.emplace_back(-2, 1, 2);
    m.need_pointareas();
    m.need_faceareas();
    m.need_edgelengths();
    EXPECT_EQ(m.pointareas, (std::vector<float>{0.25f, 0.125f, 0.125f}));
    for (int f : {1, 2}) {
        EXPECT_EQ(m.corner_areas[f], V3(0, 0, 0));
        EXPECT_EQ(m.faceareas[f], 0.0f);
        EXPECT_EQ(m.edgelengths[f], (std::vector<float>{0, 0, 0}));
    }
}

// Every measure is the same, bit for bit, whatever the thread count and on
// every run: a vertex's point area adds its corners' shares in face order,
// not in the order the threads happen to finish.
TEST(Areas, SameBitsOnAnyThreadCount)
{
    const TriMesh shape = testing_support::scrambled_torus(50, 70, 3);
    TriMesh reference;
    // The single-thread run must come first, since it fills the reference; 8 is repeated to catch
    // differences between runs at the same count.
    for (int threads : {1, 2, 8, 8, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        testing_support::OmpThreads use(threads);
        TriMesh m = shape;
        m.need_pointareas();
        m.need_faceareas();
        m.need_edgelengths();
        if (threads == 1) reference = m;
        EXPECT_EQ(m.corner_areas, reference.corner_areas);
        EXPECT_EQ(m.faceareas, reference.faceareas);
        EXPECT_EQ(m.edgelengths, reference.edgelengths);
        EXPECT_EQ(m.pointareas, reference.pointareas);
    }
    // Each face's area is fully shared among its corners, so both totals measure the same surface,
    // up to rounding.
    double total_points = 0, total_faces = 0;
    for (float a : reference.pointareas) total_points += a;
    for (float a : reference.faceareas) total_faces += a;
    EXPECT_NEAR(total_points, total_faces, 1e-4 * total_faces);
}
