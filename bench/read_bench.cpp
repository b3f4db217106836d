// Reading speed of a grid mesh in each format with a text reader (ASCII PLY,
// OBJ, OFF) and in binary little-endian PLY: TriMesh::read against a plain
// fread of the same file, in MB/s.
//
// Both sides are timed the same way, pass for pass, on a file the page cache
// already holds: one untimed warm-up pass of each, then the passes alternate
// (mesh, fread, mesh, fread, ...) so that a busy machine slows both alike, and
// the best and the median pass of each are printed.
//   TriMesh::read: new TriMesh, open, parse the header, read the vertices and
//                  faces into the mesh's lists, check the indices, close,
//                  delete the mesh.
//   plain fread:   open, malloc a buffer of the file's size, one fread of the
//                  whole file into it, close, free. The mesh's lists are fresh
//                  memory too, so the baseline's buffer is allocated each pass.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TriMesh.h"
#include "timing.h"

using meshlib::TriMesh;

static void quiet(const char *) {}

enum class Format { ply_binary, ply_ascii, obj, off };

// An n x n grid of vertices, two triangles per cell, written in format to a
// new file whose path is returned.
static std::string write_grid(Format format, int n, size_t &face_count)
{
    static const char *const endings[] = {".ply", ".ply", ".obj", ".off"};
    std::string path = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/plivora-read-bench-" +
                       std::to_string(getpid()) + endings[(int) format];
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        perror(path.c_str());
        exit(1);
    }
    face_count = 2 * (size_t) (n - 1) * (n - 1);
    if (format == Format::ply_binary || format == Format::ply_ascii)
        fprintf(f,
                "ply\nformat %s 1.0\nelement vertex %d\nproperty float x\nproperty float y\n"
                "property float z\nelement face %zu\nproperty list uchar int vertex_indices\nend_header\n",
                format == Format::ply_binary ? "binary_little_endian" : "ascii", n * n, face_count);
    if (format == Format::off) fprintf(f, "OFF\n%d %zu 0\n", n * n, face_count);

    std::vector<float> v;
    v.reserve(3 * (size_t) n * n);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            v.push_back((float) i);
            v.push_back((float) j);
            v.push_back(0.01f * (float) ((i * 7 + j * 3) % 11));
        }
    if (format == Format::ply_binary) {
        fwrite(v.data(), sizeof(float), v.size(), f);
    } else {
        const char *lead = format == Format::obj ? "v " : "";
        for (size_t k = 0; k < v.size(); k += 3) fprintf(f, "%s%g %g %g\n", lead, v[k], v[k + 1], v[k + 2]);
    }

    std::vector<unsigned char> faces;
    faces.reserve(13 * face_count);
    auto put = [&](int a, int b, int c) {
        if (format == Format::obj) {
            fprintf(f, "f %d %d %d\n", a + 1, b + 1, c + 1);
        } else if (format != Format::ply_binary) {
            fprintf(f, "3 %d %d %d\n", a, b, c);
        } else {
            faces.push_back(3);
            for (int x : {a, b, c})
                for (int k = 0; k < 4; k++) faces.push_back((unsigned char) (x >> (8 * k)));
        }
    };
    for (int i = 0; i + 1 < n; i++)
        for (int j = 0; j + 1 < n; j++) {
            int a = i * n + j;
            put(a, a + 1, a + n);
            put(a + 1, a + n + 1, a + n);
        }
    fwrite(faces.data(), 1, faces.size(), f);
    fclose(f);
    return path;
}

static void print_rate(const char *name, const std::vector<double> &seconds, double megabytes)
{
    printf("%-14s best %7.1f MB/s (%6.2f ms)   median %7.1f MB/s (%6.2f ms)\n", name, megabytes / best(seconds),
           1e3 * best(seconds), megabytes / median(seconds), 1e3 * median(seconds));
}

// Times `passes` alternating reads of the grid in format, prints both rates and
// their ratio under the title.
static void bench_format(const char *title, Format format, int n, int passes)
{
    size_t face_count;
    std::string path = write_grid(format, n, face_count);
    FILE *probe = fopen(path.c_str(), "rb");
    fseek(probe, 0, SEEK_END);
    const size_t file_bytes = (size_t) ftell(probe);
    fclose(probe);
    const double megabytes = (double) file_bytes / 1e6;

    size_t read_faces = 0;
    auto read_mesh = [&] {
        TriMesh *mesh = TriMesh::read(path.c_str());
        if (!mesh) {
            fprintf(stderr, "read failed\n");
            exit(1);
        }
        read_faces = mesh->faces.size();
        delete mesh;
    };
    auto read_plain = [&] {
        FILE *f = fopen(path.c_str(), "rb");
        char *buf = (char *) malloc(file_bytes);
        size_t got = fread(buf, 1, file_bytes, f);
        fclose(f);
        volatile char last = buf[file_bytes - 1];
        (void) last;
        free(buf);
        if (got != file_bytes) exit(1);
    };

    std::vector<double> mesh_s, fread_s;
    read_mesh();
    read_plain();
    for (int r = 0; r < passes; r++) {
        mesh_s.push_back(seconds_of(read_mesh));
        fread_s.push_back(seconds_of(read_plain));
    }
    unlink(path.c_str());

    printf("%s: %zu triangles, %.1f MB, file in the page cache; %d alternating passes of each\n", title, read_faces,
           megabytes, passes);
    print_rate("TriMesh::read", mesh_s, megabytes);
    print_rate("plain fread", fread_s, megabytes);
    printf("ratio          best %7.3f   median %7.3f\n\n", best(fread_s) / best(mesh_s),
           median(fread_s) / median(mesh_s));
}

int main()
{
    TriMesh::set_dprintf_hook(quiet);
    // Text is read a few times slower than binary: a smaller grid keeps the
    // passes as short.
    bench_format("ASCII PLY", Format::ply_ascii, 400, 9);
    bench_format("OBJ", Format::obj, 400, 9);
    bench_format("OFF", Format::off, 400, 9);
    bench_format("binary little-endian PLY", Format::ply_binary, 708, 15);
    printf("goal for binary PLY: a ratio of at least 0.50\n");
    return 0;
}
