// The tetgen node, element and face files: reading with boundary nodes first,
// the remap file, writing, and the tetgen program itself as the peer.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "TetMesh.h"
#include "read_fixtures.h"
#include "test_support.h"
#include "tetgen_cube.h"

using meshlib::TetMesh;
using meshlib::TriMesh;
using meshlib::Vec;
using testing_support::kTetgen;
using testing_support::MeshMessages;
using testing_support::read_file;
using testing_support::TempDir;

namespace {

// Every read writes its remap file into the working directory, so each test
// runs inside its own scratch folder.
class TetgenFiles : public ::testing::Test {
protected:

    // Writes the three files under stem; returns the node file's name.
    std::string write_files(const std::string &stem, const std::string &node, const std::string &ele,
                            const std::string &face)
    {
        dir.write(stem + ".ele", ele);
        dir.write(stem + ".face", face);
        return dir.write(stem + ".node", node);
    }

    bool exists(const std::string &name) { return access(dir.file(name).c_str(), F_OK) == 0; }

    TempDir dir;
    testing_support::WorkingDirectory cwd{dir.path()};
};

using read_fixtures::kSplitEle;
using read_fixtures::kSplitFace;
using read_fixtures::kSplitNode;

int header_count(const std::string &path)
{
    int count = -1;
    std::istringstream(read_file(path)) >> count;
    return count;
}

double total_volume(TetMesh &m)
{
    m.need_tetravolumes();
    double sum = 0;
    for (float v : m.tetravolumes) sum += v;
    return sum;
}

} // namespace

TEST_F(TetgenFiles, InteriorNodeIsNumberedAfterTheBoundary)
{
    std::string node = write_files("split", kSplitNode, kSplitEle, kSplitFace);
    MeshMessages messages;
    TetMesh m;
    ASSERT_TRUE(TetMesh::read_helper(node.c_str(), &m));
    EXPECT_EQ(messages.progress(), "#nodes: 5\t#elements: 4\t#faces: 4\n#nodes on boundary surface: 4\nDone.\n");
    EXPECT_EQ(messages.errors(), "");
    // Boundary nodes in order of first appearance in the face file: 4, 2, 3, 1.
    EXPECT_EQ(read_file(dir.file("default_remap.txt")), "4\n3\n1\n2\n0\n");
    std::vector<Vec<3, float>> expected = {Vec<3, float>(0, 0, 1), Vec<3, float>(1, 0, 0), Vec<3, float>(0, 1, 0),
                                           Vec<3, float>(0, 0, 0), Vec<3, float>(0.25f, 0.25f, 0.25f)};
    EXPECT_EQ(m.vertices, expected);
    EXPECT_EQ(m.surface.vertices, (std::vector<Vec<3, float>>(expected.begin(), expected.begin() + 4)));
    EXPECT_EQ(m.elements[0], TetMesh::Element(4, 1, 2, 0));
    EXPECT_EQ(m.elements[3], TetMesh::Element(3, 1, 2, 4));
    // Corner order reversed against the file; the marker is not a corner.
    EXPECT_EQ(m.surface.faces[0], TriMesh::Face(2, 1, 0));
    EXPECT_EQ(m.surface.faces[3], TriMesh::Face(2, 1, 3));
    EXPECT_FLOAT_EQ(total_volume(m), 1.0f / 6);
}

TEST_F(TetgenFiles, NameMustEndInNode)
{
    write_files("split", kSplitNode, kSplitEle, kSplitFace);
    write_files("upper", kSplitNode, kSplitEle, kSplitFace);
    rename(dir.file("upper.node").c_str(), dir.file("upper.NODE").c_str());
    struct Case {
        const char *name;
        bool ok;
        const char *errors;
    } cases[] = {
        {"upper.NODE", true, ""},
        {"split.nod", false, "Error reading file [split.nod].\n"},
        {"node", false, "Error reading file [node].\n"},
        {"", false, ""},
        {nullptr, false, ""},
    };
    for (const Case &c : cases) {
        unlink("default_remap.txt");
        MeshMessages messages;
        TetMesh *m = TetMesh::read(c.name);
        EXPECT_EQ(m != nullptr, c.ok) << (c.name ? c.name : "null");
        EXPECT_EQ(messages.errors(), c.errors);
        // A refused name opens nothing, so no remap file appears.
        EXPECT_EQ(exists("default_remap.txt"), c.ok);
        delete m;
    }
}

TEST_F(TetgenFiles, FailedReadsReportAndLeaveTheMeshAsItWas)
{
    struct Case {
        const char *what;
        const char *ele, *face;  // null: file missing
        const char *error;
        const char *node = kSplitNode;
    } cases[] = {
        {"missing element file", nullptr, kSplitFace, "Error opening [bad.ele] for reading: No such file or directory.\n"},
        {"missing face file", kSplitEle, nullptr, "Error opening [bad.face] for reading: No such file or directory.\n"},
        {"element node past the table", "1 4 0\n0 0 1 2 5\n", kSplitFace,
         "Element 0 of [bad.ele] names node 5, outside 0 through 4.\n"},
        {"negative element node", "2 4 0\n0 0 1 2 3\n1 -1 1 2 3\n", kSplitFace,
         "Element 1 of [bad.ele] names node -1, outside 0 through 4.\n"},
        {"face node past the table", kSplitEle, "2 0\n0 1 2 3\n1 1 2 7\n",
         "Face 1 of [bad.face] names node 7, outside 0 through 4.\n"},
        // Header counts are bounded by what the rest of the file can hold (a
        // word and a separator at least two bytes), before anything is sized.
        {"node count beyond the file", kSplitEle, kSplitFace,
         "The file claims 1000000000 nodes, more than its remaining 9 bytes can hold.\n",
         "1000000000 3 0 0\n0 0 0 0\n"},
        {"element count beyond the file", "1000000000 4 0\n0 0 1 2 3\n", kSplitFace,
         "The file claims 1000000000 elements, more than its remaining 11 bytes can hold.\n"},
        {"face count beyond the file", kSplitEle, "2000000000 0\n0 1 2 3\n",
         "The file claims 2000000000 faces, more than its remaining 9 bytes can hold.\n"},
        {"one node more than the file holds", kSplitEle, kSplitFace,
         "The file claims 3 nodes, more than its remaining 16 bytes can hold.\n", "3 3 0 0\n0 0 0 0\n1 0 0 0"},
        // A number beyond the int range is named as written; taken as an int
        // it would wrap round to the split tetrahedron's own 5, 4 or 3.
        {"node count beyond the int range", kSplitEle, kSplitFace, "Node count 4294967301 is out of range.\n",
         "4294967301 3 0 0\n0 0.25 0.25 0.25\n1 0 0 0\n2 1 0 0\n3 0 1 0\n4 0 0 1\n"},
        {"element count beyond the int range", "4294967300 4 0\n0 0 2 3 4\n1 1 0 3 4\n2 1 2 0 4\n3 1 2 3 0\n",
         kSplitFace, "Element count 4294967300 is out of range.\n"},
        {"element node beyond the int range", "4 4 0\n0 0 2 3 4\n1 1 0 3 4\n2 1 2 0 4\n3 1 2 4294967299 0\n",
         kSplitFace, "Node index 4294967299 is out of range.\n"},
        {"face node beyond the int range", kSplitEle, "4 1\n0 4 2 3 1\n1 1 3 4 1\n2 1 4 2 1\n3 1 2 4294967299 1\n",
         "Node index 4294967299 is out of range.\n"},
    };
    for (const Case &c : cases) {
        unlink("bad.ele");
        unlink("bad.face");
        unlink("default_remap.txt");
        dir.write("bad.node", c.node);
        if (c.ele) dir.write("bad.ele", c.ele);
        if (c.face) dir.write("bad.face", c.face);
        TetMesh m;
        m.vertices.assign(2, Vec<3, float>(7, 7, 7));
        m.elements.assign(1, TetMesh::Element(0, 1, 0, 1));
        MeshMessages messages;
        EXPECT_FALSE(TetMesh::read_helper("bad.node", &m)) << c.what;
        EXPECT_EQ(messages.errors(), std::string(c.error) + "Error reading file [bad.node].\n") << c.what;
        EXPECT_EQ(m.vertices.size(), 2u) << c.what;
        EXPECT_EQ(m.elements.size(), 1u) << c.what;
        EXPECT_TRUE(m.surface.vertices.empty() && m.surface.faces.empty()) << c.what;
        EXPECT_FALSE(exists("default_remap.txt")) << c.what;
    }
}

// The smallest files that hold their counts: one word and one separator a
// number, the last line without a line break.
TEST_F(TetgenFiles, FilesThatJustHoldTheirCountsRead)
{
    std::string node = write_files("tight", "2 3 0 0\n0 0 0 0\n1 1 2 3", "1 4 0\n0 0 1 1 0", "1 0\n0 0 1 0");
    TetMesh m;
    MeshMessages messages;
    ASSERT_TRUE(TetMesh::read_helper(node.c_str(), &m)) << messages.errors();
    EXPECT_EQ(m.vertices, (std::vector<Vec<3, float>>{Vec<3, float>(0, 0, 0), Vec<3, float>(1, 2, 3)}));
    EXPECT_EQ(m.elements, (std::vector<TetMesh::Element>{TetMesh::Element(0, 1, 1, 0)}));
    EXPECT_EQ(m.surface.faces, (std::vector<TriMesh::Face>{TriMesh::Face(0, 1, 0)}));
}

// A node file that cannot tell its size (a named pipe): its header count
// cannot be checked, so the node list grows only with the nodes that arrive.
TEST_F(TetgenFiles, NodeFileFromAPipeReadsTheNodesThatArrive)
{
    write_files("piped", "", "1 4 0\n0 0 1 1 0\n", "1 0\n0 0 1 0\n");
    const std::string node = dir.file("piped.node");
    unlink(node.c_str());
    ASSERT_EQ(mkfifo(node.c_str(), 0600), 0);
    std::thread writer([&] {
        FILE *f = fopen(node.c_str(), "w");
        if (!f) return;
        fputs("2000000000 3 0 0\n0 0 0 0\n1 1 2 3\n", f);
        fclose(f);
    });
    TetMesh m;
    MeshMessages messages;
    bool ok = TetMesh::read_helper(node.c_str(), &m);
    writer.join();
    ASSERT_TRUE(ok) << messages.errors();
    EXPECT_EQ(m.vertices, (std::vector<Vec<3, float>>{Vec<3, float>(0, 0, 0), Vec<3, float>(1, 2, 3)}));
    EXPECT_EQ(m.elements.size(), 1u);
}

TEST_F(TetgenFiles, EmptyNodeFileFailsAfterWritingTheRemap)
{
    std::string node = write_files("empty", "0 3 0 0\n", "0 4 0\n", "0 0\n");
    MeshMessages messages;
    EXPECT_EQ(TetMesh::read(node.c_str()), nullptr);
    EXPECT_EQ(messages.errors(), "Error reading file [" + node + "].\n");
    EXPECT_EQ(read_file(dir.file("default_remap.txt")), "");
}

TEST_F(TetgenFiles, RemapFileThatCannotBeCreatedIsReported)
{
    std::string node = write_files("split", kSplitNode, kSplitEle, kSplitFace);
    ASSERT_EQ(mkdir(dir.file("default_remap.txt").c_str(), 0755), 0);
    MeshMessages messages;
    TetMesh m;
    EXPECT_TRUE(TetMesh::read_helper(node.c_str(), &m));
    EXPECT_EQ(messages.errors(), "Error opening [default_remap.txt] for writing: Is a directory.\n");
    EXPECT_EQ(m.vertices.size(), 5u);
}

TEST_F(TetgenFiles, WrittenFilesHaveTheirLayout)
{
    TetMesh m;
    m.vertices = {Vec<3, float>(0, 0, 0), Vec<3, float>(1, 0, 0), Vec<3, float>(0, 1, 0), Vec<3, float>(0, 0, 0.5f)};
    m.elements = {TetMesh::Element(0, 1, 2, 3)};
    m.surface.faces = {TriMesh::Face(0, 2, 1), TriMesh::Face(0, 1, 3)};
    MeshMessages messages;
    // No '.' in the name: the node file takes the name as it is.
    ASSERT_TRUE(m.write("plain"));
    EXPECT_EQ(messages.progress(), "Writing plain... Done.\n");
    EXPECT_EQ(read_file(dir.file("plain")),
              "   4   3   0   0\n"
              "   0    0.0000000000    0.0000000000    0.0000000000\n"
              "   1    1.0000000000    0.0000000000    0.0000000000\n"
              "   2    0.0000000000    1.0000000000    0.0000000000\n"
              "   3    0.0000000000    0.0000000000    0.5000000000\n");
    EXPECT_EQ(read_file(dir.file("plain.ele")), "   1    4    0\n   0       0       1       2       3\n");
    EXPECT_EQ(read_file(dir.file("plain.face")),
              "   2    0\n   0       1       2       0\n   1       3       1       0\n");

    // A '.' in a folder name counts as the last '.'.
    ASSERT_EQ(mkdir(dir.file("a.d").c_str(), 0755), 0);
    ASSERT_TRUE(m.write("a.d/mesh"));
    EXPECT_TRUE(exists("a.d/mesh") && exists("a.ele") && exists("a.face"));

    testing::internal::CaptureStdout();
    ASSERT_TRUE(m.write("-"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), read_file(dir.file("plain")));
    EXPECT_EQ(read_file(dir.file("standard output.ele")), read_file(dir.file("plain.ele")));
    EXPECT_EQ(read_file(dir.file("standard output.face")), read_file(dir.file("plain.face")));
}

TEST_F(TetgenFiles, WriteFailures)
{
    TetMesh full;
    full.vertices.assign(1, Vec<3, float>());
    TetMesh empty;
    ASSERT_EQ(mkdir(dir.file("taken.ele").c_str(), 0755), 0);
    struct Case {
        TetMesh *mesh;
        const char *name;
        const char *errors;
        bool node_file_stays;
    } cases[] = {
        {&full, "", "Can't write to empty filename.\n", false},
        {&full, nullptr, "Can't write to empty filename.\n", false},
        {&empty, "x.node", "Empty mesh - nothing to write.\n", false},
        {&full, "nowhere/x.node",
         "Error opening [nowhere/x.node] for writing: No such file or directory.\nError writing file [nowhere/x.node].\n",
         false},
        // The node file already written stays when the element file fails.
        {&full, "taken.node", "Error opening [taken.ele] for writing: Is a directory.\nError writing file [taken.node].\n",
         true},
    };
    for (const Case &c : cases) {
        MeshMessages messages;
        EXPECT_FALSE(c.mesh->write(c.name));
        EXPECT_EQ(messages.errors(), c.errors);
        if (c.name && *c.name) {
            EXPECT_EQ(exists(c.name), c.node_file_stays) << c.name;
        }
    }
}

// A full disk is reported whichever of the three files it hits, whether it
// shows in the middle of the file or only when the last buffer goes out at
// close; the files after the failing one are not written.
TEST_F(TetgenFiles, FullDiskIsAnErrorForEveryFile)
{
    ASSERT_EQ(access("/dev/full", W_OK), 0) << "needs /dev/full";
    for (int nodes : {4, 3000})
        for (const char *full_one : {"node", "ele", "face"}) {
            SCOPED_TRACE(std::string(full_one) + " with " + std::to_string(nodes) + " nodes");
            TetMesh m;
            for (int i = 0; i < nodes; i++) m.vertices.push_back(Vec<3, float>((float) i, 0.5f, 0.25f));
            m.elements.assign((size_t) nodes, TetMesh::Element(0, 1, 2, 3));
            m.surface.faces.assign((size_t) nodes, TriMesh::Face(0, 2, 1));
            const std::string stem = std::string("to_") + full_one + std::to_string(nodes);
            ASSERT_EQ(symlink("/dev/full", dir.file(stem + "." + full_one).c_str()), 0);
            MeshMessages messages;
            EXPECT_FALSE(m.write((stem + ".node").c_str()));
            EXPECT_EQ(messages.errors(), "Error writing file [" + stem + ".node].\n");
            EXPECT_EQ(messages.progress(), "Writing " + stem + ".node... ");
            bool after_full_one = false;
            for (const char *ext : {"node", "ele", "face"}) {
                if (after_full_one) {
                    EXPECT_FALSE(exists(stem + "." + ext)) << ext;
                }
                after_full_one = after_full_one || std::string(ext) == full_one;
            }
        }
}

TEST_F(TetgenFiles, TetgenOutputReadsWithBoundaryNodesFirst)
{
    TetMesh m;
    ASSERT_TRUE(testing_support::read_tetgen_cube(dir, "0.01", m));
    const int n = header_count(dir.file("cube.1.node"));
    EXPECT_EQ((int) m.vertices.size(), n);
    EXPECT_EQ((int) m.elements.size(), header_count(dir.file("cube.1.ele")));
    EXPECT_EQ((int) m.surface.faces.size(), header_count(dir.file("cube.1.face")));
    const int boundary = (int) m.surface.vertices.size();
    ASSERT_LT(boundary, n) << "the refinement should add interior nodes";

    for (int k = 0; k < boundary; k++) EXPECT_EQ(m.surface.vertices[k], m.vertices[k]);
    for (const TriMesh::Face &f : m.surface.faces)
        for (int j = 0; j < 3; j++) EXPECT_LT(f[j], boundary);
    // Every boundary node lies on the cube's surface, every interior one inside it.
    for (int i = 0; i < n; i++) {
        const Vec<3, float> &p = m.vertices[i];
        bool on_surface = false;
        for (int c = 0; c < 3; c++) on_surface = on_surface || p[c] == 0.0f || p[c] == 1.0f;
        EXPECT_EQ(on_surface, i < boundary) << "node " << i;
    }
    // The remap is a permutation that sends file node i to its new place.
    std::istringstream remap(read_file(dir.file("default_remap.txt")));
    {
        // Reading the node file alone gives the positions in file order.
        std::istringstream nodes(read_file(dir.file("cube.1.node")));
        int count, dummy;
        nodes >> count >> dummy >> dummy >> dummy;
        std::set<int> seen;
        for (int i = 0; i < count; i++) {
            int number, to;
            float x, y, z;
            nodes >> number >> x >> y >> z;
            ASSERT_TRUE(remap >> to);
            seen.insert(to);
            EXPECT_EQ(m.vertices[to], (Vec<3, float>(x, y, z)));
        }
        EXPECT_EQ((int) seen.size(), n);
    }
    EXPECT_NEAR(total_volume(m), 1.0, 1e-5);
}

TEST_F(TetgenFiles, WrittenFilesReadBackAndTetgenAcceptsThem)
{
    TetMesh m;
    ASSERT_TRUE(testing_support::read_tetgen_cube(dir, "0.01", m));
    ASSERT_TRUE(m.write("again.node"));
    TetMesh *back = TetMesh::read("again.node");
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->vertices, m.vertices);
    EXPECT_EQ(back->elements, m.elements);
    EXPECT_EQ(back->surface.vertices, m.surface.vertices);
    EXPECT_EQ(back->surface.faces, m.surface.faces);
    std::string identity;
    for (size_t i = 0; i < m.vertices.size(); i++) identity += std::to_string(i) + "\n";
    EXPECT_EQ(read_file(dir.file("default_remap.txt")), identity);

    // tetgen rebuilds a mesh from our three files and finds it consistent.
    testing_support::RunResult r =
        testing_support::run_program(kTetgen, {kTetgen, "-rzCV", "again.node"}, "", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("the mesh appears to be consistent"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Opening again.face"), std::string::npos) << r.out;
    EXPECT_EQ(header_count(dir.file("again.1.node")), (int) m.vertices.size());
    EXPECT_EQ(header_count(dir.file("again.1.ele")), (int) m.elements.size());
    EXPECT_EQ(header_count(dir.file("again.1.face")), (int) m.surface.faces.size());
    delete back;
}
