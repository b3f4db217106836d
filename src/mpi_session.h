#ifndef PLIVORA_MPI_SESSION_H
#define PLIVORA_MPI_SESSION_H
// How MPI starts in this process, and the folder that holds its session.

namespace subspace {

// Sets, where the environment does not already, what MPI reads as it starts:
// a singleton on its own (no helper daemon) on the plain point-to-point
// layer, hwloc without its OpenGL probe, and a session folder of this
// process's own, made with mode 0700 under OMPI_MCA_orte_tmpdir_base, TMPDIR
// or /tmp (the first set) and removed with its contents when the process
// exits, if not before. A top session folder the user chose is kept, and
// none is made; when the folder cannot be made, MPI makes its shared one as
// before. Where it made the folder, the signals that stop a run (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT) wait until remove_mpi_session_folder. Does
// nothing once MPI has started.
void prepare_mpi_start();

// Removes the session folder prepare_mpi_start made, with whatever is left in
// it, and lets the signals it held back through; call it as soon as MPI has
// started. Does nothing before.
void remove_mpi_session_folder();

} // namespace subspace

#endif
