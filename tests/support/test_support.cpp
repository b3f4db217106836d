/*
 * Gives tests temporary folders, redirected standard streams, captured mesh messages and child
 * processes run under limits. Much of this is held by objects whose destructors undo what their
 * constructors did, so they must be destroyed in the reverse order of their creation. Captured
 * messages live in two strings shared by the whole program, so one capture can run at a time.
 * run_plivora turns its arguments into an env command line for run_program, which forks, feeds the
 * input and gathers both outputs in one poll loop until they close or time runs out.
 */
#include "test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "TriMesh.h"

namespace testing_support {

TempDir::TempDir()
{
    std::string templ = (std::filesystem::temp_directory_path() / "plivora-test-XXXXXX").string();
    // mkdtemp overwrites the six X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir()
{
    // With an error code a failed removal is ignored; an exception leaving a destructor would end
    // the program.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

namespace {

// Each test program keeps the Open MPI sessions of its own MPI and of the
// programs it starts in a folder of its own, removed when it ends: a program
// it starts inherits the setting, so what a death test's child (this program
// run anew, which dies without cleaning up) leaves goes with its parent's. A
// forked child that exits leaves the folder to the parent.
struct MpiSessionFolder {
    std::unique_ptr<TempDir> folder;
    const pid_t owner = getpid();
    // Runs during static initialisation, so the variable is in the environment before main can
    // start MPI. If it is already set, folder stays null and nothing is removed at the end.
    MpiSessionFolder()
    {
        if (getenv("OMPI_MCA_orte_tmpdir_base")) return;
        folder.reset(new TempDir);
        setenv("OMPI_MCA_orte_tmpdir_base", folder->path().c_str(), 1);
    }
    ~MpiSessionFolder()
    {
        // release() drops the pointer without running ~TempDir, so a forked child does not delete
        // the folder its parent still uses. In the owner, the unique_ptr removes it after this
        // body.
        if (getpid() != owner) folder.release();
    }
} mpi_session_folder;

} // namespace

std::string TempDir::write(const std::string &name, const std::string &contents) const
{
    std::string p = file(name);
    std::ofstream out(p, std::ios::binary);
    out << contents;
    return p;
}

std::string read_file(const std::string &path)
{
    // A file that can't be opened gives an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string example_file(const std::string &name)
{
    const std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/../../examples/" + name;
}

WorkingDirectory::WorkingDirectory(const std::string &path)
{
    char buf[4096];
    // Saved before the change: if chdir then throws, the destructor does not run, and the
    // directory is still the old one.
    if (!getcwd(buf, sizeof buf)) throw std::runtime_error("getcwd failed");
    previous_ = buf;
    if (chdir(path.c_str()) != 0) throw std::runtime_error("chdir to " + path + " failed");
}

WorkingDirectory::~WorkingDirectory()
{
    if (chdir(previous_.c_str()) != 0) perror("chdir back");
}

namespace {

// Readies a standard stream for a change of the descriptor under it.
void settle(FILE *stream)
{
    if (__fwriting(stream)) fflush(stream);  // output meant for the old descriptor
    __fpurge(stream);                        // input read ahead from the old descriptor
    fflush(stream);                          // glibc: an emptied stream forgets the position it kept
    // An end-of-file flag left from the old descriptor would otherwise stop reads from the new
    // one.
    clearerr(stream);
}

// Returns -1 on failure, which the RedirectFd constructor turns into an exception.
int open_for(FILE *stream, const std::string &path)
{
    return stream == stdin ? open(path.c_str(), O_RDONLY) : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
}

} // namespace

// Takes over fd and closes it, also when dup fails. The change is made to the descriptor number
// itself, so raw writes to it and child processes follow the redirection as well.
RedirectFd::RedirectFd(FILE *stream, int fd) : stream_(stream), saved_(-1)
{
    if (fd < 0) throw std::runtime_error("no file to point a standard stream at");
    saved_ = dup(fileno(stream));
    if (saved_ < 0) {
        close(fd);
        throw std::runtime_error("dup failed");
    }
    settle(stream_);
    dup2(fd, fileno(stream_));
    close(fd);
}

RedirectFd::RedirectFd(FILE *stream, const std::string &path) : RedirectFd(stream, open_for(stream, path)) {}

RedirectFd::~RedirectFd()
{
    settle(stream_);
    dup2(saved_, fileno(stream_));
    close(saved_);
}

bool read_mesh(const std::string &contents, meshlib::TriMesh &mesh, const std::string &name)
{
    TempDir dir;
    std::string path = dir.write(name, contents);
    return meshlib::TriMesh::read_helper(path.c_str(), &mesh);
}

// Returns "(read)" if the mesh was accepted, otherwise the errors without their final line, which
// holds the random folder name. For example, "bad face\nError reading file [path].\n" gives "bad
// face\n".
std::string read_refusal(const std::string &contents, meshlib::TriMesh &mesh, const std::string &name)
{
    TempDir dir;
    std::string path = dir.write(name, contents);
    MeshMessages messages;
    if (meshlib::TriMesh::read_helper(path.c_str(), &mesh)) return "(read)";
    const std::string errors = messages.errors(), last = "Error reading file [" + path + "].\n";
    if (errors.size() < last.size() || errors.compare(errors.size() - last.size(), last.size(), last) != 0)
        return errors + "(no final error line)";
    return errors.substr(0, errors.size() - last.size());
}

// The hooks receive nothing but the text, so what they collect has to be at file level. They
// append, which keeps a message that arrives in pieces whole.
static std::string g_progress, g_errors;
static void progress_hook(const char *s) { g_progress += s; }
static void error_hook(const char *s) { g_errors += s; }

MeshMessages::MeshMessages()
{
    clear();
    meshlib::TriMesh::set_dprintf_hook(progress_hook);
    meshlib::TriMesh::set_eprintf_hook(error_hook);
}
// Sets null instead of the earlier hooks, so the end of a nested object also ends the outer one's
// capture.
MeshMessages::~MeshMessages()
{
    meshlib::TriMesh::set_dprintf_hook(nullptr);
    meshlib::TriMesh::set_eprintf_hook(nullptr);
}
const std::string &MeshMessages::progress() const { return g_progress; }
const std::string &MeshMessages::errors() const { return g_errors; }
void MeshMessages::clear()
{
    g_progress.clear();
    g_errors.clear();
}

// program is a path, not searched for in PATH, and args[0] is the name it sees as its own. Exit
// status 127 can mean that the child failed to change directory, set its limit or start the
// program.
RunResult run_program(const std::string &program, const std::vector<std::string> &args, const std::string &stdin_data,
                      const std::string &cwd, int timeout_s, size_t address_space_limit,
                      const Interrupt &interrupt)
{
    // Closed on exec: a program another thread starts meanwhile must not hold
    // them open, or this one's end would not be seen.
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) || pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The copies made by dup2 lack the close-on-exec flag, so descriptors 0, 1 and 2 survive
        // execv.
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        // _exit skips the destructors and stream buffers inherited from the test program, which
        // belong to the parent.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        if (address_space_limit) {
            struct rlimit cap = {(rlim_t) address_space_limit, (rlim_t) address_space_limit};
            if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(127);
        }
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // While the parent held a write end of the output pipes, its reads would never see
    // end-of-file.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // Otherwise a write to a child that no longer reads its input would kill the test program. Now
    // the write fails and the loop closes the pipe.
    signal(SIGPIPE, SIG_IGN);

    RunResult r;
    size_t written = 0;
    int in_fd = in_pipe[1];
    if (stdin_data.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    using Clock = std::chrono::steady_clock;
    const Clock::time_point started = Clock::now();
    const Clock::time_point deadline = started + std::chrono::seconds(timeout_s);
    const Clock::time_point interrupt_time =
        started + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(interrupt.after_s));
    auto milliseconds_until = [](Clock::time_point t) {
        return (int) std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
    };
    bool out_open = true, err_open = true, interrupt_pending = interrupt.signal != 0;
    // Sends the signal at most once, when once_out has appeared and after_s has passed; an empty
    // once_out matches at once. If unless_out is already in the output by then, the interrupt is
    // dropped for good.
    auto interrupt_if_due = [&]() {
        if (!interrupt_pending || r.out.find(interrupt.once_out) == std::string::npos ||
            Clock::now() < interrupt_time)
            return;
        interrupt_pending = false;
        if (!interrupt.unless_out.empty() && r.out.find(interrupt.unless_out) != std::string::npos) return;
        // A child that has ended, and only waits to be reaped, would not see it.
        siginfo_t ended = {};
        // WNOWAIT leaves an ended child for the final waitpid, and si_pid stays 0 while the child
        // is still running.
        if (waitid(P_PID, pid, &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == 0) {
            kill(pid, interrupt.signal);
            r.interrupted = true;
        }
    };
    while (out_open || err_open) {
        struct pollfd fds[3];
        int n = 0;
        if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
        if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        interrupt_if_due();
        int left = milliseconds_until(deadline);
        if (left <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        // Once the text is there, poll must wake for the interrupt time. Milliseconds are cut off,
        // so 12.7 left counts as 12, and adding 1 avoids waking too early. A negative timeout
        // would make poll wait forever, hence the lower bound of 0.
        if (interrupt_pending && r.out.find(interrupt.once_out) != std::string::npos)
            left = std::max(0, std::min(left, milliseconds_until(interrupt_time) + 1));
        if (poll(fds, n, left) < 0 && errno != EINTR) break;
        for (int i = 0; i < n; i++) {
            // Any event counts, not just POLLIN: a closed pipe may report a hang-up alone, and the
            // read below must still see its end.
            if (!fds[i].revents) continue;
            if (fds[i].fd == in_fd) {
                ssize_t w = ::write(in_fd, stdin_data.data() + written, stdin_data.size() - written);
                if (w > 0) written += (size_t) w;
                // Closing the pipe gives the child its end-of-file. A failed write ends the
                // feeding too.
                if (w < 0 || written == stdin_data.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buf[4096];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            std::string &dst = fds[i].fd == out_pipe[0] ? r.out : r.err;
            if (got > 0) {
                dst.append(buf, (size_t) got);
                interrupt_if_due();
            } else {
                (fds[i].fd == out_pipe[0] ? out_open : err_open) = false;
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}

RunResult run_plivora(const std::vector<std::string> &files, const std::vector<std::string> &options,
                      const std::vector<std::string> &settings, size_t memory_cap, const Interrupt &interrupt,
                      int timeout_s)
{
    // env takes NAME=value settings up to the first other word, so they must stand before the
    // binary.
    std::vector<std::string> args = {"env", "-u", "DISPLAY"};
    args.insert(args.end(), settings.begin(), settings.end());
    size_t address_space_limit = memory_cap;
#ifdef __SANITIZE_ADDRESS__
    // AddressSanitizer reserves a huge address range at start, which an address space limit would
    // refuse. The cap goes to its allocator and resident memory instead, in megabytes: 536870912
    // >> 20 is 512.
    if (memory_cap) {
        const char *given = getenv("ASAN_OPTIONS");
        const std::string megabytes = std::to_string(memory_cap >> 20);
        args.push_back("ASAN_OPTIONS=" + std::string(given ? given : "") + ":allocator_may_return_null=1" +
                       ":max_allocation_size_mb=" + megabytes + ":hard_rss_limit_mb=" + megabytes);
        address_space_limit = 0;
    }
#endif
    args.push_back(PLIVORA_BINARY);
    args.insert(args.end(), files.begin(), files.end());
    args.insert(args.end(), options.begin(), options.end());
    return run_program("/usr/bin/env", args, "", "", timeout_s, address_space_limit, interrupt);
}

double mapped_megabytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // The kernel gives this in kB: "VmSize:  204800 kB" makes stod read 204800, and the result is
    // 200. A process that is gone gives 0.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stod(line.substr(7)) / 1024.0;
    return 0.0;
}

int threads_named(pid_t pid, const std::string &prefix)
{
    int count = 0;
    std::error_code ec;
    // With an error code, a process that is gone yields an empty listing and a count of 0. The
    // kernel keeps at most 15 characters of a thread's name, so a longer prefix matches none.
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name.rfind(prefix, 0) == 0) count++;
    }
    return count;
}

int usable_cores()
{
    // The affinity mask can hold fewer cores than the machine has, for example under taskset.
    cpu_set_t cores;
    return sched_getaffinity(0, sizeof cores, &cores) == 0 ? std::max(1, CPU_COUNT(&cores)) : 1;
}

} // namespace testing_support
