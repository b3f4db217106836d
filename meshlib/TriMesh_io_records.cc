// Vertex and face record readers shared by the text and binary formats, and
// the stream helpers they rest on.

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstring>
#include <iterator>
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
// Bytes of binary records read at a time: a block that stays in the cache
// while its records are taken apart.
static const size_t kReadBytes = 1 << 18;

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

namespace {

// Whether c may follow the digits of a whole number: a blank, the end of the
// input, or one of the characters of also_ends.
bool ends_number(int c, const char *also_ends)
{
    return c == EOF || isspace(c) || (c != '\0' && strchr(also_ends, c));
}

// The decimal integer reader behind scan_int and parse_int. next() gives the
// next character (EOF at the end); the one after the digits goes to
// put_back. The magnitude is exact until it passes the int range and then
// stops growing, so no digit count can overflow it.
template <class Next, class PutBack>
TextInt scan_decimal(Next next, PutBack put_back, int &x, const char *what, const char *also_ends = "")
{
    int c = next();
    while (c != EOF && isspace(c)) c = next();
    // The number as written, for the message; a longer one is shown cut.
    char written[40];
    size_t shown = 0;
    bool cut = false;
    const bool negative = c == '-';
    if (c == '-' || c == '+') {
        written[shown++] = (char) c;
        c = next();
    }
    if (c < '0' || c > '9') {
        put_back(c);
        return TextInt::missing;
    }
    const unsigned long long limit = negative ? 2147483648ull : 2147483647ull;
    unsigned long long magnitude = 0;
    for (; c >= '0' && c <= '9'; c = next()) {
        if (shown + 1 < sizeof written)
            written[shown++] = (char) c;
        else
            cut = true;
        if (magnitude <= limit) magnitude = 10 * magnitude + (unsigned) (c - '0');
    }
    // Digits that run on into other characters ("0x3", "2.5") are no index
    // of their leading digits: the whole word is named.
    const bool whole = ends_number(c, also_ends);
    for (; !whole && c != EOF && !isspace(c); c = next()) {
        if (shown + 1 < sizeof written)
            written[shown++] = (char) c;
        else
            cut = true;
    }
    put_back(c);
    written[shown] = '\0';
    if (!whole) {
        TriMesh::eprintf("%s %s%s is not a decimal integer.\n", what, written, cut ? "..." : "");
        return TextInt::refused;
    }
    if (magnitude > limit) {
        TriMesh::eprintf("%s %s%s is out of range.\n", what, written, cut ? "..." : "");
        return TextInt::refused;
    }
    x = negative ? (int) -(long long) magnitude : (int) magnitude;
    return TextInt::read;
}

} // namespace

TextInt scan_int(FILE *f, int &x, const char *what, const char *also_ends)
{
    // The stream belongs to this read alone: no lock per character.
    return scan_decimal([f] { return getc_unlocked(f); }, [f](int c) { ungetc(c, f); }, x, what, also_ends);
}

TextInt parse_int(const char *text, const char *&end, int &x, const char *what, const char *also_ends)
{
    const char *p = text;
    TextInt got = scan_decimal([&p] { return *p ? (unsigned char) *p++ : EOF; },
                               [&p](int c) {
                                   if (c != EOF) p--;
                               },
                               x, what, also_ends);
    end = p;
    return got;
}

TextInt scan_corner_count(FILE *f, int &k)
{
    TextInt got = scan_int(f, k, "Corner count");
    if (got != TextInt::read || k >= 0) return got;
    // A negative count would read no corners and drop the polygon unseen.
    TriMesh::eprintf("Corner count %d is negative.\n", k);
    return TextInt::refused;
}

// After a number could not be read where record `number` of `kind` needs
// one, names what stands there instead (nothing at the end of the input): a
// comment between records, say.
static void report_not_a_number(FILE *f, const char *kind, long long number)
{
    char word[40];
    if (read_word(f, word, sizeof word))
        TriMesh::eprintf("Expected a number in %s %lld, found [%s].\n", kind, number, word);
}

void skip_line(FILE *f)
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

// The fields of text vertex record i: read, missing where a number belongs,
// or refused (a byte colour that is no whole number in the int range) with
// its message.
static TextInt read_vertex_asc(FILE *f, TriMesh *mesh, size_t i, int vertex_record_size, int position_at,
                               int normal_at, int color_at, bool colors_are_floats, int confidence_at)
{
    for (int p = 0; p < vertex_record_size;) {
        if (p == position_at) {
            Vec<3, float> &v = mesh->vertices[i];
            if (!read_float(f, v[0]) || !read_float(f, v[1]) || !read_float(f, v[2])) return TextInt::missing;
            p += 3;
        } else if (p == normal_at) {
            Vec<3, float> &n = mesh->normals[i];
            if (!read_float(f, n[0]) || !read_float(f, n[1]) || !read_float(f, n[2])) return TextInt::missing;
            p += 3;
        } else if (p == color_at) {
            if (colors_are_floats) {
                float r, g, b;
                if (!read_float(f, r) || !read_float(f, g) || !read_float(f, b)) return TextInt::missing;
                mesh->colors[i] = Color(r, g, b);
            } else {
                int rgb[3];
                for (int &x : rgb) {
                    TextInt got = scan_int(f, x, "Color component");
                    if (got != TextInt::read) return got;
                }
                mesh->colors[i] = Color(rgb[0] * 0.003921569f, rgb[1] * 0.003921569f, rgb[2] * 0.003921569f);
            }
            p += 3;
        } else if (p == confidence_at) {
            if (!read_float(f, mesh->confidences[i])) return TextInt::missing;
            p += 1;
        } else {
            skip_word(f);
            p += 1;
        }
    }
    return TextInt::read;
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
        TextInt got = read_vertex_asc(f, mesh, i, vertex_record_size, position_at, normal_at, color_at,
                                      colors_are_floats, confidence_at);
        if (got == TextInt::read) continue;
        if (got == TextInt::missing) report_not_a_number(f, "vertex", (long long) (i - old));
        return false;
    }
    return true;
}

// Three 32-bit floats of a binary record.
static Vec<3, float> vec3_at(const unsigned char *rec, int at, bool swap_bytes)
{
    Vec<3, float> x;
    memcpy(x.data(), rec + at, 12);
    if (swap_bytes)
        for (int k = 0; k < 3; k++) swap_float(x[k]);
    return x;
}

// Appends the fields of one binary vertex record to the lists it carries.
static void append_vertex_fields(const unsigned char *rec, TriMesh *mesh, bool swap_bytes, int position_at,
                                 int normal_at, int color_at, bool colors_are_floats, int confidence_at)
{
    mesh->vertices.push_back(vec3_at(rec, position_at, swap_bytes));
    if (normal_at >= 0) mesh->normals.push_back(vec3_at(rec, normal_at, swap_bytes));
    if (color_at >= 0) {
        if (colors_are_floats)
            mesh->colors.push_back(Color(vec3_at(rec, color_at, swap_bytes).data()));
        else
            mesh->colors.push_back(Color(rec[color_at], rec[color_at + 1], rec[color_at + 2]));
    }
    if (confidence_at >= 0) {
        float c;
        memcpy(&c, rec + confidence_at, 4);
        if (swap_bytes) swap_float(c);
        mesh->confidences.push_back(c);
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
    reserve_vertex_lists(mesh, mesh->vertices.size() + allocatable, normal_at, color_at, confidence_at);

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
    append_vertex_fields(rec.data(), mesh, swap_bytes, position_at, normal_at, color_at, colors_are_floats,
                         confidence_at);

    TriMesh::dprintf("\n  Reading %d vertices... ", vertex_count);
    // Whole blocks of records at a time. Plain x y z records are read straight
    // into the vertex list, a block of it at a time: the block is zeroed while
    // it is small enough to stay in the cache, and the read then fills it
    // there, which costs less than copying the positions over from a buffer.
    // Other records are taken apart into appended entries.
    size_t left = (size_t) vertex_count - 1;
    if (rec_size == 12) {
        while (left > 0) {
            size_t n = std::min(left, kReadBytes / 12), at = mesh->vertices.size();
            mesh->vertices.resize(at + n);
            float *block = mesh->vertices[at].data();
            if (fread(block, 12, n, f) != n) return false;
            if (swap_bytes)
                for (size_t k = 0; k < 3 * n; k++) swap_float(block[k]);
            left -= n;
        }
        return true;
    }
    const size_t records_per_block = std::max<size_t>(1, kReadBytes / rec_size);
    while (left > 0) {
        size_t n = std::min(left, records_per_block);
        rec.resize(n * rec_size);
        if (fread(rec.data(), rec_size, n, f) != n) return false;
        for (size_t k = 0; k < n; k++)
            append_vertex_fields(rec.data() + k * rec_size, mesh, swap_bytes, position_at, normal_at, color_at,
                                 colors_are_floats, confidence_at);
        left -= n;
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
                TextInt got = scan_int(f, v, "Vertex index");
                if (got != TextInt::read) {
                    if (got == TextInt::missing) report_not_a_number(f, "face", i);
                    TriMesh::dprintf("Couldn't read vertex index %lld for face %d\n", p - corners_at, i);
                    return false;
                }
                corners.push_back(v);
            } else if (p == corner_count_at) {
                TextInt got = scan_corner_count(f, k);
                if (got != TextInt::read) {
                    if (got == TextInt::missing) report_not_a_number(f, "face", i);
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

// Buffered reading of a run of binary records that leaves the stream exactly
// after the run (standard input goes on to serve the console afterwards). A
// stream that can seek reads whole blocks and steps back over what the run
// did not use; any other stream is never asked for more than the caller knows
// the remaining records hold at least.
class RecordBuffer {
public:
    explicit RecordBuffer(FILE *f) : f_(f), can_seek_(bytes_left(f) >= 0), buf_(kReadBytes) {}

    // Makes n bytes available, reading ahead up to `sure` bytes in all.
    bool need(size_t n, long long sure)
    {
        size_t have = end_ - pos_;
        if (have >= n) return true;
        memmove(buf_.data(), buf_.data() + pos_, have);
        pos_ = 0;
        end_ = have;
        const long long ahead = can_seek_ ? (long long) buf_.size() : sure;
        size_t want = std::max<size_t>(n, (size_t) std::min<long long>(ahead, (long long) buf_.size()));
        if (want > buf_.size()) buf_.resize(want);
        end_ += fread(buf_.data() + end_, 1, want - have, f_);
        return end_ >= n;
    }
    // Hands the bytes read past the run back to the stream.
    bool give_back()
    {
        size_t extra = end_ - pos_;
        assert(extra == 0 || can_seek_);
        pos_ = end_;
        return extra == 0 || fseek(f_, -(long) extra, SEEK_CUR) == 0;
    }
    size_t buffered() const { return end_ - pos_; }
    const unsigned char *next() const { return buf_.data() + pos_; }
    const unsigned char *take(size_t n)
    {
        const unsigned char *p = buf_.data() + pos_;
        pos_ += n;
        return p;
    }

private:
    FILE *f_;
    bool can_seek_;
    std::vector<unsigned char> buf_;
    size_t pos_ = 0, end_ = 0;
};

// Buffered triangle records seen as faces, so that a run of them goes into
// the face list in one insert: written once, never zero-filled first.
class TriangleRecords {
public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = TriMesh::Face;
    using difference_type = std::ptrdiff_t;
    using pointer = const TriMesh::Face *;
    using reference = TriMesh::Face;

    TriangleRecords(const unsigned char *record, size_t size, size_t corners_at, bool swap_bytes)
        : at_(record), size_((std::ptrdiff_t) size), corners_at_(corners_at), swap_(swap_bytes)
    {
    }
    TriMesh::Face operator*() const
    {
        TriMesh::Face face;
        memcpy(face.v, at_ + corners_at_, 12);
        if (swap_)
            for (int &c : face.v) swap_int(c);
        return face;
    }
    TriangleRecords &operator++() { at_ += size_; return *this; }
    TriangleRecords &operator--() { at_ -= size_; return *this; }
    TriangleRecords &operator+=(std::ptrdiff_t n) { at_ += n * size_; return *this; }
    std::ptrdiff_t operator-(const TriangleRecords &o) const { return (at_ - o.at_) / size_; }
    bool operator==(const TriangleRecords &o) const { return at_ == o.at_; }
    bool operator!=(const TriangleRecords &o) const { return at_ != o.at_; }

private:
    const unsigned char *at_;
    std::ptrdiff_t size_;
    size_t corners_at_;
    bool swap_;
};

} // namespace

bool read_faces_bin(FILE *f, TriMesh *mesh, bool swap_bytes, int face_count, int face_fixed_size,
                    int corner_count_at, int corners_at, CheckedFaces *checked)
{
    if (corners_at < 0 || face_count < 0) return false;
    if (face_count == 0) return true;
    assert(face_fixed_size >= corners_at && corner_count_at < corners_at);
    TriMesh::dprintf("\n  Reading %d faces... ", face_count);
    const long long min_face = std::max(1, face_fixed_size + (corner_count_at < 0 ? 12 : 0));
    size_t allocatable;
    if (!count_fits(f, face_count, min_face, "faces", allocatable)) return false;
    std::vector<TriMesh::Face> &faces = mesh->faces;
    faces.reserve(faces.size() + allocatable);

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
    // Triangles whose bytes are already buffered take the short way, a run at
    // a time; each run is checked right after, while its faces are still in
    // the cache.
    const size_t check_run = 1024;
    for (int i = 0; i < face_count;) {
        size_t run = std::min({in.buffered() / triangle, (size_t) (face_count - i), check_run});
        const unsigned char *t = in.next();
        size_t done = 0;
        if (corner_count_at >= 0 && !wide_count) {
            // The usual byte count, tested without the general case's branches.
            const unsigned char *count = t + corner_count_at;
            while (done < run && count[done * triangle] == 3) done++;
        } else {
            while (done < run && count_at(t + done * triangle) == 3) done++;
        }
        const size_t before = faces.size();
        faces.insert(faces.end(), TriangleRecords(t, triangle, head, swap_bytes),
                     TriangleRecords(t + done * triangle, triangle, head, swap_bytes));
        if (checked) checked->add(faces.data() + before, done, mesh->vertices.size());
        in.take(done * triangle);
        i += (int) done;
        if (done == check_run) continue;
        if (i == face_count) break;

        // One record the long way: a polygon, or a triangle whose bytes are not
        // all buffered yet.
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

        const size_t split_from = faces.size();
        tess(mesh->vertices, corners, faces);
        if (checked) checked->add(faces.data() + split_from, faces.size() - split_from, mesh->vertices.size());
        i++;
    }
    return in.give_back();
}

} // namespace meshlib
