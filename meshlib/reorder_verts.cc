// Renumbering vertices into the order in which the mesh's connectivity first
// uses them.

#include <vector>

#include "TriMesh.h"
#include "remove.h"
#include "reorder_verts.h"

namespace meshlib {

void reorder_verts(TriMesh *mesh)
{
    if (!vertex_lists_fit(mesh, "reorder_verts")) return;
    TriMesh::dprintf("Reordering vertices... ");
    const int nv = (int) mesh->vertices.size();
    std::vector<int> remap_table((size_t) nv, -1);
    int next = 0;
    auto number = [&](int v) {
        if (v >= 0 && v < nv && remap_table[v] < 0) remap_table[v] = next++;
    };

    // Only the first of grid, strips and faces that the mesh has decides.
    if (!mesh->grid.empty()) {
        for (int cell : mesh->grid) number(cell);
    } else if (!mesh->tstrips.empty()) {
        // The length-prefixed form would mix counts with indices.
        mesh->convert_strips(TriMesh::STRIPS_TERMINATED);
        for (int s : mesh->tstrips) number(s);
        mesh->convert_strips(TriMesh::STRIPS_LENGTH_PREFIXED);
    } else {
        for (const TriMesh::Face &f : mesh->faces)
            for (int j = 0; j < 3; j++) number(f[j]);
    }
    // Unused vertices go last, in their old order.
    for (int &w : remap_table)
        if (w < 0) w = next++;

    remap_verts(mesh, remap_table);
    TriMesh::dprintf("Done.\n");
}

} // namespace meshlib
