// Construction, destruction and the library's two message channels.

#include "TriMesh.h"

#include <cstdarg>
#include <cstdio>

namespace meshlib {

// Both channels format through emit, which picks the hook or standard error; the settings are
// static, so one change affects every mesh, with no locking.
int TriMesh::verbose = 1;
void (*TriMesh::dprintf_hook)(const char *) = nullptr;
void (*TriMesh::eprintf_hook)(const char *) = nullptr;

TriMesh::TriMesh() : grid_cols(-1), grid_rows(-1), current_flag(0)
{
}

// The tight-packed arrays belong to whoever attached them.
TriMesh::~TriMesh() = default;

void TriMesh::set_verbose(int v) { verbose = v; }
// Null sends the channel back to standard error.
void TriMesh::set_dprintf_hook(void (*hook)(const char *)) { dprintf_hook = hook; }
void TriMesh::set_eprintf_hook(void (*hook)(const char *)) { eprintf_hook = hook; }

static void emit(void (*hook)(const char *), const char *format, va_list ap)
{
    char buf[1024];
    vsnprintf(buf, sizeof buf, format, ap);
    if (hook) {
        // The text lives in this stack frame, so a hook that keeps it must copy it.
        hook(buf);
    } else {
        // Printed as plain text: a percent sign from a file name must not be formatted again.
        fputs(buf, stderr);
        fflush(stderr);
    }
}

void TriMesh::dprintf(const char *format, ...)
{
    // Any nonzero value prints, negative ones included.
    if (!verbose) return;
    va_list ap;
    va_start(ap, format);
    emit(dprintf_hook, format, ap);
    va_end(ap);
}

void TriMesh::eprintf(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    emit(eprintf_hook, format, ap);
    va_end(ap);
}

} // namespace meshlib
