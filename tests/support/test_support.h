#ifndef PLIVORA_TEST_SUPPORT_H
#define PLIVORA_TEST_SUPPORT_H
// Helpers shared by the tests: scratch folders, small files, the mesh
// library's message channels, and running a program as a child process.

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

namespace meshlib {
class TriMesh;
}

namespace testing_support {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    // Writes contents (bytes, as given) to name inside the folder; returns the full path.
    std::string write(const std::string &name, const std::string &contents) const;

private:
    std::string path_;
};

std::string read_file(const std::string &path);
// The path of a file of the project's examples folder.
std::string example_file(const std::string &name);

// Makes path the working directory while the object lives (for code that
// writes files of fixed names into the working directory).
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string &path);
    ~WorkingDirectory();

private:
    std::string previous_;
};

// Points the descriptor under a standard stream (stdin or stdout) elsewhere
// while the object lives, then back: at fd, which it takes over, or at the
// file path (read from for stdin; created, or emptied, and written for
// stdout). Fails by throwing. At both ends the stream is settled: output is
// written where it was meant to go, and input read ahead is forgotten with
// the position stdio kept, so that reading starts where the descriptor is.
class RedirectFd {
public:
    RedirectFd(FILE *stream, int fd);
    RedirectFd(FILE *stream, const std::string &path);
    ~RedirectFd();

private:
    FILE *stream_;
    int saved_;
};

// Writes contents to a file called name in a fresh folder and reads it with
// the mesh library's reader; returns whether the read succeeded.
bool read_mesh(const std::string &contents, meshlib::TriMesh &mesh, const std::string &name = "mesh");
// Reads as read_mesh does, collecting the messages itself (no MeshMessages
// may be alive), and returns what a refused read printed on the error
// channel before its final "Error reading file [...]" line; "(read)" when
// the read succeeded.
std::string read_refusal(const std::string &contents, meshlib::TriMesh &mesh, const std::string &name = "mesh");

// Collects what the mesh library prints on its progress and error channels
// while the object lives (by installing hooks), then removes the hooks.
class MeshMessages {
public:
    MeshMessages();
    ~MeshMessages();
    const std::string &progress() const;
    const std::string &errors() const;
    void clear();
};

struct RunResult {
    int status = -1;     // exit status, or -1 when killed by a signal
    int signal = 0;
    bool interrupted = false;  // the Interrupt's signal was sent while the child ran
    std::string out, err;
};

// A signal to send the child once its standard output holds a text and a
// time has passed since it started; not sent once the child has ended, nor
// once its standard output holds another text (when one is given).
struct Interrupt {
    std::string once_out;
    int signal = 0;  // 0: none
    double after_s = 0.0;
    std::string unless_out = {};
};

// Runs program with args (argv[0] is program), stdin from stdin_data, in the
// working directory cwd (empty: the current one); waits at most timeout_s.
// A non-zero address_space_limit (bytes) caps the child's address space.
RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const std::string &stdin_data = "", const std::string &cwd = "", int timeout_s = 120,
                      size_t address_space_limit = 0, const Interrupt &interrupt = {});

// The program run on its four files, without a display (so nothing follows
// the offline phase), with library options and environment settings
// (NAME=value, after any "-u", "NAME" pairs that unset one). A non-zero
// memory_cap (bytes) makes every allocation beyond it fail, so that a run
// which asks for too much cannot exhaust the machine: the address space is
// capped there, or, under AddressSanitizer (whose shadow memory needs a vast
// address space), the sanitizer's allocation limits are. A run still going
// after timeout_s is killed.
RunResult run_plivora(const std::vector<std::string> &files, const std::vector<std::string> &options = {},
                      const std::vector<std::string> &settings = {}, size_t memory_cap = 0,
                      const Interrupt &interrupt = {}, int timeout_s = 120);

// The address space the process pid maps, in MiB; 0 when it cannot be read.
double mapped_megabytes(pid_t pid);
// The threads of the process pid whose names start with prefix.
int threads_named(pid_t pid, const std::string &prefix);
// The cores this process may run on (at least 1).
int usable_cores();

} // namespace testing_support

#endif
