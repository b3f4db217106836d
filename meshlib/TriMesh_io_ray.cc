// RAY: a stream of "#"-keywords; vertices and triangle or polygon shapes are
// taken, materials, camera and lights stepped over.

#include <cstdio>
#include <vector>

#include "TriMesh.h"
#include "mesh_io.h"

namespace meshlib {

// Integers named by what (for the messages), one for each.
static bool read_ints(FILE *f, int *x, int n, const char *const *what)
{
    for (int i = 0; i < n; i++)
        if (!read_int(f, x[i], what[i])) return false;
    return true;
}

// Says which shape (counted from 0 in file order) could not be read.
static bool shape_unread(int shape)
{
    TriMesh::dprintf("Couldn't read shape %d\n", shape);
    return false;
}

bool read_ray(FILE *f, TriMesh *mesh, const char *first_word)
{
    char word[1025];
    bool pending = first_word != nullptr;
    if (pending) snprintf(word, sizeof word, "%s", first_word);
    std::vector<int> polygon;
    int shape = 0;
    for (;;) {
        if (!pending && !read_word(f, word, sizeof word)) return true;
        pending = false;
        if (begins_with(word, "#vertex_num")) continue;
        if (begins_with(word, "#vertex")) {
            Vec<3, float> v;
            if (fscanf(f, "%f %f %f", &v[0], &v[1], &v[2]) != 3) return false;
            mesh->vertices.push_back(v);
        } else if (begins_with(word, "#shape_triangle")) {
            int x[4];
            static const char *const what[4] = {"Material number", "Vertex index", "Vertex index", "Vertex index"};
            if (!read_ints(f, x, 4, what)) return shape_unread(shape);
            mesh->faces.push_back(TriMesh::Face(x[1], x[2], x[3]));
            shape++;
        } else if (begins_with(word, "#shape_polygon")) {
            int material, k;
            if (!read_int(f, material, "Material number") || scan_corner_count(f, k) != TextInt::read)
                return shape_unread(shape);
            polygon.clear();
            for (int i = 0; i < k; i++) {
                int v;
                if (!read_int(f, v, "Vertex index")) return shape_unread(shape);
                polygon.push_back(v);
            }
            tess(mesh->vertices, polygon, mesh->faces);
            shape++;
        }
    }
}

} // namespace meshlib
