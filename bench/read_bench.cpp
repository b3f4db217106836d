// Reading speed of a binary little-endian PLY of about one million
// triangles: TriMesh::read against a plain fread of the same file, in MB/s,
// each the best of several runs (the file is in the page cache after the
// first).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "TriMesh.h"

using meshlib::TriMesh;

static void quiet(const char *) {}

// An n x n grid of vertices, two triangles per cell.
static std::string write_grid_ply(int n, size_t &face_count)
{
    std::string path = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/plivora-read-bench-" +
                       std::to_string(getpid()) + ".ply";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) {
        perror(path.c_str());
        exit(1);
    }
    face_count = 2 * (size_t) (n - 1) * (n - 1);
    fprintf(f,
            "ply\nformat binary_little_endian 1.0\nelement vertex %d\nproperty float x\nproperty float y\n"
            "property float z\nelement face %zu\nproperty list uchar int vertex_indices\nend_header\n",
            n * n, face_count);
    std::vector<float> v;
    v.reserve(3 * (size_t) n * n);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) {
            v.push_back((float) i);
            v.push_back((float) j);
            v.push_back(0.01f * (float) ((i * 7 + j * 3) % 11));
        }
    fwrite(v.data(), sizeof(float), v.size(), f);
    std::vector<unsigned char> faces;
    faces.reserve(13 * face_count);
    auto put = [&](int a, int b, int c) {
        faces.push_back(3);
        for (int x : {a, b, c})
            for (int k = 0; k < 4; k++) faces.push_back((unsigned char) (x >> (8 * k)));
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

template <typename Body>
static double best_seconds(int runs, Body body)
{
    double best = 1e30;
    for (int r = 0; r < runs; r++) {
        auto t0 = std::chrono::steady_clock::now();
        body();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < best) best = s;
    }
    return best;
}

int main()
{
    TriMesh::set_dprintf_hook(quiet);
    size_t face_count;
    std::string path = write_grid_ply(708, face_count);
    FILE *probe = fopen(path.c_str(), "rb");
    fseek(probe, 0, SEEK_END);
    const double megabytes = (double) ftell(probe) / 1e6;
    fclose(probe);

    const int runs = 7;
    size_t read_faces = 0;
    double mesh_s = best_seconds(runs, [&] {
        TriMesh *mesh = TriMesh::read(path.c_str());
        if (!mesh) {
            fprintf(stderr, "read failed\n");
            exit(1);
        }
        read_faces = mesh->faces.size();
        delete mesh;
    });
    // The baseline reads the same bytes into one buffer of the file's size,
    // allocated afresh (and not cleared) each run, as the mesh's lists are.
    const size_t file_bytes = (size_t) (megabytes * 1e6 + 0.5);
    double fread_s = best_seconds(runs, [&] {
        FILE *f = fopen(path.c_str(), "rb");
        char *buf = (char *) malloc(file_bytes);
        size_t got = fread(buf, 1, file_bytes, f);
        fclose(f);
        volatile char last = buf[file_bytes - 1];
        (void) last;
        free(buf);
        if (got != file_bytes) exit(1);
    });
    unlink(path.c_str());

    printf("binary little-endian PLY: %zu triangles, %.1f MB\n", read_faces, megabytes);
    printf("TriMesh::read  %8.1f MB/s  (%.1f ms)\n", megabytes / mesh_s, 1e3 * mesh_s);
    printf("plain fread    %8.1f MB/s  (%.1f ms)\n", megabytes / fread_s, 1e3 * fread_s);
    printf("ratio          %8.2f  (goal: at least 0.50)\n", fread_s / mesh_s);
    return 0;
}
