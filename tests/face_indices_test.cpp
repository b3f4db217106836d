// Faces and elements that name a vertex outside the vertex list (possible in
// meshes built in code; the readers refuse such files) are skipped by every
// operation that reads positions or fills per-vertex lists through them: the
// results are those of the mesh without them, and nothing is read or written
// outside a list.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "TetMesh.h"
#include "TriMesh.h"
#include "remove.h"
#include "test_support.h"

using meshlib::TetMesh;
using meshlib::TriMesh;
using meshlib::Vec;
using testing_support::MeshMessages;
using testing_support::TempDir;
using F = TriMesh::Face;
using E = TetMesh::Element;
using P = Vec<3, float>;

namespace {

// A folded strip of three triangles and the unit cube split into two
// tetrahedra sharing a facet; the faulty copies gain bad faces and elements
// after the good ones.
struct Meshes {
    TriMesh tri;
    TetMesh tet;
    size_t good_faces, good_elements;
};

Meshes clean()
{
    Meshes m;
    m.tri.vertices = {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(1, 1, 0.5f), P(2, 0, 1)};
    m.tri.faces = {F(0, 1, 2), F(1, 3, 2), F(1, 4, 3)};
    m.tet.vertices = {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0), P(0, 0, 1), P(1, 1, 1)};
    m.tet.elements = {E(0, 1, 2, 3), E(1, 2, 3, 4)};
    m.good_faces = m.tri.faces.size();
    m.good_elements = m.tet.elements.size();
    return m;
}

Meshes faulty()
{
    Meshes m = clean();
    const int nv = (int) m.tri.vertices.size(), nn = (int) m.tet.vertices.size();
    m.tri.faces.insert(m.tri.faces.end(), {F(1, 2, nv), F(-1, 1, 2), F(3, INT_MAX, 2), F(INT_MIN, 0, 1)});
    m.tet.elements.insert(m.tet.elements.end(), {E(0, 1, 2, nn), E(-1, 1, 2, 3), E(1, 2, INT_MAX, 4)});
    return m;
}

struct Operation {
    const char *name;
    // What the operation gives for the good faces or elements, and for the
    // bad ones what shows that they were skipped.
    std::function<std::vector<double>(Meshes &)> run;
};

std::vector<double> stats_of(TriMesh &mesh, TriMesh::StatVal val)
{
    return {mesh.stat(TriMesh::OP_TOTAL, val), mesh.stat(TriMesh::OP_MIN, val), mesh.stat(TriMesh::OP_MAX, val),
            mesh.stat(TriMesh::OP_MEDIAN, val)};
}

// Entries [0, good) as they are, then a mark for each later one that is not
// 0 (a skipped element has no volume and no area).
template <class T> std::vector<double> good_then_zero(const std::vector<T> &values, size_t good)
{
    std::vector<double> out(values.begin(), values.begin() + std::min(good, values.size()));
    for (size_t i = good; i < values.size(); i++)
        if (values[i] != 0) out.push_back(1e9);
    return out;
}

std::vector<double> flattened(const std::vector<std::vector<int>> &lists)
{
    std::vector<double> out;
    for (const std::vector<int> &list : lists) {
        out.insert(out.end(), list.begin(), list.end());
        out.push_back(-1);
    }
    return out;
}

} // namespace

TEST(OutOfRangeIndices, EveryOperationSkipsFacesAndElementsThatNameNoVertex)
{
    const Operation operations[] = {
        {"stat face area", [](Meshes &m) { return stats_of(m.tri, TriMesh::VAL_FACE_AREA); }},
        {"stat corner angle", [](Meshes &m) { return stats_of(m.tri, TriMesh::VAL_CORNER_ANGLE); }},
        {"stat dihedral angle", [](Meshes &m) { return stats_of(m.tri, TriMesh::VAL_DIHEDRAL_ANGLE); }},
        {"stat edge length", [](Meshes &m) { return stats_of(m.tri, TriMesh::VAL_EDGE_LENGTH); }},
        {"stat valence", [](Meshes &m) { return stats_of(m.tri, TriMesh::VAL_VALENCE); }},
        {"cornerangle",
         [](Meshes &m) {
             // The good faces' angles; a bad face (or a face number past the
             // list) has no angle.
             std::vector<double> out;
             for (int f = 0; f < (int) m.tri.faces.size() + 2; f++)
                 for (int j = 0; j < 3; j++) {
                     float angle = m.tri.cornerangle(f, j);
                     if ((size_t) f < m.good_faces)
                         out.push_back(angle);
                     else if (!std::isnan(angle))
                         out.push_back(1e9);
                 }
             return out;
         }},
        {"write_stl",
         [](Meshes &m) {
             TempDir dir;
             const std::string name = dir.file("m.stl");
             std::vector<double> out;
             if (!m.tri.write(name.c_str())) return out;
             for (char c : testing_support::read_file(name)) out.push_back((unsigned char) c);
             return out;
         }},
        {"feature_size and slivers",
         [](Meshes &m) {
             // The size is drawn at random from the faces, so only its being
             // a length shows; no good face is a sliver, and a bad one is not
             // judged.
             const float size = m.tri.feature_size();
             std::vector<double> out{std::isfinite(size) && size > 0 ? 1.0 : 0.0};
             const size_t before = m.tri.faces.size();
             meshlib::remove_sliver_faces(&m.tri);
             out.push_back((double) (before - m.tri.faces.size()));
             return out;
         }},
        {"tetravolumes",
         [](Meshes &m) {
             m.tet.need_tetravolumes();
             return good_then_zero(m.tet.tetravolumes, m.good_elements);
         }},
        {"pointvolumes",
         [](Meshes &m) {
             m.tet.need_pointvolumes();
             return std::vector<double>(m.tet.pointvolumes.begin(), m.tet.pointvolumes.end());
         }},
        {"facetareas",
         [](Meshes &m) {
             m.tet.need_facetareas();
             std::vector<float> areas;
             for (const std::vector<float> &four : m.tet.facetareas) {
                 EXPECT_EQ(four.size(), 4u);
                 areas.insert(areas.end(), four.begin(), four.end());
             }
             return good_then_zero(areas, 4 * m.good_elements);
         }},
        {"adjacentelements",
         [](Meshes &m) {
             m.tet.need_adjacentelements();
             return flattened(m.tet.adjacentelements);
         }},
        {"tet neighbors",
         [](Meshes &m) {
             m.tet.need_neighbors();
             return flattened(m.tet.neighbors);
         }},
        {"tet dihedral",
         [](Meshes &m) {
             std::vector<double> out;
             for (int t = 0; t < (int) m.tet.elements.size() + 2; t++) {
                 float angle = m.tet.dihedral(t, 0, 1);
                 if ((size_t) t < m.good_elements)
                     out.push_back(angle);
                 else if (!std::isnan(angle))
                     out.push_back(1e9);
             }
             return out;
         }},
    };
    MeshMessages quiet;
    for (const Operation &op : operations) {
        Meshes good = clean(), bad = faulty();
        const std::vector<double> expected = op.run(good), found = op.run(bad);
        ASSERT_FALSE(expected.empty()) << op.name;
        EXPECT_EQ(found, expected) << op.name;
    }
}
