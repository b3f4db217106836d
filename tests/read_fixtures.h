#ifndef PLIVORA_READ_FIXTURES_H
#define PLIVORA_READ_FIXTURES_H
// Small mesh files of every readable format, built in code. The reader tests
// use them, and the fuzz targets start from them.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace read_fixtures {

// s with the first occurrence of from replaced by to (s unchanged when from
// is not in it).
inline std::string replaced(std::string s, const std::string &from, const std::string &to)
{
    size_t at = s.find(from);
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
}

// Binary data in a chosen byte order.
class Bytes {
public:
    explicit Bytes(bool big_endian = false) : big_(big_endian) {}
    Bytes &text(const std::string &s) { out_ += s; return *this; }
    Bytes &u8(unsigned x) { out_ += (char) (x & 0xff); return *this; }
    Bytes &u16(unsigned x) { return put(x, 2); }
    Bytes &i32(int32_t x) { return put((uint32_t) x, 4); }
    Bytes &u32(uint32_t x) { return put(x, 4); }
    Bytes &f32(float x)
    {
        uint32_t u;
        memcpy(&u, &x, 4);
        return put(u, 4);
    }
    Bytes &f64(double x)
    {
        uint64_t u;
        memcpy(&u, &x, 8);
        return put(u, 8);
    }
    const std::string &str() const { return out_; }

private:
    Bytes &put(uint64_t x, int n)
    {
        for (int i = 0; i < n; i++) out_ += (char) ((x >> (8 * (big_ ? n - 1 - i : i))) & 0xff);
        return *this;
    }
    bool big_;
    std::string out_;
};

// A unit square in the plane z = 0 as two triangles, and a fifth vertex. The
// first x is one whose bytes read in the wrong order make an absurd number,
// as real scans do, so that a wrongly announced byte order shows.
inline const float (&square_points())[5][3]
{
    static const float p[5][3] = {{0.001f, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0.5f, 0.5f, 2}};
    return p;
}

// Appends the first count square points as x y z floats.
inline Bytes &put_square_points(Bytes &b, int count = 5)
{
    for (int i = 0; i < count; i++) {
        const float *p = square_points()[i];
        b.f32(p[0]).f32(p[1]).f32(p[2]);
    }
    return b;
}

const char *const kXYZ = "property float x\nproperty float y\nproperty float z\n";

// A PLY header in format (ascii, binary_little_endian or binary_big_endian):
// lead (comments or elements) first, then x y z float vertices and faces of
// a count_type corner count and int indices.
inline std::string ply_header(const std::string &format, int vertices, int faces, const std::string &lead = "",
                              const char *count_type = "uchar")
{
    return "ply\nformat " + format + " 1.0\n" + lead + "element vertex " + std::to_string(vertices) + "\n" + kXYZ +
           "element face " + std::to_string(faces) + "\nproperty list " + count_type + " int vertex_indices\nend_header\n";
}

// Binary PLY of the square: five vertices of x y z floats and two triangles
// (uchar count, int indices). data_big_endian picks the order of the data,
// declared_big_endian the order the header names.
inline std::string ply_square(bool data_big_endian, bool declared_big_endian)
{
    Bytes b(data_big_endian);
    b.text(ply_header(declared_big_endian ? "binary_big_endian" : "binary_little_endian", 5, 2, "comment a square\n"));
    put_square_points(b);
    b.u8(3).i32(0).i32(1).i32(2);
    b.u8(3).i32(0).i32(2).i32(3);
    return b.str();
}

inline std::string ply_square_ascii()
{
    return ply_header("ascii", 5, 2) + "0.001 0 0\n1 0 0\n1 1 0\n0 1 0\n0.5 0.5 2\n3 0 1 2\n3 0 2 3\n";
}

// Two strips, -1-terminated in the file: (0 1 3 2) and (2 3 4).
inline std::string ply_strips(bool binary)
{
    std::string head = std::string("ply\nformat ") + (binary ? "binary_little_endian" : "ascii") +
                       " 1.0\nelement vertex 5\n" + kXYZ +
                       "element tristrips 1\nproperty list int int vertex_indices\nend_header\n";
    const int strips[] = {0, 1, 3, 2, -1, 2, 3, 4, -1};
    if (!binary) {
        std::string s = head + "0 0 0\n1 0 0\n1 1 0\n0 1 0\n0.5 0.5 2\n9";
        for (int x : strips) s += " " + std::to_string(x);
        return s + "\n";
    }
    Bytes b;
    b.text(head);
    put_square_points(b);
    b.i32(9);
    for (int x : strips) b.i32(x);
    return b.str();
}

// A 2 x 2 range grid over four of the square's vertices; cell 3 is empty and
// cell 2 lists two indices, of which the last counts.
inline std::string ply_grid(bool binary, int declared_cells = 4)
{
    std::string head = std::string("ply\nformat ") + (binary ? "binary_little_endian" : "ascii") +
                       " 1.0\nobj_info num_cols 2\nobj_info num_rows 2\nelement vertex 4\n" + kXYZ +
                       "element range_grid " +
                       std::to_string(declared_cells) + "\nproperty list uchar int vertex_indices\nend_header\n";
    // The square lies at z = 1: a sample at the origin counts as no sample.
    if (!binary) return head + "0 0 1\n1 0 1\n1 1 1\n0 1 1\n1 0\n1 1\n2 3 2\n0\n";
    Bytes b;
    b.text(head);
    for (int i = 0; i < 4; i++) b.f32(square_points()[i][0]).f32(square_points()[i][1]).f32(1);
    b.u8(1).i32(0).u8(1).i32(1).u8(2).i32(3).i32(2).u8(0);
    return b.str();
}

// Binary STL of face_count triangles, each on three new vertices.
inline std::string stl(int face_count)
{
    Bytes b;
    b.text(std::string(80, ' ')).i32(face_count);
    for (int i = 0; i < face_count; i++) {
        b.f32(0).f32(0).f32(1);
        b.f32((float) i).f32(0).f32(0).f32((float) i + 1).f32(0).f32(0).f32((float) i).f32(1).f32(0);
        b.u16(0);
    }
    return b.str();
}

// 3DS with two triangle meshes of three vertices and one face each, inside a
// named object, plus an unknown chunk that must be stepped over.
inline std::string three_ds()
{
    auto mesh = [](float dx) {
        Bytes verts;
        verts.u16(0x4110).u32(6 + 2 + 36).u16(3);
        verts.f32(dx).f32(0).f32(0).f32(dx + 1).f32(0).f32(0).f32(dx).f32(1).f32(0);
        Bytes faces;
        faces.u16(0x4120).u32(6 + 2 + 8).u16(1).u16(0).u16(1).u16(2).u16(0);
        Bytes m;
        m.u16(0x4100).u32((uint32_t) (6 + verts.str().size() + faces.str().size()));
        return m.str() + verts.str() + faces.str();
    };
    Bytes unknown;
    unknown.u16(0x1234).u32(6 + 5).text("abcde");
    std::string objects;
    for (float dx : {0.0f, 5.0f}) {
        Bytes o;
        std::string body = mesh(dx);
        o.u16(0x4000).u32((uint32_t) (6 + 4 + body.size())).text(std::string("obj") + '\0');
        objects += o.str() + body;
    }
    Bytes editor;
    editor.u16(0x3d3d).u32((uint32_t) (6 + unknown.str().size() + objects.size()));
    Bytes main;
    main.u16(0x4d4d).u32((uint32_t) (6 + editor.str().size() + unknown.str().size() + objects.size()));
    return main.str() + editor.str() + unknown.str() + objects;
}

// VIVID with four vertices and two faces (a quad's halves); cut drops
// that many bytes from the end.
inline std::string vivid(size_t cut = 0)
{
    Bytes b(true);
    b.text("VIVID").text(std::string(127, '\0')).i32(4);
    for (int i = 0; i < 4; i++) b.f64(square_points()[i][0]).f64(square_points()[i][1]).f64(0);
    b.i32(2).i32(3).i32(0).i32(1).i32(2).i32(3).i32(0).i32(2).i32(3);
    std::string s = b.str();
    return s.substr(0, s.size() - cut);
}

inline const char *obj_square()
{
    return "# a square\nvt 0 0\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv\t0 1 0\nvn 0 0 1\n"
           "f 1/1/1 2/2/1 3/3/1\nf -4 -2 -1\ng rest\nusemtl none\n";
}

inline const char *ray_square()
{
    return "#material 0 0 0 1\n#vertex_num 4\n#vertex 0 0 0\n#vertex 1 0 0\n#vertex 1 1 0\n#vertex 0 1 0\n"
           "#camera 0 0 5\n#shape_triangle 0 0 1 2\n#shape_polygon 0 4 0 1 2 3\n";
}

// The unit square as one quad, after a comment line, with a face colour.
inline const char *off_square()
{
    return "OFF\n# a quad\n4 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3 255 0 0\n";
}

// The unit cube: eight vertices and twelve triangles, of which the ninth is
// (0, 7, 3), as a vertex block and a face block of "3 a b c" lines.
const char kCubeVertices[] = "0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 0 1\n1 0 1\n1 1 1\n0 1 1\n";
const char kCubeFaces[] = "3 0 2 1\n3 0 3 2\n3 4 5 6\n3 4 6 7\n3 0 1 5\n3 0 5 4\n3 2 3 7\n3 2 7 6\n"
                          "3 0 7 3\n3 0 4 7\n3 1 2 6\n3 1 6 5\n";

inline std::string off_cube()
{
    return std::string("OFF\n8 12 0\n") + kCubeVertices + kCubeFaces;
}

// One triangle with a colour at each vertex.
inline const char *coff_triangle()
{
    return "COFF\n3 1\n0 0 0 1 0 0 1\n1 0 0 0 1 0 1\n0 1 0 0 0 1 1\n3 0 1 2\n";
}

// Tetgen files: a tetrahedron (file nodes 1 to 4) split at an interior node
// (file node 0) listed first; face lines carry a boundary marker.
const char kSplitNode[] = "5 3 0 0\n0 0.25 0.25 0.25\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n";
const char kSplitEle[] = "4 4 0\n0 0 2 3 4\n1 1 0 3 4\n2 1 2 0 4\n3 1 2 3 0\n";
const char kSplitFace[] = "4 1\n0 4 2 3 1\n1 1 3 4 1\n2 1 4 2 1\n3 1 2 3 1\n";

// The same files with every column and comment tetgen may write: node
// attributes and boundary markers, a region attribute per element, comment
// lines, comments after a record and tetgen's closing comment line.
const char kSplitNodeMarked[] = "# split tetrahedron\n5  3  1  1\n0 0.25 0.25 0.25 2.5 0\n"
                                "1 0 0 0 -1 1  # corner\n2 1 0 0 1e3 1\n\n3 0 1 0 0.5 1\n4 0 0 1 0 1\n"
                                "# Generated by tetgen -z\n";
const char kSplitEleMarked[] = "4  4  1\n# region attributes\n0 0 2 3 4 1\n1 1 0 3 4 1\n2 1 2 0 4 -2.5\n"
                               "3 1 2 3 0 2 # last\n# Generated by tetgen -z\n";
const char kSplitFaceMarked[] = "4  1 # markers\n0 4 2 3 1\n1 1 3 4 1\n2 1 4 2 1\n3 1 2 3 1\n"
                                "# Generated by tetgen -z\n";

// The three tetgen files as one input of the tetgen fuzz target: node,
// element and face file, each ended by a zero byte.
inline std::string tetgen_input(const char *node, const char *ele, const char *face)
{
    return std::string(node) + '\0' + ele + '\0' + face + '\0';
}

struct Fixture {
    const char *format;  // the fuzz target it seeds
    std::string name, bytes;
};

// One of each, for the fuzz seed corpora.
inline std::vector<Fixture> seed_fixtures()
{
    return {
        {"ply", "square_le.ply", ply_square(false, false)},
        {"ply", "square_be.ply", ply_square(true, true)},
        {"ply", "square_bogus.ply", ply_square(false, true)},
        {"ply", "square_ascii.ply", ply_square_ascii()},
        {"ply", "strips_bin.ply", ply_strips(true)},
        {"ply", "strips_asc.ply", ply_strips(false)},
        {"ply", "grid_bin.ply", ply_grid(true)},
        {"ply", "grid_asc.ply", ply_grid(false)},
        {"ply", "layout.ply",
         "ply\nformat binary_little_endian 1.0\nelement extra 1\nproperty float a\nproperty float b\n"
         "element vertex 1\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\n"
         "property float ny\nproperty float nz\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
         "property float confidence\nelement face 1\nproperty list uint int vertex_indices\nproperty uchar red\n"
         "end_header\n" + std::string(8 + 31 + 4 + 12 + 1, '\1')},
        {"stl", "two.stl", stl(2)},
        {"3ds", "two_meshes.3ds", three_ds()},
        {"vivid", "quad.vivid", vivid()},
        {"obj", "square.obj", obj_square()},
        {"ray", "square.ray", ray_square()},
        {"off", "square.off", off_square()},
        {"off", "square.coff", coff_triangle()},
        {"simple", "square.txt", "4\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n2\n0 1 2\n0 2 3\n"},
        {"tetgen", "split_tet", tetgen_input(kSplitNode, kSplitEle, kSplitFace)},
        {"tetgen", "split_tet_marked", tetgen_input(kSplitNodeMarked, kSplitEleMarked, kSplitFaceMarked)},
    };
}

} // namespace read_fixtures

#endif
