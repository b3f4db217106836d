// Reading and writing the tetgen node, element and face files, and the
// renumbering that puts the boundary nodes first.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "TetMesh.h"
#include "mesh_io.h"

namespace meshlib {

static const char remap_name[] = "default_remap.txt";

// The element and face files share the node file's name up to its last '.'.
static std::string sibling_name(const char *filename, const char *extension)
{
    std::string name(filename);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return name + "." + extension;
}

static FILE *open_file(const std::string &name, const char *mode, const char *purpose)
{
    FILE *f = fopen(name.c_str(), mode);
    if (!f) TriMesh::eprintf("Error opening [%s] for %s: %s.\n", name.c_str(), purpose, strerror(errno));
    return f;
}

// tetgen files may hold "#" comments wherever a blank may stand, each
// running to the end of its line, also straight after a number; every value
// is read after skipping them.
static TextInt scan_value(FILE *f, int &value, const char *what)
{
    skip_comments(f);
    return scan_int(f, value, what, "#");
}

// One integer of a header or record; a value that cannot be read is 0. One
// beyond the int range refuses the read, named by what in the message.
static bool read_number(FILE *f, int &value, const char *what)
{
    value = 0;
    return scan_value(f, value, what) != TextInt::refused;
}

// Reads n decimal values (coordinates, attributes, markers) into x, stopping
// at the first that cannot be read; false then.
static bool read_decimals(FILE *f, float *x, int n)
{
    for (int i = 0; i < n; i++) {
        skip_comments(f);
        if (fscanf(f, "%f", &x[i]) != 1) return false;
    }
    return true;
}

// Steps over the n attribute and marker values after a record's numbers.
static bool skip_decimals(FILE *f, long long n)
{
    float unused;
    for (long long i = 0; i < n; i++)
        if (!read_decimals(f, &unused, 1)) return false;
    return true;
}

// A value of a file header after its count: the value tetgen takes when the
// header leaves it out, and the values this reader takes (hi at INT_MAX: no
// upper bound).
struct HeaderValue {
    const char *what;
    int missing, lo, hi;
};

// A file header: the first line that is not blank or a comment, holding the
// record count and then one value per entry of expected (a comment after
// them is skipped). The line break stays unread: it is the separator before
// the first record, as count_fits_records counts. A value outside its range
// is refused with a message naming the file and the values that are read.
// The count goes to the log as "#<what>: <count><end>".
static bool read_header(FILE *f, const std::string &filename, const char *label, const char *what, const char *end,
                        int &count, const std::vector<HeaderValue> &expected, std::vector<int> &values)
{
    skip_comments(f);
    std::string line;
    int c;
    while ((c = fgetc(f)) != EOF && c != '\n') line += (char) c;
    if (c == '\n') ungetc(c, f);
    line.erase(std::min(line.find('#'), line.size()));

    const std::string kind(label);
    const char *at = line.c_str();
    count = 0;
    if (parse_int(at, at, count, (kind + " count").c_str()) == TextInt::refused) return false;
    values.clear();
    for (const HeaderValue &h : expected) {
        int value = h.missing;
        if (parse_int(at, at, value, (kind + " file header value").c_str()) == TextInt::refused) return false;
        values.push_back(value);
        if (value >= h.lo && value <= h.hi) continue;
        std::string taken = std::to_string(h.lo);
        if (h.hi == INT_MAX)
            taken += " or more";
        else if (h.hi > h.lo)
            taken += " or " + std::to_string(h.hi);
        TriMesh::eprintf("The header of [%s] gives %d %s, where %s are read.\n", filename.c_str(), value, h.what,
                         taken.c_str());
        return false;
    }
    TriMesh::dprintf("#%s: %d%s", what, count, end);
    return true;
}

// Element and face files name nodes by their place in the node file; every
// later table lookup trusts these numbers, so one outside the table refuses
// the read.
static bool nodes_in_range(const int *nodes, int count, int node_count, const char *what, int record,
                           const std::string &filename)
{
    for (int j = 0; j < count; j++)
        if (nodes[j] < 0 || nodes[j] >= node_count) {
            TriMesh::eprintf("%s %d of [%s] names node %d, outside 0 through %d.\n", what, record,
                             filename.c_str(), nodes[j], node_count - 1);
            return false;
        }
    return true;
}

// Header counts are not trusted: a count of records of `words` numbers each
// is refused when the rest of the file cannot hold them (a number takes at
// least one byte and is preceded by at least one separator, the header line's
// break counting as the first one's). On success, with sized set, a list of
// the count may be allocated: a file of known size holds it. On a stream that
// cannot tell its size (sized false), whatever the count, the list is cut to
// the records that arrive, read one by one.
static bool count_fits_records(FILE *f, int &count, long long words, const char *what, bool &sized)
{
    size_t allocatable;
    if (!count_fits(f, count, 2 * words, what, allocatable)) return false;
    if (count < 0) count = 0;
    sized = bytes_left(f) >= 0;
    return true;
}

// Whether another record may be read: always on a file of known size (a
// missing value reads as 0), else while anything but blanks and comments is
// left.
static bool more_records(FILE *f, bool sized)
{
    if (sized) return true;
    skip_comments(f);
    int c = fgetc(f);
    if (c == EOF) return false;
    ungetc(c, f);
    return true;
}

// The node file: per node its number, three coordinates, then as many
// attributes and boundary markers as the header announces, read past. Nodes
// are numbered 0, 1, 2 ... in file order; a file whose first node is numbered
// 1 counts from 1 in its element and face files too, and is refused.
static bool read_nodes(const std::string &name, std::vector<Vec<3, float>> &nodes)
{
    FILE *f = open_file(name, "r", "reading");
    if (!f) return false;
    int node_count;
    std::vector<int> header;
    bool ok = read_header(f, name, "Node", "nodes", "\t", node_count,
                          {{"coordinates per node", 3, 3, 3},
                           {"attributes per node", 0, 0, INT_MAX},
                           {"boundary markers per node", 0, 0, 1}},
                          header);
    const long long extra = ok ? (long long) header[1] + header[2] : 0;
    bool sized;
    ok = ok && count_fits_records(f, node_count, 4LL + extra, "nodes", sized);
    if (ok && sized) nodes.assign(node_count, Vec<3, float>());
    for (int i = 0; ok && i < node_count && more_records(f, sized); i++) {
        int number;
        TextInt got = scan_value(f, number, "Node number");
        ok = got != TextInt::refused;
        if (got != TextInt::read) break;
        if (i == 0 && number == 1) {
            TriMesh::eprintf("[%s] is numbered from 1; only files numbered from 0 are read (tetgen writes them "
                             "with its -z switch).\n",
                             name.c_str());
            ok = false;
            break;
        }
        if (!sized) nodes.emplace_back();
        if (!read_decimals(f, &nodes[i][0], 3) || !skip_decimals(f, extra)) break;
    }
    fclose(f);
    return ok;
}

// An element or face file: its header, then per record its number and
// `corners` node indices, then as many values as header value attributes_at
// counts, read past (with attributes_at -1 the rest of each line is skipped
// instead). False, with the message, when the file cannot be opened or read,
// its header is refused, it announces more records than it can hold, or a
// record names a node outside node_count.
template <int corners, class Record>
static bool read_node_records(const std::string &name, const char *kind, const char *what,
                              const std::vector<HeaderValue> &expected, int attributes_at, const char *end,
                              int node_count, std::vector<Record> &records)
{
    FILE *f = open_file(name, "r", "reading");
    if (!f) return false;
    const std::string label(kind);
    int count, unused;
    std::vector<int> header;
    bool ok = read_header(f, name, kind, what, end, count, expected, header);
    const int extra = ok && attributes_at >= 0 ? header[attributes_at] : 0;
    bool sized;
    ok = ok && count_fits_records(f, count, corners + 1LL + extra, what, sized);
    if (ok) records.reserve(sized ? count : 0);
    for (int i = 0; ok && i < count && more_records(f, sized); i++) {
        // On a stream of unknown size a record whose number does not arrive
        // ends the list: its count was never checked.
        const TextInt got = scan_value(f, unused, (label + " number").c_str());
        ok = got != TextInt::refused;
        if (!ok || (!sized && got == TextInt::missing)) break;
        Record record;
        for (int j = 0; ok && j < corners; j++) ok = read_number(f, record[j], "Node index");
        if (!ok) break;
        if (attributes_at < 0)
            skip_line(f);
        else
            skip_decimals(f, extra);
        records.push_back(record);
        ok = nodes_in_range(record.v, corners, node_count, kind, i, name);
    }
    fclose(f);
    return ok;
}

bool read_tetgen(const char *filename, TetMesh *mesh)
{
    std::vector<Vec<3, float>> nodes;
    if (!read_nodes(filename, nodes)) return false;
    const int node_count = (int) nodes.size();

    std::vector<TetMesh::Element> elements;
    if (!read_node_records<4>(sibling_name(filename, "ele"), "Element", "elements",
                              {{"nodes per tetrahedron", 4, 4, 4}, {"attributes per tetrahedron", 0, 0, INT_MAX}}, 1,
                              "\t", node_count, elements))
        return false;
    // A face line's rest, its marker or the columns tetgen adds without
    // counting them in the header (edge nodes, neighbouring elements), is
    // skipped.
    std::vector<TriMesh::Face> faces;
    if (!read_node_records<3>(sibling_name(filename, "face"), "Face", "faces",
                              {{"boundary markers per face", 0, 0, INT_MAX}}, -1, "\n", node_count, faces))
        return false;

    // Boundary nodes first, in order of first appearance in the face file.
    std::vector<int> remap(nodes.size(), -1);
    int boundary_count = 0;
    for (const TriMesh::Face &face : faces) {
        for (int j = 0; j < 3; j++)
            if (remap[face[j]] == -1) {
                remap[face[j]] = boundary_count++;
                mesh->surface.vertices.push_back(nodes[face[j]]);
            }
        mesh->surface.faces.push_back(TriMesh::Face(remap[face[2]], remap[face[1]], remap[face[0]]));
    }
    TriMesh::dprintf("#nodes on boundary surface: %d\n", boundary_count);
    int next = boundary_count;
    for (int &r : remap)
        if (r == -1) r = next++;

    mesh->vertices.assign(nodes.size(), Vec<3, float>());
    for (size_t i = 0; i < nodes.size(); i++) mesh->vertices[remap[i]] = nodes[i];
    for (TetMesh::Element &e : elements)
        for (int j = 0; j < 4; j++) e[j] = remap[e[j]];
    mesh->elements.swap(elements);

    // The renumbering is a by-product: the mesh is complete without it, so a
    // remap file that cannot be created is reported and the read still counts.
    FILE *remap_file = open_file(remap_name, "w", "writing");
    if (remap_file) {
        for (int r : remap) fprintf(remap_file, "%d\n", r);
        fclose(remap_file);
    }
    return true;
}

// Closes f (standard output is flushed and left open). Buffered output
// reaches the file only now, so a full disk often shows up here and not in
// the prints before; true when every print and the close succeeded.
static bool finish_file(FILE *f, bool printed)
{
    const int closed = f == stdout ? fflush(f) : fclose(f);
    return printed && closed == 0;
}

bool write_tetgen(TetMesh *mesh, const char *filename)
{
    const bool to_stdout = strcmp(filename, "-") == 0;
    const char *shown = to_stdout ? "standard output" : filename;

    // Each file stops at its first failed print, and the files after a
    // failed one are not written.
    FILE *f = to_stdout ? stdout : open_file(filename, "wb", "writing");
    if (!f) return false;
    bool printed = fprintf(f, "%4d   3   0   0\n", (int) mesh->vertices.size()) > 0;
    for (size_t i = 0; printed && i < mesh->vertices.size(); i++) {
        const Vec<3, float> &p = mesh->vertices[i];
        printed = fprintf(f, "%4d    %.10f    %.10f    %.10f\n", (int) i, p[0], p[1], p[2]) > 0;
    }
    if (!finish_file(f, printed)) return false;

    if (!(f = open_file(sibling_name(shown, "ele"), "wb", "writing"))) return false;
    printed = fprintf(f, "%4d    4    0\n", (int) mesh->elements.size()) > 0;
    for (size_t e = 0; printed && e < mesh->elements.size(); e++) {
        const TetMesh::Element &el = mesh->elements[e];
        printed = fprintf(f, "%4d    %4d    %4d    %4d    %4d\n", (int) e, el[0], el[1], el[2], el[3]) > 0;
    }
    if (!finish_file(f, printed)) return false;

    if (!(f = open_file(sibling_name(shown, "face"), "wb", "writing"))) return false;
    const std::vector<TriMesh::Face> &faces = mesh->surface.faces;
    printed = fprintf(f, "%4d    0\n", (int) faces.size()) > 0;
    for (size_t i = 0; printed && i < faces.size(); i++)
        printed = fprintf(f, "%4d    %4d    %4d    %4d\n", (int) i, faces[i][2], faces[i][1], faces[i][0]) > 0;
    return finish_file(f, printed);
}

TetMesh *TetMesh::read(const char *filename)
{
    TetMesh *mesh = new TetMesh;
    if (read_helper(filename, mesh)) return mesh;
    delete mesh;
    return nullptr;
}

bool TetMesh::read_helper(const char *filename, TetMesh *mesh)
{
    if (!filename || !*filename) return false;
    if (strlen(filename) > 4 && ends_with(filename, ".node") && read_tetgen(filename, mesh) &&
        !mesh->vertices.empty()) {
        TriMesh::dprintf("Done.\n");
        return true;
    }
    TriMesh::eprintf("Error reading file [%s].\n", filename);
    return false;
}

bool TetMesh::write(const char *filename)
{
    if (!filename || !*filename) {
        TriMesh::eprintf("Can't write to empty filename.\n");
        return false;
    }
    if (vertices.empty()) {
        TriMesh::eprintf("Empty mesh - nothing to write.\n");
        return false;
    }
    TriMesh::dprintf("Writing %s... ", filename);
    if (!write_tetgen(this, filename)) {
        TriMesh::eprintf("Error writing file [%s].\n", filename);
        return false;
    }
    TriMesh::dprintf("Done.\n");
    return true;
}

} // namespace meshlib
