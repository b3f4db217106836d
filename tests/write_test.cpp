// The mesh writer: forms and options from the name, the exact text of the
// text forms, binary layouts, failures, standard output, round trips through
// our own readers and files opened by outside programs.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "TriMesh.h"
#include "test_support.h"

using meshlib::Color;
using meshlib::TriMesh;
using meshlib::Vec;
using testing_support::MeshMessages;
using testing_support::RedirectFd;
using testing_support::TempDir;
using testing_support::WorkingDirectory;
using testing_support::read_file;
using testing_support::run_program;
using F = TriMesh::Face;

namespace {

// A tetrahedron with byte-exact colours and confidences; coordinates and
// values print exactly in seven digits.
TriMesh tetrahedron()
{
    TriMesh mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1.5f}};
    mesh.faces = {F(0, 2, 1), F(0, 1, 3), F(0, 3, 2), F(1, 2, 3)};
    // The cast on the first argument picks the byte form of Color over the float form used
    // elsewhere in these tests. Colours that start as bytes come back from uchar properties
    // without rounding loss.
    mesh.colors = {Color((unsigned char) 255, 0, 0), Color((unsigned char) 0, 255, 0), Color((unsigned char) 0, 0, 255),
                   Color((unsigned char) 10, 20, 30)};
    mesh.confidences = {0.25f, 0.5f, 0.75f, 1};
    return mesh;
}

TriMesh one_triangle()
{
    TriMesh mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 0.5f, 2}};
    mesh.faces = {F(0, 1, 2)};
    return mesh;
}

// A mesh large enough that its output overflows every buffer on the way.
TriMesh large_mesh()
{
    TriMesh mesh;
    // Three floats for each of 20000 vertices are already 240000 bytes in binary form, before
    // colours and faces. The divisor starts at 1, so no coordinate is infinite.
    for (int i = 0; i < 20000; i++) mesh.vertices.push_back(Vec<3, float>(i * 0.001f, i * 0.002f, 1.0f / (i + 1)));
    // The bound keeps i + 2 inside the list: 19998 faces, the last one being (19997, 19998,
    // 19999).
    for (int i = 0; i + 2 < 20000; i++) mesh.faces.push_back(F(i, i + 1, i + 2));
    mesh.colors.assign(mesh.vertices.size(), Color(0.5f, 0.25f, 1.0f));
    return mesh;
}

// Returns the PLY header including its last line; 11 is the length of "end_header\n". A file
// without that line comes back whole, which leaves a body of size zero for callers that subtract
// the sizes.
std::string header_of(const std::string &file)
{
    size_t end = file.find("end_header\n");
    return end == std::string::npos ? file : file.substr(0, end + 11);
}

} // namespace

// Every form is written from the same triangle, with colours, confidences and normals set, so a
// form that lacks a property has to leave it out. The normals are not the triangle's own, which
// would be about (0, -0.97, 0.24), so a writer that recomputed them would fail here.
TEST(WriteText, FormsWriteExactlyTheirLines)
{
    struct Case {
        const char *name;
        const char *expected;
    } cases[] = {
        {"t.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 0.5 2\n3 0 1 2\n"},
        {"t.sm", "3\n0 0 0\n1 0 0\n0 0.5 2\n1\n0 1 2\n0 0\n"},
        {"t.obj", "# OBJ\nv 0 0 0\nv 1 0 0\nv 0 0.5 2\nf 1 2 3\n"},
        {"ply_ascii:t",
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
         "property uchar diffuse_red\nproperty uchar diffuse_green\nproperty uchar diffuse_blue\n"
         "property float confidence\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
         "0 0 0 255 255 0 0.125\n1 0 0 255 0 0 1e-08\n0 0.5 2 0 0 64 3\n3 0 1 2\n"},
        {"t.ray",
         "#camera 0 0 1 0 0 -1 0 1 0 0.2\n#background 0 0 0\n#ambient 0 0 0\n#material_num 1\n"
         "#material 0 0 0  1 1 1  0 0 0  0 0 0  0 0 1  -1  !!\n#vertex_num 3\n"
         "#vertex 0 0 0  0 -0.6 0.8  0 0\n#vertex 1 0 0  0 -0.6 0.8  0 0\n#vertex 0 0.5 2  0 -0.6 0.8  0 0\n"
         "#shape_triangle 0  0 1 2\n"},
        {"norm:t.obj", "# OBJ\nv 0 0 0\nvn 0 -0.6 0.8\nv 1 0 0\nvn 0 -0.6 0.8\nv 0 0.5 2\nvn 0 -0.6 0.8\n"
                       "f 1//1 2//2 3//3\n"},
        {"norm:cflt:ply_ascii:t.off",
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
         "property float nx\nproperty float ny\nproperty float nz\n"
         "property float diffuse_red\nproperty float diffuse_green\nproperty float diffuse_blue\n"
         "property float confidence\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
         "0 0 0 0 -0.6 0.8 1 0.999 0 0.125\n1 0 0 0 -0.6 0.8 1.5 -0.1 0 1e-08\n0 0.5 2 0 -0.6 0.8 0 0 0.25 3\n"
         "3 0 1 2\n"},
        {"cflt:asc:t",
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
         "property float diffuse_red\nproperty float diffuse_green\nproperty float diffuse_blue\n"
         "property float confidence\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
         "0 0 0 1 0.999 0 0.125\n1 0 0 1.5 -0.1 0 1e-08\n0 0.5 2 0 0 0.25 3\n3 0 1 2\n"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        TriMesh mesh = one_triangle();
        // Byte forms: 0.999 rounds up to 255, 1.5 clamps to 255, -0.1 to 0.
        mesh.colors = {Color(1.0f, 0.999f, 0.0f), Color(1.5f, -0.1f, 0.0f), Color(0.0f, 0.0f, 0.25f)};
        mesh.confidences = {0.125f, 1e-8f, 3.0f};
        // Normals go out only in RAY and with "norm:".
        mesh.normals.assign(3, Vec<3, float>(0, -0.6f, 0.8f));
        std::string name = c.name;
        // Splits the name after its last colon because the folder has to go between the prefixes
        // and the file: "norm:t.obj" gives 5, so "norm:" and "t.obj". Without a colon rfind
        // returns npos, and adding 1 wraps to 0, which leaves an empty prefix and the whole name.
        size_t colon = name.rfind(':') + 1;
        std::string path = name.substr(0, colon) + dir.file(name.substr(colon));
        MeshMessages messages;
        ASSERT_TRUE(mesh.write(path.c_str())) << c.name;
        // The byte forms round to nearest: a blue of 0.25 is 63.75 of 255 and is written as 64,
        // while "cflt:" keeps 0.25.
        EXPECT_EQ(read_file(dir.file(name.substr(colon))), c.expected) << c.name;
        // The progress line names the file without its prefixes.
        EXPECT_EQ(messages.progress(), "Writing " + dir.file(name.substr(colon)) + "... Done.\n");
        // OBJ counts from 1 in the file only.
        EXPECT_EQ(mesh.faces, (std::vector<F>{F(0, 1, 2)}));
    }
}

// The rows fix the precedence: a form prefix beats the extension, and of several form prefixes the
// last one counts, so "off:ply:" gives PLY and "be:le:" little-endian. Case is ignored in both. An
// unknown or absent extension falls back to little-endian binary PLY, and option prefixes such as
// "nogrid:" and "norm:" leave the choice to the extension.
TEST(WriteName, ExtensionAndPrefixesChooseForm)
{
    struct Case {
        const char *prefixes;
        const char *file;
        const char *starts;
    } cases[] = {
        {"", "a.ply", "ply\nformat binary_little_endian 1.0\n"},
        {"", "a.PLY", "ply\nformat binary_little_endian 1.0\n"},
        {"", "a.Ply", "ply\nformat binary_little_endian 1.0\n"},
        {"", "a.unknown", "ply\nformat binary_little_endian 1.0\n"},
        {"", "a", "ply\nformat binary_little_endian 1.0\n"},
        {"", "a.OBJ", "# OBJ\n"},
        {"", "a.off", "OFF\n"},
        {"", "a.sm", "4\n"},
        {"", "a.ray", "#camera 0 0 1 0 0 -1 0 1 0 0.2\n"},
        {"", "a.stl", "                                                                                "},
        {"", "a.cc", "#include <cstring>\n"},
        {"", "a.c++", "#include <cstring>\n"},
        {"", "a.cpp", "#include <cstring>\n"},
        {"", "a.C", "#include <cstring>\n"},
        {"", "a.c", "#include <cstring>\n"},
        {"", "a.dae", "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"},
        {"off:ply:", "out", "ply\nformat binary_little_endian 1.0\n"},
        {"cflt:ply_ascii:", "out.off", "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
                                       "property float z\nproperty float diffuse_red\n"},
        {"PLY_ASC:", "a.obj", "ply\nformat ascii 1.0\n"},
        {"ascii:", "a.obj", "ply\nformat ascii 1.0\n"},
        {"be:", "a.obj", "ply\nformat binary_big_endian 1.0\n"},
        {"ply_binary_be:", "a", "ply\nformat binary_big_endian 1.0\n"},
        {"ply_binary_le:", "a", "ply\nformat binary_little_endian 1.0\n"},
        {"be:le:", "a", "ply\nformat binary_little_endian 1.0\n"},
        {"ply_binary:", "a.off", "ply\nformat binary_little_endian 1.0\n"},
        {"obj:", "a.ply", "# OBJ\n"},
        {"off:", "a.ply", "OFF\n"},
        {"sm:", "a.ply", "4\n"},
        {"ray:", "a.ply", "#camera"},
        {"stl:", "a.ply", "          "},
        {"cc:", "a.ply", "#include <cstring>\n"},
        {"dae:", "a.ply", "<?xml"},
        {"nogrid:norm:", "a.off", "OFF\n"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        TriMesh mesh = tetrahedron();
        mesh.normals.assign(4, Vec<3, float>(0, 0, 1));
        std::string path = std::string(c.prefixes) + dir.file(c.file);
        ASSERT_TRUE(mesh.write(path.c_str())) << path;
        // rfind with position 0 can match at the start of the file and nowhere else, so this is a
        // prefix test that does not scan the whole output.
        EXPECT_EQ(read_file(dir.file(c.file)).rfind(c.starts, 0), 0u) << path;
    }
}

// All three meshes share the same four vertices and differ in what connects them. The test cuts
// the vertex records out of the file and compares the rest of the header joined to the records
// that follow, so one string per case covers both.
TEST(WritePly, ElementsForGridStripsFacesOrNone)
{
    struct Case {
        const char *what;
        const char *prefixes;
        TriMesh mesh;
        const char *tail;  // the header after the vertex properties, and the records after the vertices
    } cases[] = {
        {"point cloud", "", TriMesh(), "end_header\n"},
        // Strips of 3, 4 and 5 vertices go out -1-terminated: 15 entries.
        {"strips", "", TriMesh(),
         "element tristrips 1\nproperty list int int vertex_indices\nend_header\n"
         "15 0 1 2 -1 1 2 3 0 -1 3 2 1 0 3 -1 \n"},
        {"grid", "", TriMesh(),
         "element range_grid 4\nproperty list uchar int vertex_indices\nend_header\n1 0\n1 1\n0\n1 3\n"},
    };
    // The vertices carry no colours or confidences, so "property float z" is the last vertex
    // property and the tail can begin right after it.
    for (int k = 0; k < 3; k++) {
        TriMesh &mesh = cases[k].mesh;
        mesh.vertices = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    }
    cases[1].mesh.tstrips = {3, 0, 1, 2, 4, 1, 2, 3, 0, 5, 3, 2, 1, 0, 3};
    // A grid holds one vertex index per cell, row by row, with -1 for an empty cell. An empty cell
    // is written as a list of length 0, the others as a list of length 1, so this grid becomes "1
    // 0", "1 1", "0", "1 3".
    cases[2].mesh.grid = {0, 1, -1, 3};
    cases[2].mesh.grid_rows = 2;
    cases[2].mesh.grid_cols = 2;

    for (Case &c : cases) {
        TempDir dir;
        // The strips are copied first because the file needs them -1-terminated while the mesh
        // must end up length-prefixed as before.
        std::vector<int> strips = c.mesh.tstrips;
        std::string path = "ply_ascii:" + dir.file("m.ply");
        ASSERT_TRUE(c.mesh.write(path.c_str())) << c.what;
        std::string file = read_file(dir.file("m.ply"));
        std::string vertex_part = "property float z\n";
        size_t after_z = file.find(vertex_part) + vertex_part.size();
        std::string records = "0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
        size_t at = file.find(records);
        // Without this stop a missing vertex block would leave at as npos and make the substr
        // calls below meaningless.
        ASSERT_NE(at, std::string::npos) << c.what << file;
        EXPECT_EQ(file.substr(after_z, at - after_z) + file.substr(at + records.size()), c.tail) << c.what;
        EXPECT_EQ(c.mesh.tstrips, strips) << "the mesh keeps its strips length-prefixed";
        if (c.mesh.grid_rows > 0) {
            // Offset 21 is right behind "ply\n" (4 characters) and "format ascii 1.0\n" (17), so
            // the grid size comes ahead of the element lines.
            EXPECT_EQ(file.find("obj_info num_cols 2\nobj_info num_rows 2\n"), 21u);
        }
    }

    // Without the grid option a grid-only mesh writes the faces of its triangulation.
    TempDir dir;
    // The 2 by 2 grid has one empty cell, so the three remaining corners 0, 1 and 3 make a single
    // triangle.
    TriMesh &grid = cases[2].mesh;
    std::string path = "nogrid:ply_ascii:" + dir.file("g.ply");
    ASSERT_TRUE(grid.write(path.c_str()));
    std::string file = read_file(dir.file("g.ply"));
    EXPECT_NE(file.find("element face 1\n"), std::string::npos);
    EXPECT_EQ(file.find("range_grid"), std::string::npos);
    EXPECT_NE(file.find("\n3 0 1 3\n"), std::string::npos);
}

// The big-endian body holds the little-endian words reversed, colour bytes as
// they are; the mesh itself stays in host order.
TEST(WritePly, BigEndianIsLittleEndianWithEveryWordReversed)
{
    for (bool float_colors : {false, true}) {
        TempDir dir;
        TriMesh mesh = tetrahedron();
        // This copy is compared with the mesh after both writes, to show that any byte swapping
        // done for the file has been undone.
        const TriMesh before = mesh;
        std::string prefix = float_colors ? "cflt:" : "";
        ASSERT_TRUE(mesh.write((prefix + "le:" + dir.file("le")).c_str()));
        ASSERT_TRUE(mesh.write((prefix + "be:" + dir.file("be")).c_str()));
        std::string le = read_file(dir.file("le")), be = read_file(dir.file("be"));
        std::string le_head = header_of(le), be_head = header_of(be);
        // replace edits le_head in place: once "little" has become "big", the two headers must
        // agree in every other character.
        EXPECT_EQ(le_head.replace(le_head.find("little"), 6, "big"), be_head);
        // The walk below steps through both bodies by the same word sizes, so they must have equal
        // length before substr is used on them.
        ASSERT_EQ(le.size() - header_of(le).size(), be.size() - be_head.size());

        // Word sizes of one vertex record and one face record.
        std::vector<int> vertex_record = {4, 4, 4};
        // A vertex record is three coordinates, three colour values and a confidence: 19 bytes
        // with byte colours, 28 with float colours.
        for (int k = 0; k < 3; k++) vertex_record.push_back(float_colors ? 4 : 1);
        vertex_record.push_back(4);
        std::vector<int> layout;
        for (int v = 0; v < 4; v++) layout.insert(layout.end(), vertex_record.begin(), vertex_record.end());
        // A face is a one-byte count followed by three four-byte indices, 13 bytes in all. With
        // byte colours the whole body is 4 * 19 + 4 * 13 = 128 bytes.
        for (int f = 0; f < 4; f++) layout.insert(layout.end(), {1, 4, 4, 4});

        size_t a = header_of(le).size(), b = be_head.size(), total = 0;
        for (int w : layout) {
            std::string word = le.substr(a, w);
            // Reversing a word of one byte changes nothing, so colour bytes and list counts are
            // compared as they stand by the same line.
            EXPECT_EQ(std::string(word.rbegin(), word.rend()), be.substr(b, w)) << "at byte " << total;
            a += w;
            b += w;
            total += w;
        }
        // Ending exactly at the end of the file shows that the layout covered the whole body and
        // no trailing bytes went unchecked.
        EXPECT_EQ(a, le.size());
        EXPECT_EQ(mesh.vertices, before.vertices);
        EXPECT_EQ(mesh.colors, before.colors);
        EXPECT_EQ(mesh.confidences, before.confidences);
        EXPECT_EQ(mesh.faces, before.faces);
    }
}

TEST(WriteStl, TrianglesWithUnitNormalsAndDegenerateFallback)
{
    TempDir dir;
    TriMesh mesh;
    mesh.vertices = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {4, 0, 0}};
    // Vertices 0, 1 and 3 lie on the x axis, so the cross product of the second face's edges is
    // zero and cannot be normalized.
    mesh.faces = {F(0, 1, 2), F(0, 1, 3)};  // the second one is flat: no normal of its own
    ASSERT_TRUE(mesh.write(dir.file("m.stl").c_str()));
    std::string file = read_file(dir.file("m.stl"));
    // Binary STL has an 80-byte header and a four-byte count, then 50 bytes per triangle: twelve
    // floats and two attribute bytes.
    ASSERT_EQ(file.size(), 84u + 2 * 50);
    EXPECT_EQ(file.substr(0, 80), std::string(80, ' '));
    uint32_t count;
    // memcpy is used because the bytes inside a string need not be aligned for a uint32_t or a
    // float.
    memcpy(&count, &file[80], 4);
    EXPECT_EQ(count, 2u);
    // Each row is a normal followed by three corners. The first face has edges (2,0,0) and
    // (0,2,0), whose cross product (0,0,4) scales to (0,0,1); the flat face gets the fallback
    // (1,0,0) instead of NaN.
    const float expected[2][12] = {{0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 2, 0}, {1, 0, 0, 0, 0, 0, 2, 0, 0, 4, 0, 0}};
    for (int f = 0; f < 2; f++) {
        float got[12];
        memcpy(got, &file[84 + 50 * f], 48);
        for (int k = 0; k < 12; k++) EXPECT_EQ(got[k], expected[f][k]) << "face " << f << " value " << k;
        EXPECT_EQ(file.substr(84 + 50 * f + 48, 2), std::string(2, '\0'));
    }

    // Faces come from the strips when the mesh has none.
    TriMesh strips;
    strips.vertices = mesh.vertices;
    // A strip of four vertices unpacks to (0,1,2) and (2,1,3), hence two triangles in the file.
    strips.tstrips = {4, 0, 1, 2, 3};
    ASSERT_TRUE(strips.write(dir.file("s.stl").c_str()));
    std::string s = read_file(dir.file("s.stl"));
    memcpy(&count, &s[80], 4);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(s.size(), 84u + 2 * 50);
}

TEST(WriteFailure, NothingToWriteOrNowhereToWrite)
{
    TempDir dir;
    struct Case {
        const char *what;
        std::string name;
        bool empty_mesh;
        std::string error;
    } cases[] = {
        {"empty name", "", false, "Can't write to empty filename.\n"},
        {"empty mesh", dir.file("e.ply"), true, "Empty mesh - nothing to write.\n"},
        {"name of prefixes only", "ply:", false, "Error opening [] for writing: No such file or directory.\n"},
        {"missing folder", dir.file("no/such.off"), false,
         "Error opening [" + dir.file("no/such.off") + "] for writing: No such file or directory.\n"},
        {"folder", "off:" + dir.path(), false, "Error opening [" + dir.path() + "] for writing: Is a directory.\n"},
    };
    for (const Case &c : cases) {
        TriMesh mesh = c.empty_mesh ? TriMesh() : one_triangle();
        MeshMessages messages;
        EXPECT_FALSE(mesh.write(c.name.c_str())) << c.what;
        EXPECT_EQ(messages.errors(), c.error) << c.what;
        // None of these cases gets as far as the "Writing" line, so that line means the file was
        // opened.
        EXPECT_EQ(messages.progress(), "") << c.what;
    }
    MeshMessages messages;
    TriMesh mesh = one_triangle();
    // A null name is treated like an empty one and gives the same message.
    EXPECT_FALSE(mesh.write(nullptr));
    EXPECT_EQ(messages.errors(), "Can't write to empty filename.\n");
}

// A full disk is reported, whether it shows in the middle of the body or only
// when the last buffer is written at close.
TEST(WriteFailure, FullDiskIsAnErrorInEveryForm)
{
    // /dev/full opens normally and then refuses data with a "no space left" error, so the failure
    // comes from writing and not from opening.
    ASSERT_EQ(access("/dev/full", W_OK), 0) << "needs /dev/full";
    const char *prefixes[] = {"",     "ply_ascii:", "be:",  "norm:cflt:le:", "off:", "sm:",
                              "obj:", "norm:obj:",  "ray:", "stl:",          "dae:", "norm:cc:"};
    // The small mesh can fit in the output buffer, which puts the failure at the close; the large
    // one overflows it and fails while the body is still being written.
    for (bool large : {false, true}) {
        for (const char *prefix : prefixes) {
            TriMesh mesh = large ? large_mesh() : tetrahedron();
            const TriMesh before = mesh;
            MeshMessages messages;
            // The device name has no extension, so the empty prefix takes the default binary PLY
            // form.
            std::string name = std::string(prefix) + "/dev/full";
            EXPECT_FALSE(mesh.write(name.c_str())) << name << (large ? " large" : " small");
            EXPECT_EQ(messages.progress().rfind("Writing /dev/full... ", 0), 0u) << name;
            // The whole error text is compared, so the large mesh, with its many failed writes,
            // must still produce a single message.
            EXPECT_EQ(messages.errors(), "Error writing file [/dev/full].\n") << name;
            // In-place work (byte order, one-based indices) is undone on failure.
            EXPECT_EQ(mesh.vertices, before.vertices) << name;
            EXPECT_EQ(mesh.colors, before.colors) << name;
            EXPECT_EQ(mesh.faces, before.faces) << name;
        }
    }
}

TEST(WriteStdout, HyphenWritesStandardOutputAndLeavesItOpen)
{
    TempDir dir;
    std::string captured = dir.file("stdout");
    MeshMessages messages;
    TriMesh mesh = one_triangle();
    // The results are kept until the redirection has ended; a failed check inside the block would
    // print its message into the captured file.
    bool ok, cc_ok;
    {
        RedirectFd to_file(stdout, captured);
        ok = mesh.write("off:-");
        cc_ok = mesh.write("cc:-");
        // This line reaches the file only if neither write closed stdout, and its place at the
        // very end shows that the order of output was kept.
        printf("still open\n");
    }
    EXPECT_TRUE(ok);
    EXPECT_TRUE(cc_ok);
    EXPECT_EQ(messages.progress(), "Writing standard output... Done.\nWriting standard output... Done.\n");
    std::string out = read_file(captured);
    // The C++ source starts directly behind the last OFF line, so no progress text is mixed into
    // the data.
    EXPECT_EQ(out.rfind("OFF\n3 1 0\n0 0 0\n1 0 0\n0 0.5 2\n3 0 1 2\n#include <cstring>\n", 0), 0u) << out;
    EXPECT_NE(out.find("TriMesh *make_standard output()\n{"), std::string::npos);
    // 11 is the length of "still open\n".
    EXPECT_EQ(out.substr(out.size() - 11), "still open\n");
}

// Written as C++ source, the mesh compiles and, run, gives back the mesh.
TEST(WriteCpp, SourceCompilesAndRebuildsTheMesh)
{
    TempDir dir;
    TriMesh mesh = tetrahedron();
    {
        // Working inside the folder lets the mesh be written under the bare name bunny.cc; the
        // function in the source, make_bunny, takes its name from it.
        WorkingDirectory in(dir.path());
        ASSERT_TRUE(mesh.write("norm:bunny.cc"));
    }
    // The source names the class unqualified, as a user of the library would
    // after a using-directive.
    dir.write("main.cc",
              "#include <cstdio>\n#include \"TriMesh.h\"\nusing namespace meshlib;\n#include \"bunny.cc\"\n"
              "int main() {\n  TriMesh *m = make_bunny();\n"
              "  for (auto &v : m->vertices) printf(\"v %g %g %g\\n\", v[0], v[1], v[2]);\n"
              "  for (auto &c : m->colors) printf(\"c %g %g %g\\n\", c[0], c[1], c[2]);\n"
              "  for (auto &n : m->normals) printf(\"n %g %g %g\\n\", n[0], n[1], n[2]);\n"
              "  for (auto &f : m->faces) printf(\"f %d %d %d\\n\", f[0], f[1], f[2]);\n"
              "  delete m;\n}\n");
    // The data folder's path ends in /tests/data; cutting that off gives the root that holds
    // meshlib. The compiler needs the full path because it runs in the temporary folder, where
    // main.cc and rebuilt are relative names.
    std::string data_dir = TEST_DATA_DIR;
    std::string meshlib_dir = data_dir.substr(0, data_dir.rfind("/tests/data")) + "/meshlib";
    auto compiled = run_program("/usr/bin/g++", {"g++", "-std=c++17", "-Wall", "-I" + meshlib_dir, "main.cc",
                                                 meshlib_dir + "/TriMesh.cc", "-o", "rebuilt"},
                                "", dir.path());
    // A compile error ends the test here with the compiler's output, since there would be no
    // program to run.
    ASSERT_EQ(compiled.status, 0) << compiled.err;
    auto run = run_program(dir.file("rebuilt"), {"rebuilt"});
    ASSERT_EQ(run.status, 0) << run.err;

    // The expected text is built in the order the program prints, vertices, colours, normals,
    // faces, with the same %g. The comparison is therefore good to six significant digits.
    std::ostringstream expected;
    char line[128];
    for (auto &v : mesh.vertices) {
        snprintf(line, sizeof line, "v %g %g %g\n", v[0], v[1], v[2]);
        expected << line;
    }
    for (auto &c : mesh.colors) {
        snprintf(line, sizeof line, "c %g %g %g\n", c[0], c[1], c[2]);
        expected << line;
    }
    // The mesh started without normals, so four of them here show that "norm:" made the writer
    // compute and store them in the mesh. The loop below relies on that.
    ASSERT_EQ(mesh.normals.size(), 4u);
    for (auto &n : mesh.normals) {
        snprintf(line, sizeof line, "n %g %g %g\n", n[0], n[1], n[2]);
        expected << line;
    }
    for (auto &f : mesh.faces) expected << "f " << f[0] << " " << f[1] << " " << f[2] << "\n";
    EXPECT_EQ(run.out, expected.str());
}

namespace {

// One row of the round-trip table: the name to write, with its prefixes, and which properties must
// come back. Vertices and faces are compared for every row.
struct RoundTrip {
    const char *name;
    bool normals, colors, confidences;
};

// Reads back what was written and compares what the form carries: text
// forms print seven significant digits, binary forms are exact.
void expect_round_trip(const RoundTrip &form, const TriMesh &original)
{
    TempDir dir;
    std::string name = form.name;
    size_t colon = name.rfind(':') + 1;
    std::string file = dir.file(name.substr(colon));
    // The write works on a copy because "norm:" adds normals to the mesh it is given; the original
    // stays as the reference for the rest.
    TriMesh mesh = original;
    ASSERT_TRUE(mesh.write((name.substr(0, colon) + file).c_str())) << form.name;
    TriMesh back;
    // The reader gets the plain file name, so nothing tells it which prefixes were used in
    // writing.
    ASSERT_TRUE(TriMesh::read_helper(file.c_str(), &back)) << form.name;

    ASSERT_EQ(back.vertices.size(), original.vertices.size()) << form.name;
    for (size_t i = 0; i < original.vertices.size(); i++)
        for (int k = 0; k < 3; k++) {
            // The tolerance is absolute. Near 123456.7 neighbouring floats are about 0.008 apart,
            // so for that coordinate it demands the very same float.
            EXPECT_NEAR(back.vertices[i][k], original.vertices[i][k], 1e-6f) << form.name;
            if (form.normals) {
                // The normals are compared with the written copy, as the original has none. at()
                // throws if the reader brought back too few, instead of reading past the end.
                EXPECT_NEAR(back.normals.at(i)[k], mesh.normals.at(i)[k], 1e-6f) << form.name;
            }
            if (form.colors) {
                EXPECT_NEAR(back.colors.at(i)[k], original.colors[i][k], 1e-6f) << form.name;
            }
        }
    if (form.confidences) {
        EXPECT_EQ(back.confidences, original.confidences) << form.name;
    }
    EXPECT_EQ(back.faces, original.faces) << form.name;
}

} // namespace

TEST(WriteRoundTrip, ReadGivesBackWhatTheFormCarries)
{
    // Names such as "le:m" have no extension, and "off:m.ply" holds OFF text under a PLY name, so
    // these rows pass only if the reader goes by the file's contents.
    const RoundTrip forms[] = {
        {"m.ply", false, true, true},
        {"le:m", false, true, true},
        {"be:m", false, true, true},
        {"ply_ascii:m", false, true, true},
        {"cflt:be:m", false, true, true},
        {"cflt:asc:m", false, true, true},
        {"norm:m.ply", true, true, true},
        {"norm:be:m.ply", true, true, true},
        {"norm:cflt:ply_ascii:m.ply", true, true, true},
        {"m.obj", false, false, false},
        {"norm:m.obj", true, false, false},
        {"m.off", false, false, false},
        {"off:m.ply", false, false, false},
        {"m.sm", false, false, false},
        {"SM:m", false, false, false},
    };
    TriMesh mesh = tetrahedron();
    // These values strain the text forms: 0.1 has no exact binary value, the second is small and
    // negative, and 123456.7 uses all seven printed digits. They also differ widely in size within
    // one vertex.
    mesh.vertices[1] = Vec<3, float>(0.1f, -2.5e-3f, 123456.7f);
    // A failed ASSERT inside the helper leaves just that helper, so the remaining forms are still
    // tried.
    for (const RoundTrip &form : forms) expect_round_trip(form, mesh);
}

// STL keeps no shared vertices: every face comes back on three vertices of its own.
TEST(WriteRoundTrip, StlGivesBackEachFaceOnItsOwnCorners)
{
    TempDir dir;
    TriMesh mesh = tetrahedron();
    ASSERT_TRUE(mesh.write(dir.file("m.stl").c_str()));
    TriMesh back;
    ASSERT_TRUE(TriMesh::read_helper(dir.file("m.stl").c_str(), &back));
    ASSERT_EQ(back.faces.size(), mesh.faces.size());
    ASSERT_EQ(back.vertices.size(), 3 * mesh.faces.size());
    for (int i = 0; i < (int) mesh.faces.size(); i++) {
        // Corners are numbered in the order they were read, so face i uses vertices 3i to 3i + 2;
        // the four faces of the tetrahedron come back on twelve vertices.
        EXPECT_EQ(back.faces[i], F(3 * i, 3 * i + 1, 3 * i + 2));
        // The positions must be exactly equal, which holds because STL stores them as binary
        // floats.
        for (int k = 0; k < 3; k++) EXPECT_EQ(back.vertices[3 * i + k], mesh.vertices[mesh.faces[i][k]]);
    }
}

// The RAY reader is chosen only when a file starts with a material, vertex or
// shape line, and the writer starts with the camera line: the body alone is
// what reads back.
TEST(WriteRoundTrip, RayBodyReadsBack)
{
    TempDir dir;
    TriMesh mesh = tetrahedron();
    ASSERT_TRUE(mesh.write(dir.file("m.ray").c_str()));
    std::string file = read_file(dir.file("m.ray"));
    // Cutting at "#material_num" drops the camera, background and ambient lines, so the new file
    // starts with a line the reader recognises.
    std::string body = dir.write("body.ray", file.substr(file.find("#material_num")));
    TriMesh back;
    ASSERT_TRUE(TriMesh::read_helper(body.c_str(), &back));
    EXPECT_EQ(back.vertices, mesh.vertices);
    EXPECT_EQ(back.faces, mesh.faces);
}

TEST(WriteRoundTrip, PlyStripsAndGridsReadBack)
{
    for (const char *prefix : {"ply_ascii:", "le:", "be:"}) {
        TempDir dir;
        TriMesh strips;
        strips.vertices = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}, {2, 0, 1}};
        // The strips go into the file -1-terminated and must come back length-prefixed, so this
        // covers the conversion in both directions, in text and in both byte orders.
        strips.tstrips = {4, 0, 1, 2, 3, 3, 1, 4, 3};
        ASSERT_TRUE(strips.write((std::string(prefix) + dir.file("s.ply")).c_str()));
        TriMesh back;
        ASSERT_TRUE(TriMesh::read_helper(dir.file("s.ply").c_str(), &back)) << prefix;
        EXPECT_EQ(back.tstrips, strips.tstrips) << prefix;

        TriMesh grid;
        grid.vertices = strips.vertices;
        // Three columns by two rows: 0 1 4 in the first row, 2 3 and an empty cell in the second.
        // The left square gives (0,1,2) and (1,3,2); the right one lacks a corner and gives just
        // (1,4,3).
        grid.grid = {0, 1, 4, 2, 3, -1};
        grid.grid_cols = 3;
        grid.grid_rows = 2;
        ASSERT_TRUE(grid.write((std::string(prefix) + dir.file("g.ply")).c_str()));
        TriMesh gback;
        ASSERT_TRUE(TriMesh::read_helper(dir.file("g.ply").c_str(), &gback)) << prefix;
        EXPECT_EQ(gback.grid, grid.grid) << prefix;
        EXPECT_EQ(gback.grid_cols, 3) << prefix;
        EXPECT_EQ(gback.grid_rows, 2) << prefix;
        // The reader triangulates the grid: a whole square and one with UR missing.
        EXPECT_EQ(gback.faces, (std::vector<F>{F(0, 1, 2), F(1, 3, 2), F(1, 4, 3)})) << prefix;
    }
}

namespace {

// The counts start at -1, which no mesh can have, so a line absent from assimp's output shows up
// as a mismatch and not as a plausible zero.
struct AssimpCounts {
    int vertices = -1, faces = -1;
    std::string min, max;
};

AssimpCounts assimp_info(const std::string &path)
{
    AssimpCounts counts;
    // The -r option asks for a raw import without post-processing, so the counts are those of the
    // importer itself.
    auto run = run_program("/usr/bin/assimp", {"assimp", "info", path, "-r"});
    // EXPECT is used because an ASSERT cannot appear in a function that returns a value. After a
    // failed run the defaults are returned and the caller's checks fail as well.
    EXPECT_EQ(run.status, 0) << path << "\n" << run.out << run.err;
    std::istringstream in(run.out);
    std::string line;
    while (std::getline(in, line)) {
        // The numbers 9 and 6 are the lengths of "Vertices:" and "Faces:"; stoi skips the blanks
        // that follow.
        if (line.rfind("Vertices:", 0) == 0) counts.vertices = std::stoi(line.substr(9));
        if (line.rfind("Faces:", 0) == 0) counts.faces = std::stoi(line.substr(6));
        // Keeps the text from the opening bracket on, so the points are compared as printed and
        // not parsed.
        if (line.rfind("Minimum point", 0) == 0) counts.min = line.substr(line.find('('));
        if (line.rfind("Maximum point", 0) == 0) counts.max = line.substr(line.find('('));
    }
    return counts;
}

} // namespace

// An independent reader opens what we write. PLY and OFF keep the shared
// vertices; assimp's OBJ, STL and COLLADA importers give every corner its own
// vertex, so there the vertex count is three per face. The bounding box
// compares the positions in every form.
TEST(WriteOutsideReader, AssimpOpensEveryForm)
{
    // A missing assimp fails the test instead of skipping it, so the check cannot drop out
    // unnoticed.
    ASSERT_EQ(access("/usr/bin/assimp", X_OK), 0) << "assimp-utils is not installed (scripts/install-deps)";
    struct Case {
        const char *prefix, *file;
        bool per_corner_vertices;
    } cases[] = {
        {"ply_ascii:", "a.ply", false}, {"le:", "l.ply", false}, {"be:", "b.ply", false}, {"", "m.obj", true},
        {"", "m.off", false},           {"", "m.stl", true},     {"", "m.dae", true},
    };
    TriMesh mesh = tetrahedron();
    for (const Case &c : cases) {
        TempDir dir;
        ASSERT_TRUE(mesh.write((std::string(c.prefix) + dir.file(c.file)).c_str()));
        AssimpCounts counts = assimp_info(dir.file(c.file));
        EXPECT_EQ(counts.faces, 4) << c.prefix << c.file;
        // The tetrahedron's four faces with three corners each give 12 vertices where corners are
        // not shared, and 4 where they are.
        EXPECT_EQ(counts.vertices, c.per_corner_vertices ? 12 : 4) << c.prefix << c.file;
        EXPECT_EQ(counts.min, "(0.000000 0.000000 0.000000)") << c.prefix << c.file;
        // The largest z is the 1.5 of the fourth vertex. It differs from the 1 in x and y, so
        // exchanging z with another axis would change the box.
        EXPECT_EQ(counts.max, "(1.000000 1.000000 1.500000)") << c.prefix << c.file;
    }
}
