#include "mpi_session.h"

#include <omp.h>
#include <petscsys.h>  // MPI's C interface, without its C++ one
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>

namespace subspace {

namespace {

// The session folder this process made, and the process that made it (a
// forked child that exits must leave it to its parent); empty when none was
// made or once it is removed.
std::string session_folder;
pid_t session_owner = 0;

void remove_session_folder_now()
{
    if (session_folder.empty() || getpid() != session_owner) return;
    std::error_code ignored;
    std::filesystem::remove_all(session_folder, ignored);
    session_folder.clear();
}

// The signals that stop a run: held back while MPI starts, by a handler of
// our own that notes them, since a stop runs no exit handler. What they did
// before, and the last one that came meanwhile.
const int stopping_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction unheld_actions[sizeof stopping_signals / sizeof stopping_signals[0]];
bool signals_held = false;
volatile sig_atomic_t held_signal = 0;

void note_signal(int signal) { held_signal = signal; }

void hold_stopping_signals()
{
    struct sigaction noting = {};
    noting.sa_handler = note_signal;
    noting.sa_flags = SA_RESTART;  // MPI's start goes on undisturbed
    sigemptyset(&noting.sa_mask);
    for (size_t i = 0; i < std::size(stopping_signals); i++) sigaction(stopping_signals[i], &noting, &unheld_actions[i]);
    signals_held = true;
}

// Gives each signal back what it did before, unless a library has handled it
// since, and passes on one that came meanwhile.
void release_stopping_signals()
{
    if (!signals_held) return;
    signals_held = false;
    for (size_t i = 0; i < std::size(stopping_signals); i++) {
        struct sigaction now;
        if (sigaction(stopping_signals[i], nullptr, &now) == 0 && now.sa_handler == note_signal)
            sigaction(stopping_signals[i], &unheld_actions[i], nullptr);
    }
    if (held_signal) raise(held_signal);
}

// PETSc's start hands SIGHUP and SIGQUIT, with the signals that mean a
// crash, to its crash report, which aborts through MPI: a run stopped by one
// read as a crash, and the report, which allocates, could wait for ever on a
// malloc it had interrupted. From before MPI starts until they get back what
// they did before, they are blocked, and one that comes meanwhile waits.
const int petsc_reported_stops[] = {SIGHUP, SIGQUIT};
struct sigaction actions_before_start[std::size(petsc_reported_stops)];
bool stops_blocked = false;

sigset_t petsc_reported_stop_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal : petsc_reported_stops) sigaddset(&set, signal);
    return set;
}

void block_petsc_reported_stops()
{
    if (stops_blocked) return;
    // A signal sent to the process goes to a thread that does not block it:
    // OpenMP's idle workers block nothing, so they go, to be started again at
    // the next parallel region. The threads MPI starts block what this one
    // does.
    omp_pause_resource_all(omp_pause_soft);
    const sigset_t stops = petsc_reported_stop_set();
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    for (size_t i = 0; i < std::size(petsc_reported_stops); i++)
        sigaction(petsc_reported_stops[i], nullptr, &actions_before_start[i]);
    stops_blocked = true;
}

// Gives them back what they did before, and then lets them through.
void unblock_petsc_reported_stops()
{
    if (!stops_blocked) return;
    stops_blocked = false;
    for (size_t i = 0; i < std::size(petsc_reported_stops); i++)
        sigaction(petsc_reported_stops[i], &actions_before_start[i], nullptr);
    const sigset_t stops = petsc_reported_stop_set();
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
}

// Where the session folder goes: in the top session folder the user named,
// or where MPI would put its own.
std::string session_base()
{
    for (const char *name : {"OMPI_MCA_orte_top_session_dir", "OMPI_MCA_orte_tmpdir_base", "TMPDIR"}) {
        const char *folder = getenv(name);
        if (folder && *folder) return folder;
    }
    return "/tmp";
}

void make_session_folder()
{
    // Until the folder is gone again, a stop waits.
    hold_stopping_signals();
    std::string folder = session_base() + "/plivora-mpi-XXXXXX";
    if (!mkdtemp(&folder[0])) {
        release_stopping_signals();
        return;
    }
    session_folder = folder;
    session_owner = getpid();
    setenv("OMPI_MCA_orte_top_session_dir", folder.c_str(), 1);
    // For runs that exit as MPI starts, or gives up.
    static const bool removed_at_exit = atexit(remove_session_folder_now) == 0;
    (void) removed_at_exit;
}

} // namespace

void prepare_mpi_start()
{
    int started = 0;
    MPI_Initialized(&started);
    if (started) return;
    // An isolated singleton with the plain point-to-point layer keeps MPI from
    // forking its helper daemon, which costs most of PETSc's start-up.
    setenv("OMPI_MCA_ess_singleton_isolated", "1", 0);
    setenv("OMPI_MCA_pml", "ob1", 0);
    // hwloc's OpenGL probe would open the X display behind the viewer's back
    // (and fail when that display goes away); the topology needs no GPU.
    setenv("HWLOC_COMPONENTS", "-gl", 0);
    // Isolated singletons all take the same name, and so the same session
    // folder under the temporary folder: one that ends removes it while
    // another is making it, whose start then fails. Given a top session
    // folder, MPI makes its session inside and, when it ends, also when it
    // gives up as it starts, empties the top folder and removes it: one the
    // user named holds the run's own.
    if (session_folder.empty()) make_session_folder();
    block_petsc_reported_stops();
}

void finish_mpi_start()
{
    unblock_petsc_reported_stops();
    int started = 0;
    MPI_Initialized(&started);
    if (!started) return;
    // Once started, MPI keeps nothing in its session folder but the empty
    // folders of its own tree, and at its end finds them gone without a
    // word: the folder goes at once, so that no later end leaves it.
    remove_session_folder_now();
    release_stopping_signals();
}

} // namespace subspace
