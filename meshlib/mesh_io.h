#ifndef MESHLIB_MESH_IO_H
#define MESHLIB_MESH_IO_H
// Pieces shared by the mesh file readers and writers; not part of the
// library's public interface.

#include <cstdio>

#include "TriMesh.h"

namespace meshlib {

// Case-insensitive prefix and suffix tests (a suffix longer than s is false).
bool begins_with(const char *s, const char *prefix);
bool ends_with(const char *s, const char *suffix);

// Skips white space and "#" comment lines, leaving the first significant
// character in the stream.
void skip_comments(FILE *f);

// Format bodies, called once the first byte(s) have chosen the format.
bool read_off(FILE *f, TriMesh *mesh, bool colored);
bool read_simple(FILE *f, TriMesh *mesh);

// Record readers shared by the formats. Positions and sizes are in words for
// the text readers and in bytes for the binary ones.
bool read_verts_asc(FILE *f, TriMesh *mesh, int vertex_count, int vertex_record_size, int position_at,
                    int normal_at, int color_at, bool colors_are_floats, int confidence_at);
bool read_verts_bin(FILE *f, TriMesh *mesh, bool &swap_bytes, int vertex_count, int vertex_record_size,
                    int position_at, int normal_at, int color_at, bool colors_are_floats, int confidence_at);
bool read_faces_asc(FILE *f, TriMesh *mesh, int face_count, int face_fixed_size, int corner_count_at,
                    int corners_at, bool to_end_of_line);
bool read_faces_bin(FILE *f, TriMesh *mesh, bool swap_bytes, int face_count, int face_fixed_size,
                    int corner_count_at, int corners_at);

// Byte swapping of 2-, 4- and 8-byte values in place.
void swap_unsigned(unsigned &x);
void swap_int(int &x);
void swap_float(float &x);
void swap_double(double &x);
void swap_ushort(unsigned short &x);

} // namespace meshlib

#endif
