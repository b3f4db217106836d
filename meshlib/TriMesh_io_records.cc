// Vertex and face record readers shared by the text and binary formats, and
// the stream helpers they rest on.

#include <algorithm>
#include <cassert>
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

bool host_is_big_endian()
{
    const unsigned one = 1;
    unsigned char first;
    memcpy(&first, &one, 1);
    return first == 0;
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

bool read_word(FILE *f, char *word, size_t cap, bool within_line)
{
    int c;
    while ((c = fgetc(f)) != EOF && isspace(c) && !(within_line && c == '\n')) {
    }
    size_t n = 0;
    while (c != EOF && !isspace(c)) {
        if (n + 1 < cap) word[n++] = (char) c;
        c = fgetc(f);
    }
    if (c != EOF) ungetc(c, f);
    word[n] = '\0';
    return n > 0;
}

static bool skip_word(FILE *f)
{
    return fscanf(f, "%*s") != EOF;
}

void skip_words(FILE *f, long long n)
{
    for (long long i = 0; i < n; i++)
        if (!skip_word(f)) return;
}

bool skip_bytes(FILE *f, long long n)
{
    if (n <= 0) return true;
    if (fseek(f, (long) n, SEEK_CUR) == 0) return true;
    // A pipe cannot seek: read past the bytes instead.
    char sink[4096];
    while (n > 0) {
        size_t want = (size_t) std::min<long long>(n, (long long) sizeof sink);
        if (fread(sink, 1, want, f) != want) return false;
        n -= (long long) want;
    }
    return true;
}

long long bytes_left(FILE *f)
{
    long here = ftell(f);
    if (here < 0) return -1;
    if (fseek(f, 0, SEEK_END) != 0) {
        fseek(f, here, SEEK_SET);
        return -1;
    }
    long end = ftell(f);
    if (fseek(f, here, SEEK_SET) != 0 || end < 0) return -1;
    return end > here ? end - here : 0;
}

// Entries allocated ahead of the data when the stream's size is unknown.
static const size_t kBlock = 1 << 16;

bool count_fits(FILE *f, long long count, long long min_bytes_each, const char *what, size_t &allocatable)
{
    allocatable = 0;
    if (count <= 0) return true;
    long long left = bytes_left(f);
    if (left < 0) {
        allocatable = (size_t) std::min<long long>(count, (long long) kBlock);
        return true;
    }
    if (min_bytes_each > 0 && count > left / min_bytes_each) {
        TriMesh::eprintf("The file claims %lld %s, more than its remaining %lld bytes can hold.\n", count, what,
                         left);
        return false;
    }
    allocatable = (size_t) count;
    return true;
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

// Sizes the per-vertex lists to n entries (new ones zero); normals, colours
// and confidences only when the record carries them.
static void resize_vertex_lists(TriMesh *mesh, size_t n, int normal_at, int color_at, int confidence_at)
{
    mesh->vertices.resize(n);
    if (normal_at >= 0) mesh->normals.resize(n);
    if (color_at >= 0) mesh->colors.resize(n);
    if (confidence_at >= 0) mesh->confidences.resize(n);
}

static void reserve_vertex_lists(TriMesh *mesh, size_t n, int normal_at, int color_at, int confidence_at)
{
    mesh->vertices.reserve(n);
    if (normal_at >= 0) mesh->normals.reserve(n);
    if (color_at >= 0) mesh->colors.reserve(n);
    if (confidence_at >= 0) mesh->confidences.reserve(n);
}

// Lists grow a block at a time, so that memory follows the data read.
static void grow_vertex_lists(TriMesh *mesh, size_t i, size_t end, int normal_at, int color_at, int confidence_at)
{
    if (i < mesh->vertices.size()) return;
    resize_vertex_lists(mesh, std::min(end, i + kBlock), normal_at, color_at, confidence_at);
}

bool read_verts_asc(FILE *f, TriMesh *mesh, int vertex_count, int vertex_record_size, int position_at,
                    int normal_at, int color_at, bool colors_are_floats, int confidence_at)
{
    if (vertex_record_size < 3 || vertex_count <= 0 || position_at < 0) return false;
    size_t allocatable;
    if (!count_fits(f, vertex_count, vertex_record_size, "vertices", allocatable)) return false;
    const size_t old = mesh->vertices.size(), end = old + (size_t) vertex_count;
    reserve_vertex_lists(mesh, old + allocatable, normal_at, color_at, confidence_at);
    skip_comments(f);
    TriMesh::dprintf("\n  Reading %d vertices... ", vertex_count);

    for (size_t i = old; i < end; i++) {
        grow_vertex_lists(mesh, i, end, normal_at, color_at, confidence_at);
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

// A field whose bytes would run past the end of the record (an "x" declared
// as the last float, say) would be read from outside the record buffer.
static bool field_fits(int at, int size, int record_size)
{
    if (at < 0 || (long long) at + size <= record_size) return true;
    TriMesh::eprintf("Vertex property at byte %d does not fit in the %d-byte vertex record.\n", at, record_size);
    return false;
}

bool read_verts_bin(FILE *f, TriMesh *mesh, bool &swap_bytes, int vertex_count, int vertex_record_size,
                    int position_at, int normal_at, int color_at, bool colors_are_floats, int confidence_at)
{
    if (vertex_record_size < 12 || vertex_count <= 0 || position_at < 0) return false;
    if (!field_fits(position_at, 12, vertex_record_size) || !field_fits(normal_at, 12, vertex_record_size) ||
        !field_fits(color_at, colors_are_floats ? 12 : 3, vertex_record_size) ||
        !field_fits(confidence_at, 4, vertex_record_size))
        return false;
    size_t allocatable;
    if (!count_fits(f, vertex_count, vertex_record_size, "vertices", allocatable)) return false;
    const size_t old = mesh->vertices.size(), end = old + (size_t) vertex_count;
    reserve_vertex_lists(mesh, old + allocatable, normal_at, color_at, confidence_at);
    resize_vertex_lists(mesh, old + 1, normal_at, color_at, confidence_at);

    const size_t rec_size = (size_t) vertex_record_size;
    std::vector<unsigned char> rec(rec_size);
    if (fread(rec.data(), rec_size, 1, f) != 1) return false;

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
    // Whole blocks of records at a time; plain x y z records go straight into
    // the vertex list.
    const bool positions_only = rec_size == 12;
    const size_t records_per_block = positions_only ? kBlock : std::max<size_t>(1, (1 << 20) / rec_size);
    for (size_t i = old + 1; i < end;) {
        size_t n = std::min(end - i, records_per_block);
        resize_vertex_lists(mesh, i + n, normal_at, color_at, confidence_at);
        if (positions_only) {
            float *dst = mesh->vertices[i].data();
            if (fread(dst, rec_size, n, f) != n) return false;
            if (swap_bytes)
                for (size_t k = 0; k < 3 * n; k++) swap_float(dst[k]);
        } else {
            rec.resize(n * rec_size);
            if (fread(rec.data(), rec_size, n, f) != n) return false;
            for (size_t k = 0; k < n; k++)
                take_vertex_fields(rec.data() + k * rec_size, mesh, i + k, swap_bytes, position_at, normal_at,
                                   color_at, colors_are_floats, confidence_at);
        }
        i += n;
    }
    return true;
}

bool read_faces_asc(FILE *f, TriMesh *mesh, int face_count, int face_fixed_size, int corner_count_at,
                    int corners_at, bool to_end_of_line)
{
    if (corners_at < 0 || face_count < 0) return false;
    if (face_count == 0) return true;
    long long min_words = std::max(1, face_fixed_size + (corner_count_at < 0 ? 3 : 0));
    size_t allocatable;
    if (!count_fits(f, face_count, min_words, "faces", allocatable)) return false;
    mesh->faces.reserve(mesh->faces.size() + allocatable);
    skip_comments(f);
    TriMesh::dprintf("\n  Reading %d faces... ", face_count);

    std::vector<int> corners;
    for (int i = 0; i < face_count; i++) {
        int k = 3;
        corners.clear();
        // 64-bit bound: a corner count near INT_MAX must not wrap.
        for (long long p = 0; p < (long long) face_fixed_size + k; p++) {
            if (p >= corners_at && p < (long long) corners_at + k) {
                int v;
                if (!read_int(f, v)) {
                    TriMesh::dprintf("Couldn't read vertex index %lld for face %d\n", p - corners_at, i);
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

namespace {

// Buffered reading of a run of binary records that never takes a byte past
// the run: each refill asks for no more than the caller knows the remaining
// records hold at least, so the stream is left exactly after the last record
// (standard input goes on to serve the console afterwards).
class RecordBuffer {
public:
    explicit RecordBuffer(FILE *f) : f_(f), buf_(1 << 20) {}

    // Makes n bytes available, reading ahead up to `sure` bytes in all.
    bool need(size_t n, long long sure)
    {
        size_t have = end_ - pos_;
        if (have >= n) return true;
        memmove(buf_.data(), buf_.data() + pos_, have);
        pos_ = 0;
        end_ = have;
        size_t want = std::max<size_t>(n, (size_t) std::min<long long>(sure, (long long) buf_.size()));
        if (want > buf_.size()) buf_.resize(want);
        end_ += fread(buf_.data() + end_, 1, want - have, f_);
        return end_ >= n;
    }
    size_t buffered() const { return end_ - pos_; }
    const unsigned char *next() const { return buf_.data() + pos_; }
    const unsigned char *take(size_t n)
    {
        const unsigned char *p = buf_.data() + pos_;
        pos_ += n;
        return p;
    }
    bool empty() const { return pos_ == end_; }

private:
    FILE *f_;
    std::vector<unsigned char> buf_;
    size_t pos_ = 0, end_ = 0;
};

} // namespace

bool read_faces_bin(FILE *f, TriMesh *mesh, bool swap_bytes, int face_count, int face_fixed_size,
                    int corner_count_at, int corners_at)
{
    if (corners_at < 0 || face_count < 0) return false;
    if (face_count == 0) return true;
    assert(face_fixed_size >= corners_at && corner_count_at < corners_at);
    TriMesh::dprintf("\n  Reading %d faces... ", face_count);
    const long long min_face = std::max(1, face_fixed_size + (corner_count_at < 0 ? 12 : 0));
    size_t allocatable;
    if (!count_fits(f, face_count, min_face, "faces", allocatable)) return false;
    mesh->faces.reserve(mesh->faces.size() + allocatable);

    const size_t head = (size_t) corners_at, tail = (size_t) (face_fixed_size - corners_at);
    const bool wide_count = corner_count_at >= 0 && corners_at - corner_count_at == 4;
    // Corners are taken a piece at a time so that a huge count in a short
    // stream costs no more memory than the stream holds.
    const size_t piece = 4096;
    RecordBuffer in(f);
    std::vector<int> corners;
    const size_t triangle = head + 12 + tail;
    // The corner count of the record at t; 3 when the records have none.
    auto count_at = [&](const unsigned char *t) -> long long {
        if (wide_count) {
            int wide;
            memcpy(&wide, t + corner_count_at, 4);
            if (swap_bytes) swap_int(wide);
            return wide;
        }
        return corner_count_at >= 0 ? t[corner_count_at] : 3;
    };
    for (int i = 0; i < face_count; i++) {
        // Triangles whose bytes are already buffered take the short way, a
        // run at a time.
        size_t run = std::min(in.buffered() / triangle, (size_t) (face_count - i));
        const unsigned char *t = in.next();
        size_t done = 0;
        for (; done < run && count_at(t) == 3; done++, t += triangle) {
            TriMesh::Face face;
            memcpy(face.v, t + head, 12);
            if (swap_bytes)
                for (int &c : face.v) swap_int(c);
            mesh->faces.push_back(face);
        }
        in.take(done * triangle);
        i += (int) done;
        if (i == face_count) break;

        const long long later = (long long) (face_count - i - 1) * min_face;
        if (!in.need(head, head + tail + later)) return false;
        const long long k = count_at(in.take(head));
        if (k < 0) return false;

        corners.clear();
        for (long long got = 0; got < k;) {
            size_t n = (size_t) std::min<long long>(k - got, (long long) piece);
            if (!in.need(4 * n, 4 * (k - got) + (long long) tail + later)) return false;
            size_t at = corners.size();
            corners.resize(at + n);
            memcpy(&corners[at], in.take(4 * n), 4 * n);
            if (swap_bytes)
                for (size_t c = at; c < at + n; c++) swap_int(corners[c]);
            got += (long long) n;
        }
        if (!in.need(tail, (long long) tail + later)) return false;
        in.take(tail);

        tess(mesh->vertices, corners, mesh->faces);
    }
    assert(in.empty());
    return true;
}

} // namespace meshlib
