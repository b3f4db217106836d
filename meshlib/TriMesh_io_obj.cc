// OBJ: vertices, per-vertex normals and polygons; everything else is ignored.

#include <climits>
#include <cstdlib>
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
// negative ones back from the last vertex read so far.
static void polygon_indices(const char *text, int vertex_count, std::vector<int> &polygon)
{
    polygon.clear();
    const char *p = text;
    for (;;) {
        p += strspn(p, " \t\r\n\v\f");
        if (!*p) return;
        char *after;
        long i = strtol(p, &after, 10);
        if (after == p) return;
        // Beyond the int range is out of any vertex list: keep it so.
        i = i > INT_MAX ? INT_MAX : i < INT_MIN ? INT_MIN : i;
        if (i > 0)
            polygon.push_back((int) (i - 1));
        else if (i < 0)
            polygon.push_back((int) (vertex_count + i));
        else
            polygon.push_back(-1);
        p = after + strcspn(after, " \t\r\n\v\f");
    }
}

bool read_obj(FILE *f, TriMesh *mesh)
{
    char line[1024];
    std::vector<int> polygon;
    for (;;) {
        skip_comments(f);
        // A longer line comes in pieces, each taken as a line of its own.
        if (!fgets(line, sizeof line, f)) return true;
        if (keyword(line, "v")) {
            Vec<3, float> v;
            if (!three_floats(line + 2, v)) return false;
            mesh->vertices.push_back(v);
        } else if (keyword(line, "vn")) {
            Vec<3, float> n;
            if (!three_floats(line + 3, n)) return false;
            mesh->normals.push_back(n);
        } else if (keyword(line, "f") || keyword(line, "t")) {
            polygon_indices(line + 2, (int) mesh->vertices.size(), polygon);
            tess(mesh->vertices, polygon, mesh->faces);
        }
    }
}

} // namespace meshlib
