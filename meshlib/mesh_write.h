#ifndef MESHLIB_MESH_WRITE_H
#define MESHLIB_MESH_WRITE_H
// Pieces shared by the mesh file writers; not part of the library's public
// interface. Every function returns false at its first failed print or write
// and writes nothing more after it.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "TriMesh.h"
#include "mesh_io.h"

namespace meshlib {

// One text line per vertex: the vertex prefix and position, then (each only
// when the mesh has that list and its prefix is not null) the normal, the
// colour (floats, or bytes 0-255) and the confidence, then the line suffix.
bool write_verts_asc(TriMesh *mesh, FILE *f, const char *vert_prefix, const char *norm_prefix,
                     const char *color_prefix, bool float_color, const char *conf_prefix, const char *line_suffix);

// One text line per face (made from strips or grid first if need be): the
// prefix, the three indices plus index_base, the suffix.
bool write_faces_asc(TriMesh *mesh, FILE *f, const char *prefix, const char *suffix, int index_base = 0);

// The PLY forms: ASCII, and binary in either byte order.
bool write_ply_ascii(TriMesh *mesh, FILE *f, bool write_norm, bool write_grid, bool float_color);
bool write_ply_binary(TriMesh *mesh, FILE *f, bool big_endian, bool write_norm, bool write_grid, bool float_color);

// Binary output in a chosen byte order, gathered into blocks so that a large
// mesh costs few calls. After the first failed write nothing more is written.
class BinaryOut {
public:
    BinaryOut(FILE *f, bool big_endian) : f_(f), swap_(big_endian != host_is_big_endian()) {}

    void byte(unsigned char b) { put(&b, 1); }
    void int32(int32_t x) { word(&x); }
    void uint32(uint32_t x) { word(&x); }
    void float32(float x) { word(&x); }
    // n floats from a tight array; a long run in host order goes out in one piece.
    void floats(const float *p, size_t n)
    {
        if (swap_) {
            for (size_t i = 0; i < n; i++) float32(p[i]);
        } else if (n * sizeof(float) < kBlock) {
            put(reinterpret_cast<const unsigned char *>(p), n * sizeof(float));
        } else {
            flush();
            if (ok_ && fwrite(p, sizeof(float), n, f_) != n) ok_ = false;
        }
    }
    bool ok() const { return ok_; }
    // Writes what is still gathered; true when every write succeeded.
    bool finish()
    {
        flush();
        return ok_;
    }

private:
    void word(const void *x)
    {
        unsigned u;
        memcpy(&u, x, 4);
        if (swap_) swap_unsigned(u);
        unsigned char b[4];
        memcpy(b, &u, 4);
        put(b, 4);
    }
    void put(const unsigned char *p, size_t n)
    {
        if (!ok_) return;
        if (buf_.size() + n > kBlock) flush();
        buf_.insert(buf_.end(), p, p + n);
    }
    void flush()
    {
        if (ok_ && !buf_.empty() && fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) ok_ = false;
        buf_.clear();
    }

    static const size_t kBlock = 1 << 16;
    FILE *f_;
    bool swap_;
    bool ok_ = true;
    std::vector<unsigned char> buf_;
};

} // namespace meshlib

#endif
