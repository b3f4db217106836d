#ifndef MESHLIB_MESH_IO_H
#define MESHLIB_MESH_IO_H
// Pieces shared by the mesh file readers and writers; not part of the
// library's public interface.

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include "TriMesh.h"

namespace meshlib {

// Case-insensitive prefix and suffix tests (a suffix longer than s is false).
bool begins_with(const char *s, const char *prefix);
bool ends_with(const char *s, const char *suffix);

// Skips white space and "#" comment lines, leaving the first significant
// character in the stream.
void skip_comments(FILE *f);

// Reads the next white-space separated word of any length, keeping its first
// cap - 1 characters in word; false when no word is left (within_line: none
// before the end of the current line, whose line break stays unread).
bool read_word(FILE *f, char *word, size_t cap, bool within_line = false);

// One line of text at a time, of any length: the buffer grows to the longest
// line read and is kept for the next.
class TextLine {
public:
    TextLine() = default;
    TextLine(const TextLine &) = delete;
    TextLine &operator=(const TextLine &) = delete;
    ~TextLine() { free(text_); }
    // Reads the next line, its line break included; false at the end of input.
    bool read(FILE *f) { return getline(&text_, &capacity_, f) >= 0; }
    const char *text() const { return text_; }

private:
    char *text_ = nullptr;
    size_t capacity_ = 0;
};

// How reading a decimal integer from text went: read; missing, when no
// number begins there (nothing is consumed but white space and a sign); or
// refused with a message.
enum class TextInt { read, missing, refused };

// Reads a decimal integer as scanf's %d does (white space, an optional sign,
// digits), except that what stands there is refused, with a message naming
// it as written, when it is not a whole decimal integer ("<what> 0x3 is not a
// decimal integer.": its digits must end at a blank, the end of the input or
// one of the characters in also_ends) or lies outside the int range ("<what>
// 4294967296 is out of range.") rather than read as its leading digits or
// wrapped round to a number that fits. scan_int reads from the stream and
// leaves the character after the digits in it; parse_int reads from text and
// sets end just past the digits.
TextInt scan_int(FILE *f, int &x, const char *what, const char *also_ends = "");
TextInt parse_int(const char *text, const char *&end, int &x, const char *what, const char *also_ends = "");
// Whether scan_int read an integer.
inline bool read_int(FILE *f, int &x, const char *what)
{
    return scan_int(f, x, what) == TextInt::read;
}
// Reads the corner count of a polygon record as scan_int does, refusing (with
// a message) a negative one as well.
TextInt scan_corner_count(FILE *f, int &k);

// What a reader learnt of the faces it appended while they were at hand, so
// that the index checks after the read need not walk them again: whether any
// corner of the last `faces` faces of the list lies outside 0 through
// vertex_count - 1.
struct CheckedFaces {
    size_t faces = 0;
    size_t vertex_count = 0;
    bool outside = false;
    // Takes in n more faces, checked against the given vertex count (a count
    // other than the earlier faces' counts as outside: the check is redone).
    void add(const TriMesh::Face *face, size_t n, size_t count);
};

// The generic reader's body for an open stream: binary STL when stl is set,
// else the format the first byte names. Prints the format's own messages.
// When checked is given, a reader that checks its faces as it reads fills it.
bool read_stream(FILE *f, bool stl, TriMesh *mesh, CheckedFaces *checked = nullptr);

// What the generic reader does after a successful read: drops (with a
// message) normals, colours or confidences whose count differs from the
// vertex count, shifts faces numbered from another base down to 0, then
// refuses (with a message) faces and strips that name a vertex outside the
// list (grid cells outside it were repaired to -1 when the grid was
// triangulated). Faces a reader found all inside the list, when they are
// every face, are not walked again.
bool finish_read(TriMesh *mesh, const CheckedFaces *checked = nullptr);

// Format bodies, each called once the byte(s) that chose it are consumed:
// PLY after the "p", OFF after the "O" (or "C" when colored), 3DS after the
// first "M", VIVID after the "V"; OBJ, STL and the simple text format from
// their first byte. RAY starts with first_word (the "#" and the keyword that
// chose it) when given, else at the stream. PLY fills checked (when given)
// from binary faces.
bool read_ply(FILE *f, TriMesh *mesh, CheckedFaces *checked = nullptr);
bool read_off(FILE *f, TriMesh *mesh, bool colored);
bool read_obj(FILE *f, TriMesh *mesh);
bool read_ray(FILE *f, TriMesh *mesh, const char *first_word);
bool read_stl(FILE *f, TriMesh *mesh);
bool read_3ds(FILE *f, TriMesh *mesh);
bool read_vivid(FILE *f, TriMesh *mesh);
bool read_simple(FILE *f, TriMesh *mesh);

// Size of a PLY property type: 1 for every known type in a text file, its
// byte size in a binary one, 0 when unknown.
int ply_type_len(const char *type, bool binary);
// Adds the size of the type on a "property <type> <name>" line to offset;
// prints "Unsupported vertex property" and returns false for size 0.
bool ply_property(const char *line, int &offset, bool binary);

// Record readers shared by the formats. Positions and sizes are in words for
// the text readers and in bytes for the binary ones.
bool read_verts_asc(FILE *f, TriMesh *mesh, int vertex_count, int vertex_record_size, int position_at,
                    int normal_at, int color_at, bool colors_are_floats, int confidence_at);
bool read_verts_bin(FILE *f, TriMesh *mesh, bool &swap_bytes, int vertex_count, int vertex_record_size,
                    int position_at, int normal_at, int color_at, bool colors_are_floats, int confidence_at);
bool read_faces_asc(FILE *f, TriMesh *mesh, int face_count, int face_fixed_size, int corner_count_at,
                    int corners_at, bool to_end_of_line);
// The binary face reader adds the faces it appends to checked, when given.
bool read_faces_bin(FILE *f, TriMesh *mesh, bool swap_bytes, int face_count, int face_fixed_size,
                    int corner_count_at, int corners_at, CheckedFaces *checked = nullptr);

// Header counts are not trusted. count_fits refuses, with a message naming
// what was counted, a count whose records (at least min_bytes_each bytes
// each; a text word takes at least one) cannot fit in the rest of the stream,
// when that is known. It then tells how many entries may be allocated before
// any is read: all of them when the stream is known to hold them, else one
// block, so that lists grow with the data and never with the count alone.
bool count_fits(FILE *f, long long count, long long min_bytes_each, const char *what, size_t &allocatable);
// Bytes from the current position to the end, or -1 when the stream cannot
// tell (a pipe).
long long bytes_left(FILE *f);
// Steps over n bytes (seeking where possible); false at the end of input.
bool skip_bytes(FILE *f, long long n);
// Steps over n words, stopping at the end of input.
void skip_words(FILE *f, long long n);
// Steps past the next line break (or to the end of input).
void skip_line(FILE *f);

// The machine's byte order.
bool host_is_big_endian();

// Byte swapping of 2-, 4- and 8-byte values in place.
void swap_unsigned(unsigned &x);
void swap_int(int &x);
void swap_float(float &x);
void swap_double(double &x);
void swap_ushort(unsigned short &x);

} // namespace meshlib

#endif
