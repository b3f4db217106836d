// The PLY writer: header and body in ASCII or binary of either byte order,
// with the range grid, the strips or the faces.

#include "TriMesh.h"
#include "mesh_write.h"

namespace meshlib {

namespace {

// The properties declared here must match, in order and type, what both body writers put out per
// vertex: position, normal, color, confidence. Header and body decide by the same flags and
// non-empty lists, so a change to one side needs the same change on the other. Normals asked for
// must be built before the call, or they are not declared.
bool write_ply_header(TriMesh *mesh, FILE *f, const char *format, bool write_grid, bool write_tstrips,
                      bool write_norm, bool float_color)
{
    if (fprintf(f, "ply\nformat %s 1.0\n", format) < 0) return false;
    if (write_grid && (fprintf(f, "obj_info num_cols %d\n", mesh->grid_cols) < 0 ||
                       fprintf(f, "obj_info num_rows %d\n", mesh->grid_rows) < 0))
        return false;
    if (fprintf(f, "element vertex %lu\n", (unsigned long) mesh->vertices.size()) < 0 ||
        fputs("property float x\nproperty float y\nproperty float z\n", f) < 0)
        return false;
    if (write_norm && !mesh->normals.empty() && fputs("property float nx\nproperty float ny\nproperty float nz\n", f) < 0)
        return false;
    if (!mesh->colors.empty()) {
        const char *props = float_color
                                ? "property float diffuse_red\nproperty float diffuse_green\nproperty float diffuse_blue\n"
                                : "property uchar diffuse_red\nproperty uchar diffuse_green\nproperty uchar diffuse_blue\n";
        if (fputs(props, f) < 0) return false;
    }
    if (!mesh->confidences.empty() && fputs("property float confidence\n", f) < 0) return false;

    // One kind of connectivity is written: the grid if asked for, else strips, else faces. The
    // count is rows times columns, 6 for 2 rows of 3, while the bodies walk mesh->grid, so that
    // list must have as many entries.
    if (write_grid) {
        if (fprintf(f, "element range_grid %d\n", mesh->grid_rows * mesh->grid_cols) < 0 ||
            fputs("property list uchar int vertex_indices\n", f) < 0)
            return false;
    } else if (write_tstrips) {
        // All strips together form one element with a single list, so its length is declared as
        // int; a uchar could count no further than 255.
        if (fputs("element tristrips 1\nproperty list int int vertex_indices\n", f) < 0) return false;
    } else {
        // Without faces no element is declared, which agrees with the bodies, as their face loops
        // then write nothing.
        mesh->need_faces();
        if (!mesh->faces.empty() && (fprintf(f, "element face %lu\n", (unsigned long) mesh->faces.size()) < 0 ||
                                     fputs("property list uchar int vertex_indices\n", f) < 0))
            return false;
    }
    return fputs("end_header\n", f) >= 0;
}

// Strip lists go out -1-terminated; the mesh keeps them length-prefixed.
template <class WriteEntries> bool with_terminated_strips(TriMesh *mesh, WriteEntries write_entries)
{
    // {3, 0, 1, 2, 3, 2, 1, 3} becomes {0, 1, 2, -1, 2, 1, 3, -1}: the length stays the same, so
    // callers can write the size beforehand. The mesh's own list is changed meanwhile, and it is
    // turned back even when writing fails.
    mesh->convert_strips(TriMesh::STRIPS_TERMINATED);
    bool ok = write_entries(mesh->tstrips);
    mesh->convert_strips(TriMesh::STRIPS_LENGTH_PREFIXED);
    return ok;
}

} // namespace

bool write_ply_ascii(TriMesh *mesh, FILE *f, bool write_norm, bool write_grid, bool float_color)
{
    if (write_norm) mesh->need_normals();
    const bool write_tstrips = !write_grid && !mesh->tstrips.empty();
    if (!write_ply_header(mesh, f, "ascii", write_grid, write_tstrips, write_norm, float_color) ||
        !write_verts_asc(mesh, f, "", write_norm ? " " : nullptr, " ", float_color, " ", ""))
        return false;

    if (write_grid) {
        for (int cell : mesh->grid) {
            // A cell is a list of at most one vertex index: -1 gives "0" and 7 gives "1 7".
            int written = cell < 0 ? fputs("0\n", f) : fprintf(f, "1 %d\n", cell);
            if (written < 0) return false;
        }
        return true;
    }
    if (write_tstrips) {
        if (fprintf(f, "%lu ", (unsigned long) mesh->tstrips.size()) < 0) return false;
        return with_terminated_strips(mesh, [f](const std::vector<int> &strips) {
            for (int s : strips)
                if (fprintf(f, "%d ", s) < 0) return false;
            return fputs("\n", f) >= 0;
        });
    }
    return write_faces_asc(mesh, f, "3 ", "");
}

bool write_ply_binary(TriMesh *mesh, FILE *f, bool big_endian, bool write_norm, bool write_grid, bool float_color)
{
    if (write_norm) mesh->need_normals();
    const bool write_tstrips = !write_grid && !mesh->tstrips.empty();
    if (!write_ply_header(mesh, f, big_endian ? "binary_big_endian" : "binary_little_endian", write_grid,
                          write_tstrips, write_norm, float_color))
        return false;

    // The values are put in the output's byte order as they are written, so
    // the mesh itself is never byte-swapped.
    BinaryOut out(f, big_endian);
    const bool with_normals = write_norm && !mesh->normals.empty();
    const bool with_colors = !mesh->colors.empty();
    const bool with_conf = !mesh->confidences.empty();
    const size_t nv = mesh->vertices.size();
    // With positions alone the vertex list already has the layout of the file and goes out in one
    // call. This needs at least one vertex and a Vec<3, float> without padding.
    if (!with_normals && !with_colors && !with_conf) {
        out.floats(mesh->vertices[0].data(), 3 * nv);
    } else {
        // Optional fields are interleaved per vertex in the order of the header. With normals,
        // byte colors and confidence a vertex takes 12 + 12 + 3 + 4 = 31 bytes.
        for (size_t i = 0; i < nv && out.ok(); i++) {
            out.floats(mesh->vertices[i].data(), 3);
            if (with_normals) out.floats(mesh->normals[i].data(), 3);
            if (with_colors) {
                const Color &c = mesh->colors[i];
                if (float_color)
                    out.floats(c.data(), 3);
                else
                    for (int k = 0; k < 3; k++) out.byte(c.byte(k));
            }
            if (with_conf) out.float32(mesh->confidences[i]);
        }
    }

    if (write_grid) {
        for (int cell : mesh->grid) {
            if (!out.ok()) break;
            // An empty cell takes one byte, a filled one five: the count 1 and the index.
            if (cell < 0) {
                out.byte(0);
            } else {
                out.byte(1);
                out.int32(cell);
            }
        }
    } else if (write_tstrips) {
        out.int32((int32_t) mesh->tstrips.size());
        // A failure up to here returns while the strips are still length-prefixed, so there is
        // nothing to turn back.
        if (!out.finish()) return false;
        // The result is not used, because the answer of the function comes from finish() at the
        // end.
        with_terminated_strips(mesh, [&out](const std::vector<int> &strips) {
            for (int s : strips) out.int32(s);
            return out.ok();
        });
    } else {
        mesh->need_faces();
        for (const TriMesh::Face &face : mesh->faces) {
            if (!out.ok()) break;
            // The count is the uchar of the header's list property and the corners are its ints,
            // 13 bytes per face.
            out.byte(3);
            for (int j = 0; j < 3; j++) out.int32(face[j]);
        }
    }
    return out.finish();
}

} // namespace meshlib
