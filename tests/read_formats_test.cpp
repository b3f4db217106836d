// The readers of OBJ, RAY, binary STL, 3DS and VIVID.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TriMesh.h"
#include "read_fixtures.h"
#include "remove.h"
#include "test_support.h"

using meshlib::TriMesh;
using meshlib::Vec;
using read_fixtures::Bytes;
using read_fixtures::replaced;
using testing_support::MeshMessages;
using testing_support::RedirectFd;
using testing_support::TempDir;
using testing_support::read_mesh;
using testing_support::read_refusal;
using F = TriMesh::Face;
using V = Vec<3, float>;

namespace {

// Reads `name` with standard input fed from contents.
bool read_from_stdin(const char *name, const std::string &contents, TriMesh &mesh)
{
    TempDir dir;
    RedirectFd from_file(stdin, dir.write("in", contents));
    return TriMesh::read_helper(name, &mesh);
}

struct TextCase {
    const char *name;
    std::string contents;
    bool ok;
    size_t vertices;
    std::vector<F> faces;
};

// Reads each case under file_name; an accepted one must give the vertex
// count and the faces expected.
void check_text_cases(const char *file_name, const std::vector<TextCase> &cases)
{
    for (const TextCase &c : cases) {
        MeshMessages messages;
        TriMesh mesh;
        ASSERT_EQ(read_mesh(c.contents, mesh, file_name), c.ok) << c.name << ": " << messages.errors();
        if (!c.ok) continue;
        EXPECT_EQ(mesh.vertices.size(), c.vertices) << c.name;
        EXPECT_EQ(mesh.faces, c.faces) << c.name;
        // Indices from 1 are the format's own: no base correction is announced.
        EXPECT_EQ(messages.progress().find("Found indices"), std::string::npos) << c.name;
    }
}

} // namespace

TEST(ReadObj, Lines)
{
    const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    check_text_cases("m.obj", {
        {"slashed words", tri + "f 1/1/1 2/2/2 3/3/3\n", true, 3, {F(0, 1, 2)}},
        {"negative indices", tri + "f -3 -2 -1\n", true, 3, {F(0, 1, 2)}},
        {"list ends at a word without a number", tri + "f 1 2 3 x 1\n", true, 3, {F(0, 1, 2)}},
        {"texture line first, tabs, t for f", "vt 0 0\n" + tri + "t\t1 2 3\n", true, 3, {F(0, 1, 2)}},
        {"pentagon fan", tri + "v 1 1 0\nv 0 2 0\nf 1 2 3 4 5\n", true, 5, {F(0, 1, 2), F(0, 2, 3), F(0, 3, 4)}},
        {"short vertex", "v 0 0\n", false, 0, {}},
        {"short normal", tri + "vn 0 1\n", false, 0, {}},
        // A "#" alone on the first line is a comment: the next line stays whole.
        {"lone hash first", "#\n" + tri + "f 1 2 3\n", true, 3, {F(0, 1, 2)}},
        {"hash and a non-ray word first", "# made by hand\n" + tri + "f 1 2 3\n", true, 3, {F(0, 1, 2)}},
        {"index 0 names no vertex", tri + "v 1 1 0\nf 0 1 2\n", false, 0, {}},
    });

    TriMesh square;
    ASSERT_TRUE(read_mesh(read_fixtures::obj_square(), square, "square.obj"));
    EXPECT_EQ(square.vertices.size(), 4u);
    EXPECT_EQ(square.faces, (std::vector<F>{F(0, 1, 2), F(0, 2, 3)}));
}

// Normals are kept in file order as per-vertex normals only when there is one
// for each vertex; a file that shares a normal among corners has fewer, and a
// list of another length would break every later vertex edit.
TEST(ReadObj, NormalsAreKeptOnlyWhenTheyMatchTheVertices)
{
    const std::string quad = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\n";
    const std::string faces = "f 1//1 2//1 3//1\nf 2//1 4//1 3//1\n";
    struct Case {
        const char *name;
        std::string normals;
        std::vector<V> kept;
        const char *error;
    } cases[] = {
        {"one shared normal", "vn 0 0 1\n", {}, "Dropped 1 normals read for 4 vertices.\n"},
        {"more normals than vertices", "vn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\nvn 0 1 0\n", {},
         "Dropped 5 normals read for 4 vertices.\n"},
        {"one per vertex", "vn 0 0 1\nvn 0 0 2\nvn 0 0 3\nvn 0 0 4\n", {V(0, 0, 1), V(0, 0, 2), V(0, 0, 3), V(0, 0, 4)},
         ""},
        {"none", "", {}, ""},
    };
    for (const Case &c : cases) {
        MeshMessages messages;
        TriMesh mesh;
        ASSERT_TRUE(read_mesh(quad + c.normals + faces, mesh, "quad.obj")) << c.name << ": " << messages.errors();
        EXPECT_EQ(mesh.vertices.size(), 4u) << c.name;
        EXPECT_EQ(mesh.normals, c.kept) << c.name;
        EXPECT_EQ(messages.errors(), c.error) << c.name;
        EXPECT_EQ(mesh.faces, (std::vector<F>{F(0, 1, 2), F(1, 3, 2)})) << c.name;
        // The mesh read takes vertex edits.
        meshlib::remove_vertices(&mesh, {true, false, false, false});
        EXPECT_EQ(mesh.vertices.size(), 3u) << c.name;
        EXPECT_EQ(mesh.faces, (std::vector<F>{F(0, 2, 1)})) << c.name;
    }
}

TEST(ReadRay, KeywordsAndPolygons)
{
    const std::string verts = "#vertex 0 0 0\n#vertex 1 0 0\n#vertex 1 1 0\n#vertex 0 1 0\n";
    check_text_cases("m.ray", {
        {"square", read_fixtures::ray_square(), true, 4, {F(0, 1, 2), F(1, 2, 3), F(1, 3, 0)}},
        {"vertex first", verts + "#shape_triangle 0 2 1 0\n", true, 4, {F(2, 1, 0)}},
        {"shape first", "#shape_polygon 0 0\n" + verts, true, 4, {}},
        {"short vertex", "#vertex 0 0\n", false, 0, {}},
        {"short triangle", verts + "#shape_triangle 0 1 2\n", false, 0, {}},
        {"polygon cut short", verts + "#shape_polygon 0 4 0 1 2\n", false, 0, {}},
    });
}

// An index or count beyond the int range is refused, named as the file wrote
// it (not as a clamped or wrapped-round number: the one in brackets).
TEST(ReadText, IndicesBeyondTheIntRangeAreRefused)
{
    const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    const std::string ray = read_fixtures::ray_square();
    struct Case {
        const char *name;
        const char *file_name;
        std::string contents;
        const char *error;
    } cases[] = {
        {"OBJ index (2147483646)", "m.obj", tri + "f 1 2 4294967300\n", "Vertex index 4294967300 is out of range.\n"},
        {"OBJ negative index (2147483647)", "m.obj", tri + "f 1 2 -4294967296\n",
         "Vertex index -4294967296 is out of range.\n"},
        {"OBJ slashed index", "m.obj", tri + "f 1/1 2/2 99999999999/3\n", "Vertex index 99999999999 is out of range.\n"},
        {"RAY triangle corner (2)", "m.ray", replaced(ray, "#shape_triangle 0 0 1 2", "#shape_triangle 0 0 1 4294967298"),
         "Vertex index 4294967298 is out of range.\n"},
        {"RAY polygon corner count (4)", "m.ray", replaced(ray, "#shape_polygon 0 4", "#shape_polygon 0 4294967300"),
         "Corner count 4294967300 is out of range.\n"},
        {"RAY polygon corner (3)", "m.ray", replaced(ray, "0 1 2 3\n", "0 1 2 4294967299\n"),
         "Vertex index 4294967299 is out of range.\n"},
        {"RAY material (0)", "m.ray", replaced(ray, "#shape_triangle 0", "#shape_triangle 4294967296"),
         "Material number 4294967296 is out of range.\n"},
    };
    for (const Case &c : cases) {
        TriMesh mesh;
        EXPECT_EQ(read_refusal(c.contents, mesh, c.file_name), c.error) << c.name;
    }
}

TEST(ReadStl, ChosenByNameOrStandardInput)
{
    struct Case {
        const char *name;
        std::string contents;
        bool ok;
        const char *error;  // expected in the error channel
    } cases[] = {
        {"m.stl", read_fixtures::stl(12), true, ""},
        {"M.STL", read_fixtures::stl(1), true, ""},
        {"empty.stl", read_fixtures::stl(0), false, "Error reading file ["},
        {"header only.stl", std::string(79, ' '), false, "Error reading file ["},
        {"cut.stl", read_fixtures::stl(2).substr(0, 84 + 60), false, "Error reading file ["},
        {"negative.stl", Bytes().text(std::string(80, ' ')).i32(-1).str(), false, "Error reading file ["},
        {"huge.stl", Bytes().text(std::string(80, ' ')).i32(100000000).str() + read_fixtures::stl(1).substr(84),
         false, "The file claims 100000000 faces, more than its remaining 50 bytes can hold.\n"},
    };
    for (const Case &c : cases) {
        MeshMessages messages;
        TriMesh mesh;
        ASSERT_EQ(read_mesh(c.contents, mesh, c.name), c.ok) << c.name << ": " << messages.errors();
        EXPECT_NE(messages.errors().find(c.error), std::string::npos) << c.name << ": " << messages.errors();
    }

    TriMesh twelve;
    ASSERT_TRUE(read_mesh(read_fixtures::stl(12), twelve, "m.stl"));
    EXPECT_EQ(twelve.vertices.size(), 36u);
    ASSERT_EQ(twelve.faces.size(), 12u);
    EXPECT_EQ(twelve.faces[11], F(33, 34, 35));
    EXPECT_EQ(twelve.vertices[34], V(12, 0, 0));

    for (const char *name : {"stl:-", "STL:-rest"}) {
        MeshMessages messages;
        TriMesh piped;
        ASSERT_TRUE(read_from_stdin(name, read_fixtures::stl(3), piped)) << name;
        EXPECT_EQ(piped.faces.size(), 3u) << name;
        EXPECT_EQ(messages.progress().rfind("Reading standard input... ", 0), 0u);
    }
}

TEST(Read3ds, ChunksAndMeshes)
{
    const std::string file = read_fixtures::three_ds();
    MeshMessages messages;
    TriMesh mesh;
    ASSERT_TRUE(read_mesh(file, mesh, "m.3ds")) << messages.errors();
    ASSERT_EQ(mesh.vertices.size(), 6u);
    EXPECT_EQ(mesh.vertices[4], V(6, 0, 0));
    // The second mesh's faces count from the first mesh's vertex count.
    EXPECT_EQ(mesh.faces, (std::vector<F>{F(0, 1, 2), F(3, 4, 5)}));

    struct Case {
        const char *name;
        std::string contents;
        const char *error;
    } failures[] = {
        {"second byte not M", "MX" + file.substr(2), "Error reading file ["},
        {"chunk header cut short", file + "\x10", "Error reading file ["},
        {"face list cut short", file.substr(0, file.size() - 3), "Error reading file ["},
        {"chunk shorter than its header", file + Bytes().u16(0x1111).u32(2).str(),
         "Chunk 0x1111 claims 2 bytes, fewer than its own header.\n"},
    };
    for (const Case &c : failures) {
        MeshMessages failure;
        TriMesh broken;
        EXPECT_FALSE(read_mesh(c.contents, broken, "m.3ds")) << c.name;
        EXPECT_NE(failure.errors().find(c.error), std::string::npos) << c.name << ": " << failure.errors();
    }
}

TEST(ReadVivid, HeaderVerticesAndFaces)
{
    struct Case {
        const char *name;
        std::string contents;
        bool ok;
        size_t faces;
        const char *error;
    } cases[] = {
        {"whole", read_fixtures::vivid(), true, 2, ""},
        // A face list that ends early keeps what came before.
        {"faces cut short", read_fixtures::vivid(6), true, 1, ""},
        {"no face count", read_fixtures::vivid(4 + 32), false, 0, "Couldn't read face count.\n"},
        {"vertex count beyond the file", read_fixtures::vivid(4 + 32 + 20), false, 0,
         "The file claims 4 vertices, more than its remaining 76 bytes can hold.\n"},
        {"no vertex count", read_fixtures::vivid().substr(0, 5 + 127 + 2), false, 0, "Couldn't read vertex count.\n"},
        {"only the V", "V", false, 0, "Can't read header.\n"},
        {"wrong magic", "VIVIX" + std::string(200, '\0'), false, 0, "Error reading file ["},
    };
    for (const Case &c : cases) {
        MeshMessages messages;
        TriMesh mesh;
        ASSERT_EQ(read_mesh(c.contents, mesh, "m.vvd"), c.ok) << c.name << ": " << messages.errors();
        EXPECT_NE(messages.errors().find(c.error), std::string::npos) << c.name << ": " << messages.errors();
        if (!c.ok) continue;
        ASSERT_EQ(mesh.vertices.size(), 4u) << c.name;
        EXPECT_EQ(mesh.vertices[2], V(1, 1, 0)) << c.name;
        EXPECT_EQ(mesh.faces.size(), c.faces) << c.name;
    }
}
