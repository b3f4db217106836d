// Removing faces and vertices and renumbering vertices: every per-vertex list
// moves with its vertex, derived data is dropped as each operation says, and
// inputs that do not fit the mesh are refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TriMesh.h"
#include "remove.h"
#include "reorder_verts.h"
#include "mesh_fixtures.h"
#include "test_support.h"

using meshlib::Color;
using meshlib::TriMesh;
using meshlib::Vec;
using testing_support::MeshMessages;
using testing_support::canonical;
using testing_support::faces_of_strips;
using F = TriMesh::Face;

namespace {

// A fan 0-1-2, 0-2-3, 0-3-4 in the plane z = 1 whose every per-vertex list
// holds a value derived from the vertex number, so that each list can be
// checked to have moved with its vertex.
TriMesh fan()
{
    TriMesh mesh;
    for (int i = 0; i < 5; i++) {
        float k = (float) i;
        // The points lie on a parabola, so no three are in line and each face has a real area.
        mesh.vertices.push_back(Vec<3, float>(k, k * k, 1));
        // Eighths are exact in binary, and the largest value, 4 / 8, stays within the colour
        // range.
        mesh.colors.push_back(Color(k / 8, 0.5f, 0.25f));
        mesh.confidences.push_back(k + 0.5f);
        mesh.vertex_flags.push_back(100u + (unsigned) i);
        mesh.normals.push_back(Vec<3, float>(0, 0, k));
        mesh.aux_vec3_a.push_back(Vec<3, float>(k, 0, 0));
        mesh.aux_vec3_b.push_back(Vec<3, float>(0, k, 0));
        mesh.aux_float_a.push_back(10 * k);
        mesh.aux_float_b.push_back(20 * k);
        mesh.aux_vec4.push_back(Vec<4, float>(k, k, k, k));
    }
    mesh.faces = {F(0, 1, 2), F(0, 2, 3), F(0, 3, 4)};
    return mesh;
}

// Checks that new vertex j of the mesh carries everything old vertex old[j] had.
void expect_vertices_from(const TriMesh &mesh, const std::vector<int> &old, const std::string &what)
{
    // The reference is a fresh fan, so this check suits only meshes that began as fan() and were
    // then edited.
    const TriMesh ref = fan();
    // Guards the indexing below. A failed assertion leaves this helper but not the test that
    // called it, which goes on with its next line.
    ASSERT_EQ(mesh.vertices.size(), old.size()) << what;
    for (size_t j = 0; j < old.size(); j++) {
        // The list maps new to old, the reverse of the table remap_verts takes. An old vertex may
        // be missing from it or appear twice.
        int i = old[j];
        EXPECT_EQ(mesh.vertices[j], ref.vertices[i]) << what << " vertex " << j;
        EXPECT_EQ(mesh.colors[j], ref.colors[i]) << what;
        EXPECT_EQ(mesh.confidences[j], ref.confidences[i]) << what;
        EXPECT_EQ(mesh.vertex_flags[j], ref.vertex_flags[i]) << what;
        EXPECT_EQ(mesh.normals[j], ref.normals[i]) << what;
        EXPECT_EQ(mesh.aux_vec3_a[j], ref.aux_vec3_a[i]) << what;
        EXPECT_EQ(mesh.aux_vec3_b[j], ref.aux_vec3_b[i]) << what;
        EXPECT_EQ(mesh.aux_float_a[j], ref.aux_float_a[i]) << what;
        EXPECT_EQ(mesh.aux_float_b[j], ref.aux_float_b[i]) << what;
        EXPECT_EQ(mesh.aux_vec4[j], ref.aux_vec4[i]) << what;
    }
    // The loop above compares just the first old.size() entries, so a list left too long would
    // pass it. The lengths are therefore checked on their own.
    for (auto size : {mesh.colors.size(), mesh.confidences.size(), mesh.vertex_flags.size(), mesh.normals.size(),
                      mesh.aux_vec3_a.size(), mesh.aux_vec3_b.size(), mesh.aux_float_a.size(),
                      mesh.aux_float_b.size(), mesh.aux_vec4.size()})
        EXPECT_EQ(size, old.size()) << what;
}

// Fills the derived members with stand-in values so that a test sees which
// ones an operation drops.
void give_derived_data(TriMesh &mesh)
{
    // The lengths are the proper ones for the mesh as it stands, per vertex or per face, though
    // the contents are not real. Call this after the faces are in place, since the per-face lists
    // take their length from them.
    mesh.neighbors.assign(mesh.vertices.size(), {1});
    mesh.adjacentfaces.assign(mesh.vertices.size(), {0});
    mesh.across_edge.assign(mesh.faces.size(), F(-1, -1, -1));
    mesh.pointareas.assign(mesh.vertices.size(), 1.0f);
    mesh.corner_areas.assign(mesh.faces.size(), Vec<3, float>(1, 1, 1));
    mesh.edgelengths.assign(mesh.faces.size(), {1, 1, 1});
    mesh.faceareas.assign(mesh.faces.size(), 0.5f);
    // Only the flags are set; the box and the sphere themselves are not computed.
    mesh.bbox.valid = true;
    mesh.bsphere.valid = true;
}

} // namespace

// One mark per face, true meaning remove. Connectivity and point areas are dropped even when
// nothing is marked, while the bounds lose their validity only when a face really goes.
TEST(RemoveFaces, ClearsConnectivityAndAreasButKeepsNormalsAndFaceData)
{
    struct Case {
        std::vector<bool> marks;
        std::vector<F> faces;
        const char *progress;
        bool bounds_valid;
    } cases[] = {
        {{false, false, false}, {F(0, 1, 2), F(0, 2, 3), F(0, 3, 4)}, "Removing faces... None removed.\n", true},
        {{true, false, true}, {F(0, 2, 3)}, "Removing faces... 2 faces removed... Done.\n", false},
        {{true, true, true}, {}, "Removing faces... 3 faces removed... Done.\n", false},
    };
    for (const Case &c : cases) {
        TriMesh mesh = fan();
        give_derived_data(mesh);
        MeshMessages messages;
        meshlib::remove_faces(&mesh, c.marks);
        EXPECT_EQ(messages.progress(), c.progress);
        EXPECT_EQ(mesh.faces, c.faces);
        EXPECT_TRUE(mesh.neighbors.empty() && mesh.adjacentfaces.empty() && mesh.across_edge.empty() &&
                    mesh.pointareas.empty() && mesh.corner_areas.empty());
        EXPECT_EQ(mesh.normals.size(), 5u);
        // These two per-face lists keep their old length, 3, even when one face or none is left.
        // After a removal their entries no longer line up with the faces.
        EXPECT_EQ(mesh.edgelengths.size(), 3u);
        EXPECT_EQ(mesh.faceareas.size(), 3u);
        EXPECT_EQ(mesh.bbox.valid, c.bounds_valid);
        EXPECT_EQ(mesh.bsphere.valid, c.bounds_valid);
        // No vertex goes with the faces, not even one that no face uses any more.
        expect_vertices_from(mesh, {0, 1, 2, 3, 4}, c.progress);
    }
}

TEST(RemoveFaces, StripMeshWithNothingMarkedKeepsItsFacesAndLosesItsStrips)
{
    TriMesh mesh = fan();
    mesh.faces.clear();
    mesh.tstrips = {4, 1, 2, 0, 3};  // one strip: faces (1, 2, 0) and (0, 2, 3)
    MeshMessages messages;
    // The marks count the faces the strip unfolds to, here two, so the faces have to be made
    // before the marks can be checked. With nothing removed the mesh stays in face form and its
    // strips are not rebuilt.
    meshlib::remove_faces(&mesh, {false, false});
    EXPECT_EQ(mesh.faces, (std::vector<F>{F(1, 2, 0), F(0, 2, 3)}));
    EXPECT_TRUE(mesh.tstrips.empty());
}

TEST(RemoveVertices, FanLosesVertexAndItsFacesWithEveryList)
{
    TriMesh mesh = fan();
    mesh.edgelengths.assign(3, {1, 1, 1});
    mesh.faceareas.assign(3, 0.5f);
    mesh.current_flag = 7;
    MeshMessages messages;
    // Vertex 1 belongs to the first face alone, so that face goes. The vertices after it move down
    // by one: (0, 2, 3) becomes (0, 1, 2) and (0, 3, 4) becomes (0, 2, 3).
    meshlib::remove_vertices(&mesh, {false, true, false, false, false});
    EXPECT_EQ(messages.progress(), "Removing vertices... 1 vertices removed... Done.\n");
    EXPECT_EQ(mesh.faces, (std::vector<F>{F(0, 1, 2), F(0, 2, 3)}));
    expect_vertices_from(mesh, {0, 2, 3, 4}, "remove vertex 1");
    // What renumbering does not keep in step stays as it was.
    EXPECT_EQ(mesh.edgelengths.size(), 3u);
    EXPECT_EQ(mesh.faceareas.size(), 3u);
    // The flag counter survives because vertices remain; it returns to 0 when a mesh is emptied,
    // as the RemapVerts test below shows.
    EXPECT_EQ(mesh.current_flag, 7u);
    // Derived data that was absent is not made.
    EXPECT_TRUE(mesh.neighbors.empty() && mesh.pointareas.empty() && !mesh.bbox.valid);

    // The captured text adds up over calls, so it is emptied before the exact comparison for the
    // next mesh.
    messages.clear();
    TriMesh all_used = fan();
    meshlib::remove_unused_vertices(&all_used);
    EXPECT_EQ(messages.progress(), "Removing vertices... None removed.\n");
    expect_vertices_from(all_used, {0, 1, 2, 3, 4}, "all used");

    // Vertex 4 loses its only face and then counts as unused.
    TriMesh unused = fan();
    // Takes away (0, 3, 4), the one face that uses vertex 4.
    unused.faces.pop_back();
    meshlib::remove_unused_vertices(&unused);
    expect_vertices_from(unused, {0, 1, 2, 3}, "unused vertex 4");
    EXPECT_EQ(unused.faces, (std::vector<F>{F(0, 1, 2), F(0, 2, 3)}));
}

TEST(RemapVerts, PermutationGapsAndEmptying)
{
    TriMesh mesh = fan();
    // The table is indexed by old vertex and holds the new number, or -1 to drop the vertex. A
    // reversal is its own inverse, so the same numbers also serve as the new to old list in the
    // check.
    meshlib::remap_verts(&mesh, {4, 3, 2, 1, 0});
    expect_vertices_from(mesh, {4, 3, 2, 1, 0}, "reversed");
    EXPECT_EQ(mesh.faces, (std::vector<F>{F(4, 3, 2), F(4, 2, 1), F(4, 1, 0)}));

    // Old 0 moves to 2 and old 4 to 1; new slot 0 lies in a gap and keeps
    // what the lists held there (old vertex 0).
    TriMesh gaps = fan();
    // The new length is the largest new number plus one, here 3, not the number of vertices kept,
    // which is 2.
    meshlib::remap_verts(&gaps, {2, -1, -1, -1, 1});
    expect_vertices_from(gaps, {0, 4, 0}, "gaps");
    // Each face of the fan uses vertex 1, 2 or 3, all of them dropped, so none survives.
    EXPECT_TRUE(gaps.faces.empty());

    MeshMessages messages;
    TriMesh gone = fan();
    // This mesh holds a grid, strips and faces at once, so that emptying it has to clear all three
    // forms.
    gone.grid = {0, 1, 2, 3};
    gone.grid_rows = gone.grid_cols = 2;
    gone.tstrips = {3, 0, 1, 2};
    gone.current_flag = 3;
    gone.edgelengths.assign(3, {1, 1, 1});
    // Needs the faces still in place to size the per-face lists, so it runs before the table is
    // applied.
    give_derived_data(gone);
    meshlib::remap_verts(&gone, {-1, -1, -1, -1, -1});
    // remap_verts is silent on success; the progress lines seen in other tests come from the
    // operations built around it.
    EXPECT_EQ(messages.progress(), "");
    EXPECT_EQ(messages.errors(), "");
    EXPECT_TRUE(gone.vertices.empty() && gone.faces.empty() && gone.tstrips.empty() && gone.grid.empty() &&
                gone.colors.empty() && gone.confidences.empty() && gone.vertex_flags.empty() &&
                gone.normals.empty() && gone.aux_vec3_a.empty() && gone.aux_vec3_b.empty() &&
                gone.aux_float_a.empty() && gone.aux_float_b.empty() && gone.aux_vec4.empty() &&
                gone.neighbors.empty() && gone.adjacentfaces.empty() && gone.across_edge.empty() &&
                gone.pointareas.empty() && gone.corner_areas.empty());
    // A mesh without a grid has -1 here, not 0.
    EXPECT_EQ(gone.grid_rows, -1);
    EXPECT_EQ(gone.grid_cols, -1);
    EXPECT_EQ(gone.current_flag, 0u);
    EXPECT_FALSE(gone.bbox.valid || gone.bsphere.valid);
    // The edge lengths and face areas outlive even the emptying of the mesh, so a caller who goes
    // on using it has to clear them.
    EXPECT_EQ(gone.edgelengths.size(), 3u);
    EXPECT_EQ(gone.faceareas.size(), 3u);
}

// Marks and tables that do not fit the mesh would read or write outside its
// lists; they are refused and the mesh stays as it was.
TEST(EditInputs, MisfitMarksAndTablesAreRefused)
{
    // The cases sit on the borders of what is allowed. With 5 vertices the new numbers run from 0
    // to 4, so an entry of 5 is just out of range, and {0, 1, 1, -1, 2} sends old vertices 1 and 2
    // to the same place. Repeating -1 is no clash, as the emptying table shows.
    struct Case {
        const char *what;
        void (*edit)(TriMesh *);
        const char *error;
    } cases[] = {
        {"short face marks", [](TriMesh *m) { meshlib::remove_faces(m, {true, false}); },
         "remove_faces called with wrong marks size!\n"},
        {"long face marks", [](TriMesh *m) { meshlib::remove_faces(m, {true, false, false, true}); },
         "remove_faces called with wrong marks size!\n"},
        {"short vertex marks", [](TriMesh *m) { meshlib::remove_vertices(m, {true}); },
         "remove_vertices called with wrong marks size!\n"},
        {"long vertex marks", [](TriMesh *m) { meshlib::remove_vertices(m, std::vector<bool>(9, true)); },
         "remove_vertices called with wrong marks size!\n"},
        {"short table", [](TriMesh *m) { meshlib::remap_verts(m, {0, 1, 2, 3}); },
         "remap_verts called with wrong table size!\n"},
        {"entry at the vertex count", [](TriMesh *m) { meshlib::remap_verts(m, {0, 1, 2, 3, 5}); },
         "remap_verts called with entry 5 out of range for vertex 4!\n"},
        {"shared new index", [](TriMesh *m) { meshlib::remap_verts(m, {0, 1, 1, -1, 2}); },
         "remap_verts called with new index 1 given twice!\n"},
    };
    for (const Case &c : cases) {
        TriMesh mesh = fan();
        // Derived data is put in so that a refusal that comes too late, after lists have been
        // dropped, is noticed.
        give_derived_data(mesh);
        MeshMessages messages;
        c.edit(&mesh);
        EXPECT_EQ(messages.errors(), c.error) << c.what;
        // The checks come before the progress message, so a refused call reports nothing but its
        // error.
        EXPECT_EQ(messages.progress(), "") << c.what;
        expect_vertices_from(mesh, {0, 1, 2, 3, 4}, c.what);
        EXPECT_EQ(mesh.faces.size(), 3u) << c.what;
        EXPECT_EQ(mesh.neighbors.size(), 5u) << c.what;
        EXPECT_EQ(mesh.pointareas.size(), 5u) << c.what;
        EXPECT_TRUE(mesh.bbox.valid) << c.what;
    }

    // Faces made from strips for the check are dropped again on refusal.
    TriMesh strips = fan();
    strips.faces.clear();
    strips.tstrips = {4, 1, 2, 0, 3};
    MeshMessages messages;
    // The strip makes two faces, so a single mark does not fit. The faces must exist for that to
    // be found out, which is why they have to be taken away again.
    meshlib::remove_faces(&strips, {true});
    EXPECT_EQ(messages.errors(), "remove_faces called with wrong marks size!\n");
    EXPECT_TRUE(strips.faces.empty());
    EXPECT_EQ(strips.tstrips, (std::vector<int>{4, 1, 2, 0, 3}));
}

// A per-vertex list of another length than the vertex list (a mesh built in
// code, say) cannot travel with the vertices: every vertex edit refuses it and
// leaves the mesh as it was.
TEST(EditInputs, PerVertexListOfAnotherLengthIsRefused)
{
    // The name is also the start of the expected error, so remove_unused_vertices must report
    // under its own name and not under that of a function it relies on.
    struct Edit {
        const char *name;
        void (*edit)(TriMesh *);
    } edits[] = {
        {"remove_vertices", [](TriMesh *m) { meshlib::remove_vertices(m, {false, true, false, false, false}); }},
        {"remove_unused_vertices",
         [](TriMesh *m) {
             // Changes the mesh before the call, so that there is a vertex to remove. For this
             // reason the faces are not among the things compared with the earlier copy below.
             m->faces.pop_back();  // vertex 4 unused
             meshlib::remove_unused_vertices(m);
         }},
        {"remap_verts", [](TriMesh *m) { meshlib::remap_verts(m, {4, 3, 2, 1, 0}); }},
        {"reorder_verts",
         [](TriMesh *m) {
             // With this face the order of first use is 4, 3, 2, which differs from the present
             // order, so an edit that went ahead would move vertices.
             m->faces = {F(4, 3, 2)};
             meshlib::reorder_verts(m);
         }},
    };
    // The text gives the spoiled length and the list name exactly as the error prints them, for
    // example "remap_verts called with 6 colors for 5 vertices!". Lengths both too short and too
    // long are covered. None is zero, since an empty list means the mesh has no such data and is
    // accepted.
    struct Misfit {
        const char *list;
        void (*spoil)(TriMesh &);
    } misfits[] = {
        {"1 normals", [](TriMesh &m) { m.normals.resize(1); }},
        {"6 colors", [](TriMesh &m) { m.colors.resize(6); }},
        {"4 confidences", [](TriMesh &m) { m.confidences.pop_back(); }},
        {"3 vertex_flags", [](TriMesh &m) { m.vertex_flags.resize(3); }},
        {"2 aux_vec3_a", [](TriMesh &m) { m.aux_vec3_a.resize(2); }},
        {"7 aux_vec3_b", [](TriMesh &m) { m.aux_vec3_b.resize(7); }},
        {"1 aux_float_a", [](TriMesh &m) { m.aux_float_a.resize(1); }},
        {"9 aux_float_b", [](TriMesh &m) { m.aux_float_b.resize(9); }},
        {"4 aux_vec4", [](TriMesh &m) { m.aux_vec4.resize(4); }},
    };
    // Each edit meets each misfit on a fresh fan, so one case cannot affect another.
    for (const Edit &e : edits)
        for (const Misfit &m : misfits) {
            SCOPED_TRACE(std::string(e.name) + " with " + m.list);
            TriMesh mesh = fan();
            m.spoil(mesh);
            // Copied after the spoiling, so the comparison expects the wrong length to be still
            // there: a refusal does not mend the list.
            const TriMesh before = mesh;
            MeshMessages messages;
            e.edit(&mesh);
            EXPECT_EQ(messages.errors(), std::string(e.name) + " called with " + m.list + " for 5 vertices!\n");
            EXPECT_EQ(messages.progress(), "");
            EXPECT_EQ(mesh.vertices, before.vertices);
            EXPECT_EQ(mesh.normals, before.normals);
            EXPECT_EQ(mesh.colors, before.colors);
            EXPECT_EQ(mesh.aux_vec4, before.aux_vec4);
        }
}

TEST(ReorderVerts, FirstUseOrder)
{
    MeshMessages messages;
    TriMesh mesh;
    // The x coordinate holds the old number, which lets the checks below tell which vertex ended
    // up where.
    for (int i = 0; i < 9; i++) mesh.vertices.push_back(Vec<3, float>((float) i, 1, 1));
    // The second face meets 7 and 2 again, which already have numbers, so it adds only vertex 0.
    // Its corners keep their order: (7, 2, 0) becomes (2, 1, 3).
    mesh.faces = {F(5, 2, 7), F(7, 2, 0)};
    meshlib::reorder_verts(&mesh);
    EXPECT_EQ(messages.progress(), "Reordering vertices... Done.\n");
    // 5, 2, 7, 0 first; the unused 1, 3, 4, 6, 8 follow in their old order.
    const float old_x[] = {5, 2, 7, 0, 1, 3, 4, 6, 8};
    for (int j = 0; j < 9; j++) EXPECT_EQ(mesh.vertices[j][0], old_x[j]) << j;
    EXPECT_EQ(mesh.faces, (std::vector<F>{F(0, 1, 2), F(2, 1, 3)}));

    // The grid's cell order decides even when the mesh has faces.
    TriMesh gridded;
    for (int i = 0; i < 4; i++) gridded.vertices.push_back(Vec<3, float>((float) i, 1, 1));
    // An empty cell, -1, takes no number. The cells give 3, 1, 2 and the vertex that is in no
    // cell, 0, comes last. Going by the face instead would have left the numbering as it was.
    gridded.grid = {3, -1, 1, 2};
    gridded.grid_rows = gridded.grid_cols = 2;
    gridded.faces = {F(0, 1, 2)};
    meshlib::reorder_verts(&gridded);
    const float grid_x[] = {3, 1, 2, 0};
    for (int j = 0; j < 4; j++) EXPECT_EQ(gridded.vertices[j][0], grid_x[j]) << j;
    EXPECT_EQ(gridded.grid, (std::vector<int>{0, -1, 1, 2}));
    // The face is renumbered corner by corner and not made again from the grid, which has only
    // three filled cells and does not include old vertex 0.
    EXPECT_EQ(gridded.faces, (std::vector<F>{F(3, 1, 2)}));

    TriMesh empty;
    // Even with no vertices to move, the grid size 0 by 0 is turned into the -1 that stands for no
    // grid.
    empty.grid_rows = empty.grid_cols = 0;
    meshlib::reorder_verts(&empty);
    EXPECT_EQ(empty.grid_rows, -1);
}

// Dropping a vertex of a grid mesh makes its faces again from the renumbered
// grid; a grid mesh without faces stays without.
TEST(RemapVerts, GridMeshIsTriangulatedAgain)
{
    // Returns a grid with no faces, so each use below can decide whether to triangulate it first.
    auto grid_mesh = []() {
        TriMesh mesh;
        // 3 x 2 cells: vertices 0..5 in grid order, unit spacing, z = 1.
        for (int i = 0; i < 6; i++) mesh.vertices.push_back(Vec<3, float>((float) (i % 3), (float) (i / 3), 1));
        mesh.grid = {0, 1, 2, 3, 4, 5};
        mesh.grid_cols = 3;
        mesh.grid_rows = 2;
        return mesh;
    };
    TriMesh with_faces = grid_mesh();
    // Two squares of two triangles each give the four faces.
    with_faces.triangulate_grid();
    ASSERT_EQ(with_faces.faces.size(), 4u);
    meshlib::remove_vertices(&with_faces, {false, false, true, false, false, false});
    // The grid keeps its shape: the cell of dropped vertex 2 becomes -1, and old vertices 3, 4 and
    // 5 become 2, 3 and 4 in their cells.
    EXPECT_EQ(with_faces.grid, (std::vector<int>{0, 1, -1, 2, 3, 4}));
    // Only the left square is whole now; the right one keeps LL, UL, UR.
    EXPECT_EQ(with_faces.faces, (std::vector<F>{F(0, 1, 2), F(1, 3, 2), F(1, 4, 3)}));

    TriMesh bare = grid_mesh();
    // The remaining cells would allow triangles, but a mesh that came without faces does not gain
    // any by losing a vertex.
    meshlib::remove_vertices(&bare, {true, false, false, false, false, false});
    EXPECT_EQ(bare.grid, (std::vector<int>{-1, 0, 1, 2, 3, 4}));
    EXPECT_TRUE(bare.faces.empty());
    EXPECT_EQ(bare.vertices.size(), 5u);
}

TEST(RemapVerts, DerivedDataIsRecomputedOnlyWhereItExisted)
{
    // Asks for each kind of derived data the edit is expected to bring back. The same function
    // serves the edited mesh and the fresh one, so both are derived in the same order.
    auto derive_all = [](TriMesh &m) {
        m.need_neighbors();
        m.need_adjacentfaces();
        m.need_across_edge();
        m.need_pointareas();
        m.need_bbox();
        m.need_bsphere();
    };
    TriMesh mesh = fan();
    derive_all(mesh);
    meshlib::remove_vertices(&mesh, {false, false, false, false, true});

    // Takes over just the vertices and faces of the edited mesh, so what it derives cannot contain
    // anything left from before the edit.
    TriMesh fresh;
    fresh.vertices = mesh.vertices;
    fresh.faces = mesh.faces;
    derive_all(fresh);
    EXPECT_EQ(mesh.neighbors, fresh.neighbors);
    EXPECT_EQ(mesh.adjacentfaces, fresh.adjacentfaces);
    EXPECT_EQ(mesh.across_edge, fresh.across_edge);
    // Exact equality of floats is fair here, because both meshes run the same computation on the
    // same input.
    EXPECT_EQ(mesh.pointareas, fresh.pointareas);
    EXPECT_EQ(mesh.corner_areas, fresh.corner_areas);
    EXPECT_TRUE(mesh.bbox.valid && mesh.bsphere.valid);
    EXPECT_EQ(mesh.bbox.max, fresh.bbox.max);
    EXPECT_EQ(mesh.bsphere.center, fresh.bsphere.center);
    EXPECT_EQ(mesh.bsphere.r, fresh.bsphere.r);

    // Only what was there comes back.
    TriMesh some = fan();
    // A sphere without a box, and adjacent faces without neighbours, show that each kind is
    // remembered separately and that asking for one does not bring in the others.
    some.need_adjacentfaces();
    some.need_bsphere();
    meshlib::remove_vertices(&some, {false, true, false, false, false});
    EXPECT_TRUE(some.neighbors.empty() && some.across_edge.empty() && some.pointareas.empty() &&
                some.corner_areas.empty() && !some.bbox.valid);
    // The list is recomputed for the new mesh, so it has one entry for each of the four vertices
    // left.
    EXPECT_EQ(some.adjacentfaces.size(), 4u);
    EXPECT_TRUE(some.bsphere.valid);
}

// A mesh held as strips stays so: faces made for the work are dropped and
// the strips rebuilt from what is left.
TEST(StripMeshEdits, StripsAreRebuiltAndFacesDroppedAgain)
{
    auto strip_fan = []() {
        TriMesh mesh = fan();
        // Two strips in one list, each led by its length: 4 with vertices 1, 2, 0, 3, then 3 with
        // vertices 0, 3, 4.
        mesh.tstrips = {4, 1, 2, 0, 3, 3, 0, 3, 4};  // faces (1,2,0), (0,2,3) and (0,3,4)
        mesh.faces.clear();
        return mesh;
    };

    TriMesh faces_removed = strip_fan();
    // The marks follow the order in which the strips unfold, so the second one means (0, 2, 3).
    meshlib::remove_faces(&faces_removed, {false, true, false});
    EXPECT_TRUE(faces_removed.faces.empty());
    // Compared as faces and not as strip numbers, since the way the remaining faces are grouped
    // into strips is left open.
    EXPECT_EQ(faces_of_strips(faces_removed), canonical({F(1, 2, 0), F(0, 3, 4)}));

    TriMesh renumbered = strip_fan();
    meshlib::remap_verts(&renumbered, {4, 3, 2, 1, 0});
    EXPECT_TRUE(renumbered.faces.empty());
    // Here the strips are compared number by number. Vertices 1, 2, 0, 3 become 3, 2, 4, 1, and 0,
    // 3, 4 become 4, 1, 0. The lengths 4 and 3 must stay as they are, although they look like
    // vertex numbers.
    EXPECT_EQ(renumbered.tstrips, (std::vector<int>{4, 3, 2, 4, 1, 3, 4, 1, 0}));
    expect_vertices_from(renumbered, {4, 3, 2, 1, 0}, "strips renumbered");

    TriMesh vertex_removed = strip_fan();
    // Vertex 4 appears only in the second strip, so the two faces of the first one are what is
    // left.
    meshlib::remove_vertices(&vertex_removed, {false, false, false, false, true});
    EXPECT_TRUE(vertex_removed.faces.empty());
    EXPECT_EQ(faces_of_strips(vertex_removed), canonical({F(1, 2, 0), F(0, 2, 3)}));
    expect_vertices_from(vertex_removed, {0, 1, 2, 3}, "strip vertex removed");

    // First use in the strips decides the order: 1, 2, 0, 3, 4.
    TriMesh reordered = strip_fan();
    meshlib::reorder_verts(&reordered);
    expect_vertices_from(reordered, {1, 2, 0, 3, 4}, "strips reordered");
    // Each vertex takes its place in the order of first use: 1, 2, 0, 3 become 0, 1, 2, 3, and the
    // second strip 0, 3, 4 becomes 2, 3, 4.
    EXPECT_EQ(reordered.tstrips, (std::vector<int>{4, 0, 1, 2, 3, 3, 2, 3, 4}));

    TriMesh unused = strip_fan();
    // Without the second strip nothing uses vertex 4. The mesh holds no faces, so whether a vertex
    // is used has to be worked out from the strips; going by the empty face list would drop all
    // five.
    unused.tstrips = {4, 1, 2, 0, 3};
    meshlib::remove_unused_vertices(&unused);
    EXPECT_TRUE(unused.faces.empty());
    expect_vertices_from(unused, {0, 1, 2, 3}, "strip-unused vertex 4");
    EXPECT_EQ(faces_of_strips(unused), canonical({F(1, 2, 0), F(0, 2, 3)}));
}
