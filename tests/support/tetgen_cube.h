#ifndef PLIVORA_TETGEN_CUBE_H
#define PLIVORA_TETGEN_CUBE_H
// Tetrahedral meshes of the unit cube made by the tetgen program.

#include <string>

#include "TetMesh.h"

#include "test_support.h"

namespace testing_support {

// The tetgen program the tests run.
constexpr char kTetgen[] = "/usr/bin/tetgen";

// Writes the unit cube's surface as "cube.off" into dir and runs tetgen on it
// with the given maximum element volume: the mesh is then dir/cube.1.node
// (.ele, .face), nodes numbered from 0, faces with boundary markers. Returns
// tetgen's exit status.
inline int tetgen_cube(const TempDir &dir, const std::string &max_volume)
{
    dir.write("cube.off",
                      "OFF\n8 12 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 0 1\n1 0 1\n1 1 1\n0 1 1\n"
                      "3 0 2 1\n3 0 3 2\n3 4 5 6\n3 4 6 7\n3 0 1 5\n3 0 5 4\n"
                      "3 1 2 6\n3 1 6 5\n3 2 3 7\n3 2 7 6\n3 3 0 4\n3 3 4 7\n");
    return run_program(kTetgen, {kTetgen, "-pqzQa" + max_volume, "cube.off"}, "", dir.path()).status;
}

// tetgen_cube, then its output read quietly into mesh (with dir as the
// working directory, where the read writes its remap file). False on failure.
inline bool read_tetgen_cube(const TempDir &dir, const std::string &max_volume, meshlib::TetMesh &mesh)
{
    if (tetgen_cube(dir, max_volume) != 0) return false;
    MeshMessages quiet;
    return meshlib::TetMesh::read_helper((dir.path() + "/cube.1.node").c_str(), &mesh);
}

// A scratch folder that is the working directory while the object lives
// (reading and writing the mesh put their files there) and a mesh to read the
// tetgen cube into.
template <class Mesh> struct TetgenCube {
    TempDir dir;
    WorkingDirectory cwd{dir.path()};
    Mesh mesh{};

    // read_tetgen_cube into mesh; false on failure.
    bool read(const std::string &max_volume) { return read_tetgen_cube(dir, max_volume, mesh); }
};

} // namespace testing_support

#endif
