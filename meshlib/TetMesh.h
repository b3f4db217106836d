#ifndef MESHLIB_TETMESH_H
#define MESHLIB_TETMESH_H
// The tetrahedral (volume) mesh: nodes, tetrahedra, the data derived from them
// on demand (each need_<member>() computes <member> only when it is missing),
// and the triangle mesh of its boundary surface. After a read the boundary
// nodes come first, so surface vertex k is volume node k.

#include <vector>

#include "TriMesh.h"
#include "Vec.h"

namespace meshlib {

class TetMesh {
public:
    // A tetrahedron: four node indices, corners 0 to 3.
    struct Element {
        int v[4];
        Element() { v[0] = v[1] = v[2] = v[3] = 0; }
        Element(int v0, int v1, int v2, int v3) { v[0] = v0; v[1] = v1; v[2] = v2; v[3] = v3; }
        int &operator[](int i) { return v[i]; }
        const int &operator[](int i) const { return v[i]; }
        bool operator==(const Element &e) const
        {
            return v[0] == e.v[0] && v[1] == e.v[1] && v[2] == e.v[2] && v[3] == e.v[3];
        }
        // True when every corner names a node of a list of node_count.
        bool in_range(int node_count) const
        {
            for (int k = 0; k < 4; k++)
                if (v[k] < 0 || v[k] >= node_count) return false;
            return true;
        }
    };

    std::vector<Vec<3, float>> vertices;
    std::vector<Element> elements;

    // Derived on demand. facetareas[e][k] is the area of the facet opposite
    // corner k of element e.
    std::vector<float> tetravolumes;
    std::vector<float> pointvolumes;
    std::vector<std::vector<float>> facetareas;
    std::vector<std::vector<int>> neighbors;
    std::vector<std::vector<int>> adjacentelements;

    // The boundary surface: vertices are the boundary nodes in number order,
    // faces the boundary triangles (corner order reversed against the face file).
    TriMesh surface;

    // Reading the three tetgen files named after a ".node" file. read_helper
    // replaces vertices and elements, appends to surface, and reports
    // "Error reading file [name]." on failure; read returns a new mesh (owned
    // by the caller) or null. A null or empty name fails silently.
    static TetMesh *read(const char *filename);
    static bool read_helper(const char *filename, TetMesh *mesh);
    // Writes the three tetgen files; false (with a message) on failure.
    bool write(const char *filename);

    // An element naming a node outside the node list (possible only for a
    // mesh built in code: the reader refuses such files) is skipped below:
    // volume 0, four facet areas of 0, in no adjacency or neighbour list.
    //
    // Element volumes; per-node volumes (a quarter of each adjacent element's
    // volume; makes the element volumes and the adjacency first, even when
    // the node volumes are present); the four facet areas of each element; the elements around each
    // node; the neighbouring nodes of each node, in order of first appearance.
    void need_tetravolumes();
    void need_pointvolumes();
    void need_facetareas();
    void need_adjacentelements();
    void need_neighbors();

    // The dihedral angle of element t along the edge opposite the edge that
    // joins its corners a and b (a != b, both 0 to 3): the angle between the
    // facets (a, c, d) and (b, c, d), c and d the other two corners. NaN when
    // rounding takes the cosine beyond [-1, 1], and for an element number
    // outside the list or an element naming a node outside the node list.
    float dihedral(int t, int a, int b);
};

// The tetgen node, element and face files named after filename (".node" is
// replaced by ".ele" and ".face"). read_tetgen numbers the boundary nodes
// first and writes the renumbering to "default_remap.txt" in the working
// directory; on failure it reports through TriMesh::eprintf and leaves the mesh
// as it was. A header count that the rest of its file cannot hold fails the
// read before anything is sized by it. Node attributes and boundary markers,
// element attributes, whatever follows a face's three nodes on its line and
// "#" comments are read past. Refused with a message: a header giving other
// than 3 coordinates per node or 4 nodes per tetrahedron, more than one node
// marker or a negative count of attributes or markers, and a node file
// numbered from 1. write_tetgen writes the node file to standard output for
// "-" and returns false at the first open, print or close that fails, writing
// none of the files after that one.
bool read_tetgen(const char *filename, TetMesh *mesh);
bool write_tetgen(TetMesh *mesh, const char *filename);

} // namespace meshlib

#endif
