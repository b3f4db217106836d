#ifndef PLIVORA_STARTUP_H
#define PLIVORA_STARTUP_H
// The offline half of start-up: the mesh with its tight arrays and the three
// per-vertex integer files.

#include <string>
#include <vector>

#include "subspace/vMesh.h"

namespace subspace {

// What the three per-vertex files hold, in their order on the command line,
// as messages name them.
extern const char *const per_vertex_kinds[3];

// An input file as messages name it: "kind [path]".
std::string describe(const char *kind, const char *path);

// Reads one whitespace-separated integer per vertex into values (vertex_count
// entries) from the file at path, of the given kind (one of per_vertex_kinds).
// Each value is the integer that the text starts with where the last one
// ended (white space skipped), so "1.5" and "1abc" give 1 and "5-3" gives 5
// and -3; from the first place where no integer starts on (".5", "abc", a
// word), and for values missing at the end, the values are 0. Values beyond
// the vertex count are never read.
// Returns false, with a message naming the kind, the file and the reason in
// error, when the file cannot be opened for reading or a read fails (a
// directory), or when an integer lies outside 32 bits (the vertex and the
// integer named).
bool read_per_vertex_file(const char *kind, const char *path, int vertex_count, std::vector<int> &values,
                          std::string &error);

// Checks the three per-vertex lists (one entry per vertex: linear proxy
// groups, rotational proxy labels, control labels, read from the files at
// paths[0..2]) before anything is built from them. Refused, with the file,
// the vertex and the value (or the unused group) in error: a mesh without
// vertices; negative linear groups or control labels; values whose counts
// exceed the solver's 32-bit sizes, or whose model would need more memory
// than the machine has (its dense arrays, the solutions they are made from
// and the proxy columns, counted before anything is allocated; the message
// gives both sizes);
// a linear group from 0 to the largest, or an affine control from 1 to the
// largest, that no vertex uses (the reduced model would be singular).
// Unused rotational labels are allowed.
bool check_per_vertex_values(const std::vector<int> lists[3], const char *const paths[3], std::string &error);

// Checks, before anything is built, that the offline system which the linear
// groups and controls (lists as above) make of the mesh (read from
// mesh_path) can be solved. Refused, with the files and what to change in
// error: pieces of the mesh (vertices joined by faces; a vertex in no face is
// a piece) that no group holds in place, only together with other free
// pieces (how many, and for a few of them a vertex and its group); groups
// whose vertices all follow affine controls and that ask more of the
// controls' translations than these can give (the controls and the groups).
bool check_model_structure(meshlib::TriMesh &mesh, const char *mesh_path, const std::vector<int> lists[3],
                           const char *const paths[3], std::string &error);

// Reads the mesh file into mesh and attaches its tight position, normal and
// face arrays (normals computed). False when the mesh cannot be read; the
// reader has then reported why.
bool load_mesh(const char *path, TriangleMesh *mesh);

// Checks the loaded mesh (from path) before a solver is built from it.
// Refused, with the file and the reason in error: a mesh without faces (its
// strips or range grid unpacked first), as the deformation works on the
// triangles around each vertex; a vertex with a coordinate that is not
// finite (the first one, with its coordinates), which would make the whole
// offline system meaningless; a face whose corners coincide or lie on one
// line (the first one, with its corners); edges too long or too short on average for the
// reduced model's single precision (the mean length named).
bool check_mesh(const char *path, TriangleMesh *mesh, std::string &error);

// A corner cotangent above this makes a face nearly flat (its widest corner
// above about 179.989 degrees) or needle-thin (a corner under 0.0057
// degrees): its edge weights stand so far above the others (near 1) that the
// single-precision reduced model loses precision. Measured on a sphere held
// by three handles at rest: weights of 5e3 keep it within 2e-5 of the
// diagonal, 2e4 only within 3e-4.
constexpr double kHeavyWeight = 1e4;

// Once the model is built: why its systems are ill-conditioned when faces
// give edge weights above kHeavyWeight (their count, and the heaviest named
// with its corners and angles) or the model misses its own rest shape by
// more than 1e-4 of the bounding box's diagonal (then by how much); else
// empty.
std::string ill_conditioning_warning(TriangleMesh *mesh);

} // namespace subspace

#endif
