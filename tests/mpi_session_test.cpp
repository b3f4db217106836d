// MPI's start in the real program: copies started while others end all
// start, and a run leaves nothing in the temporary folder, however it ends.

#include <gtest/gtest.h>
#include <petscsys.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "model_fixtures.h"
#include "mpi_session.h"
#include "test_support.h"

using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::run_plivora;
using testing_support::usable_cores;

namespace {

// Run in a background job, or under nohup, this program would have some of
// the signals that stop a run ignored, and so would the runs it starts: they
// get their default actions, as from a terminal.
[[maybe_unused]] const bool stopping_signals_stop = [] {
    for (int stop : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) signal(stop, SIG_DFL);
    return true;
}();

// The runs stopped here by SIGQUIT or SIGSEGV would each leave a core file
// where the system keeps them: this program and what it starts make none.
[[maybe_unused]] const bool no_core_files = [] {
    struct rlimit core;
    getrlimit(RLIMIT_CORE, &core);
    core.rlim_cur = 0;
    return setrlimit(RLIMIT_CORE, &core) == 0;
}();

// Printed once the offline phase is done.
const char *const kModelBuilt = "  Linear Proxies: ";

// The tetrahedron with all-zero per-vertex files, written into dir: a model
// that goes through the offline phase in a moment.
std::vector<std::string> tetrahedron_files(const TempDir &dir)
{
    const std::string zeros = dir.write("zeros", "0 0 0 0");
    return {dir.write("tet.off", testing_support::off_text(testing_support::tetrahedron())), zeros, zeros, zeros};
}

// The example: a start-up long enough to aim signals into.
std::vector<std::string> example_files()
{
    return {testing_support::example_file("bar.ply"), testing_support::example_file("bar.lin"),
            testing_support::example_file("bar.rot"), testing_support::example_file("bar.ctrl")};
}

// Calls job(0) to job(count - 1), side_by_side of them at a time, each
// started as another ends.
void run_side_by_side(int count, int side_by_side, const std::function<void(int)> &job)
{
    std::mutex lock;
    int next = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < side_by_side; t++)
        threads.emplace_back([&]() {
            for (;;) {
                int i;
                {
                    std::lock_guard<std::mutex> hold(lock);
                    if (next == count) return;
                    i = next++;
                }
                job(i);
            }
        });
    for (std::thread &t : threads) t.join();
}

// Whether a run went through the offline phase and ended at the window.
bool ended_at_window(const RunResult &r)
{
    return r.status == 1 && r.out.find(kModelBuilt) != std::string::npos &&
           r.err.find("failed to open display") != std::string::npos;
}

// Settings that make the temporary folder of a run tmp, as a user's TMPDIR
// would, without the folder this test program gives MPI's sessions; then
// those given.
std::vector<std::string> temporary_folder(const TempDir &tmp, const std::vector<std::string> &more = {})
{
    std::vector<std::string> settings = {"-u", "OMPI_MCA_orte_tmpdir_base", "TMPDIR=" + tmp.path()};
    settings.insert(settings.end(), more.begin(), more.end());
    return settings;
}

// What the folder holds, one path to a line.
std::string contents(const TempDir &folder)
{
    if (!std::filesystem::is_directory(folder.path())) return "(the folder is gone)";
    std::string listing;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder.path()))
        listing += entry.path().string() + "\n";
    return listing;
}

// Runs body in a child process whose temporary folder is tmp; the child's
// wait status.
int in_child(const TempDir &tmp, const std::function<void()> &body)
{
    const pid_t child = fork();
    if (child == 0) {
        unsetenv("OMPI_MCA_orte_tmpdir_base");
        setenv("TMPDIR", tmp.path().c_str(), 1);
        body();
        _exit(0);
    }
    int status = 0;
    EXPECT_GE(child, 0);
    EXPECT_EQ(child < 0 ? child : waitpid(child, &status, 0), child);
    return status;
}

} // namespace

// Isolated Open MPI singletons share one session folder under the temporary
// folder unless each has its own, and one that ends removes it while another
// is making it, whose MPI_Init_thread then gives up. Copies run six to a core,
// each started as another ends, so that starts and ends meet all along: with
// the shared folder, 1 to 12 of 160 copies failed in each of 21 rounds, on 2
// cores and on 8, with AddressSanitizer and without. More side by side only
// lengthen each copy's run: 48 of them on 2 cores under the sanitizer, beside
// other work, passed the time limit. One OpenMP thread each halves the
// burst's time without changing the odds.
TEST(MpiStart, CopiesStartedWhileOthersEndAllStart)
{
    TempDir dir, tmp;
    const std::vector<std::string> files = tetrahedron_files(dir);
    const std::vector<std::string> settings = temporary_folder(tmp, {"OMP_NUM_THREADS=1"});

    const int copies = 160, side_by_side = std::min(copies, 6 * usable_cores());
#ifdef __SANITIZE_ADDRESS__
    const int limit_s = 240;  // twice as slow
#else
    const int limit_s = 120;
#endif
    std::mutex lock;
    int failed = 0;
    std::string first_failure;
    run_side_by_side(copies, side_by_side, [&](int) {
        const RunResult r = run_plivora(files, {}, settings, 0, {}, limit_s);
        // The control layer comes once PETSc, and so MPI, has started.
        if (r.out.find("Preparing control layer") != std::string::npos) return;
        std::lock_guard<std::mutex> hold(lock);
        if (failed++ == 0)
            first_failure = "status " + std::to_string(r.status) + ", signal " + std::to_string(r.signal) + ":\n" +
                            r.out + r.err;
    });

    EXPECT_EQ(failed, 0) << "of " << copies << " copies, " << side_by_side << " side by side; the first:\n"
                         << first_failure;
    EXPECT_EQ(contents(tmp), "");
}

// A run that ends early, for whatever reason, leaves the temporary folder as
// it found it.
TEST(MpiStart, NothingIsLeftInTheTemporaryFolder)
{
    TempDir dir;
    const std::vector<std::string> files = tetrahedron_files(dir);
    const std::vector<std::string> refused = {files[0], dir.file("missing"), files[2], files[3]};
    // Its rotation block alone takes 6 GiB: more than the cap lets the
    // process have, less than the machine, so it is allocated after MPI
    // started (on a small machine start-up refuses it before).
    const std::vector<std::string> large = {files[0], files[1], dir.write("large.rot", "0 0 4459 0"), files[3]};
    struct Case {
        const char *what;
        std::vector<std::string> files, options, settings;
        size_t memory_cap;
        std::vector<std::string> err;  // one of these pieces of standard error
    } cases[] = {
        {"no display", files, {}, {}, 0, {"failed to open display"}},
        {"an input refused", refused, {}, {}, 0, {"cannot open linear proxy group file"}},
        {"a failed factorisation", files, {"-pc_factor_mat_solver_type", "nosuch"}, {}, 0,
         {"Could not locate solver type nosuch"}},
        {"out of memory", large, {}, {}, size_t(4) << 30,
         {"plivora: out of memory", " of memory, more than this machine's "}},
        {"MPI giving up as it starts", files, {}, {"OMPI_MCA_pml=nosuch"}, 0, {"MPI_Init"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        RunResult r = run_plivora(c.files, c.options, temporary_folder(tmp, c.settings), c.memory_cap);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        bool said = false;
        for (const std::string &piece : c.err) said = said || r.err.find(piece) != std::string::npos;
        EXPECT_TRUE(said) << r.err;
        EXPECT_EQ(contents(tmp), "");
    }
}

// A run stopped by a signal (Ctrl-C, a terminal closed, kill) at any moment
// of the offline phase ends by that signal and leaves the temporary folder as
// it found it.
TEST(MpiStart, ARunStoppedBySignalLeavesNothing)
{
    const std::vector<std::string> files = example_files();
    for (const char *moment : {"Preparing control layer", "Solving offline sparse system"})
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(moment) + ", signal " + std::to_string(signal));
            TempDir tmp;
            RunResult r = run_plivora(files, {}, temporary_folder(tmp), 0, {moment, signal});
            EXPECT_NE(r.out.find(moment), std::string::npos) << r.out << r.err;
            EXPECT_EQ(r.signal, signal) << r.out << r.err;
            EXPECT_EQ(contents(tmp), "");
        }
}

// PETSc's start hands SIGHUP and SIGQUIT to its crash report, which aborts
// through MPI: a terminal closed during the offline phase read as a crash
// (status 59, "Caught signal number 1 Hang up"), and now and then the run hung
// for good, the report's allocations waiting on a malloc it had interrupted.
// Aimed at moments spread over the whole start-up, PETSc's own included, both
// stop the run as Ctrl-C does: by the signal, with no report, leaving nothing.
TEST(MpiStart, AHangUpOrQuitAtAnyMomentOfStartUpStopsTheRun)
{
    const std::vector<std::string> files = example_files();
    const int side_by_side = usable_cores();

    // How long the start-up takes here and now, run as the aimed ones are.
    std::vector<double> start_ups(side_by_side);
    run_side_by_side(side_by_side, side_by_side, [&](int i) {
        TempDir tmp;
        const auto begun = std::chrono::steady_clock::now();
        const RunResult r = run_plivora(files, {}, temporary_folder(tmp));
        start_ups[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        EXPECT_TRUE(ended_at_window(r)) << r.out << r.err;
    });
    const double start_up = *std::min_element(start_ups.begin(), start_ups.end());
    // Far beyond any start-up: a run still going then has hung.
    const int limit_s = std::max(30, (int) (20 * start_up));

    const int signals[] = {SIGHUP, SIGQUIT};
    const int moments = 60;
    std::mutex lock;
    int stopped = 0;
    std::vector<std::string> failures;
    run_side_by_side(moments * 2, side_by_side, [&](int i) {
        const int signal = signals[i % 2];
        const double after_s = 0.9 * start_up * (i / 2) / moments;
        TempDir tmp;
        // A run that got through faster than those timed is not sent it at
        // its end, where the signal would meet the exit.
        const RunResult r =
            run_plivora(files, {}, temporary_folder(tmp), 0, {"", signal, after_s, kModelBuilt}, limit_s);
        std::string failure;
        if (r.signal == SIGKILL)
            failure = "hung (killed after " + std::to_string(limit_s) + " s)";
        else if (r.interrupted ? r.signal != signal : !ended_at_window(r))
            failure = "ended with status " + std::to_string(r.status) + ", signal " + std::to_string(r.signal);
        if (r.out.find("Caught signal") != std::string::npos || r.err.find("Caught signal") != std::string::npos)
            failure += ", with PETSc's crash report";
        const std::string left = contents(tmp);
        if (!left.empty()) failure += ", leaving " + left;
        std::lock_guard<std::mutex> hold(lock);
        stopped += r.interrupted;
        if (!failure.empty())
            failures.push_back("signal " + std::to_string(signal) + " after " + std::to_string(after_s) + " s: " +
                               failure);
    });
    std::string listing;
    for (const std::string &failure : failures) listing += failure + "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << moments * 2 << " runs (start-up " << start_up
                                  << " s):\n"
                                  << listing;
    // Most signals came while the run was starting.
    EXPECT_GE(stopped, moments) << "start-up " << start_up << " s";
}

// A hang-up or quit that comes once PETSc's start has handed it to the crash
// report waits until the report's handler is gone, whichever thread might
// take it (OpenMP's idle workers, which the mesh's normals start, block
// nothing), and then stops the run.
TEST(MpiStart, AHangUpOrQuitWhilePetscStartsWaitsForItsHandlerToGo)
{
    for (int signal : {SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signal);
        TempDir tmp;
        const int status = in_child(tmp, [&]() {
            std::atomic<int> workers{0};
#pragma omp parallel num_threads(4)
            workers++;
            subspace::prepare_mpi_start();
            PetscInitializeNoArguments();
            kill(getpid(), signal);
            sleep(1);
            subspace::finish_mpi_start();
            _exit(3);
        });
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_EQ(contents(tmp), "");
    }
}

// The signals that mean a crash stay PETSc's to report, unless the user's
// options say otherwise.
TEST(MpiStart, PetscStillReportsACrash)
{
    const struct Case {
        const char *what;
        std::vector<std::string> settings;
        bool reported;
    } cases[] = {
        {"PETSc's handler", {}, true},
        {"none asked for", {"PETSC_OPTIONS=-no_signal_handler"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp;
        const RunResult r = run_plivora(example_files(), {}, temporary_folder(tmp, c.settings), 0,
                                        {"Solving offline sparse system", SIGSEGV});
        EXPECT_EQ(r.err.find("Caught signal number 11 SEGV") != std::string::npos, c.reported) << r.out << r.err;
        if (c.reported) {
            EXPECT_EQ(r.status, 59) << r.out << r.err;
        }
        EXPECT_NE(r.status, 0) << r.out << r.err;
    }
}

// A library that gives up exits while MPI runs: the session folder goes
// with the process all the same.
TEST(MpiStart, ExitWhileMpiRunsRemovesTheSessionFolder)
{
    TempDir tmp;
    const int status = in_child(tmp, [&]() {
        subspace::prepare_mpi_start();
        MPI_Init(nullptr, nullptr);
        exit(std::filesystem::is_empty(tmp.path()) ? 2 : 3);
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3) << "MPI made no session folder under TMPDIR";
    EXPECT_EQ(contents(tmp), "");
}

// A stop that comes while MPI starts, whichever thread takes it, waits until
// the session folder is gone again, and then stops the run.
TEST(MpiStart, AStopWhileMpiStartsWaitsForTheFolder)
{
    TempDir tmp;
    const int status = in_child(tmp, [&]() {
        // A thread of the run's own, as a worker pool has, that may take a
        // signal sent to the process.
        std::thread([] { pause(); }).detach();
        subspace::prepare_mpi_start();
        kill(getpid(), SIGTERM);
        sleep(1);
        MPI_Init(nullptr, nullptr);
        if (std::filesystem::is_empty(tmp.path())) _exit(2);
        subspace::finish_mpi_start();
        _exit(3);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_EQ(contents(tmp), "");
}

// Open MPI empties the top session folder when it ends, also when it gives
// up: a folder the user names for it keeps the user's files, as it keeps
// the temporary folder's, whether the run got through or failed.
TEST(MpiStart, TheUsersTopSessionFolderKeepsItsFiles)
{
    TempDir dir;
    const std::vector<std::string> files = tetrahedron_files(dir);
    const struct Case {
        const char *what;
        std::vector<std::string> options, settings;
    } cases[] = {
        {"a run that ends at the window", {}, {}},
        {"a failed factorisation", {"-pc_factor_mat_solver_type", "nosuch"}, {}},
        {"MPI giving up as it starts", {}, {"OMPI_MCA_pml=nosuch"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmp, top;
        const std::string thesis = top.write("thesis.txt", "chapter one");
        std::vector<std::string> settings = temporary_folder(tmp, c.settings);
        settings.push_back("OMPI_MCA_orte_top_session_dir=" + top.path());
        const RunResult r = run_plivora(files, c.options, settings);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_EQ(contents(top), thesis + "\n");
        EXPECT_EQ(testing_support::read_file(thesis), "chapter one");
        EXPECT_EQ(contents(tmp), "");
    }
}

// Where the user put the temporary folder or MPI's sessions stays where the
// sessions go: a place that cannot hold folders stops MPI, which names it.
TEST(MpiStart, UsersFoldersForTheSessionAreKept)
{
    TempDir dir;
    const std::vector<std::string> files = tetrahedron_files(dir);
    const std::string blocked = dir.write("file", "") + "/under";
    const std::vector<std::string> cases[] = {
        {"-u", "OMPI_MCA_orte_tmpdir_base", "TMPDIR=" + blocked},
        {"OMPI_MCA_orte_tmpdir_base=" + blocked},
        {"OMPI_MCA_orte_top_session_dir=" + blocked},
    };
    for (const std::vector<std::string> &settings : cases) {
        SCOPED_TRACE(settings.back());
        RunResult r = run_plivora(files, {}, settings);
        EXPECT_NE(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.err.find("MPI_Init"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(blocked), std::string::npos) << r.err;
    }
}
