// The mesh writer: the form and options from the file name, opening and
// closing the output, and every form except PLY.

#include <cerrno>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>

#include "TriMesh.h"
#include "mesh_io.h"
#include "mesh_write.h"

namespace meshlib {

namespace {

// PLY_HOST is settled into one of the two byte orders only when TriMesh::write calls
// host_is_big_endian(), so all three binary PLY forms share write_ply_binary.
enum class Form { PLY_HOST, PLY_LE, PLY_BE, PLY_ASCII, RAY, OBJ, OFF, SM, STL, CC, DAE };

// These defaults decide for a name with neither a known extension nor a prefix: "mesh" gives
// binary PLY in the host's byte order, without normals and with any colors stored as bytes.
struct WriteOptions {
    Form form = Form::PLY_HOST;
    bool normals = false;
    bool grid = false;
    bool float_colors = false;
};

// First match wins; the test ignores case, so ".c" stands for ".C" too.
const struct {
    const char *suffix;
    Form form;
} kExtensions[] = {
    {".ply", Form::PLY_HOST}, {".ray", Form::RAY}, {".obj", Form::OBJ}, {".off", Form::OFF},
    {".sm", Form::SM},        {".stl", Form::STL}, {".cc", Form::CC},   {".c++", Form::CC},
    {".cpp", Form::CC},       {".C", Form::CC},    {".dae", Form::DAE},
};

enum class Switch { FORM, NORMALS, NO_GRID, FLOAT_COLORS };

// Each prefix ends in a colon and none is the beginning of another, so the order of the rows does
// not matter. The form of a row is read only when its effect is FORM; in the first three rows it
// merely fills the column.
const struct {
    const char *prefix;
    Switch effect;
    Form form;
} kPrefixes[] = {
    {"norm:", Switch::NORMALS, Form::PLY_HOST},
    {"nogrid:", Switch::NO_GRID, Form::PLY_HOST},
    {"cflt:", Switch::FLOAT_COLORS, Form::PLY_HOST},
    {"ply:", Switch::FORM, Form::PLY_HOST},
    {"ply_binary:", Switch::FORM, Form::PLY_HOST},
    {"ply_binary_be:", Switch::FORM, Form::PLY_BE},
    {"ply_binary_le:", Switch::FORM, Form::PLY_LE},
    {"ply_ascii:", Switch::FORM, Form::PLY_ASCII},
    {"ply_asc:", Switch::FORM, Form::PLY_ASCII},
    {"ascii:", Switch::FORM, Form::PLY_ASCII},
    {"asc:", Switch::FORM, Form::PLY_ASCII},
    {"be:", Switch::FORM, Form::PLY_BE},
    {"le:", Switch::FORM, Form::PLY_LE},
    {"ray:", Switch::FORM, Form::RAY},
    {"obj:", Switch::FORM, Form::OBJ},
    {"off:", Switch::FORM, Form::OFF},
    {"sm:", Switch::FORM, Form::SM},
    {"stl:", Switch::FORM, Form::STL},
    {"cc:", Switch::FORM, Form::CC},
    {"dae:", Switch::FORM, Form::DAE},
};

// Reads the form and options off the name; returns the output name that is
// left after the prefixes.
const char *parse_name(const char *filename, bool has_grid, WriteOptions &opt)
{
    // The extension gives the first choice and the prefixes then override it, so the extension has
    // to be tested first. For "norm:ply_ascii:out.obj" the suffix sets OBJ, "norm:" turns normals
    // on, "ply_ascii:" replaces OBJ by PLY_ASCII, and "out.obj" is returned.
    opt.grid = has_grid;
    for (const auto &e : kExtensions)
        if (ends_with(filename, e.suffix)) {
            opt.form = e.form;
            break;
        }

    const char *rest = filename;
    // Each pass strips at most one prefix and then starts the table again, so prefixes may come in
    // any order and may repeat; of several form prefixes the last one wins.
    for (bool matched = true; matched;) {
        matched = false;
        for (const auto &p : kPrefixes) {
            if (!begins_with(rest, p.prefix)) continue;
            rest += strlen(p.prefix);
            switch (p.effect) {
            case Switch::FORM: opt.form = p.form; break;
            case Switch::NORMALS: opt.normals = true; break;
            // A prefix can drop the grid but not ask for one: the flag starts out true just when
            // the mesh has a grid.
            case Switch::NO_GRID: opt.grid = false; break;
            case Switch::FLOAT_COLORS: opt.float_colors = true; break;
            }
            matched = true;
            break;
        }
    }
    // This points into filename and is no copy, so it is valid only as long as the caller's
    // string.
    return rest;
}

bool write_off(TriMesh *mesh, FILE *f)
{
    // The second header line prints the face count before write_faces_asc runs, so the faces have
    // to be built by then.
    mesh->need_faces();
    return fprintf(f, "OFF\n") >= 0 &&
           fprintf(f, "%lu %lu 0\n", (unsigned long) mesh->vertices.size(), (unsigned long) mesh->faces.size()) >= 0 &&
           write_verts_asc(mesh, f, "", nullptr, nullptr, false, nullptr, "") &&
           write_faces_asc(mesh, f, "3 ", "");
}

bool write_sm(TriMesh *mesh, FILE *f)
{
    if (fprintf(f, "%lu\n", (unsigned long) mesh->vertices.size()) < 0 ||
        !write_verts_asc(mesh, f, "", nullptr, nullptr, false, nullptr, ""))
        return false;
    // Each list follows its own count in this form, so the faces are needed only once the vertices
    // are out. With no faces the output still gets a count of 0 and the closing "0 0".
    mesh->need_faces();
    return fprintf(f, "%lu\n", (unsigned long) mesh->faces.size()) >= 0 && write_faces_asc(mesh, f, "", "") &&
           fprintf(f, "0 0\n") >= 0;
}

// Indices one-based, as OBJ counts; the stored faces stay zero-based.
bool write_obj(TriMesh *mesh, FILE *f, bool write_norm)
{
    if (fprintf(f, "# OBJ\n") < 0) return false;
    // The normals must exist before the vertices are written, because write_verts_asc silently
    // leaves them out when the list is empty.
    if (write_norm) mesh->need_normals();
    if (!write_verts_asc(mesh, f, "v ", write_norm ? "\nvn " : nullptr, nullptr, false, nullptr, "")) return false;
    if (!write_norm) return write_faces_asc(mesh, f, "f ", "", 1);
    mesh->need_faces();
    for (const TriMesh::Face &face : mesh->faces) {
        // Normal i is written along with vertex i, so one number serves for both: the stored face
        // 0 1 2 becomes "f 1//1 2//2 3//3". The field left empty between the slashes is the
        // texture index.
        int a = face[0] + 1, b = face[1] + 1, c = face[2] + 1;
        if (fprintf(f, "f %d//%d %d//%d %d//%d\n", a, a, b, b, c, c) < 0) return false;
    }
    return true;
}

bool write_ray(TriMesh *mesh, FILE *f)
{
    static const char *const header[] = {
        "#camera 0 0 1 0 0 -1 0 1 0 0.2\n",
        "#background 0 0 0\n",
        "#ambient 0 0 0\n",
        "#material_num 1\n",
        "#material 0 0 0  1 1 1  0 0 0  0 0 0  0 0 1  -1  !!\n",
    };
    for (const char *line : header)
        if (fputs(line, f) < 0) return false;
    if (fprintf(f, "#vertex_num %lu\n", (unsigned long) mesh->vertices.size()) < 0) return false;
    // This form gets normals whether or not "norm:" was given.
    mesh->need_normals();
    return write_verts_asc(mesh, f, "#vertex ", "  ", nullptr, false, nullptr, "  0 0") &&
           write_faces_asc(mesh, f, "#shape_triangle 0  ", "");
}

// Binary STL, little-endian whatever the host: a blank 80-byte header, the
// triangle count, then per triangle its unit normal, three corners and a
// zero attribute count. Faces naming a vertex outside the list are left out.
bool write_stl(TriMesh *mesh, FILE *f)
{
    BinaryOut out(f, false);
    for (int i = 0; i < 80; i++) out.byte(' ');
    mesh->need_faces();
    // STL stores positions, so a face naming a vertex outside the vertex
    // list has nothing to store and is left out.
    const int nv = (int) mesh->vertices.size();
    // The count precedes the triangles, so the faces are counted in a pass of their own. It uses
    // the same in_range test as the writing loop below; if the two differed, the count would not
    // match the body. Twelve kept faces give 80 + 4 + 12 * 50 = 684 bytes.
    uint32_t count = 0;
    for (const TriMesh::Face &face : mesh->faces) count += face.in_range(nv);
    out.uint32(count);
    for (const TriMesh::Face &face : mesh->faces) {
        if (!out.ok()) break;
        if (!face.in_range(nv)) continue;
        const Vec<3, float> &p0 = mesh->vertices[face[0]], &p1 = mesh->vertices[face[1]], &p2 = mesh->vertices[face[2]];
        // The cross product follows the corner order, and its length is twice the area, hence zero
        // for corners on one line. Corners (0,0,0), (2,0,0), (0,2,0) give (0,0,4) with length 4,
        // scaled to (0,0,1).
        Vec<3, float> n = (p1 - p0) % (p2 - p0);
        float l = len(n);
        // A degenerate (or NaN) triangle still needs a unit normal.
        if (l > 0.0f)
            n *= 1.0f / l;
        else
            n = Vec<3, float>(1.0f, 0.0f, 0.0f);
        out.floats(n.data(), 3);
        out.floats(p0.data(), 3);
        out.floats(p1.data(), 3);
        out.floats(p2.data(), 3);
        out.byte(0);
        out.byte(0);
    }
    return out.finish();
}

// fputs adds no line end and gives percent signs no meaning, so each string carries its own "\n";
// text with numbers in it goes through fprintf in the caller.
bool put_lines(FILE *f, std::initializer_list<const char *> lines)
{
    for (const char *line : lines)
        if (fputs(line, f) < 0) return false;
    return true;
}

// The tests joined by || run from left to right, so their order is the order of the text in the
// file, and the first failure skips the rest. The ids "coords", "v", "vv", "geom" and "scene" are
// each referred to further down with a leading #, so both places must change together.
bool write_dae(TriMesh *mesh, FILE *f)
{
    mesh->need_faces();
    // The counts are printed ahead of the data and have to agree with it: 8 vertices are announced
    // as 24 numbers for the float array and 8 for the accessor. write_faces_asc writes the whole
    // face list, so nf is its full size.
    const int nv = (int) mesh->vertices.size(), nf = (int) mesh->faces.size();
    if (!put_lines(f, {"<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n",
                       "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n",
                       "<asset>\n", " <contributor/>\n", " <created>2012-01-01T00:00:00Z</created>\n",
                       " <modified>2012-01-01T00:00:00Z</modified>\n", "</asset>\n", "<library_geometries>\n",
                       " <geometry id=\"geom\">\n", "  <mesh>\n", "   <source id=\"v\">\n"}) ||
        fprintf(f, "    <float_array id=\"coords\" count=\"%d\">\n", 3 * nv) < 0 ||
        !write_verts_asc(mesh, f, "\t", nullptr, nullptr, false, nullptr, "") ||
        !put_lines(f, {"    </float_array>\n", "    <technique_common>\n"}) ||
        fprintf(f, "     <accessor count=\"%d\" source=\"#coords\" stride=\"3\">\n", nv) < 0 ||
        !put_lines(f, {"      <param name=\"X\" type=\"float\"/>\n", "      <param name=\"Y\" type=\"float\"/>\n",
                       "      <param name=\"Z\" type=\"float\"/>\n", "     </accessor>\n", "    </technique_common>\n",
                       "   </source>\n", "   <vertices id=\"vv\">\n",
                       "    <input semantic=\"POSITION\" source=\"#v\"/>\n", "   </vertices>\n"}) ||
        fprintf(f, "   <triangles count=\"%d\">\n", nf) < 0 ||
        !put_lines(f, {"    <input offset=\"0\" semantic=\"VERTEX\" source=\"#vv\"/>\n", "    <p>\n"}) ||
        !write_faces_asc(mesh, f, "\t", ""))
        return false;
    return put_lines(f, {"    </p>\n", "   </triangles>\n", "  </mesh>\n", " </geometry>\n",
                         "</library_geometries>\n", "<library_visual_scenes>\n", " <visual_scene id=\"scene\">\n",
                         "  <node>\n", "   <instance_geometry url=\"#geom\"/>\n", "  </node>\n",
                         " </visual_scene>\n", "</library_visual_scenes>\n", "<scene>\n",
                         " <instance_visual_scene url=\"#scene\"/>\n", "</scene>\n", "</COLLADA>\n"});
}

// A static array of rows of three numbers in C++ syntax.
bool write_cc_array(FILE *f, const char *declaration, const float *data, size_t rows)
{
    // The number of rows is left open in the written declaration, so the sizeof in the generated
    // memcpy calls covers exactly the rows printed here.
    if (fprintf(f, "\tstatic const float %s[][3] = {\n", declaration) < 0) return false;
    // The pointer walks through the whole list from its first element, which relies on Vec<3,
    // float> being three floats without padding.
    for (size_t i = 0; i < rows; i++, data += 3)
        if (fprintf(f, "\t\t{ %.7g, %.7g, %.7g },\n", data[0], data[1], data[2]) < 0) return false;
    return fputs("\t};\n", f) >= 0;
}

// A function make_<name>() that builds the mesh; name is the output name
// without its extension.
bool write_cc(TriMesh *mesh, FILE *f, const char *outname, bool write_norm)
{
    mesh->need_faces();
    if (write_norm) mesh->need_normals();
    std::string name = outname;
    // Only the last dot and what follows it are cut off: "bunny.cc" gives make_bunny(), and a name
    // without a dot is used whole.
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    const int nv = (int) mesh->vertices.size(), nf = (int) mesh->faces.size();
    const bool has_colors = !mesh->colors.empty();

    // Taking vertices[0] needs a non-empty list, which TriMesh::write has made sure of. The &&
    // tests has_colors first, so colors[0] is not evaluated for a mesh without colors.
    if (fprintf(f, "#include <cstring>\n#include \"TriMesh.h\"\n\nTriMesh *make_%s()\n{", name.c_str()) < 0 ||
        !write_cc_array(f, "vertdata", mesh->vertices[0].data(), mesh->vertices.size()) ||
        (write_norm && !write_cc_array(f, "normdata", mesh->normals[0].data(), mesh->normals.size())) ||
        (has_colors && !write_cc_array(f, "colordata", mesh->colors[0].data(), mesh->colors.size())) ||
        fputs("\tstatic const int facedata[][3] = {\n", f) < 0)
        return false;
    for (const TriMesh::Face &face : mesh->faces)
        if (fprintf(f, "\t\t{ %d, %d, %d },\n", face[0], face[1], face[2]) < 0) return false;
    if (fputs("\t};\n", f) < 0) return false;
    // The generated function copies each array in one piece over a vector it has just resized, so
    // the two must be equally long: colors and normals are expected to have one entry per vertex.
    // The mesh it returns comes from new and belongs to its caller.
    if (fprintf(f, "\n\tTriMesh *m = new TriMesh;\n\tm->vertices.resize(%d);\n", nv) < 0 ||
        fputs("\tstd::memcpy(&m->vertices[0][0], vertdata, sizeof(vertdata));\n", f) < 0)
        return false;
    if (has_colors && (fprintf(f, "\tm->colors.resize(%d);\n", nv) < 0 ||
                       fputs("\tstd::memcpy(&m->colors[0][0], colordata, sizeof(colordata));\n", f) < 0))
        return false;
    if (write_norm && (fprintf(f, "\tm->normals.resize(%d);\n", nv) < 0 ||
                       fputs("\tstd::memcpy(&m->normals[0][0], normdata, sizeof(normdata));\n", f) < 0))
        return false;
    return fprintf(f, "\tm->faces.resize(%d);\n", nf) >= 0 &&
           fputs("\tstd::memcpy(&m->faces[0][0], facedata, sizeof(facedata));\n\n\treturn m;\n}\n", f) >= 0;
}

} // namespace

// An optional field is left out when its prefix is null or its list is empty. Nothing is built
// here, so a caller that wants normals must have called need_normals. The lists in use are indexed
// by vertex number and must be as long as the vertex list. With the prefixes "v " and "\nvn " a
// vertex comes out as two lines, such as "v 1 0 0" and "vn 1 0 0".
bool write_verts_asc(TriMesh *mesh, FILE *f, const char *vert_prefix, const char *norm_prefix,
                     const char *color_prefix, bool float_color, const char *conf_prefix, const char *line_suffix)
{
    const bool with_normals = norm_prefix && !mesh->normals.empty();
    const bool with_colors = color_prefix && !mesh->colors.empty();
    const bool with_conf = conf_prefix && !mesh->confidences.empty();
    for (size_t i = 0; i < mesh->vertices.size(); i++) {
        const Vec<3, float> &p = mesh->vertices[i];
        // At most seven significant digits are printed and trailing zeros are dropped: 0.5 stays
        // 0.5 and a third becomes 0.3333333.
        if (fprintf(f, "%s%.7g %.7g %.7g", vert_prefix, p[0], p[1], p[2]) < 0) return false;
        if (with_normals) {
            const Vec<3, float> &n = mesh->normals[i];
            if (fprintf(f, "%s%.7g %.7g %.7g", norm_prefix, n[0], n[1], n[2]) < 0) return false;
        }
        if (with_colors) {
            const Color &c = mesh->colors[i];
            int written = float_color ? fprintf(f, "%s%.7g %.7g %.7g", color_prefix, c[0], c[1], c[2])
                                      : fprintf(f, "%s%d %d %d", color_prefix, c.byte(0), c.byte(1), c.byte(2));
            if (written < 0) return false;
        }
        if (with_conf && fprintf(f, "%s%.7g", conf_prefix, mesh->confidences[i]) < 0) return false;
        if (fprintf(f, "%s\n", line_suffix) < 0) return false;
    }
    return true;
}

// Every face is written, even one naming a vertex outside the list, so a count printed by the
// caller has to be faces.size(). index_base shifts only the printed numbers. In OFF and PLY the
// prefix "3 " is the corner count that starts each face.
bool write_faces_asc(TriMesh *mesh, FILE *f, const char *prefix, const char *suffix, int index_base)
{
    mesh->need_faces();
    for (const TriMesh::Face &face : mesh->faces)
        if (fprintf(f, "%s%d %d %d%s\n", prefix, face[0] + index_base, face[1] + index_base, face[2] + index_base,
                    suffix) < 0)
            return false;
    return true;
}

bool TriMesh::write(const char *filename)
{
    if (!filename || !*filename) {
        eprintf("Can't write to empty filename.\n");
        return false;
    }
    // The writers rely on this test: write_cc and write_ply_binary use vertices[0] without looking
    // at the size.
    if (vertices.empty()) {
        eprintf("Empty mesh - nothing to write.\n");
        return false;
    }

    WriteOptions opt;
    const char *outname = parse_name(filename, !grid.empty(), opt);
    // The prefixes are gone by now, so "obj:-" sends OBJ to standard output; a bare "-" has no
    // extension and gives binary PLY.
    const bool to_stdout = strcmp(outname, "-") == 0;
    const char *shown = to_stdout ? "standard output" : outname;
    // Binary mode is used for the text forms too. It keeps Windows from expanding each "\n" byte,
    // which would damage the binary forms. An existing file is emptied here, before any writer has
    // run.
    FILE *f = to_stdout ? stdout : fopen(outname, "wb");
    if (!f) {
        eprintf("Error opening [%s] for writing: %s.\n", outname, strerror(errno));
        return false;
    }
    dprintf("Writing %s... ", shown);

    bool ok = false;
    // There is no default, so a form without a case leaves ok false and ends in the error message.
    // The grid and float color options reach only the PLY writers; the normals option also reaches
    // OBJ and CC.
    switch (opt.form) {
    case Form::PLY_HOST:
        ok = write_ply_binary(this, f, host_is_big_endian(), opt.normals, opt.grid, opt.float_colors);
        break;
    case Form::PLY_LE:
        ok = write_ply_binary(this, f, false, opt.normals, opt.grid, opt.float_colors);
        break;
    case Form::PLY_BE:
        ok = write_ply_binary(this, f, true, opt.normals, opt.grid, opt.float_colors);
        break;
    case Form::PLY_ASCII: ok = write_ply_ascii(this, f, opt.normals, opt.grid, opt.float_colors); break;
    case Form::RAY: ok = write_ray(this, f); break;
    case Form::OBJ: ok = write_obj(this, f, opt.normals); break;
    case Form::OFF: ok = write_off(this, f); break;
    case Form::SM: ok = write_sm(this, f); break;
    case Form::STL: ok = write_stl(this, f); break;
    case Form::CC: ok = write_cc(this, f, shown, opt.normals); break;
    case Form::DAE: ok = write_dae(this, f); break;
    }

    // Buffered output reaches the file only now, so a full disk often shows
    // up here and not in the prints above.
    const int closed = to_stdout ? fflush(stdout) : fclose(f);
    // The stream has been closed even if the writer failed, so it does not leak, while standard
    // output is only flushed because the program may go on using it. Whatever was written before a
    // failure stays in the file.
    if (!ok || closed != 0) {
        eprintf("Error writing file [%s].\n", shown);
        return false;
    }
    dprintf("Done.\n");
    return true;
}

} // namespace meshlib
