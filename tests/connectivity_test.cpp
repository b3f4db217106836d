// Adjacent faces, neighbours and faces across edges.

#include <gtest/gtest.h>

#include <vector>

#include "TriMesh.h"
#include "mesh_fixtures.h"
#include "test_support.h"

using meshlib::TriMesh;
using Face = TriMesh::Face;
using Lists = std::vector<std::vector<int>>;

// Builds a mesh from a vertex count and faces alone. The positions keep their default value,
// because the lists tested here depend on vertex numbers and not on where the vertices lie.
static TriMesh mesh_of(int vertex_count, const std::vector<Face> &faces)
{
    TriMesh m;
    m.vertices.resize(vertex_count);
    m.faces = faces;
    return m;
}

// The outer lists of adjacentfaces and neighbors have one entry per vertex, and across_edge has
// one per face. Slot j of an across_edge entry is the face over the edge opposite corner j, or -1
// where there is none.
struct ConnectivityCase {
    const char *name;
    int vertex_count;
    std::vector<Face> faces;
    Lists adjacentfaces, neighbors;
    std::vector<Face> across_edge;
};

TEST(Connectivity, ListsMatchHandWorkedMeshes)
{
    // Two faces match across an edge when they run along it in opposite directions: (0, 1, 2) goes
    // 1 to 2 and (2, 1, 3) goes 2 to 1, while (1, 2, 3) also goes 1 to 2 and finds no partner.
    // With three faces on one edge, faces 0 and 1 both point to face 2, which points back to face
    // 0 alone.
    const ConnectivityCase cases[] = {
        {"shared edge, opposite directions", 4, {{0, 1, 2}, {2, 1, 3}},
         {{0}, {0, 1}, {0, 1}, {1}}, {{1, 2}, {2, 0, 3}, {0, 1, 3}, {2, 1}},
         {{1, -1, -1}, {-1, -1, 0}}},
        {"shared edge, same direction", 4, {{0, 1, 2}, {1, 2, 3}},
         {{0}, {0, 1}, {0, 1}, {1}}, {{1, 2}, {2, 0, 3}, {0, 1, 3}, {1, 2}},
         {{-1, -1, -1}, {-1, -1, -1}}},
        {"three faces along one edge", 5, {{0, 1, 2}, {3, 1, 2}, {2, 1, 4}},
         {{0}, {0, 1, 2}, {0, 1, 2}, {1}, {2}}, {{1, 2}, {2, 0, 3, 4}, {0, 1, 3, 4}, {1, 2}, {2, 1}},
         {{2, -1, -1}, {2, -1, -1}, {-1, -1, 0}}},
        {"repeated corner and an unused vertex", 3, {{0, 0, 1}},
         {{0, 0}, {0}, {}}, {{0, 1}, {0}, {}},
         {{-1, -1, -1}}},
        // Faces naming vertices the mesh lacks are left out of every list.
        {"faces outside the vertex list", 4, {{0, 1, 2}, {0, 1, 7}, {-1, 1, 2}, {2, 1, 3}},
         {{0}, {0, 3}, {0, 3}, {3}}, {{1, 2}, {2, 0, 3}, {0, 1, 3}, {2, 1}},
         {{3, -1, -1}, {-1, -1, -1}, {-1, -1, -1}, {-1, -1, 0}}},
    };
    for (const ConnectivityCase &c : cases) {
        SCOPED_TRACE(c.name);
        TriMesh m = mesh_of(c.vertex_count, c.faces);
        // adjacentfaces is not asked for by name; it is expected to be filled on the way to the
        // other lists. Comparisons below are exact, so the order inside each list counts too.
        m.need_across_edge();
        m.need_neighbors();
        EXPECT_EQ(m.adjacentfaces, c.adjacentfaces);
        EXPECT_EQ(m.neighbors, c.neighbors);
        EXPECT_EQ(m.across_edge, c.across_edge);
    }
}

TEST(Connectivity, PrintsProgressAroundEachList)
{
    TriMesh m = mesh_of(3, {{0, 1, 2}});
    testing_support::MeshMessages messages;
    // This call also builds the vertex to triangle maps, whose message comes first. need_neighbors
    // then finds them present, so that message appears once.
    m.need_across_edge();
    m.need_neighbors();
    EXPECT_EQ(messages.progress(), "Finding vertex to triangle maps... Done.\n"
                                   "Finding across-edge maps... Done.\n"
                                   "Finding vertex neighbors... Done.\n");
}

TEST(Connectivity, WithoutFacesNothingIsBuiltUntilFacesArrive)
{
    TriMesh m = mesh_of(3, {});
    testing_support::MeshMessages messages;
    m.need_adjacentfaces();
    m.need_neighbors();
    m.need_across_edge();
    EXPECT_TRUE(m.adjacentfaces.empty());
    EXPECT_TRUE(m.neighbors.empty());
    EXPECT_TRUE(m.across_edge.empty());
    EXPECT_EQ(messages.progress(), "");

    // The calls on the faceless mesh must not have marked the lists as done, or this face would go
    // unnoticed.
    m.faces.emplace_back(0, 1, 2);
    m.need_across_edge();
    m.need_neighbors();
    EXPECT_EQ(m.adjacentfaces, (Lists{{0}, {0}, {0}}));
    EXPECT_EQ(m.neighbors.size(), 3u);
    EXPECT_EQ(m.across_edge, (std::vector<Face>{{-1, -1, -1}}));
}

TEST(Connectivity, StripsBecomeFacesFirst)
{
    TriMesh m = mesh_of(4, {});
    // A strip is its length followed by its vertices. Every second triangle is flipped to keep the
    // winding, so 0, 1, 2, 3 gives (0, 1, 2) and (2, 1, 3).
    m.tstrips = {4, 0, 1, 2, 3};
    m.need_neighbors();
    EXPECT_EQ(m.faces, (std::vector<Face>{{0, 1, 2}, {2, 1, 3}}));
    EXPECT_EQ(m.neighbors, (Lists{{1, 2}, {2, 0, 3}, {0, 1, 3}, {2, 1}}));
}

TEST(Connectivity, PresentListsAreNotRebuilt)
{
    TriMesh m = mesh_of(3, {{0, 1, 2}});
    m.need_across_edge();
    m.need_neighbors();
    m.vertices.resize(5);
    // A rebuild would show: this face runs 2 to 1 against face 0, which would turn slot 0 of the
    // first entry from -1 to 1. Code that changes faces must therefore clear the lists itself.
    m.faces.emplace_back(2, 1, 3);
    m.need_across_edge();
    m.need_neighbors();
    EXPECT_EQ(m.adjacentfaces.size(), 3u);
    EXPECT_EQ(m.neighbors.size(), 3u);
    EXPECT_EQ(m.across_edge, (std::vector<Face>{{-1, -1, -1}}));
}

// On a closed, consistently oriented mesh every edge has a face across it,
// the relation is symmetric, and the parallel loop gives the same table for
// any thread count.
TEST(Connectivity, AcrossEdgeOfClosedMeshIsSymmetricForAnyThreadCount)
{
    // Filled by the first pass, with one thread, and compared with the tables of the later passes.
    std::vector<Face> reference;
    for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(threads);
        testing_support::OmpThreads use(threads);
        TriMesh m = testing_support::torus(40, 57);
        m.need_across_edge();
        if (reference.empty()) reference = m.across_edge;
        EXPECT_EQ(m.across_edge, reference);
        for (size_t f = 0; f < m.faces.size(); f++)
            for (int j = 0; j < 3; j++) {
                int g = m.across_edge[f][j];
                // An assertion that stops the test, since g is used as an index just below.
                ASSERT_GE(g, 0);
                int u = m.faces[f][(j + 1) % 3];
                // Face g runs along the shared edge the other way and so ends it at u. The corner
                // after u is then the one opposite the edge: with u at corner 0 the edge is 2 to
                // 0, and the opposite corner is 1.
                int opposite = m.faces[g][0] == u ? 1 : m.faces[g][1] == u ? 2 : 0;
                EXPECT_EQ(m.across_edge[g][opposite], (int) f);
            }
    }
}
