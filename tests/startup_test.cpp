// Start-up of the program: the per-vertex integer files and the exit status
// of the real binary when an input cannot be read.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <string>
#include <vector>

#include "model_fixtures.h"
#include "startup.h"
#include "test_support.h"

using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::run_plivora;
using testing_support::run_program;

TEST(PerVertexFile, ValueRules)
{
    struct Case {
        const char *contents;
        std::vector<int> values;  // for five vertices
    } cases[] = {
        {"", {0, 0, 0, 0, 0}},
        {"1 2 3 4 5", {1, 2, 3, 4, 5}},
        {"1\n2\n\n3", {1, 2, 3, 0, 0}},
        {"1 2 3 4 5 6 7", {1, 2, 3, 4, 5}},
        {"7 8 word 9 10", {7, 8, 0, 0, 0}},
        {"-4 +2 0x10 5", {-4, 2, 0, 0, 0}},
        {"5-3+2 - 4", {5, -3, 2, 0, 0}},
        {"2147483647 -2147483648 00000000000000000000007", {2147483647, -2147483648, 7, 0, 0}},
        {"1 word 2147483648", {1, 0, 0, 0, 0}},  // nothing after a word is read
        // A value is the integer its text starts with; what follows it is
        // where the next one is read from.
        {"1.5 2 3", {1, 0, 0, 0, 0}},
        {"4 1abc 2", {4, 1, 0, 0, 0}},
    };
    TempDir dir;
    for (const auto &c : cases) {
        std::string path = dir.write("ids", c.contents);
        std::vector<int> values;
        std::string error;
        ASSERT_TRUE(subspace::read_per_vertex_file("ids", path.c_str(), 5, values, error)) << c.contents;
        EXPECT_EQ(values, c.values) << c.contents;
    }
}

TEST(PerVertexFile, ReadOnlyFileIsAccepted)
{
    TempDir dir;
    std::string path = dir.write("ids", "3 4");
    chmod(path.c_str(), 0444);
    std::vector<int> values;
    std::string error;
    EXPECT_TRUE(subspace::read_per_vertex_file("ids", path.c_str(), 2, values, error));
    EXPECT_EQ(values, (std::vector<int>{3, 4}));
}

TEST(PerVertexFile, RefusalsNameTheFileAndTheReason)
{
    TempDir dir;
    const std::string missing = dir.file("missing");
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {missing, "cannot open labels [" + missing + "]: No such file or directory"},
        {dir.path(), "cannot read labels [" + dir.path() + "]: Is a directory"},
        {dir.write("above", "1 2 2147483648 4"),
         "labels [" + dir.file("above") + "]: vertex 2 has 2147483648: values are 32-bit integers"},
        {dir.write("below", "-2147483649"),
         "labels [" + dir.file("below") + "]: vertex 0 has -2147483649: values are 32-bit integers"},
        {dir.write("long", "+123456789012345678901234567890"),
         "labels [" + dir.file("long") + "]: vertex 0 has +123456789012345678901234567890: values are 32-bit "
                                         "integers"},
    };
    for (const Case &c : cases) {
        std::vector<int> values;
        std::string error;
        EXPECT_FALSE(subspace::read_per_vertex_file("labels", c.path.c_str(), 4, values, error)) << c.error;
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    }
}

TEST(LoadMesh, AttachesTightArraysWithNormals)
{
    TempDir dir;
    std::string path = dir.write("tri.off", "OFF\n3 1\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
    auto *mesh = new subspace::TriangleMesh();
    ASSERT_TRUE(subspace::load_mesh(path.c_str(), mesh));
    EXPECT_EQ(mesh->num_verts, 3);
    EXPECT_EQ(mesh->num_all_verts, 3);
    EXPECT_EQ(mesh->mesh_code, 2);
    EXPECT_EQ(mesh->positions, mesh->tightpacked_vertices);
    EXPECT_EQ(mesh->normal_array, mesh->tightpacked_normals);
    EXPECT_EQ(mesh->positions[3], 1.0f);
    EXPECT_EQ(mesh->tightpacked_faces[2], 2);
    for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(mesh->normal_array[3 * i + 2], 1.0f);
    free(mesh->tightpacked_faces);
    delete mesh;
}

namespace {
const char *kTriangle = "OFF\n3 1\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";
}

TEST(ProgramStartup, ExitStatusWhenInputCannotBeRead)
{
    TempDir dir;
    std::string mesh = dir.write("tri.off", kTriangle);
    std::string ids = dir.write("ids", "0 0 0");
    std::string bad = dir.write("bad.off", "xyz");
    std::string missing = dir.file("missing");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;  // a piece of standard error
    } cases[] = {
        {{mesh, ids, ids}, 1, "usage: "},
        {{bad, ids, ids, ids}, 1, "Unknown file type.\nError reading file [" + bad + "].\n"},
        {{missing, ids, ids, ids}, 1, "Error opening [" + missing + "] for reading"},
        {{mesh, missing, ids, ids}, 1, "cannot open linear proxy group file [" + missing + "]: No such file or directory\n"},
        {{mesh, ids, missing, ids}, 1, "cannot open rotational proxy label file [" + missing + "]"},
        {{mesh, ids, ids, missing}, 1, "cannot open control file [" + missing + "]"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> argv = {PLIVORA_BINARY};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        RunResult r = run_program(PLIVORA_BINARY, argv);
        EXPECT_EQ(r.status, c.status) << c.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
}

namespace {
// Far above the address space a sound start maps (PETSc, Open MPI and the
// thread pools take about half a GiB of it), far below the machine.
const size_t kMemoryCap = size_t(4) << 30;

// What a run must not print: the reports of the sanitizers and of an
// exception that nothing caught. (AddressSanitizer's warning that an
// allocation failed is not one: the program was told of the failure.)
void expect_no_crash_report(const RunResult &r)
{
    for (const char *report :
         {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error", "terminate called"})
        EXPECT_EQ(r.err.find(report), std::string::npos) << r.err;
}
} // namespace

TEST(ProgramStartup, InputsThatCannotMakeAModelAreRefusedBeforeTheOfflinePhase)
{
    TempDir dir;
    const std::string mesh = dir.write("tet.off", testing_support::off_text(testing_support::tetrahedron()));
    const std::string zeros = dir.write("zeros", "0 0 0 0");
    // Unused rotational labels are allowed, so one label makes the model's
    // rotation arrays as large as it says.
    const std::string huge_label = dir.write("huge.rot", "0 0 200000000 0");
    const std::string no_faces_off = dir.write("flat.off", "OFF\n3 0 0\n0 0 0\n1 0 0\n0 1 0\n");
    const std::string no_faces_ply =
        dir.write("flat.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                              "property float z\nelement face 0\nproperty list uchar int vertex_indices\n"
                              "end_header\n0 0 0\n1 0 0\n0 1 0\n");
    const std::string not_a_number = dir.write("nan.off", "OFF\n3 1 0\n0 0 0\n1 nan 0\n0 1 0\n3 0 1 2\n");
    const std::string infinite = dir.write("inf.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 -inf\n3 0 1 2\n");
    const std::string folder = dir.path();
    const std::string beyond_int = dir.write("big.rot", "0 2147483648 0 0");
    struct Case {
        std::vector<std::string> files;
        std::vector<std::string> err;  // pieces of standard error
    } cases[] = {
        {{mesh, folder, zeros, zeros},
         {"plivora: cannot read linear proxy group file [" + folder + "]: Is a directory\n"}},
        {{mesh, zeros, zeros, folder}, {"plivora: cannot read control file [" + folder + "]: Is a directory\n"}},
        {{mesh, zeros, beyond_int, zeros},
         {"plivora: rotational proxy label file [" + beyond_int +
          "]: vertex 1 has 2147483648: values are 32-bit integers"}},
        {{no_faces_off, zeros, zeros, zeros}, {"plivora: mesh [" + no_faces_off + "] has no faces"}},
        {{no_faces_ply, zeros, zeros, zeros}, {"plivora: mesh [" + no_faces_ply + "] has no faces"}},
        {{not_a_number, zeros, zeros, zeros},
         {"plivora: mesh [" + not_a_number + "]: vertex 1 has a coordinate that is not finite: (1, nan, 0)"}},
        {{infinite, zeros, zeros, zeros},
         {"plivora: mesh [" + infinite + "]: vertex 2 has a coordinate that is not finite: (0, 1, -inf)"}},
        {{mesh, zeros, huge_label, zeros},
         {"plivora: rotational proxy label file [" + huge_label + "]: vertex 2 has 200000000: the reduced model "
          "would need ",
          " of memory, more than this machine's "}},
    };

    // The cap lets a sound model start.
    RunResult sound = run_plivora({mesh, zeros, zeros, zeros}, {}, {}, kMemoryCap);
    ASSERT_NE(sound.out.find("Linear Proxies: 1; Rotational Proxies: 1"), std::string::npos)
        << sound.out << sound.err;
    for (const Case &c : cases) {
        RunResult r = run_plivora(c.files, {}, {}, kMemoryCap);
        EXPECT_EQ(r.status, 1) << c.err[0] << "\n" << r.err;
        for (const std::string &piece : c.err) EXPECT_NE(r.err.find(piece), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Preparing control layer"), std::string::npos) << r.out;
        expect_no_crash_report(r);
    }
}

// Memory the estimate allows but the process cannot get (here: beyond its
// capped address space) ends the run with a message, not an abort, before the
// factorisation when the model's own arrays do not fit. The last phase holds
// little beside those arrays: a model whose arrays fit starts (its rotation
// products once took three times the room of MVSR, and crashed).
TEST(ProgramStartup, MemoryThatCannotBeHadEndsTheRunWithAMessage)
{
    TempDir dir;
    const std::string mesh = dir.write("tet.off", testing_support::off_text(testing_support::tetrahedron()));
    const std::string zeros = dir.write("zeros", "0 0 0 0");
    struct Case {
        const char *label;  // of vertex 2: the rotation block MVSR has (9 (label + 1))^2 floats
        bool starts;
    } cases[] = {
        {"4459", false},  // MVSR alone takes 6 GiB
        {"6550", false},  // 14 GiB
        {"1722", true},   // 0.9 GiB
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::string labels = dir.write("big.rot", std::string("0 0 ") + c.label + " 0");
        RunResult r = run_plivora({mesh, zeros, labels, zeros}, {}, {}, kMemoryCap);
        expect_no_crash_report(r);
        EXPECT_EQ(r.signal, 0) << r.out << r.err;
        if (c.starts) {
            EXPECT_NE(r.out.find("Rotational Proxies: " + std::to_string(atoi(c.label) + 1)), std::string::npos)
                << r.out << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        // Refused by the estimate on a small machine, when the arrays are
        // allocated on a large one.
        const bool estimated = r.err.find(" of memory, more than this machine's ") != std::string::npos;
        EXPECT_TRUE(estimated || r.err.find("plivora: out of memory") != std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Solving offline sparse system"), std::string::npos) << r.out;
    }
}

// Wherever the address space runs out (the offline phases, the worker
// pools, a matrix product), the run ends promptly with status 1 and says so;
// enough of it lets the example start (here it stops at the window, for want
// of a display, which is not a want of memory even with the least room left).
// What is enough does not depend on the cores the process may run on. A
// library that gives up for want of memory (OpenMP starting threads, METIS)
// ends the run the same way. With a display, caps in fine steps up to well
// past the window's need: Window.EveryCapOfAddressSpaceEndsWithTheMessageOrDrawsAndQuits.
TEST(ProgramStartup, RunningOutOfAddressSpaceAnywhereEndsTheRun)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's shadow memory leaves no room for a capped address space";
#endif
    const std::vector<std::string> example = {testing_support::example_file("bar.ply"),
                                              testing_support::example_file("bar.lin"),
                                              testing_support::example_file("bar.rot"),
                                              testing_support::example_file("bar.ctrl")};
    const double enough = 800.0;  // MiB, whatever the cores
    // Whether the example gets through start-up under a cap of megabytes.
    auto starts = [&](double megabytes) {
        SCOPED_TRACE(std::to_string((int) megabytes) + " MiB");
        RunResult r = run_plivora(example, {}, {}, (size_t) (megabytes * (1 << 20)));
        expect_no_crash_report(r);
        // SIGKILL is the end of the run's time: a hang.
        EXPECT_NE(r.signal, SIGKILL) << r.out << r.err;
        // Before the program begins: the loader's report is its own.
        if (r.err.find("error while loading shared libraries") != std::string::npos) {
            EXPECT_LT(megabytes, enough) << r.err;
            return false;
        }
        EXPECT_EQ(r.signal, 0) << r.out << r.err;
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const bool said_out_of_memory = r.err.find("plivora: out of memory") != std::string::npos;
        if (r.out.find("Linear Proxies: 8; Rotational Proxies: 32") != std::string::npos) {
            EXPECT_NE(r.err.find("failed to open display"), std::string::npos) << r.err;
            EXPECT_FALSE(said_out_of_memory) << r.err;
            return true;
        }
        EXPECT_TRUE(said_out_of_memory) << "neither out of memory nor started:\n" << r.out << r.err;
        EXPECT_LT(megabytes, enough) << r.out << r.err;
        return false;
    };
    // The largest cap that does not start below the smallest that does.
    double refused = 0.0, started = 0.0;
    for (double megabytes = 200.0; megabytes <= 1.25 * enough; megabytes *= 1.06) {
        const bool start = starts(megabytes);
        if (started == 0.0) (start ? started : refused) = megabytes;
    }
    ASSERT_GT(refused, 0.0);
    ASSERT_GT(started, 0.0);
    // Closer to the least that starts, where the least room is left after
    // start-up.
    for (int halving = 0; halving < 4; halving++) {
        const double megabytes = (refused + started) / 2;
        (starts(megabytes) ? started : refused) = megabytes;
    }
}
