#ifndef PLIVORA_BENCH_TORUS_MODEL_H
#define PLIVORA_BENCH_TORUS_MODEL_H
// The engine benchmarks' model: a closed torus of ROWS x COLS vertices
// (default 140 x 250, 35,000 vertices) with LINEAR linear proxies (bands of
// consecutive rings) and ROTATIONAL rotational proxies (runs of consecutive
// vertices), every vertex free. Arguments: [ROWS COLS LINEAR ROTATIONAL].
// Also the redirection that keeps the engine's console lines out of the
// figures.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/support/mesh_fixtures.h"
#include "../tests/support/model_fixtures.h"

struct TorusModel {
    int rows, cols, linear_count, rotational_count;
    meshlib::TriMesh shape;
    subspace::TriangleMesh *mesh;
    std::vector<int> linear, rotational, controls;

    TorusModel(int argc, char **argv)
    {
        rows = argc > 4 ? atoi(argv[1]) : 140;
        cols = argc > 4 ? atoi(argv[2]) : 250;
        linear_count = argc > 4 ? atoi(argv[3]) : 40;
        rotational_count = argc > 4 ? atoi(argv[4]) : 150;
        char dir[] = "/tmp/plivora-bench-XXXXXX";
        mesh = nullptr;
        if (!mkdtemp(dir)) return;
        const std::string path = std::string(dir) + "/torus.off";
        shape = testing_support::torus(rows, cols);
        meshlib::TriMesh::set_verbose(0);
        mesh = testing_support::load_deformable(path, shape);
        remove(path.c_str());
        rmdir(dir);
        const int nv = vertex_count();
        linear.resize(nv);
        rotational.resize(nv);
        controls.assign(nv, 0);
        for (int v = 0; v < nv; v++) {
            linear[v] = (int) ((long long) (v / cols) * linear_count / rows);
            rotational[v] = (int) ((long long) v * rotational_count / nv);
        }
    }

    int vertex_count() const { return (int) shape.vertices.size(); }

    // The vertices of handle h of n: a patch of two rings a quarter of the way
    // round the tube, the patches spread around the torus and each offset
    // around the tube so that no three centres share a line.
    std::vector<int> handle_vertices(int h, int n) const
    {
        std::vector<int> patch;
        const int ring = h * rows / n, first = (h * 7) % cols;
        for (int r = ring; r < ring + 2; r++)
            for (int c = first; c < first + cols / 4; c++) patch.push_back((r % rows) * cols + (c % cols));
        return patch;
    }

    // Hands the proxies and controls to the mesh (the solver must exist).
    void load_proxies()
    {
        mesh->add_linear_proxies_vg(linear);
        mesh->load_rotational_proxies(rotational);
        mesh->load_controls(controls);
    }
};

// Sends standard output (the descriptor, so the engine's and the libraries'
// lines alike) to the file at path, for example /dev/null or a log to read
// back, until restore() or the end of the scope. ok() is false when the file
// cannot be opened; standard output is then left as it was.
class StdoutRedirect {
  public:
    explicit StdoutRedirect(const char *path)
    {
        fflush(stdout);
        const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
        if (fd < 0) return;
        saved_ = dup(1);
        dup2(fd, 1);
        close(fd);
    }
    StdoutRedirect(const StdoutRedirect &) = delete;
    StdoutRedirect &operator=(const StdoutRedirect &) = delete;
    ~StdoutRedirect() { restore(); }

    bool ok() const { return saved_ >= 0; }

    void restore()
    {
        if (saved_ < 0) return;
        fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        saved_ = -1;
    }

  private:
    int saved_ = -1;
};

#endif
