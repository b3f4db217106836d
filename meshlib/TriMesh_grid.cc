// Range grids: triangulation of a scanner's rows x columns image of vertex indices.

#include "TriMesh.h"

namespace meshlib {

// Not built yet: the PLY reader does not produce grids so far.
void TriMesh::triangulate_grid()
{
}

} // namespace meshlib
