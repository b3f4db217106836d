// The deformable triangle mesh: the deformed-surface export.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "test_support.h"
#include "vMesh.h"

namespace {

using subspace::TriangleMesh;

// A tetrahedron whose solver positions (the deformed shape) differ from the
// mesh library's vertex list (the rest shape).
std::unique_ptr<TriangleMesh> deformed_tetrahedron()
{
    auto mesh = std::make_unique<TriangleMesh>();
    mesh->vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    mesh->faces = {{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}};
    const float deformed[12] = {0.5f, 0, 0, 1.5f, -0.25f, 0, 0, 2.125f, 0, 0, 0, -1};
    // The buffer holds x, y, z for each vertex in turn, and tightpacked_vertices points at the
    // same memory, so a change through one name shows through the other.
    mesh->positions = (float *) malloc(sizeof deformed);
    memcpy(mesh->positions, deformed, sizeof deformed);
    mesh->tightpacked_vertices = mesh->positions;
    mesh->num_verts = mesh->num_all_verts = 4;
    return mesh;
}

// Four bytes per vertex, the fourth going out as the last number of a COFF vertex line. A byte is
// divided by 255: 128 becomes 0.501961 and 51 becomes 0.200000.
const unsigned char kColors[16] = {255, 0, 128, 255, 0, 255, 0, 0, 51, 102, 153, 204, 1, 2, 3, 4};

struct ExportCase {
    const char *name;
    bool colors;
    bool drop_faces;
    int num_verts;
    const char *expected;
};

// The last row writes two of the four vertices, which shows that the count is num_verts and not
// the length of the vertex list. Its faces are dropped because they would name vertices outside
// the file.
const ExportCase kExportCases[] = {
    {"plain OFF", false, false, 4,
     "OFF\n4\t4\t0\n"
     "0.5 0 0\n1.5 -0.25 0\n0 2.125 0\n"
     "0 0 -1\n"
     "3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n"},
    {"COFF with per-vertex colours", true, false, 4,
     "COFF\n4\t4\t0\n"
     "0.5 0 0 1.000000 0.000000 0.501961 1.000000\n"
     "1.5 -0.25 0 0.000000 1.000000 0.000000 0.000000\n"
     "0 2.125 0 0.200000 0.400000 0.600000 0.800000\n"
     "0 0 -1 0.003922 0.007843 0.011765 0.015686\n"
     "3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n"},
    {"empty face list", false, true, 4,
     "OFF\n4\t0\t0\n"
     "0.5 0 0\n1.5 -0.25 0\n0 2.125 0\n"
     "0 0 -1\n"},
    {"vertex count from num_verts", false, true, 2,
     "OFF\n2\t0\t0\n0.5 0 0\n1.5 -0.25 0\n"},
};

TEST(DeformedSurfaceExport, WritesTheDeformedPositionsAsOffOrCoff)
{
    testing_support::TempDir dir;
    for (const ExportCase &c : kExportCases) {
        SCOPED_TRACE(c.name);
        auto mesh = deformed_tetrahedron();
        if (c.drop_faces) mesh->faces.clear();
        mesh->num_verts = c.num_verts;
        std::string path = dir.file("out.obj.off");
        // The two cases without faces write less text than this, so a file opened without
        // truncation would keep a tail of the old contents.
        dir.write("out.obj.off", "older and longer contents that must not survive the export\n");
        EXPECT_TRUE(mesh->write_deformed_surface_mesh(path.c_str(), c.colors ? kColors : nullptr));
        EXPECT_EQ(testing_support::read_file(path), c.expected);
    }
}

TEST(DeformedSurfaceExport, ReadsBackThroughTheMeshReader)
{
    // Every position comes back exactly, also for meshes far from unit
    // size and for values no decimal fraction holds.
    for (const float size : {1.0f, 0.1f, 3e-10f, 7e12f}) {
        SCOPED_TRACE(size);
        testing_support::TempDir dir;
        auto mesh = deformed_tetrahedron();
        for (int j = 0; j < 12; j++) mesh->positions[j] *= size;
        std::string path = dir.file("deformed.off");
        ASSERT_TRUE(mesh->write_deformed_surface_mesh(path.c_str(), kColors));
        testing_support::MeshMessages quiet;
        // read hands back a mesh the caller must delete, hence the unique_ptr; the size checks
        // below stop the test before a short list is indexed.
        std::unique_ptr<meshlib::TriMesh> back(meshlib::TriMesh::read(path.c_str()));
        ASSERT_TRUE(back);
        ASSERT_EQ(back->vertices.size(), 4u);
        ASSERT_EQ(back->colors.size(), 4u);
        EXPECT_EQ(back->faces, mesh->faces);
        for (int i = 0; i < 4; i++)
            for (int k = 0; k < 3; k++) {
                // Exact equality needs enough digits in the text: nine significant ones are enough
                // to bring back any finite float.
                EXPECT_EQ(back->vertices[i][k], mesh->positions[3 * i + k]) << "vertex " << i;
                // Colours are written with six decimals, an error of at most about 5e-7, so they
                // get a tolerance. The fourth component is not compared.
                EXPECT_NEAR(back->colors[i][k], kColors[4 * i + k] / 255.0f, 1e-6f) << "vertex " << i;
            }
    }
}

TEST(DeformedSurfaceExport, ReportsAFileThatCannotBeWritten)
{
    testing_support::TempDir dir;
    const std::string missing_folder = dir.file("no/such/folder/out.off");
    // The two paths fail at different moments: the missing folder when the file is opened,
    // /dev/full when data is written out, which for buffered output this small can be as late as
    // the close.
    for (const std::string &path : {missing_folder, std::string("/dev/full")}) {
        SCOPED_TRACE(path);
        auto mesh = deformed_tetrahedron();
        testing::internal::CaptureStderr();
        EXPECT_FALSE(mesh->write_deformed_surface_mesh(path.c_str(), kColors));
        std::string err = testing::internal::GetCapturedStderr();
        // The message has to name the path in brackets; the rest of its wording is left open.
        EXPECT_NE(err.find("[" + path + "]"), std::string::npos) << err;
    }
}

} // namespace

namespace {

TEST(TriangleMeshNeighbours, CountsComeFromTheNeighbourLists)
{
    auto mesh = deformed_tetrahedron();
    // num_verts and positions still describe four vertices, so an answer for vertex 4 has to come
    // from the neighbour lists. Each corner of the tetrahedron touches the other three, hence 3
    // for vertex 0.
    mesh->vertices.push_back({5, 5, 5});  // in no face
    testing_support::MeshMessages quiet;
    mesh->need_neighbors();
    EXPECT_EQ(mesh->get_numneighbors(0), 3);
    EXPECT_EQ(mesh->get_numneighbors(4), 0);
}

} // namespace

namespace {

TEST(TriangleMeshWrite, WritesTheMeshLibrarysRestShape)
{
    testing_support::TempDir dir;
    auto mesh = deformed_tetrahedron();
    std::string path = dir.file("rest.off");
    testing_support::MeshMessages quiet;
    ASSERT_TRUE(mesh->write(path.c_str()));
    std::unique_ptr<meshlib::TriMesh> back(meshlib::TriMesh::read(path.c_str()));
    ASSERT_TRUE(back);
    // The fourth vertex tells the shapes apart: z is 1 at rest and -1 in the deformed positions.
    EXPECT_EQ(back->vertices, mesh->vertices);  // not the deformed positions
    EXPECT_EQ(back->faces, mesh->faces);
    EXPECT_FALSE(mesh->write(dir.file("no/such/folder/rest.off").c_str()));
}

} // namespace
