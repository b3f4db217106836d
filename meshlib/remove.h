#ifndef MESHLIB_REMOVE_H
#define MESHLIB_REMOVE_H
// Deleting faces and vertices of a mesh in place, and renumbering vertices.
// Every per-vertex list travels with its vertex; derived data that the edit
// invalidates is dropped (and recomputed where it existed, as each operation
// says). Inputs that do not fit the mesh are refused with an error message
// and leave the mesh unchanged.

#include <vector>

#include "TriMesh.h"

namespace meshlib {

// Deletes the faces whose mark is true (one mark per face, after faces have
// been made from strips or the grid if the mesh had none). Clears strips,
// neighbours, adjacent faces, across-edge and point areas; rebuilds the strips
// of a strip mesh and invalidates the bounding volumes when a face went.
void remove_faces(TriMesh *mesh, const std::vector<bool> &toremove);

// Deletes the vertices whose mark is true (one mark per vertex) and every face
// that uses one of them, through remap_verts.
void remove_vertices(TriMesh *mesh, const std::vector<bool> &toremove);

// Deletes the vertices that no face uses.
void remove_unused_vertices(TriMesh *mesh);

// Whether every non-empty per-vertex list (colours, confidences, flags,
// normals and the auxiliary lists) has one entry per vertex; when one does
// not, prints "<caller> called with <n> <list> for <count> vertices!" and
// returns false. Every vertex edit refuses such a mesh and leaves it as it
// was.
bool vertex_lists_fit(const TriMesh *mesh, const char *caller);

// Renumbers the vertices: vertex i moves to new index remap_table[i], or is
// deleted when that entry is negative. The table holds one entry per vertex;
// entries must be below the vertex count and no two may share a new index.
// A table that deletes every vertex empties the whole mesh.
void remap_verts(TriMesh *mesh, const std::vector<int> &remap_table);

// Deletes the long, thin faces: those with an edge of at least four times the
// feature size and a smallest angle of at most about 22.8 degrees.
void remove_sliver_faces(TriMesh *mesh);

} // namespace meshlib

#endif
