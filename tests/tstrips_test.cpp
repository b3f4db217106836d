// Triangle strips: the two list forms, unpacking into faces and the greedy
// strip builder.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "TriMesh.h"
#include "mesh_fixtures.h"
#include "test_support.h"

using meshlib::TriMesh;
using Face = TriMesh::Face;
using Faces = std::vector<Face>;
using testing_support::canonical;
using testing_support::faces_of_strips;

struct ConvertCase {
    const char *name;
    std::vector<int> input;
    TriMesh::TstripRep rep;
    std::vector<int> expected;
};

TEST(Tstrips, ConvertBetweenForms)
{
    // Each strip costs one extra entry in either form, a leading length or a closing -1, so both
    // lists hold nine ints for strips of three and four vertices.
    const std::vector<int> prefixed = {3, 10, 11, 12, 4, 13, 14, 15, 16}, terminated = {10, 11, 12, -1, 13, 14, 15, 16, -1};
    const ConvertCase cases[] = {
        {"to terminated", prefixed, TriMesh::STRIPS_TERMINATED, terminated},
        {"to length-prefixed", terminated, TriMesh::STRIPS_LENGTH_PREFIXED, prefixed},
        {"already length-prefixed", prefixed, TriMesh::STRIPS_LENGTH_PREFIXED, prefixed},
        {"already terminated", terminated, TriMesh::STRIPS_TERMINATED, terminated},
        {"empty", {}, TriMesh::STRIPS_TERMINATED, {}},
    };
    for (const ConvertCase &c : cases) {
        SCOPED_TRACE(c.name);
        TriMesh m;
        m.tstrips = c.input;
        // The two "already" rows ask for the form the list is in, so a repeated conversion has to
        // change nothing; an empty list must not gain a terminator.
        m.convert_strips(c.rep);
        EXPECT_EQ(m.tstrips, c.expected);
    }
}

struct UnpackCase {
    const char *name;
    std::vector<int> tstrips;
    Faces expected;
};

// Strips set by hand become faces through need_faces; damaged lists and
// triangles naming missing vertices are never read or kept out of bounds.
TEST(Tstrips, UnpackThroughNeedFaces)
{
    // Each window of three indices is a triangle, and the parity restarts with each strip: {4, 0,
    // 1, 2, 3} gives (0,1,2), then (1,2,3) with its first two corners swapped to (2,1,3), so both
    // face the same way. Strips ahead of a damaged count are kept.
    const UnpackCase cases[] = {
        {"odd triangles swap their first corners", {4, 0, 1, 2, 3}, {{0, 1, 2}, {2, 1, 3}}},
        {"a strip of two adds nothing", {2, 0, 1, 3, 1, 2, 3}, {{1, 2, 3}}},
        {"a count past the end stops the walk", {3, 0, 1, 2, 9, 1, 2}, {{0, 1, 2}}},
        {"a negative count stops the walk", {3, 0, 1, 2, -4, 1, 2, 3}, {{0, 1, 2}}},
        {"triangles naming missing vertices are left out", {5, 0, 1, 2, 3, 4}, {{0, 1, 2}, {2, 1, 3}}},
    };
    for (const UnpackCase &c : cases) {
        SCOPED_TRACE(c.name);
        TriMesh m;
        // Four vertices make 0 to 3 the valid indices, so the last row loses (2,3,4) but keeps the
        // strip's two earlier triangles.
        m.vertices.resize(4);
        m.tstrips = c.tstrips;
        m.need_faces();
        EXPECT_EQ(m.faces, c.expected);
        EXPECT_EQ(m.tstrips, c.tstrips);
    }
}

TEST(Tstrips, UnpackReportsAndLeavesExistingFaces)
{
    TriMesh m;
    m.vertices.resize(4);
    m.tstrips = {4, 0, 1, 2, 3};
    testing_support::MeshMessages messages;
    m.unpack_tstrips();
    EXPECT_EQ(messages.progress(), "Unpacking triangle strips... Done.\n  2 triangles\n");

    // The face starts at a different corner than the strip's own triangle would, so replacing or
    // appending to the existing faces would show.
    m.faces = {{3, 2, 1}};
    m.unpack_tstrips();
    EXPECT_EQ(m.faces, (Faces{{3, 2, 1}}));
}

TEST(Tstrips, BuildFromSmallMeshes)
{
    TriMesh one;
    one.vertices.resize(3);
    one.faces = {{2, 0, 1}};
    testing_support::MeshMessages messages;
    one.need_tstrips();
    EXPECT_EQ(one.tstrips, (std::vector<int>{3, 2, 0, 1}));
    // The average length counts triangles, not vertices: one strip of three vertices has length
    // 1.0.
    EXPECT_EQ(messages.progress(), "Finding vertex to triangle maps... Done.\n"
                                   "Finding across-edge maps... Done.\n"
                                   "Building triangle strips... Done.\n  1 strips (Avg. length 1.0)\n");

    TriMesh two;
    two.vertices.resize(4);
    two.faces = {{0, 1, 2}, {2, 1, 3}};
    two.need_tstrips();
    // The strip runs from the second face to the first: (3,2,1) is (2,1,3) rotated, and the odd
    // window (2,1,0) swaps to (1,2,0), which is (0,1,2) rotated.
    EXPECT_EQ(two.tstrips, (std::vector<int>{4, 3, 2, 1, 0}));
    EXPECT_EQ(two.faces.size(), 2u);

    TriMesh strips_only;
    strips_only.vertices.resize(4);
    strips_only.tstrips = {4, 0, 1, 2, 3};
    // Strips that exist already satisfy the request, so no faces are unpacked on the way.
    strips_only.need_tstrips();
    EXPECT_TRUE(strips_only.faces.empty());
}

TEST(Tstrips, StripsGiveBackEveryFaceWithItsOrientation)
{
    std::mt19937 gen(3);
    for (int variant = 0; variant < 4; variant++) {
        SCOPED_TRACE(variant);
        TriMesh m = testing_support::torus(23, 31);
        if (variant > 0) {
            // Holes and faces whose orientation disagrees with their neighbours.
            Faces kept;
            for (const Face &f : m.faces) {
                unsigned roll = gen() % 10;
                // Variant 3 drops rolls 0 to 2, about three faces in ten; a roll of 9 is never
                // dropped and flips the face instead.
                if (roll < (unsigned) variant) continue;
                kept.push_back(roll == 9 ? Face(f[0], f[2], f[1]) : f);
            }
            m.faces = kept;
        }
        m.need_tstrips();
        EXPECT_EQ(faces_of_strips(m), canonical(m.faces));
        if (variant == 0) {
            // A closed mesh has no face of valence 1: the first strip starts at face 0.
            Faces first = {Face(m.tstrips[1], m.tstrips[2], m.tstrips[3])};
            EXPECT_EQ(canonical(first), canonical({m.faces[0]}));
            // A strip of n triangles takes n + 3 entries, so staying under two entries per face
            // means more than three triangles per strip on average.
            EXPECT_LT(m.tstrips.size(), 2 * m.faces.size()) << "strips shorter than separate triangles";
        }
    }
}

// A face naming a vertex the mesh lacks is not carried into the strips.
TEST(Tstrips, FacesOutsideTheVertexListAreLeftOut)
{
    TriMesh m;
    m.vertices.resize(4);
    // Index 8 lies past the four vertices and -1 before them, so both ends of the range are tried,
    // with good faces in between.
    m.faces = {{0, 1, 2}, {2, 1, 8}, {2, 1, 3}, {-1, 0, 1}};
    m.need_tstrips();
    EXPECT_EQ(faces_of_strips(m), canonical({{0, 1, 2}, {2, 1, 3}}));
}

// An across-edge table built before faces were added covers only the older
// faces; the newer ones are stripped as faces without neighbours.
TEST(Tstrips, AcrossEdgeTableOlderThanTheFaces)
{
    TriMesh m;
    m.vertices.resize(5);
    m.faces = {{0, 1, 2}};
    // The table now has an entry for one face. The two faces added next have none, so looking them
    // up in it would read past its end.
    m.need_across_edge();
    m.faces.emplace_back(2, 1, 3);
    m.faces.emplace_back(3, 1, 4);
    m.need_tstrips();
    EXPECT_EQ(faces_of_strips(m), canonical(m.faces));
}
