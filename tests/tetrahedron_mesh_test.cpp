// The deformable volume mesh: its overrides act on the tetrahedral mesh and
// on its boundary surface.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "test_support.h"
#include "tetgen_cube.h"
#include "vMesh.h"

using meshlib::TetMesh;
using testing_support::TempDir;
using testing_support::WorkingDirectory;
typedef meshlib::Vec<3, float> P;

TEST(TetrahedronMesh, OverridesActOnTheVolumeAndItsSurface)
{
    TempDir dir;
    WorkingDirectory cwd(dir.path());
    ASSERT_EQ(testing_support::tetgen_cube(dir, "0.01"), 0);
    subspace::TetrahedronMesh m{};
    testing_support::MeshMessages quiet;
    ASSERT_TRUE(TetMesh::read_helper("cube.1.node", &m));
    const int all = (int) m.vertices.size(), boundary = (int) m.surface.vertices.size();

    // The tight arrays cover every node; the surface uses the leading ones.
    m.num_all_verts = all;
    m.num_verts = boundary;
    m.positions = (float *) malloc(3 * sizeof(float) * all);
    m.normal_array = (float *) malloc(3 * sizeof(float) * all);
    memcpy(m.positions, m.vertices.data(), 3 * sizeof(float) * all);
    m.surface.tightpacked_vertices = m.positions;
    m.surface.tightpacked_normals = m.normal_array;
    m.recompute_normals();
    // The face file's corners are reversed on reading, so the normals point out.
    for (int i = 0; i < boundary; i++) {
        P n(m.normal_array + 3 * i);
        EXPECT_NEAR(meshlib::len(n), 1.0f, 1e-5f);
        EXPECT_GT(n ^ (m.vertices[i] - P(0.5f, 0.5f, 0.5f)), 0.0f) << "node " << i;
    }

    m.need_neighbors();
    for (int i = 0; i < all; i++) EXPECT_EQ(m.get_numneighbors(i), (int) m.neighbors[i].size());

    ASSERT_TRUE(m.write("out.node"));
    TetMesh back;
    ASSERT_TRUE(TetMesh::read_helper("out.node", &back));
    EXPECT_EQ(back.elements, m.elements);
}
