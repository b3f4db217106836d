// The PLY reader: byte orders and their repair, property layouts, faces,
// strips and range grids, header errors, and counts the file cannot back.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "TriMesh.h"
#include "mesh_io.h"
#include "read_fixtures.h"
#include "test_support.h"

using meshlib::Color;
using meshlib::TriMesh;
using meshlib::Vec;
using read_fixtures::Bytes;
using read_fixtures::kXYZ;
using read_fixtures::ply_header;
using read_fixtures::put_square_points;
using testing_support::MeshMessages;
using testing_support::RedirectFd;
using testing_support::TempDir;
using testing_support::read_mesh;
using testing_support::read_refusal;
using F = TriMesh::Face;
using V = Vec<3, float>;

namespace {

// Gives the fixture's points as mesh vertices, in file order. The tests compare them with exact
// float equality, so a coordinate that is rounded or byte-swapped on its way through the reader
// makes the comparison fail.
std::vector<V> square_vertices()
{
    std::vector<V> v;
    for (const auto &p : read_fixtures::square_points()) v.push_back(V(p[0], p[1], p[2]));
    return v;
}

// The read end of a pipe that holds contents (no more than a pipe's
// capacity) and is closed for writing; -1 when that fails.
int pipe_holding(const std::string &contents)
{
    // The contents are written before anything reads from the pipe, in the same thread, so a
    // string larger than the pipe's capacity would block in write for good. On success the caller
    // gets the read end; on failure both ends have been closed here.
    int fds[2];
    if (pipe(fds) != 0) return -1;
    // A short write counts as a failure, since a test fed half its file would fail for a
    // misleading reason.
    bool written = write(fds[1], contents.data(), contents.size()) == (ssize_t) contents.size();
    // A reader sees end of file only once the write end is closed. Left open, a read past the
    // contents would wait forever instead of ending.
    close(fds[1]);
    if (written) return fds[0];
    close(fds[0]);
    return -1;
}


} // namespace

TEST(ReadPly, BothByteOrdersTextAndTheBogusEndiannessRepair)
{
    // The first argument of ply_square is the byte order of the data and the second the order the
    // header announces. The two middle cases therefore disagree with themselves, and they must
    // still give the same mesh as the matching ones.
    struct Case {
        const char *name;
        std::string contents;
        bool repaired;
    } cases[] = {
        {"little-endian", read_fixtures::ply_square(false, false), false},
        {"big-endian", read_fixtures::ply_square(true, true), false},
        {"little-endian data announced big-endian", read_fixtures::ply_square(false, true), true},
        {"big-endian data announced little-endian", read_fixtures::ply_square(true, false), true},
        {"text", read_fixtures::ply_square_ascii(), false},
    };
    for (const Case &c : cases) {
        MeshMessages messages;
        TriMesh mesh;
        ASSERT_TRUE(read_mesh(c.contents, mesh)) << c.name << ": " << messages.errors();
        EXPECT_EQ(mesh.vertices, square_vertices()) << c.name;
        // The repair covers the faces too.
        EXPECT_EQ(mesh.faces, (std::vector<F>{F(0, 1, 2), F(0, 2, 3)})) << c.name;
        // The text joins the repair notice to the progress lines that follow it, so the order is
        // checked too: the repair is announced before the vertices are read.
        std::string tail = "Compensating for bogus endianness...\n\n  Reading 5 vertices... \n  Reading 2 faces... Done.\n";
        // For a file that needs no repair the notice is cut off. The search finds the second of
        // the two line breaks after the dots, the one directly followed by "  Reading", and the
        // expected text starts there.
        if (!c.repaired) tail = tail.substr(tail.find("\n  Reading"));
        EXPECT_NE(messages.progress().find(tail), std::string::npos) << c.name << ": " << messages.progress();
        EXPECT_EQ(messages.errors(), "") << c.name;
    }
}

// Record sizes and field positions follow from the declared types; a
// leading element is stepped over by its size.
TEST(ReadPly, PropertyLayouts)
{
    // Ten records of two floats make 80 bytes in binary, which is why the binary case passes 20 as
    // lead_floats, and 20 words in text. Changing the count or the properties means changing both
    // bodies, or the vertex is read from the wrong place.
    const std::string extra = "element extra 10\nproperty float a\nproperty float b\n";
    const std::string vertex_props = std::string(kXYZ) +
                                     "property float nx\nproperty float ny\nproperty float nz\n"
                                     "property uchar red\nproperty uchar green\nproperty uchar blue\n"
                                     "property float confidence\n";
    // The uchar after the list makes a face record longer than its corners. Its value, 7 in the
    // data, must be stepped over and not taken for part of the face.
    const std::string face_then_red = "element face 1\nproperty list uchar int vertex_indices\nproperty uchar red\n";
    // Binary: the lead element declared and filled with lead_floats nines,
    // the vertex record, then the faces as declared and given.
    auto binary = [&](const std::string &lead, int lead_floats, const std::string &face_header,
                      const std::string &face_bytes) {
        Bytes b;
        b.text("ply\nformat binary_little_endian 1.0\n" + lead + "element vertex 1\n" + vertex_props + face_header +
               "end_header\n");
        // The filler is 9 because no vertex field holds that value: a reader that steps over too
        // little shows up as a wrong position, normal or confidence.
        for (int i = 0; i < lead_floats; i++) b.f32(9);
        // x y z nx ny nz r g b confidence: 31 bytes, normal at 12, colour at 24, confidence at 27.
        b.f32(1).f32(2).f32(3).f32(0).f32(0).f32(1).u8(255).u8(0).u8(51).f32(0.5f);
        return b.str() + face_bytes;
    };
    struct Case {
        const char *name;
        std::string contents;
        // There is one vertex, so a valid corner can only be 0 and the expected triangle is (0, 0,
        // 0). In the second case the header declares two faces but one triangle is expected, as
        // the second face has a single corner. In the third the count bytes are 3 and 1: as a
        // little-endian 16-bit number they would be 259, but the first byte alone gives the 3
        // corners that follow.
        std::vector<F> faces;
    } cases[] = {
        {"uchar count, int indices, then a uchar",
         binary(extra, 20, face_then_red, Bytes().u8(3).i32(0).i32(0).i32(0).u8(7).str()), {F(0, 0, 0)}},
        {"a property before the list and a 4-byte count",
         binary("", 0, "element face 2\nproperty short flags\nproperty list uint int vertex_indices\n",
                Bytes().u16(0xffff).u32(3).i32(0).i32(0).i32(0).u16(0xffff).u32(1).i32(0).str()),
         {F(0, 0, 0)}},
        {"a 2-byte count is read as its first byte",
         binary("", 0, "element face 1\nproperty list ushort int vertex_indices\n",
                Bytes().u8(3).u8(1).i32(0).i32(0).i32(0).str()),
         {F(0, 0, 0)}},
        {"text, with a leading element of 20 words",
         "ply\nformat ascii 1.0\n" + extra + "element vertex 1\n" + vertex_props + face_then_red + "end_header\n" +
             "9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9\n" +
             "1 2 3 0 0 1 255 0 51 0.5\n3 0 0 0 7\n",
         {F(0, 0, 0)}},
    };
    for (const Case &c : cases) {
        MeshMessages messages;
        TriMesh mesh;
        ASSERT_TRUE(read_mesh(c.contents, mesh)) << c.name << ": " << messages.errors();
        ASSERT_EQ(mesh.vertices.size(), 1u) << c.name;
        EXPECT_EQ(mesh.vertices[0], V(1, 2, 3)) << c.name;
        ASSERT_EQ(mesh.normals.size(), 1u) << c.name;
        EXPECT_EQ(mesh.normals[0], V(0, 0, 1)) << c.name;
        ASSERT_EQ(mesh.colors.size(), 1u) << c.name;
        // The cast makes the first argument a byte, like the uchar colours in the file; the test
        // of float colours builds its Color from floats instead.
        EXPECT_EQ(mesh.colors[0], Color((unsigned char) 255, 0, 51)) << c.name;
        ASSERT_EQ(mesh.confidences.size(), 1u) << c.name;
        EXPECT_EQ(mesh.confidences[0], 0.5f) << c.name;
        EXPECT_EQ(mesh.faces, c.faces) << c.name;
    }
}

// The same mesh is written as text and as big-endian binary, and both must give identical
// triangles and colours. The polygons have 4, 5 and 3 corners, so the split lists hold 2, 3 and 1
// triangles, six in total.
TEST(ReadPly, PolygonsAreSplitAndFloatColoursKept)
{
    const std::string head = std::string("element vertex 5\n") + kXYZ +
                             "property float red\nproperty float green\nproperty float blue\n"
                             "element face 3\nproperty list uchar int vertex_indices\nend_header\n";
    // Each row is x, y, z, red, green, blue, in the order the header declares them. The values are
    // 0, 0.5, 1 and 2, which a float holds exactly.
    const float points[5][6] = {{0, 0, 0, 1, 0, 0}, {1, 0, 0, 0, 1, 0}, {1, 1, 0, 0, 0, 1},
                                {0, 1, 0, .5f, .5f, .5f}, {.5f, .5f, 2, 0, 0, 0}};
    const std::vector<std::vector<int>> polygons = {{0, 1, 2, 3}, {0, 1, 2, 3, 4}, {4, 0, 1}};
    std::string text = "ply\nformat ascii 1.0\n" + head;
    // The argument selects big-endian output, which has to agree with the format line written
    // next.
    Bytes binary(true);
    binary.text("ply\nformat binary_big_endian 1.0\n" + head);
    for (const auto &p : points) {
        for (float x : p) {
            // std::to_string prints six decimals, so 0.5 becomes 0.500000. That loses nothing for
            // these points; a coordinate such as 1/3 would differ between the text and the binary
            // file.
            text += std::to_string(x) + " ";
            binary.f32(x);
        }
        text += "\n";
    }
    for (const auto &polygon : polygons) {
        text += std::to_string(polygon.size());
        // The count goes out as one byte and the corners as four each, matching "list uchar int"
        // in the header. The quad takes 17 bytes, the pentagon 21 and the triangle 13.
        binary.u8((unsigned) polygon.size());
        for (int v : polygon) {
            text += " " + std::to_string(v);
            binary.i32(v);
        }
        text += "\n";
    }
    for (const std::string &contents : {text, binary.str()}) {
        MeshMessages messages;
        TriMesh mesh;
        ASSERT_TRUE(read_mesh(contents, mesh)) << messages.errors();
        // The triangles come in the order of the polygons in the file: two from the quad, split
        // between corners 1 and 3, three from the pentagon as a fan around corner 0, and then the
        // triangle with its corners in the order given.
        EXPECT_EQ(mesh.faces, (std::vector<F>{F(1, 2, 3), F(1, 3, 0), F(0, 1, 2), F(0, 2, 3), F(0, 3, 4),
                                              F(4, 0, 1)}));
        // Vertex 3 has the fractional colour, so this catches float components that are scaled or
        // cut down to whole numbers.
        EXPECT_EQ(mesh.colors[3], Color(0.5f, 0.5f, 0.5f));
    }
}

TEST(ReadPly, HeaderAndBodyFailures)
{
    // Three vertices with float positions, matched by the three lines of text_body. A case that
    // changes one of them has to change the other, or the face lines are read as points.
    const std::string vertex = std::string("element vertex 3\n") + kXYZ;
    const std::string text_body = "0 0 0\n1 0 0\n0 1 0\n";
    // The two body failures say how far the read came. In "text face cut short" the last line has
    // a count of 3 but two corners, so index 2 of face 1 is missing. In "face count unreadable"
    // each face starts with the property n: the final 7 is taken as n of face 1, and the file ends
    // where its corner count should be.
    struct Case {
        const char *name;
        std::string contents;
        // Compared from the first character, so another message ahead of it fails the case. Text
        // after it is not compared, which lets the entries stop at the bracket before the file's
        // name.
        std::string errors;    // exact error channel text
        std::string progress;  // expected somewhere in the progress channel
    } cases[] = {
        {"nothing after the p", "p", "Can't read header.\nError reading file [", ""},
        {"not ply", "pxy\nformat ascii 1.0\n", "Error reading file [", ""},
        {"unknown format", "ply\nformat binary_middle_endian 1.0\n",
         "Unknown ply format or version.\nError reading file [", ""},
        {"header cut short", "ply\nformat ascii 1.0\nelement vertex 3\n", "Error reading file [", ""},
        {"no vertex element", "ply\nformat ascii 1.0\nelement face 1\nend_header\n",
         "Expected \"element vertex\".\nError reading file [", ""},
        {"doubles give no position", "ply\nformat ascii 1.0\nelement vertex 1\nproperty double x\n"
                                     "property double y\nproperty double z\nend_header\n1 2 3\n",
         "Vertex position x is of type double; only float positions are read.\nError reading file [", ""},
        {"list in the vertex element", "ply\nformat ascii 1.0\n" + vertex +
                                           "property list uchar int foo\nend_header\n",
         "Unsupported vertex property: [property list uchar int foo].\nError reading file [", ""},
        {"text face cut short", "ply\nformat ascii 1.0\n" + vertex +
                                    "element face 2\nproperty list uchar int vertex_indices\nend_header\n" +
                                    text_body + "3 0 1 2\n3 0 1",
         "Error reading file [", "Couldn't read vertex index 2 for face 1\n"},
        {"face count unreadable", "ply\nformat ascii 1.0\n" + vertex +
                                      "element face 3\nproperty uchar n\nproperty list uchar int vertex_indices\n"
                                      "end_header\n" + text_body + "1 3 0 1 2\n7",
         "Error reading file [", "Couldn't read vertex count for face 1\n"},
        {"grid of the wrong size", read_fixtures::ply_grid(false, 5),
         "Range grid size does not equal num_rows*num_cols.\nError reading file [", ""},
        {"carriage return after end_header",
         [] {
             std::string s = read_fixtures::ply_square(false, false);
             // 10 is the length of "end_header", so the carriage return lands between the keyword
             // and its line break. insert returns a reference to the local string, but the
             // lambda's deduced return type is a plain std::string, so a copy leaves the lambda
             // and nothing dangles.
             return s.insert(s.find("end_header") + 10, "\r");
         }(),
         "Warning: possibly corrupt file. (Transferred as ASCII instead of BINARY?)\n", ""},
    };
    for (const Case &c : cases) {
        MeshMessages messages;
        TriMesh mesh;
        bool ok = read_mesh(c.contents, mesh);
        // The expected outcome is taken from the message: rfind with position 0 asks whether the
        // text begins with "Warning", and such a case must read successfully while the others must
        // fail. A new case that succeeds needs an error text that starts this way.
        EXPECT_EQ(ok, c.errors.rfind("Warning", 0) == 0) << c.name;
        EXPECT_EQ(messages.errors().substr(0, c.errors.size()), c.errors) << c.name;
        // An empty progress text is found in any string, so cases that leave it empty make no
        // demand here.
        EXPECT_NE(messages.progress().find(c.progress), std::string::npos) << c.name << ": " << messages.progress();
    }
}

// Layouts the reader does not take apart are refused with the reason, where
// they failed without one or were read as other numbers than the file holds;
// their near neighbours that it does read still read.
TEST(ReadPly, LayoutsNotReadAreRefusedWithTheReason)
{
    const std::string vertex = "element vertex 5\n" + std::string(kXYZ);
    const std::string faces = "element face 2\nproperty list uchar int vertex_indices\n";
    // The binary square's header with `from` replaced by `to`, and its data.
    auto binary = [](const std::string &from, const std::string &to) {
        std::string s = read_fixtures::ply_square(false, false);
        // 11 is the length of "end_header\n", so data is the offset of the first binary byte.
        // Replacing in the header part alone keeps the search text from matching inside the data,
        // and leaves the data as the original header laid it out.
        size_t data = s.find("end_header\n") + 11;
        return read_fixtures::replaced(s.substr(0, data), from, to) + s.substr(data);
    };
    // The square with normals after z, in binary, the header's text between
    // z and nx given.
    auto with_normals = [](const std::string &between) {
        Bytes b;
        b.text("ply\nformat binary_little_endian 1.0\nelement vertex 5\n" + std::string(kXYZ) + between +
               "property float nx\nproperty float ny\nproperty float nz\nelement face 2\n"
               "property list uchar int vertex_indices\nend_header\n");
        // Each record is 24 bytes: the position, then the normal (0, 0, 1). The layout stays the
        // same whatever between holds, since a comment line adds no data. So the refused and the
        // accepted case differ in the header text only.
        for (const auto &p : read_fixtures::square_points()) b.f32(p[0]).f32(p[1]).f32(p[2]).f32(0).f32(0).f32(1);
        // Two triangles over the first four points, each a one-byte count and three 32-bit
        // indices, as the header above declares.
        b.u8(3).i32(0).i32(1).i32(2).u8(3).i32(0).i32(2).i32(3);
        return b.str();
    };
    struct Case {
        const char *name;
        std::string contents;
        const char *error;  // before the final line; "" when the file reads
    } cases[] = {
        {"float64 positions", binary("property float x", "property float64 x"),
         "Vertex position x is of type float64; only float positions are read.\n"},
        {"no x", binary("property float x", "property float u"), "The vertex element has no property x.\n"},
        {"comment between vertex properties", with_normals("comment normals follow\n"),
         "A comment between property lines is not read: [comment normals follow].\n"},
        {"comment before the first vertex property", binary(vertex, "element vertex 5\ncomment xyz\n" + std::string(kXYZ)),
         "A comment between property lines is not read: [comment xyz].\n"},
        {"comment before the face's list", binary(faces, "element face 2\ncomment indices\nproperty list uchar int vertex_indices\n"),
         "A comment between property lines is not read: [comment indices].\n"},
        {"16-bit binary indices", binary("uchar int vertex", "uchar ushort vertex"),
         "Vertex indices of type ushort are not read from a binary file; only 32-bit ones are.\n"},
        {"int16 binary indices", binary("uchar int vertex", "uchar int16 vertex"),
         "Vertex indices of type int16 are not read from a binary file; only 32-bit ones are.\n"},
        // Still read: a comment between elements or after the last property,
        // and 16-bit indices in text, where every number is a word.
        {"normals after z, no comment", with_normals(""), ""},
        {"comment between the elements", binary(faces, "comment faces next\n" + faces + "comment end\n"), ""},
        {"16-bit text indices",
         read_fixtures::replaced(read_fixtures::ply_square_ascii(), "uchar int vertex", "uchar ushort vertex"), ""},
    };
    for (const Case &c : cases) {
        TriMesh mesh;
        // read_refusal gives "(read)" for a file that was accepted, so the empty string in the
        // table is translated before the comparison. A file that loads when it should be refused
        // then shows up as a mismatch too.
        EXPECT_EQ(read_refusal(c.contents, mesh), *c.error ? c.error : "(read)") << c.name;
        // A refused file has no expected mesh. For the accepted neighbours the sizes confirm that
        // the vertex and face lists were read in full.
        if (!*c.error) {
            EXPECT_EQ(mesh.vertices.size(), 5u) << c.name;
            EXPECT_EQ(mesh.faces.size(), 2u) << c.name;
        }
    }
}

// The file lists 0 1 3 2 -1 2 3 4 -1, nine entries with -1 ending each strip. In memory each strip
// is preceded by its length instead: 4, then its four indices, 3, then its three. One length
// replaces one -1, so the size is nine again.
TEST(ReadPly, TriangleStripsAreStoredLengthPrefixed)
{
    for (bool binary : {true, false}) {
        MeshMessages messages;
        TriMesh mesh;
        ASSERT_TRUE(read_mesh(read_fixtures::ply_strips(binary), mesh)) << messages.errors();
        EXPECT_EQ(mesh.tstrips, (std::vector<int>{4, 0, 1, 3, 2, 3, 2, 3, 4})) << binary;
        EXPECT_NE(messages.progress().find("\n  Reading triangle strips... Done.\n"), std::string::npos);
        // Faces come only when asked for.
        EXPECT_TRUE(mesh.faces.empty());
        // The conversion flips every second triangle of a strip to keep the winding. Strip 0 1 3 2
        // gives (0, 1, 3), and then 1 3 2 with its first two corners exchanged, (3, 1, 2). The
        // next strip starts afresh with (2, 3, 4).
        mesh.need_faces();
        EXPECT_EQ(mesh.faces, (std::vector<F>{F(0, 1, 3), F(3, 1, 2), F(2, 3, 4)})) << binary;
    }
    // A last strip without its -1 ends with the list.
    std::string open_end = read_fixtures::ply_strips(false);
    // The declared list length has to drop from 9 to 8 along with the entry removed below;
    // otherwise the reader would look for a ninth entry past the end of the file.
    open_end.replace(open_end.find("\n9 "), 3, "\n8 ");
    // Erases from the last " -1" to the end of the text, its line break included. The length 3 of
    // the last strip must then be filled in by the end of the list, without a terminator to
    // trigger it.
    open_end.erase(open_end.rfind(" -1"));
    MeshMessages messages;
    TriMesh mesh;
    ASSERT_TRUE(read_mesh(open_end, mesh));
    EXPECT_EQ(mesh.tstrips, (std::vector<int>{4, 0, 1, 3, 2, 3, 2, 3, 4}));
}

TEST(ReadPly, RangeGridCellsKeepTheirLastIndex)
{
    for (bool binary : {true, false}) {
        MeshMessages messages;
        TriMesh mesh;
        ASSERT_TRUE(read_mesh(read_fixtures::ply_grid(binary), mesh)) << messages.errors();
        EXPECT_EQ(mesh.grid_rows, 2);
        EXPECT_EQ(mesh.grid_cols, 2);
        // A cell is a count followed by that many indices. The third cell lists 3 and 2, and the
        // last of them, 2, is kept; the fourth has a count of 0, which is stored as -1 for no
        // sample.
        EXPECT_EQ(mesh.grid, (std::vector<int>{0, 1, 2, -1})) << binary;
        EXPECT_NE(messages.progress().find("\n  Reading range grid... "), std::string::npos);
    }
}

// A cell naming no vertex of the list (here the last one, 99 or -5) is
// repaired to "no sample" like any other unusable cell, and the read goes on
// with the triangles of the other cells.
TEST(ReadPly, RangeGridCellOutsideTheVerticesMeansNoSample)
{
    for (bool binary : {true, false})
        for (int cell : {99, -5}) {
            std::string file = read_fixtures::ply_grid(binary);
            // The file ends with the last cell's count of 0: a single byte in binary, "0" and a
            // line break in text. It is replaced by a count of 1 and the unusable index, so the
            // earlier cells stay as they were.
            if (binary)
                file.replace(file.size() - 1, 1, Bytes().u8(1).i32(cell).str());
            else
                file.replace(file.rfind("0\n"), 2, "1 " + std::to_string(cell) + "\n");
            MeshMessages messages;
            TriMesh mesh;
            ASSERT_TRUE(read_mesh(file, mesh)) << binary << " " << cell << ": " << messages.errors();
            // The bad index is stored as -1, not as written: -5 is negative already but must
            // become -1 as well. With one of the four cells empty, the other three still form the
            // single triangle (0, 1, 2).
            EXPECT_EQ(mesh.grid, (std::vector<int>{0, 1, 2, -1})) << binary << " " << cell;
            EXPECT_EQ(mesh.faces, (std::vector<F>{F(0, 1, 2)})) << binary << " " << cell;
            EXPECT_EQ(messages.errors(), "") << binary << " " << cell;
        }
}

// Counts, offsets and indices from the file are checked before they are used.
TEST(ReadPly, UntrustworthyNumbersFailWithAMessage)
{
    // The body without its header, so that it can follow headers that lie about it. It is 86 bytes
    // long: five vertices of 12 bytes and two faces of 13. Hence the 86 in the vertex message, and
    // the 26 left once the vertices are read.
    std::string le_body = read_fixtures::ply_square(false, false);
    le_body = le_body.substr(le_body.find("end_header\n") + 11);
    const std::string text_body = "0 0 0\n1 0 0\n1 1 0\n0 1 0\n0.5 0.5 2\n3 0 1 2\n3 0 2 3\n";
    // For the leading element the claim is 100000000 records of one 8-byte double, 800000000
    // bytes. With x declared last, y is at byte 0, z at 4 and x at 8. That float alone would still
    // fit in the 12 bytes, but the position is refused because y and z do not follow x.
    struct Case {
        const char *name;
        std::string contents;
        std::string error;  // expected in the error channel
    } cases[] = {
        {"binary vertex count", ply_header("binary_little_endian", 2000000000, 2) + le_body,
         "The file claims 2000000000 vertices, more than its remaining 86 bytes can hold.\n"},
        {"binary face count", ply_header("binary_little_endian", 5, 1000000000) + le_body,
         "The file claims 1000000000 faces, more than its remaining 26 bytes can hold.\n"},
        {"text vertex count", ply_header("ascii", 1000000000, 2) + text_body,
         "The file claims 1000000000 vertices, more than its remaining"},
        {"binary corner count",
         ply_header("binary_little_endian", 5, 1, "", "uint") + le_body.substr(0, 60) +
             Bytes().u32(2000000000).i32(0).str(),
         "Error reading file ["},
        {"leading element",
         ply_header("binary_little_endian", 5, 2, "element junk 100000000\nproperty double a\n") + le_body,
         "The file claims 800000000 bytes of other elements"},
        {"negative element count", ply_header("ascii", 5, 2, "element junk -5\nproperty float a\n") + text_body,
         "Negative element count -5.\n"},
        {"x declared last", "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float y\n"
                            "property float z\nproperty float x\nend_header\n" + std::string(12, '\0'),
         "Vertex property at byte 8 does not fit in the 12-byte vertex record.\n"},
        {"face outside the vertices", ply_header("ascii", 5, 2) + "0 0 0\n1 0 0\n1 1 0\n0 1 0\n0.5 0.5 2\n3 0 1 2\n3 0 2 5\n",
         "Face 1 names vertex 5, outside 0 through 4.\n"},
        {"strip outside the vertices",
         [] {
             std::string s = read_fixtures::ply_strips(false);
             // The last strip ends in vertex 4, the highest of the five. Replacing the final " 4
             // -1", five characters long, keeps the number of entries, so the index is the one
             // thing wrong with the list.
             return s.replace(s.rfind(" 4 -1"), 5, " 9 -1");
         }(),
         "Triangle strips name vertex 9, outside 0 through 4.\n"},
    };
    for (const Case &c : cases) {
        MeshMessages messages;
        TriMesh mesh;
        EXPECT_FALSE(read_mesh(c.contents, mesh)) << c.name;
        // The text is searched for, not compared whole, so an entry may leave out a varying part
        // such as the byte count of the text file.
        EXPECT_NE(messages.errors().find(c.error), std::string::npos) << c.name << ": " << messages.errors();
    }
}

// In a text file, a count or index beyond the int range is refused, named as
// the file wrote it, in the header and in the body alike. Taken as an int it
// would wrap round to a number that fits (the one in brackets) and the file
// would load as something it does not say. Binary values are 32 bits wide and
// cannot be out of range.
TEST(ReadPly, TextNumbersBeyondTheIntRangeAreRefused)
{
    using read_fixtures::replaced;
    // Each replacement is 2^32 = 4294967296 plus the number it stands in for, so keeping the low
    // 32 bits would give back a file that loads. For the vertex count, 4294967304 - 4294967296 =
    // 8; for the byte colour, 4294967551 leaves 255.
    const std::string cube = ply_header("ascii", 8, 12) + read_fixtures::kCubeVertices + read_fixtures::kCubeFaces;
    const std::string grid = read_fixtures::ply_grid(false), strips = read_fixtures::ply_strips(false);
    struct Case {
        const char *name;
        std::string contents;
        const char *error;
    } cases[] = {
        {"vertex count (8)", replaced(cube, "element vertex 8", "element vertex 4294967304"),
         "Vertex count 4294967304 is out of range.\n"},
        {"face count (12)", replaced(cube, "element face 12", "element face 4294967308"),
         "Face count 4294967308 is out of range.\n"},
        {"vertex index (3)", replaced(cube, "3 0 7 3", "3 0 7 4294967299"), "Vertex index 4294967299 is out of range.\n"},
        {"corner count (3)", replaced(cube, "3 0 7 3", "4294967299 0 7 3"), "Corner count 4294967299 is out of range.\n"},
        {"leading element count (0)",
         ply_header("ascii", 8, 12, "element junk 4294967296\nproperty float a\n") + read_fixtures::kCubeVertices +
             read_fixtures::kCubeFaces,
         "Element count 4294967296 is out of range.\n"},
        {"byte colour (255)",
         "ply\nformat ascii 1.0\nelement vertex 1\n" + std::string(kXYZ) +
             "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n0 0 0 4294967551 0 0\n",
         "Color component 4294967551 is out of range.\n"},
        {"grid columns (2)", replaced(grid, "num_cols 2", "num_cols 4294967298"),
         "Range grid column count 4294967298 is out of range.\n"},
        {"grid rows (2)", replaced(grid, "num_rows 2", "num_rows 4294967298"),
         "Range grid row count 4294967298 is out of range.\n"},
        {"grid cell count (4)", replaced(grid, "range_grid 4", "range_grid 4294967300"),
         "Range grid cell count 4294967300 is out of range.\n"},
        {"grid cell list length (1)", replaced(grid, "\n1 0\n", "\n4294967297 0\n"),
         "Range grid list length 4294967297 is out of range.\n"},
        {"grid cell (0)", replaced(grid, "\n1 0\n", "\n1 4294967296\n"), "Vertex index 4294967296 is out of range.\n"},
        {"strip list length (9)", replaced(strips, "\n9 ", "\n4294967305 "),
         "Strip list length 4294967305 is out of range.\n"},
        {"strip entry (3)", replaced(strips, " 3 2 -1", " 4294967299 2 -1"), "Vertex index 4294967299 is out of range.\n"},
    };
    for (const Case &c : cases) {
        TriMesh mesh;
        // The message is compared whole and has to show the number as the file wrote it. A file
        // that loaded after a wrap-round would give "(read)" and fail here.
        EXPECT_EQ(read_refusal(c.contents, mesh), c.error) << c.name;
    }
}

// From a pipe the rest of the stream is unknown: lists grow with the data, so
// a count of two billion costs no more than the few bytes that arrive.
TEST(ReadPly, HugeCountFromAPipeFailsWithoutAllocatingIt)
{
    // The header asks for two billion vertices of 12 bytes, 24 GB, and the 120 bytes that follow
    // hold ten.
    std::string contents = "ply\nformat binary_little_endian 1.0\nelement vertex 2000000000\n" + std::string(kXYZ) +
                           "end_header\n" + std::string(120, '\0');
    int fd = pipe_holding(contents);
    ASSERT_GE(fd, 0);
    MeshMessages messages;
    TriMesh mesh;
    bool ok;
    size_t capacity;
    {
        RedirectFd from_pipe(stdin, fd);
        ok = TriMesh::read_helper("-", &mesh);
        // Capacity is recorded, not size, because a list reserved from the header's count would
        // show there even if few vertices were stored in it.
        capacity = mesh.vertices.capacity();
    }
    EXPECT_FALSE(ok);
    // 1 << 17 is 131072 vertices, about 1.5 MB at 12 bytes each: room for growth in blocks, yet
    // far below the count claimed.
    EXPECT_LE(capacity, 1u << 17);
    // The whole text is compared: with the remaining length unknown, no message about a count
    // larger than the file may appear. The stream is named in words, as "-" is not a file name.
    EXPECT_EQ(messages.errors(), "Error reading file [standard input].\n");
}

// Binary faces are checked against the vertex list as they are read: a corner
// outside it is named wherever it sits (in a run of triangles, at its end, in
// a polygon read the long way), and 1-based faces are still renumbered.
TEST(ReadPly, BinaryFaceIndicesAreCheckedAsRead)
{
    using Polygon = std::vector<int>;
    // Eleven triangles over the five square vertices, one of them replaced.
    auto faces_with = [](size_t at, const Polygon &replacement) {
        std::vector<Polygon> faces;
        // i % 3 varies the first corner over 0, 1 and 2, so neighbouring faces differ and a record
        // that is skipped or read twice changes the list. Vertex 0 is in use, which marks the
        // faces as 0-based: a stray 5 is then an error and not a sign of 1-based indices.
        for (int i = 0; i < 11; i++) faces.push_back({i % 3, 3, 4});
        // The replacement may have another number of corners. A quad makes this record 17 bytes
        // instead of 13, which ends the run of equal triangle records in the middle of the list.
        faces[at] = replacement;
        return faces;
    };
    auto one_based = [] {
        std::vector<Polygon> faces;
        // The triangles of faces_with with 1 added to each corner. The indices run from 1 through
        // 5 and 0 does not occur, so they are renumbered and the result equals the 0-based list.
        for (int i = 0; i < 11; i++) faces.push_back({i % 3 + 1, 4, 5});
        return faces;
    };
    struct Case {
        const char *name;
        std::vector<Polygon> faces;
        const char *error;  // null: the read succeeds
    } cases[] = {
        {"inside", faces_with(0, {0, 3, 4}), nullptr},
        {"within a run", faces_with(5, {0, 5, 2}), "Face 5 names vertex 5, outside 0 through 4.\n"},
        {"last corner of the last face", faces_with(10, {0, 1, 5}), "Face 10 names vertex 5, outside 0 through 4.\n"},
        {"negative", faces_with(2, {-1, 1, 2}), "Face 2 names vertex -1, outside 0 through 4.\n"},
        {"most negative", faces_with(8, {0, INT_MIN, 2}),
         "Face 8 names vertex -2147483648, outside 0 through 4.\n"},
        {"largest", faces_with(0, {0, 1, INT_MAX}), "Face 0 names vertex 2147483647, outside 0 through 4.\n"},
        {"quad", faces_with(4, {0, 1, 2, 9}), "Face 4 names vertex 9, outside 0 through 4.\n"},
        {"one-based", one_based(), nullptr},
    };
    for (const Case &c : cases) {
        Bytes b;
        b.text(ply_header("binary_little_endian", 5, (int) c.faces.size()));
        put_square_points(b);
        for (const Polygon &polygon : c.faces) {
            b.u8((unsigned) polygon.size());
            for (int v : polygon) b.i32(v);
        }
        MeshMessages messages;
        TriMesh mesh;
        bool ok = read_mesh(b.str(), mesh);
        // A refused file has no mesh to compare, so the loop moves on once the message has named
        // the face, counted from 0, and the vertex as the file holds it.
        if (c.error) {
            EXPECT_FALSE(ok) << c.name;
            EXPECT_NE(messages.errors().find(c.error), std::string::npos) << c.name << ": " << messages.errors();
            continue;
        }
        ASSERT_TRUE(ok) << c.name << ": " << messages.errors();
        ASSERT_EQ(mesh.faces.size(), 11u) << c.name;
        // The same expectation serves both cases that read: "inside" replaces face 0 with the
        // corners it had anyway, and the 1-based list comes down to these numbers after
        // renumbering.
        for (int i = 0; i < 11; i++) EXPECT_EQ(mesh.faces[i], F(i % 3, 3, 4)) << c.name << " face " << i;
        bool remapped = messages.progress().find("Remapping to 0 through 4\n") != std::string::npos;
        // Renumbering must be announced for the 1-based list and stay unmentioned for the other.
        // The name is turned into a std::string because comparing two char pointers would compare
        // addresses.
        EXPECT_EQ(remapped, std::string(c.name) == "one-based") << c.name;
    }
}

// Faces are read in blocks, yet standard input is left right after the face
// list, whether it is a pipe or a file: the console reads on from there.
TEST(ReadPly, StandardInputIsLeftRightAfterTheFaces)
{
    // Enough records to span several blocks, yet the data stays near 39 kB: 48 bytes of points,
    // 2999 triangles of 13 bytes and a quad of 17. That fits the 64 KiB a Linux pipe holds by
    // default, which pipe_holding depends on; raising the count much further would make it block.
    const int records = 3000, quad_at = 1700;
    Bytes b;
    b.text(ply_header("binary_little_endian", 4, records));
    put_square_points(b, 4);
    for (int i = 0; i < records; i++) {
        if (i == quad_at)
            b.u8(4).i32(0).i32(1).i32(2).i32(3);
        else
            b.u8(3).i32(i % 2).i32(2).i32(3);
    }
    // The line stands for what the console would read next. If the reader took a byte too many or
    // too few, its text would come back changed.
    const std::string contents = b.str() + "console line\n";

    for (bool from_pipe : {true, false}) {
        TempDir dir;
        // Both sources are tried because bytes read too far can be given back by seeking in a
        // file, but not in a pipe.
        int fd = from_pipe ? pipe_holding(contents) : open(dir.write("in.ply", contents).c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        MeshMessages messages;
        TriMesh mesh;
        bool ok, got_rest;
        // Starts as an empty string so that the comparison below has a valid text even when fgets
        // returns nothing.
        char rest[64] = "";
        {
            RedirectFd from_source(stdin, fd);
            ok = TriMesh::read_helper("-", &mesh);
            // Has to run inside this block, while stdin is still the redirected source, and
            // through the same stdin stream, so that bytes the stream has already buffered are
            // seen.
            got_rest = fgets(rest, sizeof rest, stdin) != nullptr;
        }
        const char *source = from_pipe ? "pipe" : "file";
        ASSERT_TRUE(ok) << source << ": " << messages.errors();
        // The quad gives two triangles, so there is one face more than there are records, and each
        // face after the quad sits one place later than its record.
        ASSERT_EQ(mesh.faces.size(), (size_t) records + 1) << source;
        EXPECT_EQ(mesh.faces[0], F(0, 2, 3)) << source;
        EXPECT_EQ(mesh.faces[quad_at], F(0, 1, 2)) << source;
        EXPECT_EQ(mesh.faces[quad_at + 1], F(0, 2, 3)) << source;
        // The last record has the odd number 2999, so its first corner is 1. Finding it at the end
        // shows that the records after the quad stayed in step.
        EXPECT_EQ(mesh.faces.back(), F(1, 2, 3)) << source;
        EXPECT_TRUE(got_rest) << source;
        EXPECT_STREQ(rest, "console line\n") << source;
    }
}

// ply_type_len measures in bytes for binary files and in words for text, where a value takes one
// word whatever its type. 0 means the name is no scalar type, as for "list", in both modes.
// "FLOAT" shows that case does not matter.
TEST(ReadPly, TypeSizes)
{
    struct Case {
        const char *type;
        int binary_size;
    } cases[] = {
        {"char", 1}, {"uint8", 1}, {"ushort", 2}, {"int16", 2}, {"int", 4}, {"uint32", 4},
        {"float", 4}, {"float32", 4}, {"float64", 8}, {"double", 8}, {"FLOAT", 4}, {"list", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(meshlib::ply_type_len(c.type, true), c.binary_size) << c.type;
        EXPECT_EQ(meshlib::ply_type_len(c.type, false), c.binary_size ? 1 : 0) << c.type;
    }
}
