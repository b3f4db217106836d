// Deformable mesh types.

#include "vMesh.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace subspace {

vMesh::~vMesh()
{
    free(positions);
    free(normal_array);
}

void TriangleMesh::recompute_normals()
{
    recompute_normals_tightpacked();
}

bool TriangleMesh::write(const char *name)
{
    return meshlib::TriMesh::write(name);
}

// The export shared by the concrete meshes: positions from the solver's tight
// array, faces from the mesh that is drawn.
static bool write_deformed_surface(const char *name, const float *positions, int num_verts,
                                   const std::vector<meshlib::TriMesh::Face> &faces, const unsigned char *rgba)
{
    FILE *f = fopen(name, "w");
    if (!f) {
        fprintf(stderr, "plivora: cannot create [%s]: %s\n", name, strerror(errno));
        return false;
    }
    if (rgba) fputc('C', f);
    fputs("OFF\n", f);
    fprintf(f, "%d\t%d\t0\n", num_verts, (int) faces.size());
    for (int i = 0; i < num_verts; i++) {
        // Nine significant digits give every float back exactly, at any
        // size: fixed decimals wrote a mesh of 1e-10 as zeros.
        fprintf(f, "%.9g %.9g %.9g", positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]);
        if (rgba)
            fprintf(f, " %f %f %f %f\n", rgba[4 * i] / 255.0, rgba[4 * i + 1] / 255.0, rgba[4 * i + 2] / 255.0,
                    rgba[4 * i + 3] / 255.0);
        else
            fputc('\n', f);
    }
    for (const meshlib::TriMesh::Face &face : faces) fprintf(f, "3 %d %d %d\n", face[0], face[1], face[2]);
    // A full disk may show only when the buffered data is flushed.
    bool failed = ferror(f) != 0;
    if (fclose(f) != 0 || failed) {
        fprintf(stderr, "plivora: cannot write [%s]: %s\n", name, strerror(errno));
        return false;
    }
    return true;
}

bool TriangleMesh::write_deformed_surface_mesh(const char *name, const unsigned char *rgba)
{
    return write_deformed_surface(name, positions, num_verts, faces, rgba);
}

bool TetrahedronMesh::write_deformed_surface_mesh(const char *name, const unsigned char *rgba)
{
    return write_deformed_surface(name, positions, num_verts, surface.faces, rgba);
}

int TriangleMesh::get_numneighbors(int v)
{
    return (int) neighbors[v].size();
}

} // namespace subspace
