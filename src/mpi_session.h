#ifndef PLIVORA_MPI_SESSION_H
#define PLIVORA_MPI_SESSION_H
// How MPI starts in this process, and the folder that holds its session.

namespace subspace {

// Sets, where the environment does not already, what MPI reads as it starts:
// a singleton on its own (no helper daemon) on the plain point-to-point
// layer, hwloc without its OpenGL probe, and a session folder of this
// process's own, made with mode 0700 under OMPI_MCA_orte_top_session_dir,
// OMPI_MCA_orte_tmpdir_base, TMPDIR or /tmp (the first set) and removed with
// its contents when the process exits, if not before; a top session folder
// the user named is left as it was. When the folder cannot be made, MPI
// makes its own as before, in the folder the user named or shared under the
// temporary folder. Where it made the folder, the signals that stop a run (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT) wait until finish_mpi_start. SIGHUP and SIGQUIT,
// which PETSc's start hands to its crash report, wait in any case: they are
// blocked in the calling thread, and OpenMP's idle threads, which would take
// them, are let go. Does nothing once MPI has started.
void prepare_mpi_start();

// Gives SIGHUP and SIGQUIT back what they did before prepare_mpi_start (also
// where PETSc's start has handled them since) and unblocks them; once MPI has
// started, removes the session folder prepare_mpi_start made, with whatever
// is left in it, and lets the signals it held back through. Call it as soon
// as MPI has started, from the thread that called prepare_mpi_start.
void finish_mpi_start();

} // namespace subspace

#endif
