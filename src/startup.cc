#include "startup.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace subspace {

bool read_per_vertex_file(const char *path, int vertex_count, std::vector<int> &values, std::string &error)
{
    // Opened for reading only: nothing is ever written back, so a read-only
    // file is as good as any.
    errno = 0;
    std::ifstream in(path);
    values.assign((size_t) vertex_count, 0);
    if (!in) {
        error = errno ? strerror(errno) : "cannot be opened for reading";
        return false;
    }
    for (int i = 0; i < vertex_count; i++)
        if (!(in >> values[i])) {
            // The failed extraction may have stored 0 or a clamped value.
            for (int j = i; j < vertex_count; j++) values[j] = 0;
            break;
        }
    return true;
}

bool load_mesh(const char *path, TriangleMesh *mesh)
{
    if (!meshlib::TriMesh::read_helper(path, mesh)) return false;

    const int nv = (int) mesh->vertices.size();
    const int nf = (int) mesh->faces.size();
    mesh->num_verts = nv;
    mesh->num_all_verts = nv;

    float *tv = (float *) malloc(sizeof(float) * 3 * (size_t) nv);
    int *tf = (int *) malloc(sizeof(int) * 3 * (size_t) (nf ? nf : 1));
    for (int i = 0; i < nv; i++)
        for (int c = 0; c < 3; c++) tv[3 * i + c] = mesh->vertices[i][c];
    for (int f = 0; f < nf; f++)
        for (int c = 0; c < 3; c++) tf[3 * f + c] = mesh->faces[f][c];
    mesh->tightpacked_vertices = tv;
    mesh->tightpacked_faces = tf;

    float *tn = (float *) malloc(sizeof(float) * 3 * (size_t) nv);
    mesh->tightpacked_normals = tn;
    mesh->recompute_normals_tightpacked();

    mesh->positions = tv;
    mesh->normal_array = tn;
    mesh->mesh_code = 2;
    return true;
}

} // namespace subspace
