// OBJ: vertices, per-vertex normals and polygons; everything else is ignored.

#include <cstring>
#include <vector>

#include "TriMesh.h"
#include "mesh_io.h"

namespace meshlib {

// A keyword followed by a blank or a tab.
static bool keyword(const char *line, const char *word)
{
    size_t n = strlen(word);
    return begins_with(line, word) && (line[n] == ' ' || line[n] == '\t');
}

static bool three_floats(const char *text, Vec<3, float> &v)
{
    return sscanf(text, "%f %f %f", &v[0], &v[1], &v[2]) == 3;
}

// The vertex index at the start of each word (before any "/"), until a word
// that does not begin with an integer. Positive indices count from 1,
// negative ones back from the last vertex read so far. False (with a
// message naming the word and its place in polygon `face`) for an index
// beyond the int range, one that is not a whole number, or 0, which names no
// vertex.
static bool polygon_indices(const char *text, int vertex_count, int face, std::vector<int> &polygon)
{
    polygon.clear();
    const char *p = text;
    for (;;) {
        int i;
        TextInt got = parse_int(p, p, i, "Vertex index", "/");
        if (got == TextInt::read && i == 0) {
            TriMesh::eprintf("Vertex index 0 names no vertex: OBJ counts from 1.\n");
            got = TextInt::refused;
        }
        if (got == TextInt::refused)
            TriMesh::dprintf("Couldn't read vertex index %zu for face %d\n", polygon.size(), face);
        if (got != TextInt::read) return got == TextInt::missing;
        polygon.push_back(i > 0 ? i - 1 : (int) (vertex_count + (long long) i));
        p += strcspn(p, " \t\r\n\v\f");
    }
}

bool read_obj(FILE *f, TriMesh *mesh)
{
    TextLine text;
    std::vector<int> polygon;
    // Polygon lines so far, which name a polygon in messages.
    int face = 0;
    for (;;) {
        skip_comments(f);
        if (!text.read(f)) return true;
        const char *line = text.text();
        if (keyword(line, "v")) {
            Vec<3, float> v;
            if (!three_floats(line + 2, v)) return false;
            mesh->vertices.push_back(v);
        } else if (keyword(line, "vn")) {
            Vec<3, float> n;
            if (!three_floats(line + 3, n)) return false;
            mesh->normals.push_back(n);
        } else if (keyword(line, "f") || keyword(line, "t")) {
            if (!polygon_indices(line + 2, (int) mesh->vertices.size(), face++, polygon)) return false;
            tess(mesh->vertices, polygon, mesh->faces);
        }
    }
}

} // namespace meshlib
