// Deleting faces and vertices, and renumbering vertices with every list that
// is indexed by them.

#include <cassert>

#include "TriMesh.h"
#include "remove.h"

namespace meshlib {

// Calls f(list, name) on each per-vertex list the vertex operations keep in
// step with the vertex list (the vertex list itself first).
template <class Mesh, class F>
static void for_each_vertex_list(Mesh *mesh, F f)
{
    f(mesh->vertices, "vertices");
    f(mesh->colors, "colors");
    f(mesh->confidences, "confidences");
    f(mesh->vertex_flags, "vertex_flags");
    f(mesh->normals, "normals");
    f(mesh->aux_vec3_a, "aux_vec3_a");
    f(mesh->aux_vec3_b, "aux_vec3_b");
    f(mesh->aux_float_a, "aux_float_a");
    f(mesh->aux_float_b, "aux_float_b");
    f(mesh->aux_vec4, "aux_vec4");
}

bool vertex_lists_fit(const TriMesh *mesh, const char *caller)
{
    const size_t nv = mesh->vertices.size();
    bool fit = true;
    for_each_vertex_list(mesh, [&](const auto &list, const char *name) {
        if (fit && !list.empty() && list.size() != nv) {
            TriMesh::eprintf("%s called with %zu %s for %zu vertices!\n", caller, list.size(), name, nv);
            fit = false;
        }
    });
    return fit;
}

void remove_faces(TriMesh *mesh, const std::vector<bool> &toremove)
{
    const bool had_faces = !mesh->faces.empty();
    const bool had_strips = !mesh->tstrips.empty();
    mesh->need_faces();
    if (mesh->faces.empty()) return;

    const size_t nf = mesh->faces.size();
    if (toremove.size() != nf) {
        TriMesh::eprintf("remove_faces called with wrong marks size!\n");
        if (!had_faces) mesh->faces.clear();
        return;
    }

    mesh->tstrips.clear();
    mesh->adjacentfaces.clear();
    mesh->neighbors.clear();
    mesh->across_edge.clear();
    mesh->corner_areas.clear();
    mesh->pointareas.clear();

    TriMesh::dprintf("Removing faces... ");
    size_t kept = 0;
    for (size_t i = 0; i < nf; i++)
        if (!toremove[i]) mesh->faces[kept++] = mesh->faces[i];
    if (kept == nf) {
        TriMesh::dprintf("None removed.\n");
        return;
    }
    mesh->faces.resize(kept);
    TriMesh::dprintf("%d faces removed... Done.\n", (int) (nf - kept));

    // A mesh held as strips stays a strip mesh, minus the deleted triangles.
    if (had_strips) mesh->need_tstrips();
    if (!had_faces) mesh->faces.clear();
    mesh->bbox.valid = false;
    mesh->bsphere.valid = false;
}

void remove_vertices(TriMesh *mesh, const std::vector<bool> &toremove)
{
    const size_t nv = mesh->vertices.size();
    if (nv == 0) return;
    if (toremove.size() != nv) {
        TriMesh::eprintf("remove_vertices called with wrong marks size!\n");
        return;
    }
    if (!vertex_lists_fit(mesh, "remove_vertices")) return;

    TriMesh::dprintf("Removing vertices... ");
    std::vector<int> remap_table(nv);
    int next = 0;
    for (size_t i = 0; i < nv; i++) remap_table[i] = toremove[i] ? -1 : next++;
    const int removed = (int) nv - next;
    if (removed == 0) {
        TriMesh::dprintf("None removed.\n");
        return;
    }
    remap_verts(mesh, remap_table);
    TriMesh::dprintf("%d vertices removed... Done.\n", removed);
}

void remove_unused_vertices(TriMesh *mesh)
{
    const int nv = (int) mesh->vertices.size();
    if (nv == 0) return;
    if (!vertex_lists_fit(mesh, "remove_unused_vertices")) return;
    const bool had_faces = !mesh->faces.empty();
    mesh->need_faces();

    std::vector<bool> unused((size_t) nv, true);
    for (const TriMesh::Face &f : mesh->faces)
        for (int j = 0; j < 3; j++)
            if (f[j] >= 0 && f[j] < nv) unused[f[j]] = false;
    remove_vertices(mesh, unused);

    if (!had_faces) mesh->faces.clear();
}

// Everything indexed by vertices or faces goes; what no operation keeps in
// step with the vertices (edge lengths, face areas, the tight-packed arrays)
// stays as it is.
static void empty_mesh(TriMesh *mesh)
{
    for_each_vertex_list(mesh, [](auto &list, const char *) { list.clear(); });
    mesh->faces.clear();
    mesh->tstrips.clear();
    mesh->grid.clear();
    mesh->corner_areas.clear();
    mesh->pointareas.clear();
    mesh->neighbors.clear();
    mesh->adjacentfaces.clear();
    mesh->across_edge.clear();
    mesh->grid_rows = mesh->grid_cols = -1;
    mesh->current_flag = 0;
    mesh->bbox.valid = false;
    mesh->bsphere.valid = false;
}

// Moves entry i of a per-vertex list to remap_table[i] and cuts the list to
// new_count; an empty list stays empty.
template <class T>
static void move_per_vertex(std::vector<T> &list, const std::vector<int> &remap_table, size_t new_count)
{
    if (list.empty()) return;
    assert(list.size() == remap_table.size() && "per-vertex list as long as the vertex list");
    const std::vector<T> old(list);
    for (size_t i = 0; i < old.size(); i++) {
        int w = remap_table[i];
        if (w >= 0 && (size_t) w != i) list[w] = old[i];
    }
    list.resize(new_count);
}

// Refuses a table that would write outside the lists or move two vertices to
// one place; names the first offending entry.
static bool remap_table_fits(const std::vector<int> &remap_table)
{
    const size_t nv = remap_table.size();
    std::vector<bool> taken(nv, false);
    for (size_t i = 0; i < nv; i++) {
        int w = remap_table[i];
        if (w < 0) continue;
        if ((size_t) w >= nv) {
            TriMesh::eprintf("remap_verts called with entry %d out of range for vertex %zu!\n", w, i);
            return false;
        }
        if (taken[w]) {
            TriMesh::eprintf("remap_verts called with new index %d given twice!\n", w);
            return false;
        }
        taken[w] = true;
    }
    return true;
}

void remap_verts(TriMesh *mesh, const std::vector<int> &remap_table)
{
    const size_t nv = mesh->vertices.size();
    if (remap_table.size() != nv) {
        TriMesh::eprintf("remap_verts called with wrong table size!\n");
        return;
    }
    if (!remap_table_fits(remap_table) || !vertex_lists_fit(mesh, "remap_verts")) return;

    bool removes = false;
    int last = -1;
    for (int w : remap_table) {
        if (w < 0)
            removes = true;
        else if (w > last)
            last = w;
    }
    if (nv == 0 || last < 0) {
        empty_mesh(mesh);
        return;
    }

    const bool had_faces = !mesh->faces.empty();
    const bool had_strips = !mesh->tstrips.empty();
    const bool has_grid = !mesh->grid.empty();
    if (removes) {
        if (has_grid) {
            // Made again below from the renumbered grid.
            mesh->faces.clear();
            mesh->tstrips.clear();
        } else if (had_strips) {
            // Rebuilt below from the faces that survive.
            mesh->unpack_tstrips();
            mesh->tstrips.clear();
        }
    }

    // Indices outside the vertex list (never produced by the readers) are
    // treated as dropped vertices rather than read past the table.
    auto renumbered = [&](int v) { return v >= 0 && (size_t) v < nv ? remap_table[v] : -1; };

    const size_t new_count = (size_t) last + 1;
    for_each_vertex_list(mesh, [&](auto &list, const char *) { move_per_vertex(list, remap_table, new_count); });

    // Faces keep their order; a face that loses a corner goes.
    size_t kept = 0;
    for (size_t i = 0; i < mesh->faces.size(); i++) {
        const TriMesh::Face &f = mesh->faces[i];
        TriMesh::Face g(renumbered(f[0]), renumbered(f[1]), renumbered(f[2]));
        if (g[0] >= 0 && g[1] >= 0 && g[2] >= 0) mesh->faces[kept++] = g;
    }
    mesh->faces.resize(kept);

    if (has_grid) {
        for (int &cell : mesh->grid)
            if (cell >= 0) cell = renumbered(cell);
        if (had_faces && mesh->faces.empty()) mesh->need_faces();
    }

    // Only a pure renumbering still has strips here.
    if (!mesh->tstrips.empty()) {
        mesh->convert_strips(TriMesh::STRIPS_TERMINATED);
        for (int &s : mesh->tstrips)
            if (s >= 0) s = renumbered(s);
        mesh->convert_strips(TriMesh::STRIPS_LENGTH_PREFIXED);
    }

    // Derived data is recomputed only where it existed, so that an edit does
    // not create caches nobody asked for.
    if (!mesh->pointareas.empty() || !mesh->corner_areas.empty()) {
        mesh->pointareas.clear();
        mesh->corner_areas.clear();
        mesh->need_pointareas();
    }
    if (mesh->bbox.valid) {
        mesh->bbox.valid = false;
        mesh->need_bbox();
    }
    if (mesh->bsphere.valid) {
        mesh->bsphere.valid = false;
        mesh->need_bsphere();
    }
    if (!mesh->neighbors.empty()) {
        mesh->neighbors.clear();
        mesh->need_neighbors();
    }
    if (!mesh->adjacentfaces.empty()) {
        mesh->adjacentfaces.clear();
        mesh->need_adjacentfaces();
    }
    if (!mesh->across_edge.empty()) {
        mesh->across_edge.clear();
        mesh->need_across_edge();
    }

    if (had_strips) mesh->need_tstrips();
    if (!had_faces) mesh->faces.clear();
}

} // namespace meshlib
