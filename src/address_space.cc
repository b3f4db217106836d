#include "address_space.h"

#include <cblas.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace subspace {

namespace {

const char *const kOutOfMemory = "plivora: out of memory: the process cannot get the memory it needs\n";

// Set when the program's body returns: any other failed exit comes from a
// library that gave up (libgomp unable to start a thread, METIS unable to
// allocate).
bool body_returned = false;

// Whether the address space has room for bytes more.
bool has_room(size_t bytes)
{
    void *probe = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) return false;
    munmap(probe, bytes);
    return true;
}

void report_out_of_memory()
{
    printf("\n");
    fflush(stdout);
    fputs(kOutOfMemory, stderr);
}

// Ends the run at once, skipping the libraries' own teardown: when memory
// ran out, a library's destructor may join threads that are still waiting
// for memory (a threaded OpenBLAS does), and the process would never end.
[[noreturn]] void end_now(int status)
{
    fflush(nullptr);
    _exit(status);
}

// A failed run ends here. A library that gave up for want of memory has said
// so in its own words, if at all: the run then ends as any other that ran
// out of memory. A run that ends normally tears down as usual.
void end_failed_run(int status, void *)
{
    if (status == 0) return;
    if (!body_returned && !has_room(size_t(64) << 20)) {
        report_out_of_memory();
        status = 1;
    }
    end_now(status);
}

// Lowers the stack of threads started from now on to bytes of address space,
// unless the default (the stack limit, `ulimit -s`) is smaller already.
void limit_thread_stacks(size_t bytes)
{
    pthread_attr_t defaults;
    if (pthread_getattr_default_np(&defaults) != 0) return;
    size_t size = 0;
    if (pthread_attr_getstacksize(&defaults, &size) == 0 && size > bytes &&
        pthread_attr_setstacksize(&defaults, bytes) == 0)
        pthread_setattr_default_np(&defaults);
    pthread_attr_destroy(&defaults);
}

// The rasterising threads Mesa's llvmpipe starts with a GL context: one per
// core the process may run on, none on one core, at most 32; LP_NUM_THREADS
// sets their number, read as the driver reads it (the integer its text
// starts with, in C's notation; the default when none does). The driver
// takes a negative number as a vast one, and so does this count.
int rasterising_threads()
{
    const long most = 32;
    cpu_set_t cores;
    const long core_count = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
    long threads = core_count > 1 ? core_count : 0;
    if (const char *given = getenv("LP_NUM_THREADS")) {
        char *end;
        const long value = strtol(given, &end, 0);
        if (end != given) threads = value < 0 ? most : value;
    }
    return (int) std::min(threads, most);
}

} // namespace

void set_up_address_space()
{
    // First, so that it runs after every handler registered later (MPI's,
    // GLUT's) and before the libraries' destructors.
    on_exit(end_failed_run, nullptr);
    // Each thread that allocates would get an arena of its own, which holds
    // 64 MiB of address space; the GL driver starts a few threads per core,
    // and their arenas would take the room a capped run needs. This thread,
    // which does nearly all the allocating, keeps its own; the others share one.
    mallopt(M_ARENA_MAX, 2);
    // The libraries start threads by the core (OpenMP's team, the GL
    // driver's), each with a stack of the size of the stack limit, 8 MiB by
    // default. Their work needs little: 2 MiB, what the C library gives
    // threads when that limit is lifted, keeps the address space a run needs
    // nearly the same on any number of cores.
    limit_thread_stacks(size_t(2) << 20);
}

int run_reporting_out_of_memory(int (*body)(int, char **), int argc, char **argv)
{
    // Start-up refuses models larger than the machine's memory, but the
    // memory actually available can be less.
    int status = 1;
    try {
        status = body(argc, argv);
    } catch (const std::bad_alloc &) {
        report_out_of_memory();
    }
    body_returned = true;
    return status;
}

// OpenBLAS maps a work buffer (128 MiB) for a thread on its first matrix
// product and keeps it; when it cannot get one it retries for ever. The
// model's products run on this thread: a first product here, while memory is
// plentiful, lets the factorisation run out of memory with an error instead
// of hanging. A process that cannot map twice the buffer now could not start
// the window either.
void reserve_blas_buffer()
{
    if (!has_room(size_t(256) << 20)) throw std::bad_alloc();
    // Should a threaded OpenBLAS be loaded instead of the serial one the
    // program is linked with (missing where it runs), its threads take
    // buffers from the same pool as they start, and one that starts late
    // would take the buffer this thread gave back. A product on every thread
    // waits until each has started and holds its own.
    const int n = 256;  // large enough to be shared out, past the sizes served without the buffer
    std::vector<double> a((size_t) n * n, 0.0), c((size_t) n * n);
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, a.data(), n, a.data(), n, 0.0, c.data(), n);
    openblas_set_num_threads(1);
}

// Measured with Mesa 22.3, this check skipped, under caps of address space
// in steps of 1 MiB, through the first frames and those of the display modes
// (wireframe, selection, print colours): llvmpipe drew wherever its
// rasterising threads' stacks fitted, and a frame waits for ever for one that
// could not start; its compute threads, as many again, start only where there
// is room, and no frame here waits for them. softpipe, which GALLIUM_DRIVER
// may choose, starts no threads, but its first frame takes about 50 MiB and
// crashes where it cannot have them. Any other driver named there cannot make
// the context, and says so.
void ensure_room_for_window()
{
    size_t stack = size_t(8) << 20;
    pthread_attr_t defaults;
    if (pthread_getattr_default_np(&defaults) == 0) {
        pthread_attr_getstacksize(&defaults, &stack);
        pthread_attr_destroy(&defaults);
    }
    const char *driver = getenv("GALLIUM_DRIVER");
    const bool softpipe = driver && strcmp(driver, "softpipe") == 0;
    const size_t per_thread = stack + (size_t(64) << 10);  // and its guard page and thread data
    // llvmpipe gets 4 MiB more, for the shaders of frames not measured.
    const size_t need = softpipe ? size_t(56) << 20 : (size_t(4) << 20) + rasterising_threads() * per_thread;
    if (has_room(need)) return;
    report_out_of_memory();
    end_now(1);
}

// freeglut's errors, in its own words, end the run. Whether memory ran out is
// judged by the room the failed step needs: a display connection takes
// little, so a display that cannot be opened with some room left is not
// there (no DISPLAY, or no server); a GL context needs its driver, which the
// open display maps when it has room, with llvmpipe's LLVM about 200 MiB.
void end_window_error(const char *format, va_list args)
{
    fprintf(stderr, "freeglut (%s): ", program_invocation_name);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    const char display_error[] = "failed to open display";
    const size_t need = strncmp(format, display_error, sizeof display_error - 1) == 0 ? 1 : 256;
    if (!has_room(need << 20)) report_out_of_memory();
    end_now(1);
}

} // namespace subspace
