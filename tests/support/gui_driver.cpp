/*
 * Starts a program as a child process, feeds its input, collects its output, and works its window
 * through external X tools. Process::pump is the centre: it moves bytes from the child's pipes
 * into out_ and err_, and the waits call it in a loop so that a child that writes a lot does not
 * stall on a full pipe. An Xvfb has to exist first where DISPLAY should name the private server;
 * then comes the Process, then a Window, which keeps a reference to the Process and must not
 * outlive it. Screenshots come back as PPM text on a tool's standard output and are decoded into
 * Image.
 */
#include "gui_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "TriMesh.h"
#include "test_support.h"

namespace gui_driver {

namespace {

using Clock = std::chrono::steady_clock;

// Fractions survive down to the millisecond: 0.5 gives 500 ms. The clock is steady, so setting the
// system time moves no deadline.
Clock::time_point deadline_after(double seconds)
{
    return Clock::now() + std::chrono::milliseconds((long long) (seconds * 1000));
}

// Never negative, because poll takes a negative timeout as "wait for ever". The last fraction of a
// millisecond already counts as 0, which callers read as passed.
int ms_left(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? (int) left : 0;
}

// Between two looks at something that offers no event to wait on (a window
// list, a picture): short, and bounded by the caller's deadline.
constexpr int kPollMs = 50;

// A value of xdotool's --shell output ("NAME=value" lines); -1 when missing.
int shell_field(const std::string &out, const char *name)
{
    // The "=" ends the name and the check below wants it at the start of a line, so "X" finds
    // "X=10" but not the tail of "MAX=10".
    const std::string key = std::string(name) + "=";
    for (size_t p = out.find(key); p != std::string::npos; p = out.find(key, p + 1))
        if (p == 0 || out[p - 1] == '\n') return atoi(out.c_str() + p + key.size());
    return -1;
}

} // namespace

// Both corners are inclusive. The starting values are inverted (huge minimum, -1 maximum), so the
// first pixel sets all four: adding (7, 9) to an empty box gives 7, 9, 7, 9.
void Box::add(int x, int y)
{
    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    count++;
}

Box find(const Image &img, bool (*test)(const unsigned char *), int x0, int y0, int x1, int y1)
{
    Box b;
    // The upper bounds are exclusive here, while the resulting box includes its last pixel. With
    // no match count stays 0 and the corners keep their starting values, so test count before
    // using the centre.
    for (int y = std::max(y0, 0); y < std::min(y1, img.height); y++)
        for (int x = std::max(x0, 0); x < std::min(x1, img.width); x++)
            if (test(img.at(x, y))) b.add(x, y);
    return b;
}

bool is_status_green(const unsigned char *p) { return p[1] > 150 && p[0] < 90 && p[2] < 90; }
bool is_unlabelled_blue(const unsigned char *p) { return p[2] > p[0] + 40 && p[1] > p[0]; }

Image Image::from_ppm(const std::string &bytes)
{
    Image img;
    size_t pos = 0;
    // Skips whitespace and "#" comment lines, then takes everything up to the next whitespace. At
    // the end of the bytes it gives an empty string, which atoi turns into 0 and the size check
    // then rejects.
    auto token = [&]() {
        while (pos < bytes.size()) {
            if (bytes[pos] == '#') {
                while (pos < bytes.size() && bytes[pos] != '\n') pos++;
            } else if (isspace((unsigned char) bytes[pos])) {
                pos++;
            } else {
                break;
            }
        }
        size_t start = pos;
        while (pos < bytes.size() && !isspace((unsigned char) bytes[pos])) pos++;
        return bytes.substr(start, pos - start);
    };
    if (token() != "P6") return img;
    // The declarators are evaluated from left to right, which is what makes the three tokens
    // width, height and maxval in that order.
    int w = atoi(token().c_str()), h = atoi(token().c_str()), maxval = atoi(token().c_str());
    pos++;  // the one whitespace byte before the pixels
    // The length is checked before the copy, so a truncated picture yields an empty image. The
    // size_t cast comes first in the product to keep it out of int range limits; extra bytes at
    // the end are ignored.
    if (w <= 0 || h <= 0 || maxval != 255 || bytes.size() < pos + 3 * (size_t) w * h) return img;
    img.width = w;
    img.height = h;
    img.rgb.assign(bytes.begin() + (long) pos, bytes.begin() + (long) (pos + 3 * (size_t) w * h));
    return img;
}

void Image::write_ppm(const std::string &path) const
{
    std::ofstream f(path, std::ios::binary);
    f << "P6\n" << width << " " << height << "\n255\n";
    f.write((const char *) rgb.data(), (std::streamsize) rgb.size());
}

Process::Process(const std::vector<std::string> &argv, const std::string &cwd, bool discard_stderr)
{
    int in[2], out[2], err[2];
    // Close-on-exec keeps these ends out of other children: one that inherited the write end of
    // this stdin would hold back end of file after close_stdin. The dup2 copies below do not carry
    // the flag.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe failed");
    // Taken before the fork for the check in the child: a parent that died before prctl took
    // effect would send no death signal, but getppid then gives another id.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Dies with the test process, however that ends.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        dup2(in[0], 0);
        dup2(out[1], 1);
        if (discard_stderr) {
            int null_fd = open("/dev/null", O_WRONLY);
            dup2(null_fd, 2);
        } else {
            dup2(err[1], 2);
        }
        // Comes before execv, so a relative program path is resolved against cwd.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        // Reached only when execv fails. _exit skips the exit handlers and the stdio buffers
        // copied from the parent, which would otherwise be flushed twice.
        _exit(127);
    }
    // The parent has to drop the child's ends: with its own copy of a write end open, read would
    // never report end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_fd_ = out[0];
    err_fd_ = err[0];
    // pump reads until nothing is left, so the last read must fail at once instead of blocking.
    // The stdin end stays blocking.
    fcntl(out_fd_, F_SETFL, O_NONBLOCK);
    fcntl(err_fd_, F_SETFL, O_NONBLOCK);
    // Applies to the whole test process: writing to a child that has gone now fails with EPIPE,
    // which ends write_stdin, instead of killing the tests.
    signal(SIGPIPE, SIG_IGN);
}

Process::~Process()
{
    // Once reaped, the id may belong to another process, so no signal is sent then.
    if (!reaped_) {
        kill(pid_, SIGTERM);
        auto deadline = deadline_after(5);
        while (!reaped_ && ms_left(deadline) > 0) {
            reap(WNOHANG);
            // Keeps draining during the grace period, so that a child blocked on a full pipe can
            // get on with its exit.
            if (!reaped_) pump(kPollMs);
        }
        if (!reaped_) {
            kill(pid_, SIGKILL);
            // Blocking is fine after SIGKILL, which a process cannot catch or ignore.
            reap(0);
        }
    }
    for (int fd : {in_, out_fd_, err_fd_})
        if (fd >= 0) close(fd);
}

// With WNOHANG a running child leaves everything as it was; with 0 the call blocks until the exit.
// The status is kept because waitpid hands it out just once.
void Process::reap(int options)
{
    if (reaped_) return;
    int status = 0;
    pid_t r = waitpid(pid_, &status, options);
    if (r == pid_) {
        reaped_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
}

// Loops because a write may take only part of the text, and retries after a signal. Other errors
// drop the rest silently. A full pipe blocks here until the child reads.
void Process::write_stdin(const std::string &text)
{
    size_t done = 0;
    while (in_ >= 0 && done < text.size()) {
        ssize_t w = ::write(in_, text.data() + done, text.size() - done);
        if (w < 0 && errno != EINTR) break;
        if (w > 0) done += (size_t) w;
    }
}

void Process::close_stdin()
{
    if (in_ >= 0) close(in_);
    // Marks the end as closed, so later writes and the destructor skip it.
    in_ = -1;
}

void Process::pump(int timeout_ms)
{
    struct pollfd fds[2];
    int n = 0;
    if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
    if (n == 0) {
        // Both pipes have closed: only the exit is left to wait for.
        auto deadline = deadline_after(timeout_ms / 1000.0);
        while (!reaped_ && ms_left(deadline) > 0) {
            reap(WNOHANG);
            if (!reaped_) usleep(1000);
        }
        return;
    }
    // Timeouts and interrupted waits both return with nothing read; callers loop on their own
    // deadline. Output ends the wait early, so timeout_ms is an upper bound, not a pause.
    if (poll(fds, n, timeout_ms) <= 0) return;
    for (int i = 0; i < n; i++) {
        if (!fds[i].revents) continue;
        const bool is_out = fds[i].fd == out_fd_;
        char buf[65536];
        ssize_t got;
        while ((got = read(fds[i].fd, buf, sizeof buf)) > 0) (is_out ? out_ : err_).append(buf, (size_t) got);
        // 0 is end of file. A drained but open pipe gives -1 instead and keeps its descriptor for
        // the next call.
        if (got == 0) {
            close(fds[i].fd);
            (is_out ? out_fd_ : err_fd_) = -1;
        }
    }
}

// The reference is to the live buffer, which later pumps extend. Its size taken before an action
// is the offset to hand to wait_for_output.
const std::string &Process::out()
{
    pump(0);
    return out_;
}

const std::string &Process::err()
{
    pump(0);
    return err_;
}

bool Process::running()
{
    reap(WNOHANG);
    return !reaped_;
}

bool Process::wait_for_output(const std::string &text, size_t from, double timeout_s, bool on_stderr)
{
    auto deadline = deadline_after(timeout_s);
    // References, so the loop sees what pump appends and the -1 it stores when the pipe closes.
    const std::string &buf = on_stderr ? err_ : out_;
    const int &fd = on_stderr ? err_fd_ : out_fd_;
    for (;;) {
        // Searched before the checks for closing and deadline, so text that arrived together with
        // end of file is still found.
        if (buf.find(text, from) != std::string::npos) return true;
        if (fd < 0 || ms_left(deadline) == 0) return false;
        pump(ms_left(deadline));
    }
}

bool Process::wait_exit(int &status, double timeout_s)
{
    auto deadline = deadline_after(timeout_s);
    for (;;) {
        reap(WNOHANG);
        if (reaped_) {
            status = status_;
            return true;
        }
        if (ms_left(deadline) == 0) return false;
        // Short slices, since an exit need not wake poll while a descendant still holds the pipes
        // open. status is left untouched when the deadline passes.
        pump(std::min(ms_left(deadline), kPollMs));
    }
}

// -noreset: by default the server resets whenever its last client leaves,
// and a client connecting at that moment is refused; every xdotool call is
// such a client.
Xvfb::Xvfb()
    : server_({"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"}, "",
              true)
{
    // The server writes its display number once it accepts clients.
    if (!server_.wait_for_output("\n")) throw std::runtime_error("Xvfb did not start");
    // A first line of "99" becomes the display name ":99".
    const std::string &out = server_.out();
    display_ = ":" + out.substr(0, out.find('\n'));
    setenv("DISPLAY", display_.c_str(), 1);
}

bool wait_playback_end(Process &program, Window &window)
{
    for (int tries = 0; tries < 300; tries++) {
        // Taken before the key press, so a refusal printed for an earlier "P" cannot count. While
        // playback runs the one-second wait expires and the key is tried again, up to 300 times.
        const size_t from = program.out().size();
        window.key("P");
        if (program.wait_for_output("Need more constraints!\n", from, 1)) return true;
    }
    return false;
}

std::vector<meshlib::Vec<3, float>> read_vertices(const std::string &path)
{
    // Has to live across the read to hold the messages back.
    testing_support::MeshMessages quiet;
    std::unique_ptr<meshlib::TriMesh> mesh(meshlib::TriMesh::read(path.c_str()));
    return mesh ? mesh->vertices : std::vector<meshlib::Vec<3, float>>();
}

int run(const std::vector<std::string> &argv, std::string *out, int timeout_s)
{
    testing_support::RunResult r = testing_support::run_program(argv[0], argv, "", "", timeout_s);
    if (out) *out = r.out;
    return r.status;
}

Window::Window(Process &program, double timeout_s, const std::string &display)
    : program_(program), display_(display)
{
    auto deadline = deadline_after(timeout_s);
    while (program_.running() && ms_left(deadline) > 0) {
        std::string out;
        if (on_display({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Plivora - Viewer$"}, &out) == 0 &&
            !out.empty()) {
            // The search prints one id per line; the first is taken.
            id_ = out.substr(0, out.find('\n'));
            // The pointer may stand where a window before this one left it:
            // a move there must be known as no move (see move).
            int x, y, w, h;
            geometry(x, y, w, h);
            std::string pointer;
            on_display({"/usr/bin/xdotool", "getmouselocation", "--shell"}, &pointer);
            const int px = shell_field(pointer, "X"), py = shell_field(pointer, "Y");
            // The tool reports screen coordinates, pointer_x_ and pointer_y_ are relative to the
            // window: a pointer at 640 and a window at 100 give 540. When a field is missing they
            // stay at -1 and the first move is sent.
            if (x >= 0 && y >= 0 && px >= 0 && py >= 0) pointer_x_ = px - x, pointer_y_ = py - y;
            return;
        }
        // Paces the search and keeps the program's output flowing while its window is not there
        // yet.
        program_.pump(kPollMs);
    }
}

int Window::on_display(std::vector<std::string> argv, std::string *out) const
{
    // env sets DISPLAY for this one command, so windows on different displays can be driven
    // without changing the test's own environment.
    if (!display_.empty()) argv.insert(argv.begin(), {"/usr/bin/env", "DISPLAY=" + display_});
    return run(argv, out);
}

void Window::xdotool(const std::vector<std::string> &args) const
{
    std::vector<std::string> argv = {"/usr/bin/xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    on_display(argv);
}

std::string Window::title() const
{
    std::string out;
    on_display({"/usr/bin/xdotool", "getwindowname", id_}, &out);
    return out.substr(0, out.find('\n'));
}

// A field the tool did not print comes back as -1.
void Window::geometry(int &x, int &y, int &w, int &h) const
{
    std::string out;
    on_display({"/usr/bin/xdotool", "getwindowgeometry", "--shell", id_}, &out);
    x = shell_field(out, "X");
    y = shell_field(out, "Y");
    w = shell_field(out, "WIDTH");
    h = shell_field(out, "HEIGHT");
}

void Window::move(int x, int y)
{
    // A synchronous move to where the pointer already is waits for a motion
    // that never comes.
    if (x == pointer_x_ && y == pointer_y_) return;
    xdotool({"mousemove", "--window", id_, "--sync", std::to_string(x), std::to_string(y)});
    // Knows only the moves made through this object, so a pointer moved by other means leaves
    // these values stale.
    pointer_x_ = x, pointer_y_ = y;
}

void Window::press(int button) { xdotool({"mousedown", std::to_string(button)}); }
void Window::release(int button) { xdotool({"mouseup", std::to_string(button)}); }

void Window::drag(int button, int x0, int y0, int x1, int y1, int steps)
{
    move(x0, y0);
    press(button);
    // Multiplying before dividing makes the last step land exactly on the end: 0 to 10 in 8 steps
    // visits 1, 2, 3, 5, 6, 7, 8, 10. Points that repeat in a short drag are dropped by move.
    for (int i = 1; i <= steps; i++) move(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
    release(button);
}

// Without a window manager focus follows the pointer: the caller keeps the
// pointer inside, and the window takes the focus before each key.
void Window::key(const std::string &keys) { xdotool({"windowfocus", "--sync", id_, "key", keys}); }
void Window::key_down(const std::string &keys) { xdotool({"windowfocus", "--sync", id_, "keydown", keys}); }
void Window::key_up(const std::string &keys) { xdotool({"windowfocus", "--sync", id_, "keyup", keys}); }

Image Window::screenshot() const
{
    std::string out;
    on_display({"/usr/bin/import", "-window", id_, "-depth", "8", "ppm:-"}, &out);
    // A failed capture gives no valid PPM and so an empty image, which the waits treat as "not
    // yet" or as failure.
    return Image::from_ppm(out);
}

Image Window::wait_screen(const std::function<bool(const Image &)> &accept, double timeout_s) const
{
    auto deadline = deadline_after(timeout_s);
    for (;;) {
        // The picture comes before the deadline check, so even a timeout of 0 tries one. accept is
        // never handed an empty image.
        Image img = screenshot();
        if (!img.empty() && accept(img)) return img;
        if (ms_left(deadline) == 0 || !program_.running()) return Image();
        program_.pump(kPollMs);
    }
}

Image Window::wait_change(const Image &before, double timeout_s) const
{
    // Compares the whole window, so a new frame rate in the status line already counts as a
    // change.
    return wait_screen([&](const Image &img) { return !(img == before); }, timeout_s);
}

Image Window::wait_still(const Image &before, double timeout_s) const
{
    // One deadline covers both phases: time spent waiting for the change is taken from the wait
    // for stillness.
    auto deadline = deadline_after(timeout_s);
    Image last = wait_change(before, timeout_s);
    if (last.empty()) return last;
    auto still_since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - still_since < std::chrono::seconds(1)) {
        if (ms_left(deadline) == 0 || !program_.running()) return Image();
        program_.pump(kPollMs);
        Image next = screenshot();
        if (next.empty()) return next;
        // Each picture is compared with the one just before it, and a difference restarts the full
        // second: a change at 0.6 s means waiting until at least 1.6 s.
        if (!same_above_status(next, last)) still_since = std::chrono::steady_clock::now();
        last = next;
    }
    return last;
}

bool same_above_status(const Image &a, const Image &b)
{
    if (a.width != b.width || a.height != b.height) return false;
    // Leaves out the bottom 30 rows: of a window 600 high, the upper 570 are compared. Rows are
    // stored from the top, so that is one run from the start of the data.
    const size_t rows = (size_t) (a.height - 30);
    return std::equal(a.rgb.begin(), a.rgb.begin() + (long) (rows * a.width * 3), b.rgb.begin());
}

} // namespace gui_driver
