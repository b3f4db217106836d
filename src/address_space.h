#ifndef PLIVORA_ADDRESS_SPACE_H
#define PLIVORA_ADDRESS_SPACE_H
// The process's address space: set up so that what a run needs hardly grows
// with the cores, and every way of running out of it, in this program or in
// a library, ending the run with status 1 and one message instead of a hang
// or an abort.

#include <cstdarg>

namespace subspace {

// Sets up the process; called first in main, before any library starts a
// thread. Installs the exit handler that reports a library giving up for
// want of memory (it runs after every handler registered later), lets the
// threads other than this one share one malloc arena, and gives threads
// started from now on stacks of 2 MiB (less when the stack limit is less).
void set_up_address_space();

// Runs the program's body, body(argc, argv), and returns its exit status; a
// std::bad_alloc from it is reported as out of memory, with status 1. Every
// exit before it returns is a library's.
int run_reporting_out_of_memory(int (*body)(int, char **), int argc, char **argv);

// Maps OpenBLAS's work buffer for this thread with a first matrix product,
// while memory is plentiful; throws std::bad_alloc when there is too little
// room for that, and so for the window later.
void reserve_blas_buffer();

// Ends the run with status 1, saying out of memory, unless the address space
// has room for the GL context and its first frames: the stacks of the
// rasterising threads llvmpipe starts (as many as LP_NUM_THREADS or the
// cores say), or softpipe's buffers when GALLIUM_DRIVER names it. Called
// once the display is open, which maps the GL driver, and before the window:
// a rasterising thread that cannot start would leave the window hanging, and
// softpipe short of its buffers crashes.
void ensure_room_for_window();

// The window library's error handler: prints its message and ends the run
// with status 1, saying out of memory when the failed step lacked the room
// it needs.
void end_window_error(const char *format, va_list args);

} // namespace subspace

#endif
