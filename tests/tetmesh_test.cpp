// The tetrahedral mesh: volumes, facet areas, adjacency, dihedral angles.

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "TetMesh.h"
#include "test_support.h"

using meshlib::TetMesh;
using meshlib::Vec;

namespace {

typedef Vec<3, float> P;

TetMesh make_mesh(const std::vector<P> &nodes, const std::vector<TetMesh::Element> &elements)
{
    TetMesh m;
    m.vertices = nodes;
    m.elements = elements;
    return m;
}

// The corner of the unit cube at the origin, its legs along the axes.
TetMesh corner_tet(const TetMesh::Element &order = TetMesh::Element(0, 1, 2, 3))
{
    return make_mesh({P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(0, 0, 1)}, {order});
}

// Edge length 2*sqrt(2): volume 8/3, facet area 2*sqrt(3).
TetMesh regular_tet()
{
    return make_mesh({P(1, 1, 1), P(1, -1, -1), P(-1, 1, -1), P(-1, -1, 1)}, {TetMesh::Element(0, 1, 2, 3)});
}

// The unit cube split into six tetrahedra around its diagonal 0-6.
TetMesh split_cube()
{
    return make_mesh({P(0, 0, 0), P(1, 0, 0), P(1, 1, 0), P(0, 1, 0), P(0, 0, 1), P(1, 0, 1), P(1, 1, 1), P(0, 1, 1)},
                     {TetMesh::Element(0, 1, 2, 6), TetMesh::Element(0, 2, 3, 6), TetMesh::Element(0, 3, 7, 6),
                      TetMesh::Element(0, 7, 4, 6), TetMesh::Element(0, 4, 5, 6), TetMesh::Element(0, 5, 1, 6)});
}

} // namespace

TEST(TetMetrics, CornerElementInEveryCornerOrder)
{
    const TetMesh::Element orders[] = {{0, 1, 2, 3}, {1, 0, 2, 3}, {3, 2, 1, 0}, {2, 3, 0, 1}, {1, 3, 0, 2}};
    for (const TetMesh::Element &order : orders) {
        TetMesh m = corner_tet(order);
        m.need_pointvolumes();
        ASSERT_EQ(m.tetravolumes.size(), 1u);
        EXPECT_EQ(m.tetravolumes[0], 0.16666667f);
        ASSERT_EQ(m.pointvolumes.size(), 4u);
        for (float v : m.pointvolumes) EXPECT_FLOAT_EQ(v, 1.0f / 24);
    }
    TetMesh m = corner_tet();
    m.need_facetareas();
    ASSERT_EQ(m.facetareas.size(), 1u);
    std::vector<float> expected = {0.8660254f, 0.5f, 0.5f, 0.5f};
    ASSERT_EQ(m.facetareas[0].size(), 4u);
    for (int k = 0; k < 4; k++) EXPECT_FLOAT_EQ(m.facetareas[0][k], expected[k]) << "facet " << k;
}

TEST(TetMetrics, RegularTetrahedron)
{
    TetMesh m = regular_tet();
    m.need_pointvolumes();
    m.need_facetareas();
    EXPECT_FLOAT_EQ(m.tetravolumes[0], 8.0f / 3);
    for (float a : m.facetareas[0]) EXPECT_FLOAT_EQ(a, 2 * std::sqrt(3.0f));
    for (float v : m.pointvolumes) EXPECT_FLOAT_EQ(v, 2.0f / 3);
}

TEST(TetMetrics, SplitCubeSharesItsVolumeAndConnectsAroundTheDiagonal)
{
    TetMesh m = split_cube();
    m.need_pointvolumes();
    m.need_neighbors();
    for (float v : m.tetravolumes) EXPECT_FLOAT_EQ(v, 1.0f / 6);
    EXPECT_FLOAT_EQ(std::accumulate(m.pointvolumes.begin(), m.pointvolumes.end(), 0.0f), 1.0f);
    // The diagonal's ends lie in all six elements, node 1 in the first and last.
    EXPECT_FLOAT_EQ(m.pointvolumes[0], 0.25f);
    EXPECT_FLOAT_EQ(m.pointvolumes[1], 1.0f / 12);
    EXPECT_EQ(m.adjacentelements[0], (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(m.adjacentelements[1], (std::vector<int>{0, 5}));
    EXPECT_EQ(m.neighbors[0], (std::vector<int>{1, 2, 6, 3, 7, 4, 5}));
    EXPECT_EQ(m.neighbors[6], (std::vector<int>{0, 1, 2, 3, 7, 4, 5}));
    EXPECT_EQ(m.neighbors[1], (std::vector<int>{2, 6, 0, 5}));
}

TEST(TetMetrics, FlatElementHasNoVolume)
{
    TetMesh m = make_mesh({P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(1, 1, 0), P(0, 0, 1)},
                          {TetMesh::Element(0, 1, 2, 3), TetMesh::Element(0, 1, 2, 4)});
    m.need_pointvolumes();
    EXPECT_EQ(m.tetravolumes[0], 0.0f);
    EXPECT_FLOAT_EQ(m.pointvolumes[3], 0.0f);
    EXPECT_FLOAT_EQ(m.pointvolumes[0], 1.0f / 24);
}

TEST(TetConnectivity, SingleElementAndTwoSharingAFacet)
{
    testing_support::MeshMessages messages;
    TetMesh one = corner_tet();
    one.need_neighbors();
    one.need_adjacentelements();
    EXPECT_EQ(messages.progress(), "Finding vertex neighbors... Done.\nFinding vertex to triangle maps... Done.\n");
    std::vector<std::vector<int>> expected = {{1, 2, 3}, {2, 3, 0}, {3, 0, 1}, {0, 1, 2}};
    EXPECT_EQ(one.neighbors, expected);
    for (const std::vector<int> &list : one.adjacentelements) EXPECT_EQ(list, std::vector<int>{0});

    TetMesh two = make_mesh({P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(0, 0, 1), P(1, 1, 1)},
                            {TetMesh::Element(0, 1, 2, 3), TetMesh::Element(4, 1, 2, 3)});
    two.need_neighbors();
    two.need_adjacentelements();
    for (int shared = 1; shared <= 3; shared++) EXPECT_EQ(two.adjacentelements[shared], (std::vector<int>{0, 1}));
    EXPECT_EQ(two.neighbors[1], (std::vector<int>{2, 3, 0, 4}));
    EXPECT_EQ(two.neighbors[4], (std::vector<int>{1, 2, 3}));
}

TEST(TetMetrics, PresentMembersStayAndWrongSizedOnesAreRebuilt)
{
    TetMesh m = split_cube();
    m.need_pointvolumes();
    m.need_facetareas();
    m.need_neighbors();
    TetMesh again = m;
    again.need_pointvolumes();
    again.need_facetareas();
    again.need_neighbors();
    again.need_adjacentelements();
    EXPECT_EQ(again.tetravolumes, m.tetravolumes);
    EXPECT_EQ(again.pointvolumes, m.pointvolumes);
    EXPECT_EQ(again.facetareas, m.facetareas);
    EXPECT_EQ(again.neighbors, m.neighbors);
    EXPECT_EQ(again.adjacentelements, m.adjacentelements);

    again.facetareas.clear();
    again.need_facetareas();
    EXPECT_EQ(again.facetareas, m.facetareas);
    again.pointvolumes.assign(3, 7.0f);
    again.need_pointvolumes();
    EXPECT_EQ(again.pointvolumes, m.pointvolumes);

    // Present node volumes stay, but the element volumes and adjacency they
    // come from are made all the same.
    TetMesh present = split_cube();
    present.pointvolumes.assign(present.vertices.size(), 7.0f);
    present.need_pointvolumes();
    EXPECT_EQ(present.pointvolumes, std::vector<float>(present.vertices.size(), 7.0f));
    EXPECT_EQ(present.tetravolumes, m.tetravolumes);
    EXPECT_EQ(present.adjacentelements, m.adjacentelements);
}

// The adjacency lists are not rebuilt when nodes or elements change after
// they were made. A node they do not cover, or an entry naming an element that
// is gone, adds no volume; nothing is read past the end of either list.
TEST(TetMetrics, StaleAdjacencyIsNeverReadPastItsEnd)
{
    const float quarter = (float) (1.0 / 6 * 0.25);

    TetMesh grown = corner_tet();
    grown.need_adjacentelements();
    grown.vertices.push_back(P(2, 2, 2));
    grown.need_pointvolumes();
    EXPECT_EQ(grown.pointvolumes, (std::vector<float>{quarter, quarter, quarter, quarter, 0.0f}));
    EXPECT_EQ(grown.adjacentelements.size(), 4u);

    // Adjacency made for two elements, then the second dropped.
    TetMesh shrunk = make_mesh({P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(0, 0, 1), P(1, 1, 1)},
                               {TetMesh::Element(0, 1, 2, 3), TetMesh::Element(1, 2, 3, 4)});
    shrunk.need_adjacentelements();
    shrunk.elements.pop_back();
    shrunk.elements.shrink_to_fit();
    shrunk.need_pointvolumes();
    EXPECT_EQ(shrunk.pointvolumes, (std::vector<float>{quarter, quarter, quarter, quarter, 0.0f}));
}

TEST(TetMetrics, MeshWithoutElements)
{
    TetMesh m = make_mesh({P(0, 0, 0), P(1, 0, 0), P(0, 1, 0)}, {});
    m.need_pointvolumes();
    m.need_facetareas();
    m.need_neighbors();
    EXPECT_TRUE(m.tetravolumes.empty());
    EXPECT_TRUE(m.facetareas.empty());
    EXPECT_EQ(m.pointvolumes, std::vector<float>(3, 0.0f));
    EXPECT_EQ(m.adjacentelements, std::vector<std::vector<int>>(3));
    EXPECT_EQ(m.neighbors, std::vector<std::vector<int>>(3));
}

TEST(TetDihedral, AnglesOfHandComputableElements)
{
    const float right = (float) (M_PI / 2), regular = std::acos(1.0f / 3), slant = std::acos(1.0f / std::sqrt(3.0f));
    struct Case {
        TetMesh mesh;
        int a, b;  // the angle is along the edge opposite (a, b)
        float angle;
    } cases[] = {
        {regular_tet(), 0, 1, regular}, {regular_tet(), 2, 3, regular}, {regular_tet(), 3, 1, regular},
        // Corner element: right angles along the legs, slanted ones along the far edges.
        {corner_tet(), 2, 3, right},    {corner_tet(), 1, 3, right},    {corner_tet(), 2, 1, right},
        {corner_tet(), 0, 3, slant},    {corner_tet(), 0, 1, slant},    {corner_tet(), 3, 0, slant},
        // Split cube, element (0, 1, 2, 6): six elements meet at 60 degrees along the
        // diagonal 0-6; 90 along the face diagonal 0-2, 45 along the cube edge 0-1.
        {split_cube(), 1, 2, (float) (M_PI / 3)}, {split_cube(), 1, 3, right}, {split_cube(), 2, 3, (float) (M_PI / 4)},
    };
    for (Case &c : cases) EXPECT_NEAR(c.mesh.dihedral(0, c.a, c.b), c.angle, 1e-6f) << c.a << "," << c.b;
}
