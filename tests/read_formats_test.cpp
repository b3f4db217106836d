// The readers of OBJ, RAY, binary STL, 3DS and VIVID.

#include <gtest/gtest.h>

#include <cmath>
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
// it (not as a clamped or wrapped-round number: the one in brackets). So is
// one that is not a whole decimal integer, ended by a blank (or, in an OBJ
// corner, a "/"), where the reader would have taken its leading digits and
// gone on: "0x3" read as 0, a corner count "0x10" as 0; and a negative
// corner count, which would drop the polygon unseen.
TEST(ReadText, IndicesBeyondTheIntRangeOrNotWholeAreRefused)
{
    const std::string tri = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    const std::string ray = read_fixtures::ray_square();
    const std::string cube = read_fixtures::off_cube();
    const std::string ply_cube =
        read_fixtures::ply_header("ascii", 8, 12) + read_fixtures::kCubeVertices + read_fixtures::kCubeFaces;
    struct Case {
        const char *name;
        const char *file_name;
        std::string contents;
        const char *error;
        const char *where = "";  // expected in the progress channel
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
        {"OFF corner in hex", "m.off", replaced(cube, "3 0 7 3", "3 0 7 0x3"),
         "Vertex index 0x3 is not a decimal integer.\n", "Couldn't read vertex index 2 for face 8\n"},
        {"OFF corner with a fraction", "m.off", replaced(cube, "3 0 7 3", "3 0 7.5 3"),
         "Vertex index 7.5 is not a decimal integer.\n", "Couldn't read vertex index 1 for face 8\n"},
        {"OFF corner count in hex", "m.off", replaced(cube, "3 0 7 3", "0x10 0 7 3"),
         "Corner count 0x10 is not a decimal integer.\n", "Couldn't read vertex count for face 8\n"},
        {"OFF negative corner count", "m.off", replaced(cube, "3 0 7 3", "-2147483648 0 7 3"),
         "Corner count -2147483648 is negative.\n", "Couldn't read vertex count for face 8\n"},
        {"OFF vertex count", "m.off", replaced(cube, "8 12 0", "8x 12 0"), "Vertex count 8x is not a decimal integer.\n",
         ""},
        {"OBJ corner in hex", "m.obj", tri + "f 1 2 3\nf 1 3 0x4\n", "Vertex index 0x4 is not a decimal integer.\n",
         "Couldn't read vertex index 2 for face 1\n"},
        {"OBJ slashed corner", "m.obj", tri + "f 1/1 2x/2 3/3\n", "Vertex index 2x/2 is not a decimal integer.\n",
         "Couldn't read vertex index 1 for face 0\n"},
        // OBJ counts vertices from 1 (and back from -1): 0 names none.
        {"OBJ corner 0", "m.obj", tri + "f 1 2 3\nf 1 0 2\n", "Vertex index 0 names no vertex: OBJ counts from 1.\n",
         "Couldn't read vertex index 1 for face 1\n"},
        {"PLY corner", "m.ply", replaced(ply_cube, "3 0 7 3", "3 0 7 3e0"), "Vertex index 3e0 is not a decimal integer.\n",
         "Couldn't read vertex index 2 for face 8\n"},
        {"PLY element count", "m.ply", replaced(ply_cube, "element face 12", "element face 12.0"),
         "Face count 12.0 is not a decimal integer.\n", ""},
        {"PLY strip entry", "m.ply", replaced(read_fixtures::ply_strips(false), " 3 2 -1", " 3 2x -1"),
         "Vertex index 2x is not a decimal integer.\n", "Couldn't read strip entry 3\n"},
        {"PLY range grid cell", "m.ply", replaced(read_fixtures::ply_grid(false), "\n2 3 2\n", "\n2 3 2.5\n"),
         "Vertex index 2.5 is not a decimal integer.\n", "Couldn't read range grid cell 2\n"},
        {"simple format corner", "m.txt", "3\n0 0 0\n1 0 0\n0 1 0\n1\n0 1 0x2\n",
         "Vertex index 0x2 is not a decimal integer.\n", "Couldn't read vertex index 2 for face 0\n"},
        {"RAY triangle corner", "m.ray", replaced(ray, "#shape_triangle 0 0 1 2", "#shape_triangle 0 0 1 0x2"),
         "Vertex index 0x2 is not a decimal integer.\n", "Couldn't read shape 0\n"},
        {"RAY negative corner count", "m.ray", replaced(ray, "#shape_polygon 0 4 0 1 2 3", "#shape_polygon 0 -4"),
         "Corner count -4 is negative.\n", "Couldn't read shape 1\n"},
    };
    for (const Case &c : cases) {
        MeshMessages messages;
        TriMesh mesh;
        EXPECT_FALSE(read_mesh(c.contents, mesh, c.file_name)) << c.name;
        const std::string errors = std::string(c.error) + "Error reading file [";
        EXPECT_EQ(messages.errors().substr(0, errors.size()), errors) << c.name;
        EXPECT_NE(messages.progress().find(c.where), std::string::npos) << c.name << ": " << messages.progress();
    }
}

namespace {

// n vertices on a circle at height z, one line each.
std::string ring(int n, float z)
{
    std::string s;
    for (int i = 0; i < n; i++) {
        double a = 6.283185307179586 * i / n;
        s += "v " + std::to_string(std::cos(a)) + " " + std::to_string(std::sin(a)) + " " + std::to_string(z) + "\n";
    }
    return s;
}

// An OBJ polygon line of the given corners (from 0), each written as
// form does with the index counted from 1.
std::string polygon_line(const std::vector<int> &corners, std::string (*form)(int))
{
    std::string s = "f";
    for (int c : corners) s += " " + form(c + 1);
    return s + "\n";
}

std::string plain_word(int i) { return std::to_string(i); }
std::string normal_word(int i) { return std::to_string(i) + "//" + std::to_string(i); }
std::string full_word(int i) { return std::to_string(i) + "/" + std::to_string(i) + "/" + std::to_string(i); }

} // namespace

// A line is read whole however long it is: a polygon of hundreds of corners
// gives every corner, and a long header or count line is not cut into pieces
// that read as lines of their own.
TEST(ReadText, LinesOfAnyLengthAreReadWhole)
{
    // A cylinder of 200 segments: side quads, and caps of 200 corners on lines
    // of about 1,600 characters.
    const int n = 200;
    std::string cylinder = ring(n, 0) + ring(n, 1);
    std::vector<std::vector<int>> polygons;
    for (int i = 0; i < n; i++) polygons.push_back({i, (i + 1) % n, n + (i + 1) % n, n + i});
    std::vector<int> bottom, top;
    for (int i = 0; i < n; i++) bottom.push_back(n - 1 - i), top.push_back(n + i);
    polygons.push_back(bottom);
    polygons.push_back(top);
    for (const std::vector<int> &p : polygons) cylinder += polygon_line(p, normal_word);

    // One face of 400 corners on a line of 4,477 characters, whose 1,024th
    // character falls inside an index.
    std::vector<int> all(400);
    for (int i = 0; i < 400; i++) all[i] = i;
    const std::string big_face = polygon_line(all, full_word);
    ASSERT_EQ(big_face.size(), 4478u);

    struct Case {
        const char *name;
        std::string contents;
        std::vector<std::vector<int>> polygons;
        size_t faces;
    } cases[] = {
        {"cylinder with 200-corner caps", cylinder, polygons, 796},
        {"400-corner face", ring(400, 0) + big_face, {all}, 398},
        {"400-corner face, plain indices", ring(400, 0) + polygon_line(all, plain_word), {all}, 398},
    };
    for (const Case &c : cases) {
        MeshMessages messages;
        TriMesh mesh;
        ASSERT_TRUE(read_mesh(c.contents, mesh, "long.obj")) << c.name << ": " << messages.errors();
        std::vector<F> expected;
        for (const std::vector<int> &p : c.polygons) meshlib::tess(mesh.vertices, p, expected);
        EXPECT_EQ(expected.size(), c.faces) << c.name;
        EXPECT_EQ(mesh.faces.size(), c.faces) << c.name;
        EXPECT_EQ(mesh.faces, expected) << c.name;
    }

    // A PLY header comment whose part past the 1,023rd character looks like
    // a header line, and an OFF count line with a long tail after its counts.
    const std::string comment = "comment " + std::string(1015, '=') + "element vertex 1\n";
    const std::string off_tail = std::string(1100, ' ') + "counts";
    struct Other {
        const char *name;
        std::string contents;
        size_t vertices, faces;
    } others[] = {
        {"PLY header comment",
         replaced(read_fixtures::ply_square_ascii(), "format ascii 1.0\n", "format ascii 1.0\n" + comment), 5, 2},
        {"OFF count line", replaced(read_fixtures::off_cube(), "8 12 0", "8 12 0" + off_tail), 8, 12},
    };
    for (const Other &c : others) {
        MeshMessages messages;
        TriMesh mesh;
        EXPECT_TRUE(read_mesh(c.contents, mesh)) << c.name << ": " << messages.errors();
        EXPECT_EQ(mesh.vertices.size(), c.vertices) << c.name;
        EXPECT_EQ(mesh.faces.size(), c.faces) << c.name;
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
