#include "mpi_session.h"

#include <petscsys.h>  // MPI's C interface, without its C++ one
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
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

// Where MPI would put its session folders.
std::string session_base()
{
    for (const char *name : {"OMPI_MCA_orte_tmpdir_base", "TMPDIR"}) {
        const char *folder = getenv(name);
        if (folder && *folder) return folder;
    }
    return "/tmp";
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
    // folder, MPI makes its session inside and removes it, the top folder
    // too, when it ends, also when it gives up as it starts.
    if (!session_folder.empty() || getenv("OMPI_MCA_orte_top_session_dir")) return;
    std::string folder = session_base() + "/plivora-mpi-XXXXXX";
    if (!mkdtemp(&folder[0])) return;
    session_folder = folder;
    session_owner = getpid();
    setenv("OMPI_MCA_orte_top_session_dir", folder.c_str(), 0);
    // For runs that exit while MPI runs, without ending it.
    static const bool removed_at_exit = atexit(remove_session_folder_now) == 0;
    (void) removed_at_exit;
}

void remove_mpi_session_folder()
{
    int ended = 0;
    MPI_Finalized(&ended);
    if (ended) remove_session_folder_now();
}

} // namespace subspace
