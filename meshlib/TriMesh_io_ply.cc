// PLY: text and binary of either byte order, with faces given as polygons,
// triangle strips or a range grid. The header decides where each wanted field
// sits; everything else is stepped over by size.

#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>

#include "TriMesh.h"
#include "mesh_io.h"

namespace meshlib {

int ply_type_len(const char *type, bool binary)
{
    // Prefix tests, the 8-byte names before the 4-byte ones so that "float64"
    // is not taken for "float".
    static const struct {
        int size;
        const char *names[6];
    } groups[] = {
        {1, {"char", "uchar", "int8", "uint8"}},
        {2, {"short", "ushort", "int16", "uint16"}},
        {8, {"double", "float64"}},
        {4, {"int", "uint", "float", "int32", "uint32", "float32"}},
    };
    for (const auto &g : groups)
        for (const char *name : g.names)
            if (name && begins_with(type, name)) return binary ? g.size : 1;
    return 0;
}

// The length of a header line as printed in messages: without its line
// ending.
static int shown_length(const char *line)
{
    return (int) strcspn(line, "\r\n");
}

bool ply_property(const char *line, int &offset, bool binary)
{
    const char *type = strlen(line) > 9 ? line + 9 : "";
    int size = ply_type_len(type, binary);
    if (size == 0) {
        TriMesh::eprintf("Unsupported vertex property: [%.*s].\n", shown_length(line), line);
        return false;
    }
    offset += size;
    return true;
}

namespace {

bool is_comment(const char *line)
{
    return begins_with(line, "comment") || begins_with(line, "obj_info");
}

// Header lines, read whole however long; running out of input anywhere in
// the header fails the read.
struct HeaderLines {
    explicit HeaderLines(FILE *file) : f(file) {}
    FILE *f;
    TextLine text;
    const char *line = "";
    // Set once the comments that open the header are past: from then on a
    // run of comment lines is passed over, unless it stands among an
    // element's property lines, where the reader would lose count of the
    // properties and take the record apart wrongly.
    bool among_elements = false;

    bool next()
    {
        if (!text.read(f)) return false;
        line = text.text();
        if (!among_elements || !is_comment(line)) return true;
        const std::string first(line, (size_t) shown_length(line));
        do {
            if (!text.read(f)) return false;
            line = text.text();
        } while (is_comment(line));
        if (!begins_with(line, "property")) return true;
        TriMesh::eprintf("A comment between property lines is not read: [%s].\n", first.c_str());
        return false;
    }
};

// The count after "element <name>", 0 when there is none; false (with a
// message) for one beyond the int range.
bool element_count(const char *line, int &count)
{
    const char *const blank = " \t\r\n\v\f";
    const char *p = line;
    for (int word = 0; word < 2; word++) {
        p += strspn(p, blank);
        p += strcspn(p, blank);
    }
    count = 0;
    return parse_int(p, p, count, "Element count") != TextInt::refused;
}

// The count after a header keyword: false when there is none, and (with a
// message) when it is beyond the int range.
bool header_count(const char *after_keyword, int &count, const char *what)
{
    const char *end;
    return parse_int(after_keyword, end, count, what) == TextInt::read;
}

// Sums the sizes of the property lines that follow an element line; the
// first other line is left in h.line.
bool sum_properties(HeaderLines &h, bool binary, int &size)
{
    if (!h.next()) return false;
    while (begins_with(h.line, "property")) {
        if (!ply_property(h.line, size, binary)) return false;
        if (!h.next()) return false;
    }
    return true;
}

// An element the reader does not use: count times the sum of its sizes is
// added to total. A negative count would step backwards through the file.
bool skip_element(HeaderLines &h, bool binary, long long &total)
{
    int count;
    if (!element_count(h.line, count)) return false;
    if (count < 0) {
        TriMesh::eprintf("Negative element count %d.\n", count);
        return false;
    }
    int size = 0;
    if (!sum_properties(h, binary, size)) return false;
    total += (long long) count * size;
    return true;
}

// Steps over the data of elements the reader does not use.
bool skip_data(FILE *f, bool binary, long long size)
{
    if (!binary) {
        skip_words(f, size);
        return true;
    }
    size_t unused;
    return count_fits(f, size, 1, "bytes of other elements", unused) && skip_bytes(f, size);
}

bool read_int32(FILE *f, bool swap_bytes, int &x)
{
    if (fread(&x, 4, 1, f) != 1) return false;
    if (swap_bytes) swap_int(x);
    return true;
}

// A 32-bit integer in a binary file; in a text one, an integer named by what
// in the message when it is beyond the int range.
bool read_index(FILE *f, bool binary, bool swap_bytes, int &x, const char *what)
{
    if (binary) return read_int32(f, swap_bytes, x);
    return read_int(f, x, what);
}

// Each cell is a list: its length, then that many vertex indices, the last of
// which stays; an empty list leaves -1.
bool read_grid(FILE *f, TriMesh *mesh, bool binary, bool swap_bytes, long long cell_count)
{
    TriMesh::dprintf("\n  Reading range grid... ");
    size_t allocatable;
    if (!count_fits(f, cell_count, 1, "range grid cells", allocatable)) return false;
    mesh->grid.clear();
    mesh->grid.reserve(allocatable);
    for (long long i = 0; i < cell_count; i++) {
        int n;
        if (binary) {
            unsigned char len;
            if (fread(&len, 1, 1, f) != 1) return false;
            n = len;
        } else if (!read_int(f, n, "Range grid list length")) {
            return false;
        }
        int cell = -1;
        for (int j = 0; j < n; j++)
            if (!read_index(f, binary, swap_bytes, cell, "Vertex index")) {
                TriMesh::dprintf("Couldn't read range grid cell %lld\n", i);
                return false;
            }
        mesh->grid.push_back(cell);
    }
    // Cells naming no vertex of the list become -1 (no sample) here, before
    // any position is read through them.
    mesh->triangulate_grid();
    return true;
}

// One list of -1-terminated strips, stored length-prefixed.
bool read_strips(FILE *f, TriMesh *mesh, bool binary, bool swap_bytes)
{
    int len;
    if (!binary) skip_comments(f);
    if (!read_index(f, binary, swap_bytes, len, "Strip list length") || len < 0) return false;
    size_t allocatable;
    if (!count_fits(f, len, binary ? 4 : 1, "strip entries", allocatable)) return false;
    std::vector<int> &s = mesh->tstrips;
    s.reserve(s.size() + allocatable);
    TriMesh::dprintf("\n  Reading triangle strips... ");
    for (int i = 0; i < len; i++) {
        int x;
        if (!binary) skip_comments(f);
        if (!read_index(f, binary, swap_bytes, x, "Vertex index")) {
            TriMesh::dprintf("Couldn't read strip entry %d\n", i);
            return false;
        }
        s.push_back(x);
    }
    // A last strip without its -1 ends with the list; left open, the
    // conversion would take the list for length-prefixed and misread it.
    if (!s.empty() && s.back() != -1) s.push_back(-1);
    mesh->convert_strips(TriMesh::STRIPS_LENGTH_PREFIXED);
    return true;
}

} // namespace

// Called after the "p" has been consumed.
bool read_ply(FILE *f, TriMesh *mesh, CheckedFaces *checked)
{
    HeaderLines h(f);
    char magic[4];
    if (!fgets(magic, sizeof magic, f)) {
        TriMesh::eprintf("Can't read header.\n");
        return false;
    }
    if (!begins_with(magic, "ly")) return false;

    do {
        if (!h.next()) return false;
    } while (isspace((unsigned char) h.line[0]));
    bool binary, swap_bytes = false;
    if (begins_with(h.line, "format binary_big_endian 1.0")) {
        binary = true;
        swap_bytes = !host_is_big_endian();
    } else if (begins_with(h.line, "format binary_little_endian 1.0")) {
        binary = true;
        swap_bytes = host_is_big_endian();
    } else if (begins_with(h.line, "format ascii 1.0")) {
        binary = false;
    } else {
        TriMesh::eprintf("Unknown ply format or version.\n");
        return false;
    }

    if (!h.next()) return false;
    while (begins_with(h.line, "comment") || begins_with(h.line, "obj_info")) {
        // A size that is not there leaves the grid's as it was.
        const char *end;
        if (begins_with(h.line, "obj_info num_cols") &&
            parse_int(h.line + 17, end, mesh->grid_cols, "Range grid column count") == TextInt::refused)
            return false;
        if (begins_with(h.line, "obj_info num_rows") &&
            parse_int(h.line + 17, end, mesh->grid_rows, "Range grid row count") == TextInt::refused)
            return false;
        if (!h.next()) return false;
    }
    h.among_elements = true;

    long long lead_size = 0;
    while (!begins_with(h.line, "end_header") && !begins_with(h.line, "element vertex"))
        if (!skip_element(h, binary, lead_size)) return false;

    int vertex_count;
    const char *end;
    TextInt got = begins_with(h.line, "element vertex")
                      ? parse_int(h.line + 14, end, vertex_count, "Vertex count")
                      : TextInt::missing;
    if (got == TextInt::refused) return false;
    if (got == TextInt::missing) {
        TriMesh::eprintf("Expected \"element vertex\".\n");
        return false;
    }

    int offset = 0, position_at = -1, normal_at = -1, color_at = -1, confidence_at = -1;
    bool colors_are_floats = false;
    // The type of a property x that is not taken for the position.
    std::string x_type;
    if (!h.next()) return false;
    while (begins_with(h.line, "property")) {
        const char *l = h.line;
        char type[256], name[256];
        if (begins_with(l, "property float x") || begins_with(l, "property float32 x"))
            position_at = offset;
        else if (sscanf(l, "property %255s %255s", type, name) == 2 && strcasecmp(name, "x") == 0)
            x_type = type;
        if (begins_with(l, "property float nx") || begins_with(l, "property float32 nx")) normal_at = offset;
        if (begins_with(l, "property uchar diffuse_red") || begins_with(l, "property uint8 diffuse_red") ||
            begins_with(l, "property uchar red") || begins_with(l, "property uint8 red")) {
            color_at = offset;
            colors_are_floats = false;
        }
        if (begins_with(l, "property float diffuse_red") || begins_with(l, "property float32 diffuse_red") ||
            begins_with(l, "property float red") || begins_with(l, "property float32 red")) {
            color_at = offset;
            colors_are_floats = true;
        }
        if (begins_with(l, "property float confidence") || begins_with(l, "property float32 confidence"))
            confidence_at = offset;
        if (!ply_property(l, offset, binary)) return false;
        if (!h.next()) return false;
    }
    const int vertex_record_size = offset;
    if (position_at < 0) {
        if (x_type.empty())
            TriMesh::eprintf("The vertex element has no property x.\n");
        else
            TriMesh::eprintf("Vertex position x is of type %s; only float positions are read.\n", x_type.c_str());
        return false;
    }

    long long gap_size = 0, cell_count = 0;
    int face_count = 0, face_fixed_size = 0, corner_count_at = -1, corners_at = -1;
    bool has_strips = false;
    while (!begins_with(h.line, "end_header")) {
        if (begins_with(h.line, "element face")) {
            if (!header_count(h.line + 12, face_count, "Face count")) return false;
            if (!h.next()) return false;
            while (begins_with(h.line, "property")) {
                char count_type[256], index_type[256], name[256];
                if (begins_with(h.line, "property list") &&
                    sscanf(h.line + 13, "%255s %255s %255s", count_type, index_type, name) == 3 &&
                    begins_with(name, "vertex_ind")) {
                    int count_len = ply_type_len(count_type, binary), index_len = ply_type_len(index_type, binary);
                    // Binary corner indices are taken as 32-bit integers.
                    if (index_len && index_len != 4 && binary) {
                        TriMesh::eprintf("Vertex indices of type %s are not read from a binary file; only 32-bit "
                                         "ones are.\n",
                                         index_type);
                        return false;
                    }
                    if (count_len && index_len) {
                        corner_count_at = face_fixed_size;
                        corners_at = face_fixed_size + count_len;
                        face_fixed_size += count_len;
                    }
                } else if (!ply_property(h.line, face_fixed_size, binary)) {
                    return false;
                }
                if (!h.next()) return false;
            }
            break;
        }
        if (begins_with(h.line, "element tristrips")) {
            if (!h.next()) return false;
            if (!begins_with(h.line, "property list int int vertex_ind") &&
                !begins_with(h.line, "property list int32 int32 vertex_ind"))
                return false;
            has_strips = true;
            int unused = 0;
            if (!sum_properties(h, binary, unused)) return false;
            break;
        }
        if (begins_with(h.line, "element range_grid")) {
            int cells;
            if (!header_count(h.line + 18, cells, "Range grid cell count")) return false;
            cell_count = cells;
            // Negative dimensions would make a grid of no sensible shape.
            if (mesh->grid_rows < 0 || mesh->grid_cols < 0 ||
                cell_count != (long long) mesh->grid_rows * mesh->grid_cols) {
                TriMesh::eprintf("Range grid size does not equal num_rows*num_cols.\n");
                return false;
            }
            if (!h.next()) return false;
            if (!begins_with(h.line, "property list uchar int vertex_ind") &&
                !begins_with(h.line, "property list uint8 int32 vertex_ind") &&
                !begins_with(h.line, "property list char int vertex_ind") &&
                !begins_with(h.line, "property list int8 int32 vertex_ind"))
                return false;
            int unused = 0;
            if (!sum_properties(h, binary, unused)) return false;
            break;
        }
        if (!skip_element(h, binary, gap_size)) return false;
    }
    // Elements after the faces, strips or grid carry nothing the reader needs.
    while (!begins_with(h.line, "end_header"))
        if (!h.next()) return false;
    if (binary && h.line[10] == '\r')
        TriMesh::eprintf("Warning: possibly corrupt file. (Transferred as ASCII instead of BINARY?)\n");

    if (!skip_data(f, binary, lead_size)) return false;
    bool read_ok = binary ? read_verts_bin(f, mesh, swap_bytes, vertex_count, vertex_record_size, position_at,
                                           normal_at, color_at, colors_are_floats, confidence_at)
                          : read_verts_asc(f, mesh, vertex_count, vertex_record_size, position_at, normal_at,
                                           color_at, colors_are_floats, confidence_at);
    if (!read_ok) return false;
    if (!skip_data(f, binary, gap_size)) return false;

    if (cell_count) return read_grid(f, mesh, binary, swap_bytes, cell_count);
    if (has_strips) return read_strips(f, mesh, binary, swap_bytes);
    if (face_count == 0) return true;
    if (binary)
        return read_faces_bin(f, mesh, swap_bytes, face_count, face_fixed_size, corner_count_at, corners_at,
                              checked);
    return read_faces_asc(f, mesh, face_count, face_fixed_size, corner_count_at, corners_at, false);
}

} // namespace meshlib
