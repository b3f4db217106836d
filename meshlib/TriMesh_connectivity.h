#ifndef MESHLIB_TRIMESH_CONNECTIVITY_H
#define MESHLIB_TRIMESH_CONNECTIVITY_H
// Reading the across-edge table, which may predate the current faces: it is
// built once and not rebuilt when faces are added or dropped. Shared by the
// strips and the statistics. Not part of the library's public interface.

#include <cstddef>

#include "TriMesh.h"

namespace meshlib {

// The face across edge j of face f, or -1 when there is none, when the table
// does not cover f, or when its entry names a face that is no longer there.
inline int face_across(const TriMesh &mesh, int f, int j)
{
    if (f < 0 || (std::size_t) f >= mesh.across_edge.size()) return -1;
    int g = mesh.across_edge[f][j];
    return g >= 0 && (std::size_t) g < mesh.faces.size() ? g : -1;
}

} // namespace meshlib

#endif
