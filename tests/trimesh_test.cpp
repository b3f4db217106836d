// The mesh's construction state and the library's message channels.

#include <gtest/gtest.h>

#include <string>

#include "TriMesh.h"
#include "test_support.h"

using meshlib::TriMesh;

TEST(TriMesh, NewMeshIsEmptyWithInvalidBounds)
{
    TriMesh m;
    EXPECT_TRUE(m.vertices.empty());
    EXPECT_TRUE(m.faces.empty());
    EXPECT_EQ(m.grid_cols, -1);
    EXPECT_EQ(m.grid_rows, -1);
    EXPECT_EQ(m.current_flag, 0u);
    // Validity is a separate flag because the zeroed corner and centre checked below would also
    // fit real bounds at the origin.
    EXPECT_FALSE(m.bbox.valid);
    EXPECT_FALSE(m.bsphere.valid);
    EXPECT_EQ(m.bbox.min, (meshlib::Vec<3, float>(0, 0, 0)));
    EXPECT_EQ(m.bsphere.center, (meshlib::Vec<3, float>(0, 0, 0)));
}

TEST(TriMesh, DestroyingLeavesTightArraysAlone)
{
    // The array lives on the stack, so a mesh destructor that freed its tight pointer would
    // corrupt memory here; the mesh only borrows it.
    float positions[6] = {1, 2, 3, 4, 5, 6};
    {
        // The inner scope ends the mesh's life before the array is checked.
        TriMesh m;
        m.vertices.resize(2);
        m.tightpacked_vertices = positions;
    }
    EXPECT_EQ(positions[5], 6.0f);
}

TEST(MeshMessages, HooksTakeTheirChannel)
{
    testing_support::MeshMessages messages;
    TriMesh::dprintf("progress %d\n", 1);
    TriMesh::eprintf("error %s\n", "x");
    EXPECT_EQ(messages.progress(), "progress 1\n");
    EXPECT_EQ(messages.errors(), "error x\n");
}

TEST(MeshMessages, VerboseZeroSilencesOnlyProgress)
{
    testing_support::MeshMessages messages;
    TriMesh::set_verbose(0);
    TriMesh::dprintf("quiet\n");
    TriMesh::eprintf("loud\n");
    // Verbosity is set through the class, not a mesh, so it would stay at 0 for later tests unless
    // restored.
    TriMesh::set_verbose(1);
    EXPECT_EQ(messages.progress(), "");
    EXPECT_EQ(messages.errors(), "loud\n");
}

TEST(MeshMessages, LongMessageIsCutTo1023Characters)
{
    std::string longer(2000, 'a');
    testing_support::MeshMessages messages;
    // The last 977 of the 2000 characters are dropped, with no marker or newline added.
    TriMesh::eprintf("%s", longer.c_str());
    EXPECT_EQ(messages.errors(), std::string(1023, 'a'));
}

// Without a hook the channels write to standard error.
TEST(MeshMessages, WithoutHookGoesToStandardError)
{
    std::string longer(1500, 'b');
    testing::internal::CaptureStderr();
    TriMesh::dprintf("to stderr\n");
    TriMesh::eprintf("%s", longer.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    // The limit applies per message: the 10 characters already written don't shorten the second
    // one, which keeps 1023 of its 1500.
    EXPECT_EQ(err, "to stderr\n" + std::string(1023, 'b'));
}
