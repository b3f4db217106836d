#ifndef MESHLIB_TRIMESH_H
#define MESHLIB_TRIMESH_H
// The triangle mesh: the lists a mesh file gives, the data derived from them
// on demand (each need_<member>() computes <member> only when it is missing),
// and three raw tight-packed arrays that the owner attaches.

#include <cstdio>
#include <vector>

#include "Color.h"
#include "Vec.h"
#include "XForm.h"

namespace meshlib {

class TriMesh {
public:
    // A triangle: three vertex indices, corners 0, 1, 2.
    struct Face {
        int v[3];
        Face() { v[0] = v[1] = v[2] = 0; }
        Face(int v0, int v1, int v2) { v[0] = v0; v[1] = v1; v[2] = v2; }
        int &operator[](int i) { return v[i]; }
        const int &operator[](int i) const { return v[i]; }
        bool operator==(const Face &f) const { return v[0] == f.v[0] && v[1] == f.v[1] && v[2] == f.v[2]; }
        // True when every corner names a vertex of a list of vertex_count.
        bool in_range(int vertex_count) const
        {
            return v[0] >= 0 && v[0] < vertex_count && v[1] >= 0 && v[1] < vertex_count && v[2] >= 0 &&
                   v[2] < vertex_count;
        }
    };

    struct BoundingBox {
        Vec<3, float> min, max;
        bool valid = false;
    };

    struct BoundingSphere {
        Vec<3, float> center;
        float r;
        bool valid = false;
    };

    // The two forms of `tstrips`: each strip is its count followed by its
    // indices, or its indices followed by -1.
    enum TstripRep { STRIPS_LENGTH_PREFIXED = 0, STRIPS_TERMINATED = 1 };

    // Fixed underlying types, so that values outside the lists are valid
    // arguments (stat treats them as OP_MIN, respectively as no samples).
    enum StatOp : int { OP_MIN, OP_MAX, OP_MEAN, OP_MEAN_ABS, OP_RMS, OP_MEDIAN, OP_STDEV, OP_TOTAL };
    enum StatVal : int { VAL_VALENCE, VAL_FACE_AREA, VAL_CORNER_ANGLE, VAL_DIHEDRAL_ANGLE, VAL_EDGE_LENGTH, VAL_X, VAL_Y, VAL_Z };

    // Lists read from a file (or filled by the owner).
    std::vector<Vec<3, float>> vertices;
    std::vector<Face> faces;
    std::vector<int> tstrips;
    std::vector<int> grid;
    int grid_cols, grid_rows;
    std::vector<Color> colors;
    std::vector<float> confidences;
    std::vector<unsigned> vertex_flags;
    unsigned current_flag;
    std::vector<Vec<3, float>> normals;
    std::vector<Vec<3, float>> aux_vec3_a, aux_vec3_b;
    std::vector<float> aux_float_a, aux_float_b;
    std::vector<Vec<4, float>> aux_vec4;

    // Derived on demand.
    std::vector<Vec<3, float>> corner_areas;
    std::vector<float> pointareas;
    BoundingBox bbox;
    BoundingSphere bsphere;
    std::vector<std::vector<int>> neighbors;
    std::vector<std::vector<int>> adjacentfaces;
    std::vector<Face> across_edge;

    // Tight-packed arrays owned by whoever attaches them: three floats per
    // vertex, three floats per vertex, three ints per face. The mesh never
    // allocates, resizes or frees them.
    float *tightpacked_vertices = nullptr;
    float *tightpacked_normals = nullptr;
    int *tightpacked_faces = nullptr;

    std::vector<std::vector<float>> edgelengths;
    std::vector<float> faceareas;

    TriMesh();
    ~TriMesh();

    // Reading. read_helper appends the file's lists to this mesh and returns
    // success; read returns a new mesh (owned by the caller) or null.
    static bool read_helper(const char *filename, TriMesh *mesh);
    static TriMesh *read(const char *filename);
    // Writes the mesh in the form that the name's extension and prefixes
    // ("ply_ascii:", "be:", "norm:", ...) choose, binary PLY by default; "-"
    // is standard output. False, with a message, when the output cannot be
    // opened or any write fails (a partly written file stays).
    bool write(const char *filename);

    // Faces from the strips, else from the range grid, when there are none.
    void need_faces();
    // Builds length-prefixed strips from the faces (the grid's, when there
    // are only a grid) when there are none; keeps the faces.
    void need_tstrips();
    // Converts tstrips in place to the form rep (nothing when already so).
    void convert_strips(TstripRep rep);
    // Fills an empty face list from the (length-prefixed) strips.
    void unpack_tstrips();
    // Appends the triangles of the range grid to the faces (cells naming no
    // usable vertex become -1 first), then removes sliver faces.
    void triangulate_grid();

    // Box and smallest sphere around the vertices, unless valid or no vertices.
    void need_bbox();
    void need_bsphere();
    // Per vertex its faces (ascending) and its neighbours; per face the face
    // across each edge (opposite corner j), -1 where none. Each is built
    // while empty, after making the faces exist. Below, a face naming a
    // vertex outside the vertex list is left out of every result.
    void need_adjacentfaces();
    void need_neighbors();
    void need_across_edge();
    // Unit vertex normals from the strips, else the faces, else (a point
    // cloud) a plane through each vertex's nearest neighbours; rebuilt when
    // normals is not as long as vertices.
    void need_normals();
    // Rebuilds tightpacked_normals from tightpacked_vertices and the faces.
    void recompute_normals_tightpacked();
    // Per-vertex and per-corner areas (rebuilt when pointareas is not as long
    // as vertices); per-face areas (when not as long as faces); per-face
    // edge lengths, entry k opposite corner k (when empty).
    void need_pointareas();
    void need_faceareas();
    void need_edgelengths();

    // Median edge length of a sample of at most 333 faces, drawn by one
    // generator for the whole process; 0 without faces.
    float feature_size();
    // One statistic of one sampled quantity; 0 when there is no sample.
    // May make faces, neighbours and the across-edge table on the way. A face
    // naming a vertex outside the vertex list gives no sample.
    float stat(StatOp op, StatVal val);
    // Angle in radians at corner j of face f; NaN for a face number outside
    // the face list or a face naming a vertex outside the vertex list.
    float cornerangle(int f, int j);

    // Library messages. dprintf is the progress channel (silent while verbose
    // is 0), eprintf the error channel (always). Each formats into 1024 bytes
    // (longer output is cut to 1023 characters) and hands the text to its hook
    // when one is installed, else writes it to standard error and flushes it.
    static int verbose;
    static void (*dprintf_hook)(const char *);
    static void (*eprintf_hook)(const char *);
    static void set_verbose(int v);
    static void set_dprintf_hook(void (*hook)(const char *));
    static void set_eprintf_hook(void (*hook)(const char *));
    static void dprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
    static void eprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
};

// Appends the triangles of one polygon (a list of vertex indices) to faces:
// a triangle as it is, a quad split along its shorter diagonal, anything
// larger as a fan around its first corner.
void tess(const std::vector<Vec<3, float>> &vertices, const std::vector<int> &polygon,
          std::vector<TriMesh::Face> &faces);

} // namespace meshlib

#endif
