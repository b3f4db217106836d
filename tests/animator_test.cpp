// The Animator file: its exact layout, round trips, and the files it refuses.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "Animator.h"
#include "TriMesh.h"
#include "test_support.h"

using meshlib::XForm;
using subspace::Animator;
using testing_support::TempDir;
using testing_support::read_file;
using V3 = meshlib::Vec<3, float>;

namespace {

std::string captured()
{
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Two handles on a mesh of four vertices (handle 0: vertices 0 and 1,
// handle 1: vertex 3), two frames of targets.
Animator two_handles()
{
    Animator a;
    a.constraint_weights = {{0.5f, 0.5f, 0, 0}, {0, 0, 0, 1}};
    std::vector<V3> f0 = {V3(0.5f, 0, 0), V3(1, 2, 3)}, f1 = {V3(0.25f, -1, 0), V3(1e-5f, 2e6f, 3)};
    a.add_frame(&f0, nullptr, nullptr, nullptr);
    a.add_frame(&f1, nullptr, nullptr, nullptr);
    return a;
}

// two_handles() with a third frame that holds only a projection.
Animator two_handles_and_a_view()
{
    Animator a = two_handles();
    XForm<float> p = XForm<float>::trans(1, 2, 3);
    a.add_frame(nullptr, &p, nullptr, nullptr);
    return a;
}

// Everything a read fills, and the cursor a playback under way has reached.
void expect_same(const Animator &a, const Animator &b, const std::string &what)
{
    EXPECT_EQ(a.frame_count, b.frame_count) << what;
    EXPECT_EQ(a.cursor, b.cursor) << what;
    EXPECT_EQ(a.constraint_weights, b.constraint_weights) << what;
    EXPECT_TRUE(a.frames == b.frames) << what;
    EXPECT_TRUE(a.projections == b.projections) << what;
    EXPECT_TRUE(a.modelviews == b.modelviews) << what;
    EXPECT_TRUE(a.object_xforms == b.object_xforms) << what;
}

} // namespace

TEST(AnimatorFile, HandleRecordingLayout)
{
    TempDir dir;
    Animator a = two_handles();
    ASSERT_TRUE(a.write(dir.file("r_hansel.anim").c_str()));
    EXPECT_EQ(read_file(dir.file("r_hansel.anim")),
              "2 2 4 2 0 0 0\n"
              "0.5 0.5 0 0 \n"
              "0 0 0 1 \n"
              "0.5 0 0 1 2 3 \n"
              "0.25 -1 0 1e-05 2e+06 3 \n");
}

TEST(AnimatorFile, RecordingWithoutHandlesHasEmptyLines)
{
    TempDir dir;
    Animator a;
    std::vector<V3> none;
    a.add_frame(&none, nullptr, nullptr, nullptr);
    a.add_frame(&none, nullptr, nullptr, nullptr);
    ASSERT_TRUE(a.write(dir.file("a").c_str()));
    EXPECT_EQ(read_file(dir.file("a")), "2 0 0 2 0 0 0\n\n\n");
}

TEST(AnimatorFile, ViewsRoundTrip)
{
    TempDir dir;
    Animator a = two_handles();
    XForm<float> p = XForm<float>::trans(1, 2, 3), m = XForm<float>::rot(0.5f, 0, 1, 0), o;
    o[0] = 0.125f;
    a.add_frame(nullptr, &p, &m, &o);
    ASSERT_TRUE(a.write(dir.file("v").c_str()));
    const std::string text = read_file(dir.file("v"));
    EXPECT_EQ(text.substr(0, text.find('\n')), "3 2 4 2 1 1 1");
    // The three transforms close the file in the XForm text form.
    EXPECT_NE(text.find("1 0 0 1\n0 1 0 2\n0 0 1 3\n0 0 0 1\n"), std::string::npos);

    Animator b;
    ASSERT_TRUE(b.read(dir.file("v").c_str()));
    EXPECT_EQ(b.frame_count, 3);
    EXPECT_EQ(b.constraint_weights, a.constraint_weights);
    ASSERT_EQ(b.frames.size(), 2u);
    for (size_t f = 0; f < 2; f++)
        for (size_t t = 0; t < 2; t++)
            for (int c = 0; c < 3; c++) EXPECT_FLOAT_EQ(b.frames[f][t][c], a.frames[f][t][c]);
    ASSERT_EQ(b.projections.size(), 1u);
    EXPECT_TRUE(b.projections[0] == p);
    for (int i = 0; i < 16; i++) EXPECT_NEAR(b.modelviews[0][i], m[i], 1e-6) << i;
    EXPECT_TRUE(b.object_xforms[0] == o);

    // Reading appends the lists; the frame count is the file's.
    ASSERT_TRUE(b.read(dir.file("v").c_str()));
    EXPECT_EQ(b.constraint_weights.size(), 4u);
    EXPECT_EQ(b.frames.size(), 4u);
    EXPECT_EQ(b.projections.size(), 2u);
    EXPECT_EQ(b.frame_count, 3);
}

TEST(AnimatorFile, WriteFailureIsReported)
{
    TempDir dir;
    Animator a = two_handles();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(a.write(dir.file("no/such/folder_hansel.anim").c_str()));
    EXPECT_EQ(captured(), "No Such File...\n");
    // The recording is untouched and can be written elsewhere.
    EXPECT_EQ(a.frame_count, 2);
    EXPECT_TRUE(a.write(dir.file("ok").c_str()));
}

TEST(AnimatorFile, BadFilesAreRefusedAndChangeNothing)
{
    struct Case {
        const char *what, *contents, *message;
        int vertices = -1;  // the model's vertex count, when the read is given one
    };
    const Case cases[] = {
        {"missing", nullptr, "No Such File...\n"},
        {"empty", "", "the header is not seven integers"},
        {"short header", "1 1 4 1\n", "the header is not seven integers"},
        {"not numbers", "two 2 4 2 0 0 0\n", "the header is not seven integers"},
        {"negative rows", "1 -2 4 1 0 0 0\n", "negative"},
        {"negative transforms", "1 0 0 0 0 -1 0\n", "negative"},
        {"huge counts", "1 2000000000 2000000000 1 0 0 0\n0.5 0.5\n", "announces more than the file holds"},
        {"huge empty rows", "1 2000000000 0 0 0 0 0\n", "announces more than the file holds"},
        // Fewer values than the header announces, however the lines run.
        {"frames missing", "2 2 4 2 0 0 0\n0.5 0.5 0 0 \n0 0 0 1 \n0.5 0 0 1 2 3 \n",
         "frame 2 of 2 is cut short: the file holds fewer values than its header announces"},
        {"a target missing, each on its own line",
         "2 2 4 2 0 0 0\n0.5 0.5 0 0 \n0 0 0 1 \n0.5 0 0 \n1 2 3 \n0.25 -1 0 \n", "frame 2 of 2 is cut short"},
        {"a weight missing", "1 2 4 1 0 0 0\n0.5 0.5 0 0 \n0 0 0 \n", "weight row 2 of 2 is cut short"},
        {"transform cut short", "1 0 0 0 1 0 0\n1 0 0 0\n0 1 0 0\n", "projection 1 of 1 is cut short"},
        {"second modelview cut short", "2 0 0 0 0 2 0\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n1 0 0 0\n",
         "modelview 2 of 2 is cut short"},
        {"weight not a number", "1 1 4 1 0 0 0\n0.5 x 0 0 \n1 2 3 \n",
         "weight row 1 of 1 holds something that is not a number"},
        {"target not a number", "1 1 2 1 0 0 0\n1 0 \n1 2x 3 \n", "frame 1 of 1 holds something that is not a number"},
        {"transform not numbers", "1 0 0 0 0 0 1\n1 0 0 0\n0 one 0 0\n0 0 1 0\n0 0 0 1\n",
         "drawable transform 1 of 1 holds something that is not a number"},
        // Transforms that cannot place a view or the drawable: all zeros, and
        // one whose last two rows agree.
        {"zero transform", "1 0 0 0 1 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\n0 0 0 0\n", "a transform cannot be inverted"},
        {"singular transform", "1 0 0 0 0 0 1\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 1 0\n",
         "a transform cannot be inverted"},
        {"frame count beyond the entries", "3 1 2 1 1 0 0\n1 0 \n1 2 3 \n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n", "frame count exceeds"},
        // More values than the header announces: read by the counts alone,
        // each of these gives other handles or other targets than were
        // written, or drops what follows them unnoticed.
        {"weight row repeated", "2 2 4 2 0 0 0\n0.5 0.5 0 0 \n0 0 0 1 \n0 0 0 1 \n0.5 0 0 1 2 3 \n0.25 -1 0 1 2 3 \n",
         "the file goes on after the values its header announces"},
        {"weight row too long", "2 2 4 2 0 0 0\n0.5 0.5 0 0 7 \n0 0 0 1 \n0.5 0 0 1 2 3 \n0.25 -1 0 1 2 3 \n",
         "the file goes on after the values its header announces"},
        {"frame repeated", "2 2 4 2 0 0 0\n0.5 0.5 0 0 \n0 0 0 1 \n0.5 0 0 1 2 3 \n0.5 0 0 1 2 3 \n0.5 0 0 1 2 3 \n",
         "the file goes on after the values its header announces"},
        {"a frame value too many", "2 2 4 2 0 0 0\n0.5 0.5 0 0 \n0 0 0 1 \n0.5 0 0 1 2 3 \n0.25 -1 0 1 2 3 4\n",
         "the file goes on after the values its header announces"},
        {"text after the frames", "1 1 2 1 0 0 0\n1 0 \n1 2 3 \nmore\n", "the file goes on"},
        {"text joined to the last value", "1 1 2 1 0 0 0\n1 0 \n1 2 3more\n", "the file goes on"},
        {"number after the transforms", "1 0 0 0 1 0 0\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n5\n", "the file goes on"},
        {"header of eight numbers", "1 1 2 1 0 0 0 9\n1 0 \n1 2 3 \n", "the file goes on"},
        // A fraction in the header is refused, not read as a count followed
        // by a value.
        {"fraction in the header", "1 1 2 1 0 0 0.5\n1 0 \n1 2 3 \n", "the header is not seven integers"},
        // Rows of another length than the model's vertex count, refused from
        // the header alone: with no rows, or no frames, no weight would be
        // read to show that the file cannot hold them.
        {"rows of another model", "1 2 4 1 0 0 0\n0.5 0.5 0 0 \n0 0 0 1 \n1 2 3 4 5 6 \n",
         "rows of 4 weights, the model has 5 vertices", 5},
        {"no rows, huge row length", "0 0 500000000 0 0 0 0\n", "rows of 500000000 weights, the model has 4", 4},
        {"no rows, largest row length", "0 0 2147483647 0 0 0 0\n", "rows of 2147483647 weights", 4},
        {"no rows, a frame, huge row length", "1 0 400000000 1 0 0 0\n\n", "rows of 400000000 weights", 4},
    };
    TempDir dir;
    for (const Case &c : cases) {
        const std::string path = c.contents ? dir.write("f", c.contents) : dir.file("none");
        // A player in the middle of its playback.
        Animator before = two_handles_and_a_view();
        before.cursor = 1;
        Animator a = before;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(a.read(path.c_str(), c.vertices)) << c.what;
        const std::string out = captured();
        EXPECT_NE(out.find(c.message), std::string::npos) << c.what << ": " << out;
        if (c.contents) {
            EXPECT_NE(out.find(path), std::string::npos) << c.what << ": the file is named";
        }
        expect_same(a, before, c.what);
    }
}

// Headers announcing rows far longer than the model's vertex count take no
// memory for them: each is read in a child process whose address space has
// little room beyond what it holds, with and without the model's vertex
// count (the first refuses it, the second has no row to read).
TEST(AnimatorFile, HugeRowLengthsTakeNoMemory)
{
    const char *headers[] = {"0 0 500000000 0 0 0 0\n", "0 0 2147483647 0 0 0 0\n", "1 0 400000000 1 0 0 0\n\n"};
    TempDir dir;
    for (const char *header : headers) {
        const std::string path = dir.write("huge.anim", header);
        for (int vertices : {2178, -1}) {
            SCOPED_TRACE(testing::Message() << header << "read with vertex count " << vertices);
            fflush(nullptr);
            const pid_t child = fork();
            ASSERT_NE(child, -1);
            if (child == 0) {
                long pages = 0;
                FILE *statm = fopen("/proc/self/statm", "r");
                if (!statm || fscanf(statm, "%ld", &pages) != 1) _exit(3);
                fclose(statm);
                const rlim_t room = (rlim_t) pages * sysconf(_SC_PAGESIZE) + (rlim_t(256) << 20);
                const struct rlimit limit = {room, room};
                if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
                if (!freopen("/dev/null", "w", stdout)) _exit(3);
                try {
                    Animator a;
                    a.read(path.c_str(), vertices);
                } catch (...) {
                    _exit(4);
                }
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                << "the read ran out of memory (child status " << status << ")";
        }
    }
}

namespace {

// text with every blank replaced by separator.
std::string separated_by(std::string text, const std::string &separator)
{
    for (size_t at = text.find(' '); at != std::string::npos; at = text.find(' ', at + separator.size()))
        text.replace(at, 1, separator);
    return text;
}

} // namespace

TEST(AnimatorFile, ValuesAreSeparatedByAnyWhiteSpace)
{
    // The header's counts alone say where a row, a frame or a transform
    // ends: each of these reads as the recording the writer lays out.
    const std::string one_line = "2 2 4 2 0 0 0 0.5 0.5 0 0 0 0 0 1 0.5 0 0 1 2 3 0.25 -1 0 1e-05 2e+06 3";
    struct Case {
        std::string what, contents;
        Animator (*recording)();
    };
    const Case cases[] = {
        {"as written", "2 2 4 2 0 0 0\n0.5 0.5 0 0 \n0 0 0 1 \n0.5 0 0 1 2 3 \n0.25 -1 0 1e-05 2e+06 3 \n",
         two_handles},
        {"each target on its own line",
         "2 2 4 2 0 0 0\n0.5 0.5 0 0 \n0 0 0 1 \n0.5 0 0 \n1 2 3 \n0.25 -1 0 \n1e-05 2e+06 3 \n", two_handles},
        {"all on one line, no line break at the end", one_line, two_handles},
        {"one value per line, Windows line breaks", separated_by(one_line, "\r\n") + "\r\n", two_handles},
        {"tabs and blank lines", separated_by(one_line, "\t\n\n\t") + "\n\n", two_handles},
        {"header over two lines, rows and frames split and joined",
         "2 2 4\n2 0 0 0 0.5\n0.5 0 0 0 0\n0 1 0.5 0 0 1\n2 3 0.25\n-1 0 1e-05 2e+06 3\n", two_handles},
        {"a row too long followed by one too short",
         "2 2 4 2 0 0 0\n0.5 0.5 0 0 0 \n0 0 1 \n0.5 0 0 1 2 3 \n0.25 -1 0 1e-05 2e+06 3 \n", two_handles},
        {"a transform on one line after the frames",
         "3 2 4 2 1 0 0\n0.5 0.5 0 0 0 0 0 1\n0.5 0 0 1 2 3 0.25 -1 0 1e-05 2e+06 3 1 0 0 1\n0 1 0 2 0 0 1 3 0 0 0 1\n",
         two_handles_and_a_view},
    };
    TempDir dir;
    for (const Case &c : cases) {
        Animator a;
        testing::internal::CaptureStdout();
        const bool read = a.read(dir.write("f", c.contents).c_str());
        const std::string out = captured();
        EXPECT_TRUE(read) << c.what << ": " << out;
        EXPECT_EQ(out, "") << c.what;
        expect_same(a, c.recording(), c.what);
    }
}

TEST(AnimatorFile, BlankLinesAfterTheEndAndWindowsLineBreaksAreRead)
{
    TempDir dir;
    Animator a;
    ASSERT_TRUE(a.read(dir.write("crlf", "2 2 4 2 0 0 0\r\n0.5 0.5 0 0 \r\n0 0 0 1 \r\n0.5 0 0 1 2 3 \r\n"
                                         "0.25 -1 0 1e-05 2e+06 3 \r\n\r\n \t\n")
                               .c_str()));
    EXPECT_EQ(a.constraint_weights, two_handles().constraint_weights);
    ASSERT_EQ(a.frames.size(), 2u);
    EXPECT_FLOAT_EQ(a.frames[1][1][1], 2e6f);
    // Frames of no handles, and a row of no weights, are empty lines.
    Animator no_handles;
    ASSERT_TRUE(no_handles.read(dir.write("none", "2 0 0 2 0 0 0\n\n\n").c_str()));
    ASSERT_EQ(no_handles.frames.size(), 2u);
    EXPECT_TRUE(no_handles.frames[1].empty());
    Animator empty_row;
    ASSERT_TRUE(empty_row.read(dir.write("empty", "1 1 0 1 0 0 0\n\n1 2 3 \n").c_str()));
    ASSERT_EQ(empty_row.constraint_weights.size(), 1u);
    EXPECT_TRUE(empty_row.constraint_weights[0].empty());
    EXPECT_FLOAT_EQ(empty_row.frames[0][0][2], 3);
}

TEST(AnimatorFile, FitsChecksRowsAgainstTheModel)
{
    Animator a = two_handles();
    EXPECT_TRUE(a.fits(4));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(a.fits(5));
    EXPECT_NE(captured().find("not played"), std::string::npos);
    a.frames[1].pop_back();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(a.fits(4));
    EXPECT_NE(captured().find("not played"), std::string::npos);
}

TEST(Animator, FramesClearMergeAndReset)
{
    Animator a;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(a.add_frame(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(captured(), "Nothing to be added to current animator frame.\n");
    EXPECT_EQ(a.frame_count, 0);

    // The views of one animator and the handles of another make one.
    XForm<float> view = XForm<float>::trans(0, 0, -5);
    a.add_frame(nullptr, &view, &view, nullptr);
    a.add_frame(nullptr, &view, &view, nullptr);
    a.cursor = 2;
    Animator handles = two_handles();
    Animator both = a.merge(handles);
    EXPECT_EQ(both.frame_count, 2);
    EXPECT_EQ(both.cursor, 0);
    EXPECT_EQ(both.projections.size(), 2u);
    EXPECT_EQ(both.frames.size(), 2u);
    EXPECT_EQ(both.constraint_weights, handles.constraint_weights);
    EXPECT_TRUE(both.object_xforms.empty());
    // Without frames of its own an animator merges into a copy of the other.
    Animator empty;
    EXPECT_EQ(empty.merge(a).projections.size(), 2u);

    a.reset(nullptr);
    EXPECT_EQ(a.cursor, 0);
    a.cursor = 1;
    a.clear();
    EXPECT_EQ(a.frame_count, 0);
    EXPECT_EQ(a.cursor, 1);
    EXPECT_TRUE(a.projections.empty() && a.modelviews.empty() && a.frames.empty());
}

TEST(Animator, SetConstraintsNeedsRowsAndAFrame)
{
    Animator a;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(a.set_constraints(nullptr, {}));
    EXPECT_EQ(captured(), "No Constrains while calling set_constraints.\n");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(a.set_constraints(nullptr, {{1, 0}}));
    EXPECT_EQ(captured(), "Please add one frame first, then set constraints!");
    EXPECT_EQ(a.constraint_weights.size(), 1u);
}

TEST(AnimatorFile, ExampleRecordingFitsTheExampleModel)
{
    testing_support::MeshMessages quiet;
    std::unique_ptr<meshlib::TriMesh> bar(meshlib::TriMesh::read(testing_support::example_file("bar.ply").c_str()));
    ASSERT_TRUE(bar);
    Animator a;
    ASSERT_TRUE(a.read(testing_support::example_file("bar_hansel.anim").c_str()));
    EXPECT_TRUE(a.fits((int) bar->vertices.size()));
    EXPECT_GE(a.constraint_weights.size(), 3u) << "enough handles for the solver";
    EXPECT_GT(a.frame_count, 1);
}
