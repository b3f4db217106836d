#ifndef MESHLIB_REORDER_VERTS_H
#define MESHLIB_REORDER_VERTS_H

#include "TriMesh.h"

namespace meshlib {

// Renumbers the vertices in the order the grid (else the strips, else the
// faces) first uses them; unused vertices follow in their old order.
void reorder_verts(TriMesh *mesh);

} // namespace meshlib

#endif
