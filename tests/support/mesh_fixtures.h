#ifndef PLIVORA_MESH_FIXTURES_H
#define PLIVORA_MESH_FIXTURES_H
// Meshes and point sets made in code, shared by the mesh tests and the
// geometry benchmark.

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TriMesh.h"

namespace testing_support {

// The largest distance between corresponding points of a and b; infinite
// when their counts differ.
inline float largest_distance(const std::vector<meshlib::Vec<3, float>> &a,
                              const std::vector<meshlib::Vec<3, float>> &b)
{
    if (a.size() != b.size()) return INFINITY;
    float largest = 0.0f;
    for (size_t i = 0; i < a.size(); i++) largest = std::max(largest, meshlib::dist(a[i], b[i]));
    return largest;
}

// A closed torus of rows x cols quads, each split into two triangles, all
// oriented with their normals pointing outwards. Vertex (i, j) is i * cols + j.
inline meshlib::TriMesh torus(int rows, int cols, float major = 2.0f, float minor = 0.7f)
{
    meshlib::TriMesh m;
    const float two_pi = 6.28318530718f;
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) {
            float u = two_pi * i / rows, v = two_pi * j / cols;
            float ring = major + minor * std::cos(v);
            m.vertices.emplace_back(ring * std::cos(u), ring * std::sin(u), minor * std::sin(v));
        }
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) {
            int a = i * cols + j, b = ((i + 1) % rows) * cols + j;
            int c = ((i + 1) % rows) * cols + (j + 1) % cols, d = i * cols + (j + 1) % cols;
            m.faces.emplace_back(a, b, c);
            m.faces.emplace_back(a, c, d);
        }
    return m;
}

// The unit sphere: an icosahedron whose triangles are split in four, levels
// times (12, 42, 162, 642, ... vertices), with every new vertex pushed out
// onto the sphere; faces facing outwards.
inline void icosphere(meshlib::TriMesh &m, int levels)
{
    typedef meshlib::Vec<3, float> P;
    const float t = (1.0f + std::sqrt(5.0f)) / 2;
    m.vertices = {P(-1, t, 0), P(1, t, 0), P(-1, -t, 0), P(1, -t, 0), P(0, -1, t), P(0, 1, t),
                  P(0, -1, -t), P(0, 1, -t), P(t, 0, -1), P(t, 0, 1), P(-t, 0, -1), P(-t, 0, 1)};
    const int faces[20][3] = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                              {11, 10, 2}, {10, 7, 6}, {7, 1, 8},   {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
                              {3, 8, 9},  {4, 9, 5},  {2, 4, 11},  {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    for (const int *f : faces) m.faces.emplace_back(f[0], f[1], f[2]);
    for (int level = 0; level < levels; level++) {
        std::map<std::pair<int, int>, int> midpoints;
        auto midpoint = [&](int a, int b) {
            auto key = std::make_pair(std::min(a, b), std::max(a, b));
            auto it = midpoints.find(key);
            if (it != midpoints.end()) return it->second;
            m.vertices.push_back((m.vertices[a] + m.vertices[b]) * 0.5f);
            return midpoints[key] = (int) m.vertices.size() - 1;
        };
        std::vector<meshlib::TriMesh::Face> split;
        for (const meshlib::TriMesh::Face &f : m.faces) {
            int ab = midpoint(f[0], f[1]), bc = midpoint(f[1], f[2]), ca = midpoint(f[2], f[0]);
            split.emplace_back(f[0], ab, ca);
            split.emplace_back(f[1], bc, ab);
            split.emplace_back(f[2], ca, bc);
            split.emplace_back(ab, bc, ca);
        }
        m.faces.swap(split);
    }
    for (P &v : m.vertices) meshlib::normalize(v);
}

// Faces with each one rotated to put its smallest index first, sorted: equal
// for two face lists with the same triangles and orientations, whatever
// corner each triangle happens to start from.
inline std::vector<meshlib::TriMesh::Face> canonical(std::vector<meshlib::TriMesh::Face> faces)
{
    using Face = meshlib::TriMesh::Face;
    for (Face &f : faces) {
        while (f[0] > f[1] || f[0] > f[2]) f = Face(f[1], f[2], f[0]);
    }
    std::sort(faces.begin(), faces.end(), [](const Face &a, const Face &b) {
        return std::lexicographical_compare(a.v, a.v + 3, b.v, b.v + 3);
    });
    return faces;
}

// The faces mesh's triangle strips stand for, in canonical form.
inline std::vector<meshlib::TriMesh::Face> faces_of_strips(const meshlib::TriMesh &mesh)
{
    meshlib::TriMesh unpacked;
    unpacked.vertices = mesh.vertices;
    unpacked.tstrips = mesh.tstrips;
    unpacked.unpack_tstrips();
    return canonical(unpacked.faces);
}

// OFF text of a flat square of side 2 x size in the plane z = 0, centred on
// the origin, facing +z: n x n vertices, vertex (i, j) at column i of row j
// is j * n + i.
inline std::string plate_off(int n, double size = 1)
{
    std::ostringstream s;
    s << "OFF\n" << n * n << " " << 2 * (n - 1) * (n - 1) << " 0\n";
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++)
            s << size * (2.0 * i / (n - 1) - 1) << " " << size * (2.0 * j / (n - 1) - 1) << " 0\n";
    for (int j = 0; j + 1 < n; j++)
        for (int i = 0; i + 1 < n; i++) {
            int a = j * n + i, b = a + 1, c = a + n, d = c + 1;
            s << "3 " << a << " " << b << " " << d << "\n3 " << a << " " << d << " " << c << "\n";
        }
    return s.str();
}

// n points uniform in the cube [-1, 1]^3.
inline std::vector<meshlib::Vec<3, float>> random_points(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<meshlib::Vec<3, float>> pts(n);
    for (auto &p : pts) p = meshlib::Vec<3, float>(u(gen), u(gen), u(gen));
    return pts;
}

// A torus as a scan might store it: vertices jittered off the surface and
// faces in no spatial order, so that the faces around a vertex fall into
// different threads' blocks of a parallel loop over the faces.
inline meshlib::TriMesh scrambled_torus(int rows, int cols, unsigned seed)
{
    meshlib::TriMesh m = torus(rows, cols);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> jitter(-0.01f, 0.01f);
    for (auto &p : m.vertices) p += meshlib::Vec<3, float>(jitter(gen), jitter(gen), jitter(gen));
    std::shuffle(m.faces.begin(), m.faces.end(), gen);
    return m;
}

// Sets the OpenMP thread count for the object's lifetime.
class OmpThreads {
public:
    explicit OmpThreads(int n) : saved_(omp_get_max_threads()) { omp_set_num_threads(n); }
    ~OmpThreads() { omp_set_num_threads(saved_); }

private:
    int saved_;
};

} // namespace testing_support

#endif
