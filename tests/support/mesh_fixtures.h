#ifndef PLIVORA_MESH_FIXTURES_H
#define PLIVORA_MESH_FIXTURES_H
// Meshes and point sets made in code, shared by the mesh tests and the
// geometry benchmark.

#include <omp.h>

#include <cmath>
#include <random>
#include <vector>

#include "TriMesh.h"

namespace testing_support {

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

// n points uniform in the cube [-1, 1]^3.
inline std::vector<meshlib::Vec<3, float>> random_points(size_t n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<meshlib::Vec<3, float>> pts(n);
    for (auto &p : pts) p = meshlib::Vec<3, float>(u(gen), u(gen), u(gen));
    return pts;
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
