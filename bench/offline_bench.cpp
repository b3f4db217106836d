// Start-up on a closed torus of about 35,000 vertices with fixed proxy
// counts, for the default package (MUMPS's LDL^T, right-hand sides in sparse
// blocks) against UMFPACK one right-hand side at a time, side by side: the
// five phases of the offline precomputation, phase 3 (factorisation and
// solves), the whole start-up and the peak memory of each. Each
// configuration runs in a child process of its own, so that its peak memory
// is its own. Also the dense reduction (phases 4 and 5) against phase 3 of
// the default from the same run.
//
//     offline_bench [ROWS COLS LINEAR ROTATIONAL]   (default 140 250 40 150)

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "subspace.h"
#include "timing.h"
#include "torus_model.h"

namespace {

struct Configuration {
    const char *name;
    std::vector<const char *> options;  // PETSc options
};

struct Figures {
    int vertices = 0, faces = 0, linear = 0, rotational = 0;
    double phase[6] = {};  // the control layer, then the five phases
    double startup = 0.0;  // mesh read to reduced model
    double cpu = 0.0;      // processor seconds of the whole child, less sensitive to a busy machine
    double peak_gb = 0.0;
};

// In the child: start-up from the mesh to the reduced model; the model's
// sizes, the phase seconds and the total written to out as one line.
int run_startup(int argc, char **argv, const Configuration &configuration, FILE *out)
{
    auto t0 = std::chrono::steady_clock::now();
    char dir[] = "/tmp/plivora-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string log_path = std::string(dir) + "/phases.log";
    bool solved = false;
    int sizes[4] = {};
    {
        // The phases print their own timed lines; keep them to read back.
        StdoutRedirect log(log_path.c_str());
        if (!log.ok()) return 1;
        TorusModel model(argc, argv);
        if (!model.mesh) return 1;
        sizes[0] = model.vertex_count();
        sizes[1] = (int) model.shape.faces.size();
        sizes[2] = model.linear_count;
        sizes[3] = model.rotational_count;
        std::vector<char *> petsc_argv = {argv[0]};
        for (const char *option : configuration.options) petsc_argv.push_back(const_cast<char *>(option));
        petsc_argv.push_back(nullptr);
        subspace::Subspace solver((int) petsc_argv.size() - 1, petsc_argv.data(), model.mesh);
        model.load_proxies();
        solved = solver.solve();
    }
    const double startup = seconds_since(t0);

    std::ifstream in(log_path);
    std::stringstream text;
    text << in.rdbuf();
    remove(log_path.c_str());
    rmdir(dir);
    const std::string all = text.str();
    std::vector<double> seconds;
    std::regex done("\\[done\\] ([0-9.]+) seconds");
    for (std::sregex_iterator it(all.begin(), all.end(), done), stop; it != stop; ++it)
        seconds.push_back(std::stod((*it)[1]));
    if (!solved || seconds.size() != 6) {
        fprintf(stderr, "%s: offline precomputation failed:\n%s", configuration.name, all.c_str());
        return 1;
    }
    for (int size : sizes) fprintf(out, "%d ", size);
    for (double s : seconds) fprintf(out, "%.3f ", s);
    fprintf(out, "%.3f\n", startup);
    return 0;
}

const Configuration configurations[] = {
    {"default (MUMPS LDL^T, blocks)", {}},
    {"UMFPACK LU, one at a time", {"-pc_factor_mat_solver_type", "umfpack"}},
};
const int configuration_count = sizeof configurations / sizeof configurations[0];

// Runs configuration c in a child process, this program started anew with
// "--child C FD" in front of the model's arguments: a fresh process, as a
// forked copy would inherit the libraries' state (and ran markedly slower);
// false when it fails.
bool measure(int argc, char **argv, int c, Figures &figures)
{
    int channel[2];
    if (pipe(channel) != 0) return false;
    fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        close(channel[0]);
        const std::string index = std::to_string(c), fd = std::to_string(channel[1]);
        std::vector<char *> args = {argv[0], const_cast<char *>("--child"), const_cast<char *>(index.c_str()),
                                    const_cast<char *>(fd.c_str())};
        for (int a = 1; a < argc; a++) args.push_back(argv[a]);
        args.push_back(nullptr);
        execv("/proc/self/exe", args.data());
        _exit(127);
    }
    close(channel[1]);
    FILE *in = fdopen(channel[0], "r");
    bool read = fscanf(in, "%d %d %d %d", &figures.vertices, &figures.faces, &figures.linear,
                       &figures.rotational) == 4;
    for (double &s : figures.phase) read = read && fscanf(in, "%lf", &s) == 1;
    read = read && fscanf(in, "%lf", &figures.startup) == 1;
    fclose(in);
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child) return false;
    figures.peak_gb = usage.ru_maxrss / 1048576.0;  // kilobytes
    figures.cpu = (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec +
                  1e-6 * (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    return read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void print_load(const char *when)
{
    double load[3] = {};
    if (getloadavg(load, 3) == 3)
        printf("load average %s: %.2f %.2f %.2f (%ld cores)\n", when, load[0], load[1], load[2],
               sysconf(_SC_NPROCESSORS_ONLN));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && std::string(argv[1]) == "--child") {
        const int c = atoi(argv[2]);
        FILE *out = fdopen(atoi(argv[3]), "w");
        if (!out || c < 0 || c >= configuration_count) return 1;
        argv[3] = argv[0];  // the model's arguments follow, as if given alone
        const int status = run_startup(argc - 3, argv + 3, configurations[c], out);
        fclose(out);
        return status;
    }
    const int count = configuration_count;
    Figures figures[count];
    print_load("before");
    for (int c = 0; c < count; c++)
        if (!measure(argc, argv, c, figures[c])) {
            fprintf(stderr, "%s: the run failed\n", configurations[c].name);
            return 1;
        }
    print_load("after");

    const Figures &model = figures[0];
    printf("Model: closed torus, %d vertices, %d faces; %d linear proxies, %d rotational proxies, no affine control\n",
           model.vertices, model.faces, model.linear, model.rotational);
    printf("%-30s %10s %10s %10s %10s %10s %10s %10s %12s\n", "seconds", "1 assembly", "2 prepare", "3 LU+solve",
           "4 display", "5 dense", "start-up", "CPU", "peak memory");
    for (int c = 0; c < count; c++) {
        const Figures &f = figures[c];
        printf("%-30s %10.3f %10.3f %10.3f %10.3f %10.3f %10.3f %10.3f %9.2f GB\n", configurations[c].name, f.phase[1],
               f.phase[2], f.phase[3], f.phase[4], f.phase[5], f.startup, f.cpu, f.peak_gb);
    }
    const Figures &ours = figures[0], &baseline = figures[1];
    printf("phase 3: %.3f s   baseline UMFPACK: %.3f s   speed-up %.2fx (goal >= 4)\n", ours.phase[3],
           baseline.phase[3], baseline.phase[3] / ours.phase[3]);
    printf("start-up: %.3f s   baseline UMFPACK: %.3f s   speed-up %.2fx (goal >= 3)\n", ours.startup,
           baseline.startup, baseline.startup / ours.startup);
    printf("peak memory: %.2f GB   baseline UMFPACK: %.2f GB   ratio %.2f (goal <= 1)\n", ours.peak_gb,
           baseline.peak_gb, ours.peak_gb / baseline.peak_gb);
    printf("dense reduction (phases 4+5): %.3f s   baseline, factorisation and solves (phase 3): %.3f s   "
           "ratio %.2f (goal <= 1)\n",
           ours.phase[4] + ours.phase[5], ours.phase[3], (ours.phase[4] + ours.phase[5]) / ours.phase[3]);
    return 0;
}
