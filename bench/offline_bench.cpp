// Seconds of the five phases of the offline precomputation on a closed torus
// of about 35,000 vertices with fixed proxy counts, side by side, and the
// dense reduction (phases 4 and 5) against the factorisation and its solves
// (phase 3) from the same run.
//
//     offline_bench [ROWS COLS LINEAR ROTATIONAL]   (default 140 250 40 150)

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "torus_model.h"
#include "subspace.h"

int main(int argc, char **argv)
{
    TorusModel model(argc, argv);
    if (!model.mesh) return 1;
    char dir[] = "/tmp/plivora-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;

    // The phases print their own timed lines; keep them to read back.
    const std::string log_path = std::string(dir) + "/phases.log";
    bool solved;
    {
        StdoutRedirect log(log_path.c_str());
        if (!log.ok()) return 1;
        char *petsc_argv[] = {argv[0], nullptr};
        subspace::Subspace solver(1, petsc_argv, model.mesh);
        model.load_proxies();
        solved = solver.solve();
    }

    std::ifstream in(log_path);
    std::stringstream text;
    text << in.rdbuf();
    remove(log_path.c_str());
    rmdir(dir);
    if (!solved) {
        fprintf(stderr, "offline precomputation failed:\n%s", text.str().c_str());
        return 1;
    }

    std::vector<double> seconds;
    std::regex done("\\[done\\] ([0-9.]+) seconds");
    std::string all = text.str();
    for (std::sregex_iterator it(all.begin(), all.end(), done), stop; it != stop; ++it)
        seconds.push_back(std::stod((*it)[1]));
    if (seconds.size() != 6) {
        fprintf(stderr, "unexpected phase lines:\n%s", all.c_str());
        return 1;
    }
    // seconds[0] is the control layer; the five phases follow.
    printf("Model: closed torus, %d vertices, %zu faces; %d linear proxies, %d rotational proxies, no affine control\n",
           model.vertex_count(), model.shape.faces.size(), model.linear_count, model.rotational_count);
    printf("%-10s %10s %10s %10s %10s %10s\n", "phase", "1 assembly", "2 prepare", "3 LU+solve", "4 display",
           "5 dense");
    printf("%-10s %10.3f %10.3f %10.3f %10.3f %10.3f\n", "seconds", seconds[1], seconds[2], seconds[3], seconds[4],
           seconds[5]);
    printf("dense reduction (phases 4+5): %.3f s   baseline, factorisation and solves (phase 3): %.3f s   "
           "ratio %.2f (goal <= 1)\n",
           seconds[4] + seconds[5], seconds[3], (seconds[4] + seconds[5]) / seconds[3]);
    return 0;
}
