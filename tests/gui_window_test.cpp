// The program end to end in a private X server: its window, the first frame,
// quitting, and the inputs that stop it before any window opens.

#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gui_driver.h"
#include "mesh_fixtures.h"
#include "model_fixtures.h"
#include "test_support.h"

using gui_driver::Box;
using gui_driver::Image;
using gui_driver::Process;
using gui_driver::Window;
using gui_driver::Xvfb;
using gui_driver::is_status_green;
using gui_driver::is_unlabelled_blue;
using testing_support::TempDir;
using testing_support::mapped_megabytes;
using testing_support::per_vertex_text;
using testing_support::plate_off;

namespace {

// The command line of the program on the plate with all-zero per-vertex
// files, written into dir; started through wrapper, a command that runs the
// program given after its own options, when there is one.
std::vector<std::string> plate_command(const TempDir &dir, const std::vector<std::string> &wrapper = {})
{
    std::vector<std::string> argv = wrapper;
    for (const std::string &arg :
         {std::string(PLIVORA_BINARY), dir.write("plate.off", plate_off(11)),
          dir.write("ids", per_vertex_text(std::vector<int>(121, 0))), dir.file("ids"), dir.file("ids")})
        argv.push_back(arg);
    return argv;
}

// The program on the plate, and its window.
struct Viewer {
    Xvfb x;
    TempDir dir;
    Process program;
    Window window;
    Viewer() : program(plate_command(dir), dir.path()), window(program) {}
};

} // namespace

TEST(Window, TitleSizeAndPosition)
{
    Viewer v;
    ASSERT_TRUE(v.window.ok()) << v.program.err();
    EXPECT_EQ(v.window.title(), "Plivora - Viewer");
    int x, y, w, h;
    v.window.geometry(x, y, w, h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 800);
    EXPECT_EQ(x, 200);
    EXPECT_EQ(y, 0);
}

TEST(Window, FirstFrameShowsCentredMeshAndStatusLine)
{
    Viewer v;
    ASSERT_TRUE(v.window.ok()) << v.program.err();
    Image img = v.window.wait_screen([](const Image &i) { return find(i, is_status_green).count > 50; });
    ASSERT_FALSE(img.empty()) << "no status line appeared";

    // The status line: green text from 10 pixels right of the left edge,
    // about 10 pixels above the bottom edge, nowhere else.
    Box text = find(img, is_status_green);
    EXPECT_GE(text.x0, 10);
    EXPECT_LE(text.x0, 13);
    EXPECT_GT(text.x1, text.x0 + 60);
    EXPECT_LT(text.x1, 300);
    EXPECT_GE(text.y0, 800 - 10 - 12);
    EXPECT_LE(text.y1, 800 - 10 + 3);

    // The plate fills a square centred in the window, in the display colour;
    // the pivot marker sits on its centre.
    Box mesh = find(img, is_unlabelled_blue);
    EXPECT_NEAR((mesh.x0 + mesh.x1) / 2.0, 400, 2);
    EXPECT_NEAR((mesh.y0 + mesh.y1) / 2.0, 400, 2);
    EXPECT_NEAR(mesh.x1 - mesh.x0, mesh.y1 - mesh.y0, 2);
    EXPECT_GT(mesh.x1 - mesh.x0, 200);
    const unsigned char *marker = img.at(400, 400);
    EXPECT_GT(marker[0], marker[2] + 60) << "yellowish pivot marker";
    const unsigned char *corner = img.at(20, 20);
    EXPECT_EQ(corner[0] + corner[1] + corner[2], 0) << "black background";
}

// With too little address space for the window the run ends with status 1
// and says it ran out of memory, also when the model was built and the GL
// context could not be had; with enough, the window opens.
TEST(Window, TooLittleAddressSpaceForTheWindowIsOutOfMemory)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's shadow memory leaves no room for a capped address space";
#endif
    Xvfb x;
    TempDir dir;
    int window_refused = 0;
    bool opened = false;
    for (double megabytes = 400.0; megabytes <= 1024.0 && !opened; megabytes *= 1.06) {
        SCOPED_TRACE(std::to_string((int) megabytes) + " MiB");
        Process program(plate_command(dir, {"/usr/bin/prlimit", "--as=" + std::to_string((size_t) megabytes << 20)}),
                        dir.path());
        Window window(program);
        opened = window.ok();
        if (opened) break;
        int status = -2;
        ASSERT_TRUE(program.wait_exit(status)) << program.out() << program.err();
        EXPECT_EQ(status, 1) << program.err();
        EXPECT_NE(program.err().find("plivora: out of memory"), std::string::npos) << program.err();
        if (program.out().find("Rotational Proxies") != std::string::npos) window_refused++;
    }
    EXPECT_TRUE(opened);
    EXPECT_GT(window_refused, 0);
}

// The address space of the running viewer hardly grows with the cores it
// may run on: the libraries start a few threads per core (OpenMP's team, the
// GL driver's), each with a stack of 2 MiB and no memory pool of its own.
TEST(Window, AddressSpaceHardlyGrowsWithTheCores)
{
    cpu_set_t cores;
    ASSERT_EQ(sched_getaffinity(0, sizeof cores, &cores), 0);
    const int count = CPU_COUNT(&cores);
    if (count < 2) GTEST_SKIP() << "one core";
    std::string all, first;
    for (int c = 0; c < CPU_SETSIZE; c++)
        if (CPU_ISSET(c, &cores)) {
            if (first.empty()) first = std::to_string(c);
            all += (all.empty() ? "" : ",") + std::to_string(c);
        }
    Xvfb x;
    TempDir dir;
    // Once the first frame is drawn, the driver's threads have started.
    auto mapped_on = [&](const std::string &cpus) {
        Process program(plate_command(dir, {"/usr/bin/taskset", "-c", cpus}), dir.path());
        Window window(program);
        if (!window.ok() || window.wait_screen([](const Image &i) { return find(i, is_status_green).count > 50; })
                                .empty())
            ADD_FAILURE() << cpus << ": no frame\n" << program.err();
        return mapped_megabytes(program.pid());
    };
    const double one = mapped_on(first), every = mapped_on(all);
    EXPECT_GT(one, 0.0);
    const double threads_per_core = 4, stack = 2.0;
    EXPECT_LT(every - one, threads_per_core * stack * count)
        << one << " MiB on one core, " << every << " MiB on " << count;
}

namespace {

// How a run of the example under a cap of address space ended.
struct CappedRun {
    int megabytes = 0;     // the cap
    bool started = false;  // got through start-up: the model was built
    bool drew = false;     // opened its window, drew, and ended with status 0 on "q"
    bool refused = false;  // got through start-up and ended out of memory, with no word from the window library
    int rasterisers = 0;   // the GL driver's rasterising threads, once it drew
    std::string failure;   // how it failed to end as it should; empty when it did
};

// The command line of the example on display, under a cap of megabytes of
// address space (none when 0).
std::vector<std::string> example_command(const std::string &display, int megabytes)
{
    std::vector<std::string> argv = {"/usr/bin/env", "DISPLAY=" + display};
    if (megabytes) {
        argv.push_back("/usr/bin/prlimit");
        argv.push_back("--as=" + std::to_string((size_t) megabytes << 20));
    }
    argv.push_back(PLIVORA_BINARY);
    for (const char *name : {"bar.ply", "bar.lin", "bar.rot", "bar.ctrl"})
        argv.push_back(testing_support::example_file(name));
    return argv;
}

// Runs the example on display under a cap of megabytes of address space,
// with working directory dir, and quits it with "q" once its window has drawn.
CappedRun run_capped(int megabytes, const std::string &display, const TempDir &dir)
{
    CappedRun run;
    run.megabytes = megabytes;
    Process program(example_command(display, megabytes), dir.path());
    // No window can come before start-up is over.
    run.started = program.wait_for_output("Linear Proxies: 8; Rotational Proxies: 32");
    Window window(program, run.started ? gui_driver::kTimeout : 0.0, display);
    const bool drawn = window.ok() && !window.wait_screen([](const Image &i) {
                                                 return find(i, is_status_green).count > 50;
                                             }).empty();
    int status = -2;
    if (drawn) {
        // The run before on this server left the pointer on (400, 400), and
        // a move there would wait for a motion that never comes.
        window.move(399, 400);
        window.move(400, 400);
        run.rasterisers = testing_support::threads_named(program.pid(), "llvmpipe-");
        window.key("q");
        if (!program.wait_exit(status))
            run.failure = "drew, then did not end on q";
        else if (status != 0)
            run.failure = "drew, then ended on q with status " + std::to_string(status);
        run.drew = run.failure.empty();
    } else if (window.ok() && program.running()) {
        run.failure = "opened its window and never drew";
    } else if (!program.wait_exit(status)) {
        run.failure = run.started ? "started and neither opened its window nor ended"
                                  : "neither got through start-up nor ended";
    } else if (status != 1 || program.err().find("plivora: out of memory") == std::string::npos) {
        // What it said last, after the mesh reader's progress.
        const std::string &err = program.err();
        run.failure = "ended with status " + std::to_string(status) + " and no word of memory: ..." +
                      err.substr(err.size() > 400 ? err.size() - 400 : 0);
    } else {
        // The window library names itself when it fails: the room check
        // before the window does not.
        run.refused = run.started && program.err().find("freeglut") == std::string::npos;
    }
    return run;
}

const int step = 4, highest = 1280;  // MiB

// Runs the example under caps from lowest in steps of 4 MiB up to well_past
// the least that draws, side by side on the servers, stopping at the first
// run that fails; the runs, in the order of their caps.
std::vector<CappedRun> run_caps_from(int lowest, int well_past, const std::vector<std::unique_ptr<Xvfb>> &servers,
                                     const TempDir &dir)
{
    std::mutex lock;
    int next = lowest, least_drawn = highest + step;
    bool failed = false;
    std::vector<CappedRun> runs;
    auto run_caps = [&](const std::string &display) {
        for (;;) {
            int megabytes;
            {
                std::lock_guard<std::mutex> hold(lock);
                if (failed || next > std::min(highest, least_drawn + well_past)) return;
                megabytes = next;
                next += step;
            }
            CappedRun run = run_capped(megabytes, display, dir);
            std::lock_guard<std::mutex> hold(lock);
            if (run.drew) least_drawn = std::min(least_drawn, megabytes);
            failed = failed || !run.failure.empty();
            runs.push_back(run);
        }
    };
    std::vector<std::thread> threads;
    for (const auto &server : servers) threads.emplace_back(run_caps, server->display());
    for (std::thread &t : threads) t.join();

    std::sort(runs.begin(), runs.end(),
              [](const CappedRun &a, const CappedRun &b) { return a.megabytes < b.megabytes; });
    return runs;
}

// X servers for runs side by side, as many as the cores the test may use
// (at least 2, at most 8).
std::vector<std::unique_ptr<Xvfb>> servers_side_by_side()
{
    const int count = testing_support::usable_cores();
    // Made before the runs start: each names itself in DISPLAY, which the
    // runs do not read.
    std::vector<std::unique_ptr<Xvfb>> servers;
    for (int i = 0; i < std::min(std::max(count, 2), 8); i++) servers.push_back(std::make_unique<Xvfb>());
    return servers;
}

// Expects of the runs of one setting, in the order of their caps, that each
// ended with the message or drew, that what is enough for the window stays
// enough, and that no cap that would draw is refused: the caps refused just
// below the least that draws, which begin where the open display has mapped
// the driver, span no more than the stacks (2 MiB) of the rasterising
// threads that run started and beyond_threads MiB.
void expect_every_cap_ends_well(const std::vector<CappedRun> &runs, int beyond_threads)
{
    for (const CappedRun &run : runs) EXPECT_TRUE(run.failure.empty()) << run.megabytes << " MiB " << run.failure;
    if (std::any_of(runs.begin(), runs.end(), [](const CappedRun &run) { return !run.failure.empty(); })) return;
    const auto first_drawn = std::find_if(runs.begin(), runs.end(), [](const CappedRun &run) { return run.drew; });
    ASSERT_NE(first_drawn, runs.end()) << "no cap up to " << highest << " MiB drew";
    const int least_drawn = first_drawn->megabytes;
    for (const CappedRun &run : runs)
        EXPECT_TRUE(run.drew || run.megabytes < least_drawn) << run.megabytes << " MiB did not draw, "
                                                            << least_drawn << " MiB did";
    auto first_refused = first_drawn;
    while (first_refused != runs.begin() && std::prev(first_refused)->refused) --first_refused;
    EXPECT_NE(first_refused, runs.begin()) << "the caps begin below the refusals";
    EXPECT_LE(least_drawn - first_refused->megabytes, 2 * first_drawn->rasterisers + beyond_threads)
        << "caps from " << first_refused->megabytes << " MiB were refused, " << least_drawn << " MiB drew with "
        << first_drawn->rasterisers << " rasterising threads";
}

} // namespace

// Short of address space the run ends with status 1 and says out of memory,
// or opens its window, draws and ends on "q": never a hang (the GL driver
// starts its rasterising threads with the context, and a frame waits for
// every one of them) nor an abort. Caps in steps of 4 MiB from below what
// start-up needs to well past the least that draws on the cores the test may
// use; they run side by side, each on a server of its own, and stop at the
// first run that fails. No cap that would draw is refused: with llvmpipe the
// window needs room for the rasterising threads and nothing more (measured
// with none refused); the bound on what is refused beyond that allows for
// the steps of 4 MiB and a little to spare.
TEST(Window, EveryCapOfAddressSpaceEndsWithTheMessageOrDrawsAndQuits)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's shadow memory leaves no room for a capped address space";
#endif
    const std::vector<std::unique_ptr<Xvfb>> servers = servers_side_by_side();
    TempDir dir;
    const std::vector<CappedRun> runs = run_caps_from(480, 48, servers, dir);
    ASSERT_FALSE(runs.empty());
    EXPECT_FALSE(runs.front().started) << "the caps begin above what start-up needs";
    expect_every_cap_ends_well(runs, 12);
}

// The same under the GL driver's settings that start fewer rasterising
// threads (LP_NUM_THREADS) or none (softpipe, which crashes when its first
// frame cannot have its buffers, about 50 MiB), from below where the window
// is refused: its display opens a little below what a run that starts no
// driver threads maps once it drew, about 14 MiB for its first frames' code.
TEST(Window, EveryCapOfAddressSpaceEndsWithTheMessageOrDrawsUnderTheDriversSettings)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer's shadow memory leaves no room for a capped address space";
#endif
    const std::vector<std::unique_ptr<Xvfb>> servers = servers_side_by_side();
    TempDir dir;
    // The runs take the driver's settings from this process's environment.
    setenv("LP_NUM_THREADS", "0", 1);
    double drawn_megabytes = 0.0;
    {
        Process program(example_command(servers[0]->display(), 0), dir.path());
        Window window(program, gui_driver::kTimeout, servers[0]->display());
        if (window.ok() &&
            !window.wait_screen([](const Image &i) { return find(i, is_status_green).count > 50; }).empty())
            drawn_megabytes = mapped_megabytes(program.pid());
    }
    ASSERT_GT(drawn_megabytes, 0.0) << "no frame without a cap";
    const int lowest = ((int) drawn_megabytes - 24) / step * step;

    struct Setting {
        const char *name, *value;
        int beyond_threads;  // MiB
    };
    const Setting settings[] = {
        {"LP_NUM_THREADS", "1", 12},
        {"LP_NUM_THREADS", "0", 12},
        {"GALLIUM_DRIVER", "softpipe", 64},
    };
    unsetenv("LP_NUM_THREADS");
    for (const Setting &setting : settings) {
        SCOPED_TRACE(std::string(setting.name) + "=" + setting.value);
        setenv(setting.name, setting.value, 1);
        const std::vector<CappedRun> runs = run_caps_from(lowest, 8, servers, dir);
        unsetenv(setting.name);
        expect_every_cap_ends_well(runs, setting.beyond_threads);
    }
}

TEST(Window, QuitKeysEndWithStatusZero)
{
    for (const char *key : {"q", "Q"}) {
        Viewer v;
        ASSERT_TRUE(v.window.ok()) << v.program.err();
        v.window.move(400, 400);
        v.window.key(key);
        int status = -2;
        ASSERT_TRUE(v.program.wait_exit(status)) << key;
        EXPECT_EQ(status, 0) << key;
    }
}

TEST(Window, UnreadableInputEndsBeforeAnyWindow)
{
    Xvfb x;
    TempDir dir;
    const std::string mesh = dir.write("plate.off", plate_off(3));
    const std::string ids = dir.write("ids", "0 0 0 0 0 0 0 0 0");
    const std::string bad = dir.write("bad.off", "OFF\n3 1\n0 0");
    const std::string missing = dir.file("missing");
    const std::vector<std::vector<std::string>> cases = {
        {bad, ids, ids, ids},
        {missing, ids, ids, ids},
        {mesh, missing, ids, ids},
        {mesh, ids, missing, ids},
        {mesh, ids, ids, missing},
    };
    for (const auto &args : cases) {
        std::vector<std::string> argv = {PLIVORA_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        Process p(argv, dir.path());
        int status = -2;
        ASSERT_TRUE(p.wait_exit(status)) << args[0];
        EXPECT_EQ(status, 1) << args[0];
        // GLUT was never started: it names itself in every message.
        EXPECT_EQ(p.err().find("freeglut"), std::string::npos) << p.err();
    }
    std::string found;
    gui_driver::run({"/usr/bin/xdotool", "search", "--name", "Plivora"}, &found);
    EXPECT_EQ(found, "");
}
