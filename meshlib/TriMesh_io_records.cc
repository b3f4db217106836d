// Vertex and face record readers shared by the text and binary formats.

#include <cctype>
#include <cstring>
#include <utility>
#include <vector>

#include "TriMesh.h"
#include "mesh_io.h"

namespace meshlib {

void swap_unsigned(unsigned &x)
{
    x = (x << 24) | ((x << 8) & 0x00ff0000u) | ((x >> 8) & 0x0000ff00u) | (x >> 24);
}
void swap_int(int &x)
{
    unsigned u;
    memcpy(&u, &x, 4);
    swap_unsigned(u);
    memcpy(&x, &u, 4);
}
void swap_float(float &x)
{
    unsigned u;
    memcpy(&u, &x, 4);
    swap_unsigned(u);
    memcpy(&x, &u, 4);
}
void swap_double(double &x)
{
    unsigned char b[8];
    memcpy(b, &x, 8);
    for (int i = 0; i < 4; i++) std::swap(b[i], b[7 - i]);
    memcpy(&x, b, 8);
}
void swap_ushort(unsigned short &x)
{
    x = (unsigned short) ((x << 8) | (x >> 8));
}

void skip_comments(FILE *f)
{
    int c;
    for (;;) {
        c = fgetc(f);
        if (c == EOF) return;
        if (c == '#') {
            while ((c = fgetc(f)) != EOF && c != '\n') {
            }
            if (c == EOF) return;
            continue;
        }
        if (!isspace(c)) break;
    }
    ungetc(c, f);
}

static void skip_word(FILE *f)
{
    if (fscanf(f, "%*s") < 0) {
    }
}

static bool read_float(FILE *f, float &x)
{
    return fscanf(f, "%f", &x) == 1;
}

static bool read_int(FILE *f, int &x)
{
    return fscanf(f, "%d", &x) == 1;
}

static void skip_line(FILE *f)
{
    int c;
    while ((c = fgetc(f)) != EOF && c != '\n') {
    }
}

// Grows the lists for vertex_count new vertices; normals, colours and
// confidences only when the record carries them.
static size_t grow_vertex_lists(TriMesh *mesh, int vertex_count, int normal_at, int color_at, int confidence_at)
{
    size_t old = mesh->vertices.size();
    size_t n = old + (size_t) vertex_count;
    mesh->vertices.resize(n);
    if (normal_at >= 0) mesh->normals.resize(n);
    if (color_at >= 0) mesh->colors.resize(n);
    if (confidence_at >= 0) mesh->confidences.resize(n);
    return old;
}

bool read_verts_asc(FILE *f, TriMesh *mesh, int vertex_count, int vertex_record_size, int position_at,
                    int normal_at, int color_at, bool colors_are_floats, int confidence_at)
{
    if (vertex_record_size < 3 || vertex_count <= 0 || position_at < 0) return false;
    size_t old = grow_vertex_lists(mesh, vertex_count, normal_at, color_at, confidence_at);
    skip_comments(f);
    TriMesh::dprintf("\n  Reading %d vertices... ", vertex_count);

    for (size_t i = old; i < mesh->vertices.size(); i++) {
        for (int p = 0; p < vertex_record_size;) {
            if (p == position_at) {
                Vec<3, float> &v = mesh->vertices[i];
                if (!read_float(f, v[0]) || !read_float(f, v[1]) || !read_float(f, v[2])) return false;
                p += 3;
            } else if (p == normal_at) {
                Vec<3, float> &n = mesh->normals[i];
                if (!read_float(f, n[0]) || !read_float(f, n[1]) || !read_float(f, n[2])) return false;
                p += 3;
            } else if (p == color_at) {
                if (colors_are_floats) {
                    float r, g, b;
                    if (!read_float(f, r) || !read_float(f, g) || !read_float(f, b)) return false;
                    mesh->colors[i] = Color(r, g, b);
                } else {
                    int r, g, b;
                    if (!read_int(f, r) || !read_int(f, g) || !read_int(f, b)) return false;
                    mesh->colors[i] = Color(r * 0.003921569f, g * 0.003921569f, b * 0.003921569f);
                }
                p += 3;
            } else if (p == confidence_at) {
                if (!read_float(f, mesh->confidences[i])) return false;
                p += 1;
            } else {
                skip_word(f);
                p += 1;
            }
        }
    }
    return true;
}

// Takes the fields of one binary vertex record into vertex i.
static void take_vertex_fields(const unsigned char *rec, TriMesh *mesh, size_t i, bool swap_bytes, int position_at,
                               int normal_at, int color_at, bool colors_are_floats, int confidence_at)
{
    float *v = mesh->vertices[i].data();
    memcpy(v, rec + position_at, 12);
    if (swap_bytes)
        for (int k = 0; k < 3; k++) swap_float(v[k]);
    if (normal_at >= 0) {
        float *n = mesh->normals[i].data();
        memcpy(n, rec + normal_at, 12);
        if (swap_bytes)
            for (int k = 0; k < 3; k++) swap_float(n[k]);
    }
    if (color_at >= 0) {
        if (colors_are_floats) {
            float *c = mesh->colors[i].data();
            memcpy(c, rec + color_at, 12);
            if (swap_bytes)
                for (int k = 0; k < 3; k++) swap_float(c[k]);
        } else {
            mesh->colors[i] = Color(rec[color_at], rec[color_at + 1], rec[color_at + 2]);
        }
    }
    if (confidence_at >= 0) {
        float &c = mesh->confidences[i];
        memcpy(&c, rec + confidence_at, 4);
        if (swap_bytes) swap_float(c);
    }
}

static bool within_range(float x)
{
    return x > -1e10f && x < 1e10f;
}

bool read_verts_bin(FILE *f, TriMesh *mesh, bool &swap_bytes, int vertex_count, int vertex_record_size,
                    int position_at, int normal_at, int color_at, bool colors_are_floats, int confidence_at)
{
    if (vertex_record_size < 12 || vertex_count <= 0 || position_at < 0) return false;
    size_t old = grow_vertex_lists(mesh, vertex_count, normal_at, color_at, confidence_at);
    std::vector<unsigned char> rec((size_t) vertex_record_size);

    if (fread(rec.data(), vertex_record_size, 1, f) != 1) return false;

    // A file whose header names the wrong byte order shows absurd first
    // coordinates that become sensible when swapped: believe the data.
    float p[3], q[3];
    memcpy(p, rec.data() + position_at, 12);
    memcpy(q, p, 12);
    for (int k = 0; k < 3; k++) {
        if (swap_bytes)
            swap_float(p[k]);
        else
            swap_float(q[k]);
    }
    bool any_outside = !within_range(p[0]) || !within_range(p[1]) || !within_range(p[2]);
    bool swapped_inside = within_range(q[0]) && within_range(q[1]) && within_range(q[2]);
    if (any_outside && swapped_inside) {
        TriMesh::dprintf("Compensating for bogus endianness...\n");
        swap_bytes = !swap_bytes;
    }
    take_vertex_fields(rec.data(), mesh, old, swap_bytes, position_at, normal_at, color_at, colors_are_floats,
                       confidence_at);

    TriMesh::dprintf("\n  Reading %d vertices... ", vertex_count);
    size_t rest = (size_t) vertex_count - 1;
    if (vertex_record_size == 12) {
        float *dst = mesh->vertices[old + 1].data();
        if (rest && fread(dst, 12, rest, f) != rest) return false;
        if (swap_bytes)
            for (size_t i = 0; i < 3 * rest; i++) swap_float(dst[i]);
        return true;
    }
    for (size_t i = old + 1; i < mesh->vertices.size(); i++) {
        if (fread(rec.data(), vertex_record_size, 1, f) != 1) return false;
        take_vertex_fields(rec.data(), mesh, i, swap_bytes, position_at, normal_at, color_at, colors_are_floats,
                           confidence_at);
    }
    return true;
}

bool read_faces_asc(FILE *f, TriMesh *mesh, int face_count, int face_fixed_size, int corner_count_at,
                    int corners_at, bool to_end_of_line)
{
    if (corners_at < 0 || face_count < 0) return false;
    if (face_count == 0) return true;
    mesh->faces.reserve(mesh->faces.size() + (size_t) face_count);
    skip_comments(f);
    TriMesh::dprintf("\n  Reading %d faces... ", face_count);

    std::vector<int> corners;
    for (int i = 0; i < face_count; i++) {
        int k = 3;
        corners.clear();
        for (int p = 0; p < face_fixed_size + k; p++) {
            if (p >= corners_at && p < corners_at + k) {
                int v;
                if (!read_int(f, v)) {
                    TriMesh::dprintf("Couldn't read vertex index %d for face %d\n", p - corners_at, i);
                    return false;
                }
                corners.push_back(v);
            } else if (p == corner_count_at) {
                if (!read_int(f, k)) {
                    TriMesh::dprintf("Couldn't read vertex count for face %d\n", i);
                    return false;
                }
            } else {
                skip_word(f);
            }
        }
        tess(mesh->vertices, corners, mesh->faces);
        if (to_end_of_line) skip_line(f);
    }
    return true;
}

bool read_faces_bin(FILE *f, TriMesh *mesh, bool swap_bytes, int face_count, int face_fixed_size,
                    int corner_count_at, int corners_at)
{
    if (corners_at < 0 || face_count < 0) return false;
    if (face_count == 0) return true;
    TriMesh::dprintf("\n  Reading %d faces... ", face_count);
    mesh->faces.reserve(mesh->faces.size() + (size_t) face_count);

    std::vector<unsigned char> head((size_t) corners_at + 1), tail;
    if (face_fixed_size > corners_at) tail.resize((size_t) (face_fixed_size - corners_at));
    std::vector<int> corners;
    for (int i = 0; i < face_count; i++) {
        if (corners_at > 0 && fread(head.data(), corners_at, 1, f) != 1) return false;
        int k = 3;
        if (corner_count_at >= 0) {
            if (corners_at - corner_count_at == 4) {
                memcpy(&k, head.data() + corner_count_at, 4);
                if (swap_bytes) swap_int(k);
            } else {
                k = head[corner_count_at];
            }
        }
        if (k < 0) return false;
        corners.resize((size_t) k);
        if (k && fread(corners.data(), 4, (size_t) k, f) != (size_t) k) return false;
        if (swap_bytes)
            for (int &c : corners) swap_int(c);
        if (!tail.empty() && fread(tail.data(), tail.size(), 1, f) != 1) return false;
        tess(mesh->vertices, corners, mesh->faces);
    }
    return true;
}

} // namespace meshlib
