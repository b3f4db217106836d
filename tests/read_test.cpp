// The generic reader: dispatch by first byte, standard input, index-base
// correction, polygon tessellation, and the OFF and simple text formats.

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdio>
#include <string>

#include "TriMesh.h"
#include "read_fixtures.h"
#include "test_support.h"

using meshlib::TriMesh;
using meshlib::Vec;
using testing_support::MeshMessages;
using testing_support::RedirectFd;
using testing_support::TempDir;
using testing_support::WorkingDirectory;
using testing_support::read_mesh;
using testing_support::read_refusal;

namespace {

const char *kTriangleOff = "OFF\n3 1\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";

} // namespace

TEST(ReadDispatch, FirstByteChoosesFormatOrFails)
{
    struct Case {
        const char *contents;
        bool ok;
        const char *error;  // expected error channel text (prefix)
    } cases[] = {
        {"", false, "Can't read header.\nError reading file ["},
        {kTriangleOff, true, ""},
        {read_fixtures::coff_triangle(), true, ""},
        {"3\n0 0 0\n1 0 0\n0 1 0\n1\n0 1 2\n", true, ""},
        {"xyz\n", false, "Unknown file type.\nError reading file ["},
        // Case-sensitive: an OBJ beginning with a material library line is unknown.
        {"mtllib a.mtl\nv 0 0 0\n", false, "Unknown file type.\n"},
        {"ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\n"
         "end_header\n1 2 3\n",
         true, ""},
        {"MM", false, "Error reading file ["},
        {"VIVID", false, "Couldn't read vertex count.\n"},
        {"#vertex 0 0 0\n", true, ""},
        {"#material 1\n#shape_triangle 0 0 0 0\n", false, "Error reading file ["},
        {"# vertices below\nv 0 0 0\n", true, ""},
        {"#camera 1 2 3\nv 0 0 0\n", true, ""},
        {"usemtl a\nv 0 0 0\n", true, ""},
        {"v 0 0 0\n", true, ""},
        {"f 1 2 3\nv 0 0 0\nv 1 0 0\nv 0 1 0\n", true, ""},
        {"s 1\nv 0 0 0\n", true, ""},
        {"g a\nv 0 0 0\n", true, ""},
        {"o a\nv 0 0 0\n", true, ""},
        {"V 0 0 0\n", false, "Error reading file ["},
        // A format reader that accepts a file without vertices still fails.
        {"OFF\n0 0\n", false, "Error reading file ["},
    };
    for (const Case &c : cases) {
        MeshMessages messages;
        TriMesh mesh;
        EXPECT_EQ(read_mesh(c.contents, mesh), c.ok) << c.contents;
        EXPECT_EQ(messages.errors().rfind(c.error, 0), 0u) << c.contents << " -> " << messages.errors();
    }
}

TEST(ReadDispatch, ProgressLinesAndMissingFile)
{
    TempDir dir;
    std::string path = dir.write("tri.off", kTriangleOff);
    MeshMessages messages;
    TriMesh mesh;
    ASSERT_TRUE(TriMesh::read_helper(path.c_str(), &mesh));
    EXPECT_EQ(messages.progress(), "Reading " + path + "... \n  Reading 3 vertices... \n  Reading 1 faces... Done.\n");

    messages.clear();
    TriMesh missing;
    std::string gone = dir.file("nope.off");
    EXPECT_FALSE(TriMesh::read_helper(gone.c_str(), &missing));
    EXPECT_EQ(messages.errors(), "Error opening [" + gone + "] for reading: No such file or directory.\n");
    EXPECT_FALSE(TriMesh::read_helper("", &missing));
    EXPECT_FALSE(TriMesh::read_helper(nullptr, &missing));

    // read() hands back a new mesh, or null.
    TriMesh *fresh = TriMesh::read(path.c_str());
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->vertices.size(), 3u);
    delete fresh;
    EXPECT_EQ(TriMesh::read(gone.c_str()), nullptr);
}

// Reads from standard input under the name "-", leaving standard input open.
TEST(ReadDispatch, HyphenReadsStandardInputAndLeavesItOpen)
{
    TempDir dir;
    std::string path = dir.write("in.off", kTriangleOff);
    MeshMessages messages;
    TriMesh mesh;
    bool ok, still_open;
    {
        RedirectFd from_file(stdin, path);
        ok = TriMesh::read_helper("-", &mesh);
        still_open = fcntl(0, F_GETFD) != -1 && fileno(stdin) == 0;
    }
    EXPECT_TRUE(ok);
    EXPECT_TRUE(still_open);
    EXPECT_EQ(mesh.faces.size(), 1u);
    EXPECT_EQ(messages.progress().rfind("Reading standard input... ", 0), 0u);

    // A name that merely begins with a hyphen is an ordinary file name.
    std::string odd = dir.write("-odd.off", kTriangleOff);
    TriMesh other;
    WorkingDirectory in(dir.path());
    EXPECT_TRUE(TriMesh::read_helper("-odd.off", &other));
}

TEST(ReadIndexBase, OneBasedFacesAreRemapped)
{
    MeshMessages messages;
    TriMesh mesh;
    ASSERT_TRUE(read_mesh("3\n0 0 0\n1 0 0\n0 1 0\n1\n1 2 3\n", mesh));
    EXPECT_EQ(mesh.faces[0], TriMesh::Face(0, 1, 2));
    EXPECT_NE(messages.progress().find("Found indices ranging from 1 through 3\nRemapping to 0 through 2\n"),
              std::string::npos);
}

TEST(ReadIndexBase, SpanOtherThanVertexCountIsKept)
{
    // Indices 1..3 for four vertices: not a shifted numbering, kept as read.
    TriMesh mesh;
    ASSERT_TRUE(read_mesh("4\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n1\n1 2 3\n", mesh));
    EXPECT_EQ(mesh.faces[0], TriMesh::Face(1, 2, 3));
}

TEST(ReadIndexBase, FaceOutsideTheVertexListIsRefused)
{
    MeshMessages messages;
    TriMesh mesh;
    EXPECT_FALSE(read_mesh("3\n0 0 0\n1 0 0\n0 1 0\n2\n0 1 2\n0 1 7\n", mesh));
    EXPECT_NE(messages.errors().find("Face 1 names vertex 7"), std::string::npos) << messages.errors();
    // The log never calls a read done that is then refused.
    EXPECT_EQ(messages.progress().find("Done."), std::string::npos) << messages.progress();
    EXPECT_NE(messages.errors().find("Error reading file ["), std::string::npos) << messages.errors();
    // A quad that names a missing vertex is not tessellated from positions it does not have.
    TriMesh quad;
    EXPECT_FALSE(read_mesh("OFF\n3 1\n0 0 0\n1 0 0\n0 1 0\n4 0 1 2 99\n", quad));
}

TEST(Tess, PolygonCases)
{
    std::vector<Vec<3, float>> v = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 0.5f, 0}};
    std::vector<Vec<3, float>> kite = {{0, 0, 0}, {1, -0.2f, 0}, {3, 0, 0}, {1, 0.2f, 0}};
    using F = TriMesh::Face;
    struct Case {
        const std::vector<Vec<3, float>> *verts;
        std::vector<int> polygon;
        std::vector<F> faces;
    } cases[] = {
        {&v, {0, 1}, {}},
        {&v, {2, 0, 1}, {F(2, 0, 1)}},
        // Equal diagonals: the tie split.
        {&v, {0, 1, 2, 3}, {F(1, 2, 3), F(1, 3, 0)}},
        // d13 (0.4) shorter than d02 (3): split along 1-3.
        {&kite, {0, 1, 2, 3}, {F(1, 2, 3), F(1, 3, 0)}},
        // d13 longer than d02: split along 0-2.
        {&kite, {1, 2, 3, 0}, {F(1, 2, 3), F(1, 3, 0)}},
        {&v, {0, 1, 2, 3, 4}, {F(0, 1, 2), F(0, 2, 3), F(0, 3, 4)}},
    };
    for (const Case &c : cases) {
        std::vector<F> faces;
        meshlib::tess(*c.verts, c.polygon, faces);
        EXPECT_EQ(faces, c.faces) << c.polygon.size() << " corners";
    }
    // A quad whose first diagonal is the longer one.
    std::vector<Vec<3, float>> wide = {{0, 0, 0}, {1, 0.2f, 0}, {0.4f, 0.4f, 0}, {-0.2f, 1, 0}};
    std::vector<F> faces;
    meshlib::tess(wide, {0, 1, 2, 3}, faces);
    EXPECT_EQ(faces, (std::vector<F>{F(0, 1, 2), F(0, 2, 3)}));
}

TEST(ReadOff, Formats)
{
    struct Case {
        const char *contents;
        bool ok;
        size_t verts, faces;
    } cases[] = {
        {read_fixtures::off_square(), true, 4, 2},
        // Count line with only two numbers.
        {"OFF\n4 2\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 0 1 2\n3 0 2 3\n", true, 4, 2},
        // Count line with a single number.
        {"OFF\n4\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n", false, 0, 0},
        {"OFX\n3 1\n", false, 0, 0},
        {"COFF\n1 0\n1 2 3 0.5 0.25 1 1\n", true, 1, 0},
        // A face cut short by the end of input.
        {"OFF\n3 1\n0 0 0\n1 0 0\n0 1 0\n3 0 1\n", false, 0, 0},
        // The edge count is not used, so its size does not matter.
        {"OFF\n3 1 99999999999\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", true, 3, 1},
    };
    for (const Case &c : cases) {
        TriMesh mesh;
        EXPECT_EQ(read_mesh(c.contents, mesh), c.ok) << c.contents;
        if (c.ok) {
            EXPECT_EQ(mesh.vertices.size(), c.verts) << c.contents;
            EXPECT_EQ(mesh.faces.size(), c.faces) << c.contents;
        }
    }
}

TEST(ReadOff, ColoursAndQuadSplit)
{
    TriMesh square;
    ASSERT_TRUE(read_mesh(read_fixtures::off_square(), square));
    // Equal diagonals, so the tie split; the trailing face colour is ignored.
    EXPECT_EQ(square.faces[0], TriMesh::Face(1, 2, 3));
    EXPECT_EQ(square.faces[1], TriMesh::Face(1, 3, 0));
    EXPECT_TRUE(square.colors.empty());

    TriMesh coloured;
    ASSERT_TRUE(read_mesh("COFF\n1 0\n1 2 3 0.5 0.25 1 0.1\n", coloured));
    ASSERT_EQ(coloured.colors.size(), 1u);
    EXPECT_EQ(coloured.vertices[0], (Vec<3, float>(1, 2, 3)));
    EXPECT_EQ(coloured.colors[0], meshlib::Color(0.5f, 0.25f, 1.0f));
}

// Comments may stand before the vertex and the face records but not between
// them (nor after a vertex on its line): such a file is refused, naming what
// stands where a number belongs.
TEST(ReadOff, CommentsBetweenRecordsAreRefusedWithTheReason)
{
    using read_fixtures::replaced;
    const std::string square = read_fixtures::off_square();
    struct Case {
        const char *name;
        std::string contents;
        const char *error;  // before the final line; "" when the file reads
    } cases[] = {
        {"before the vertices and the faces", replaced(square, "0 1 0\n", "0 1 0\n# the quad\n"), ""},
        {"after a face on its line", replaced(square, "255 0 0", "255 0 0 # red"), ""},
        {"between vertex lines", replaced(square, "1 0 0\n", "1 0 0\n# next\n"),
         "Expected a number in vertex 2, found [#].\n"},
        {"after a vertex on its line", replaced(square, "1 0 0\n", "1 0 0 #x\n"),
         "Expected a number in vertex 2, found [#x].\n"},
        {"between face lines",
         replaced(read_fixtures::off_cube(), "3 0 7 3\n", "3 0 7 3\n# the rest\n"),
         "Expected a number in face 9, found [#].\n"},
    };
    for (const Case &c : cases) {
        TriMesh mesh;
        EXPECT_EQ(read_refusal(c.contents, mesh), *c.error ? c.error : "(read)") << c.name;
    }
}

TEST(ReadSimple, VerticesOnlyIsAPointCloud)
{
    TriMesh mesh;
    ASSERT_TRUE(read_mesh("3 0 0 0 1 0 0 0 1 0", mesh));
    EXPECT_EQ(mesh.vertices.size(), 3u);
    EXPECT_TRUE(mesh.faces.empty());
}

// A count or index beyond the int range is refused, named as the file wrote
// it. Taken as an int it would wrap round to a number that fits (the cube's
// own 8 or 3 here), and the file would load as something it does not say.
TEST(ReadNumbers, CountsAndIndicesBeyondTheIntRangeAreRefused)
{
    using read_fixtures::off_cube;
    using read_fixtures::replaced;
    const std::string triangle = "0 0 0\n1 0 0\n0 1 0\n";
    struct Case {
        const char *name;
        std::string contents;
        const char *error;
        bool before_data;   // refused before any vertex is read
    } cases[] = {
        {"OFF vertex count", replaced(off_cube(), "8 12 0", "4294967304 12 0"),
         "Vertex count 4294967304 is out of range.\n", true},
        {"OFF face count", replaced(off_cube(), "8 12 0", "8 4294967308 0"),
         "Face count 4294967308 is out of range.\n", true},
        {"OFF vertex index", replaced(off_cube(), "3 0 7 3", "3 0 7 4294967299"),
         "Vertex index 4294967299 is out of range.\n", false},
        {"OFF negative vertex index", replaced(off_cube(), "3 0 7 3", "3 0 7 -4294967293"),
         "Vertex index -4294967293 is out of range.\n", false},
        {"OFF vertex index beyond 64 bits", replaced(off_cube(), "3 0 7 3", "3 0 7 0018446744073709551619"),
         "Vertex index 0018446744073709551619 is out of range.\n", false},
        {"OFF corner count", replaced(off_cube(), "3 0 7 3", "4294967299 0 7 3"),
         "Corner count 4294967299 is out of range.\n", false},
        {"COFF vertex count", replaced(read_fixtures::coff_triangle(), "3 1", "4294967299 1"),
         "Vertex count 4294967299 is out of range.\n", true},
        {"simple vertex count", "4294967299\n" + triangle + "1\n0 1 2\n",
         "Vertex count 4294967299 is out of range.\n", true},
        {"simple face count", "3\n" + triangle + "4294967297\n0 1 2\n", "Face count 4294967297 is out of range.\n",
         false},
        {"simple vertex index", "3\n" + triangle + "1\n0 1 4294967298\n",
         "Vertex index 4294967298 is out of range.\n", false},
    };
    for (const Case &c : cases) {
        TriMesh mesh;
        EXPECT_EQ(read_refusal(c.contents, mesh), c.error) << c.name;
        if (c.before_data) {
            EXPECT_TRUE(mesh.vertices.empty()) << c.name;
        }
    }
}
