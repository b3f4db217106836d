#ifndef PLIVORA_MODEL_FIXTURES_H
#define PLIVORA_MODEL_FIXTURES_H
// Deformable models made in code for the engine's tests and benchmarks: the
// surfaces, their OFF text, and the per-vertex assignments.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "TriMesh.h"
#include "mesh_fixtures.h"
#include "startup.h"
#include "subspace.h"

namespace testing_support {

// The closed surface of a box of nx x ny x nz unit cells (a bar when nx is
// the largest), every square split into two triangles facing outwards.
inline meshlib::TriMesh bar(int nx, int ny, int nz)
{
    meshlib::TriMesh m;
    std::map<std::tuple<int, int, int>, int> index;
    for (int i = 0; i <= nx; i++)
        for (int j = 0; j <= ny; j++)
            for (int k = 0; k <= nz; k++)
                if (i == 0 || i == nx || j == 0 || j == ny || k == 0 || k == nz) {
                    index[{i, j, k}] = (int) m.vertices.size();
                    m.vertices.emplace_back((float) i, (float) j, (float) k);
                }
    // a, b, c, d counter-clockwise seen from outside.
    auto quad = [&](std::tuple<int, int, int> a, std::tuple<int, int, int> b, std::tuple<int, int, int> c,
                    std::tuple<int, int, int> d) {
        m.faces.emplace_back(index[a], index[b], index[c]);
        m.faces.emplace_back(index[a], index[c], index[d]);
    };
    for (int j = 0; j < ny; j++)
        for (int k = 0; k < nz; k++) {
            quad({0, j, k}, {0, j, k + 1}, {0, j + 1, k + 1}, {0, j + 1, k});
            quad({nx, j, k}, {nx, j + 1, k}, {nx, j + 1, k + 1}, {nx, j, k + 1});
        }
    for (int i = 0; i < nx; i++) {
        for (int k = 0; k < nz; k++) {
            quad({i, 0, k}, {i + 1, 0, k}, {i + 1, 0, k + 1}, {i, 0, k + 1});
            quad({i, ny, k}, {i, ny, k + 1}, {i + 1, ny, k + 1}, {i + 1, ny, k});
        }
        for (int j = 0; j < ny; j++) {
            quad({i, j, 0}, {i, j + 1, 0}, {i + 1, j + 1, 0}, {i + 1, j, 0});
            quad({i, j, nz}, {i + 1, j, nz}, {i + 1, j + 1, nz}, {i, j + 1, nz});
        }
    }
    return m;
}

// A closed irregular tetrahedron, faces facing outwards.
inline meshlib::TriMesh tetrahedron()
{
    meshlib::TriMesh m;
    m.vertices = {{0.0f, 0.0f, 0.0f}, {1.2f, 0.1f, 0.0f}, {0.3f, 1.1f, 0.1f}, {0.4f, 0.3f, 0.9f}};
    m.faces = {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}};
    return m;
}

inline std::string off_text(const meshlib::TriMesh &m)
{
    std::string text = "OFF\n" + std::to_string(m.vertices.size()) + " " + std::to_string(m.faces.size()) + " 0\n";
    char line[128];
    for (const auto &v : m.vertices) {
        snprintf(line, sizeof line, "%.9g %.9g %.9g\n", v[0], v[1], v[2]);
        text += line;
    }
    for (const auto &f : m.faces) {
        snprintf(line, sizeof line, "3 %d %d %d\n", f[0], f[1], f[2]);
        text += line;
    }
    return text;
}

inline std::string per_vertex_text(const std::vector<int> &values)
{
    std::string text;
    for (int v : values) text += std::to_string(v) + "\n";
    return text;
}

// Per vertex, the index of its slice when the range [low, high] of coordinate
// axis is cut into count equal slices.
inline std::vector<int> slices(const meshlib::TriMesh &m, int axis, float low, float high, int count)
{
    std::vector<int> ids;
    for (const auto &v : m.vertices) {
        int s = (int) ((v[axis] - low) / (high - low) * count);
        ids.push_back(s < 0 ? 0 : s >= count ? count - 1 : s);
    }
    return ids;
}

// A deformable mesh read from the OFF text of shape (written to path), with
// its tight arrays attached as the program entry attaches them.
inline subspace::TriangleMesh *load_deformable(const std::string &path, const meshlib::TriMesh &shape)
{
    FILE *f = fopen(path.c_str(), "w");
    std::string text = off_text(shape);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    auto *mesh = new subspace::TriangleMesh();
    if (!subspace::load_mesh(path.c_str(), mesh)) {
        delete mesh;
        return nullptr;
    }
    return mesh;
}

// The engine's own check of a built model (see subspace.h).
using subspace::rigid_motion_error;

} // namespace testing_support

#endif
