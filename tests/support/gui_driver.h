#ifndef PLIVORA_GUI_DRIVER_H
#define PLIVORA_GUI_DRIVER_H
// Driving the viewer end to end: a private X server, the program as a child
// process with its console held by the test, keys and mouse through xdotool,
// and screenshots of the window. Every wait is on something observable (a
// line of output, a window, a picture, an exit) with a deadline; every
// process started here is ended by its id when its owner goes away, and dies
// with the test process should that be killed.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "Vec.h"

namespace gui_driver {

// Generous: the machine may be loaded.
constexpr double kTimeout = 60.0;

// RGB pixels, rows from the top of the window down.
struct Image {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    const unsigned char *at(int x, int y) const { return &rgb[3 * ((size_t) y * width + x)]; }
    bool empty() const { return rgb.empty(); }
    bool operator==(const Image &o) const { return width == o.width && height == o.height && rgb == o.rgb; }
    // Decodes a binary PPM (P6, maxval 255); an empty image when it is not one.
    static Image from_ppm(const std::string &bytes);
    void write_ppm(const std::string &path) const;
};

// The bounding box of the pixels that pass a test, and their number.
struct Box {
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1, count = 0;
    void add(int x, int y);
    double cx() const { return (x0 + x1) / 2.0; }
    double cy() const { return (y0 + y1) / 2.0; }
};

// The pixels of img that pass test, within the rectangle [x0, x1) x [y0, y1)
// (clipped to the image; by default all of it).
Box find(const Image &img, bool (*test)(const unsigned char *), int x0 = 0, int y0 = 0, int x1 = 1 << 30,
         int y1 = 1 << 30);

// The status line may show a new frame rate in any frame: whether a and b
// agree above it.
bool same_above_status(const Image &a, const Image &b);

// Pixel tests for what every frame shows: the status line's green text, and
// the unlabelled display colour, lit (clearly more blue than red).
bool is_status_green(const unsigned char *p);
bool is_unlabelled_blue(const unsigned char *p);

// A child process with its standard input, output and error on pipes.
class Process {
public:
    // argv[0] is the program's path. discard_stderr sends standard error to
    // /dev/null instead of collecting it.
    explicit Process(const std::vector<std::string> &argv, const std::string &cwd = "", bool discard_stderr = false);
    // Ends the process if it still runs: SIGTERM, then SIGKILL after a grace
    // period; always reaps it.
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    pid_t pid() const { return pid_; }
    void write_stdin(const std::string &text);
    void close_stdin();
    // Everything the process has written so far.
    const std::string &out();
    const std::string &err();
    // Waits until standard output (or error) holds text starting at offset
    // from or later (what was written since the caller looked); false at the
    // deadline or when the process has ended without writing it.
    bool wait_for_output(const std::string &text, size_t from = 0, double timeout_s = kTimeout, bool on_stderr = false);
    // Waits for the process to end; true with its exit status (-1 when
    // killed by a signal), false at the deadline.
    bool wait_exit(int &status, double timeout_s = kTimeout);
    bool running();
    // Reads what is available, waiting at most timeout_ms for it.
    void pump(int timeout_ms);

private:
    void reap(int options);
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = -1;
    int in_ = -1, out_fd_ = -1, err_fd_ = -1;
    std::string out_, err_;
};

// A private X server on a display it picks itself; DISPLAY of this process
// names it while the object lives (the last one made, of several), so child
// processes and in-process GL use it.
class Xvfb {
public:
    Xvfb();
    const std::string &display() const { return display_; }

private:
    Process server_;
    std::string display_;
};

// The program's window, found by its title, driven with xdotool.
class Window {
public:
    // Waits until the process shows a visible window titled "Plivora - Viewer"
    // on display (":N"; empty: the one DISPLAY names), where it is the only
    // program showing that window; ok() is false when it ends or the deadline
    // passes first.
    explicit Window(Process &program, double timeout_s = kTimeout, const std::string &display = "");
    bool ok() const { return !id_.empty(); }
    const std::string &id() const { return id_; }
    std::string title() const;
    void geometry(int &x, int &y, int &w, int &h) const;

    // Pointer moves and button actions at window coordinates. Keys go to the
    // window under the pointer: move the pointer inside first.
    void move(int x, int y);
    void press(int button);
    void release(int button);
    void drag(int button, int x0, int y0, int x1, int y1, int steps = 8);
    // Key names as xdotool takes them ("q", "Tab", "ctrl+s", "shift+F3").
    void key(const std::string &keys);
    void key_down(const std::string &keys);
    void key_up(const std::string &keys);

    Image screenshot() const;
    // Takes screenshots until one satisfies accept; that one, or an empty
    // image at the deadline.
    Image wait_screen(const std::function<bool(const Image &)> &accept, double timeout_s = kTimeout) const;
    // Waits for the window to show something other than before.
    Image wait_change(const Image &before, double timeout_s = kTimeout) const;
    // Waits for the window to change from before and then to show the same
    // picture above the status line for a second (a playback prints nothing
    // when it ends, and its frames are paced by the X server); that picture,
    // or an empty image at the deadline or when the program ends.
    Image wait_still(const Image &before, double timeout_s = kTimeout) const;

private:
    void xdotool(const std::vector<std::string> &args) const;
    // Runs an X client (xdotool, import) on the window's display.
    int on_display(std::vector<std::string> argv, std::string *out = nullptr) const;
    Process &program_;
    std::string display_;
    std::string id_;
    // Where the last move put the pointer (window coordinates).
    int pointer_x_ = -1, pointer_y_ = -1;
};

// Waits for a playback of a viewer with no handles to end: playback prints
// nothing when it ends, and "P" is refused while it runs; once it has ended
// the solver answers "P" with its refusal, and nothing changes.
bool wait_playback_end(Process &program, Window &window);

// The vertex positions of a mesh file the program wrote (its OFF export),
// read by the mesh library with its messages held back; none when the file
// cannot be read.
std::vector<meshlib::Vec<3, float>> read_vertices(const std::string &path);

// Runs a command with the environment of this process; its exit status and
// standard output.
int run(const std::vector<std::string> &argv, std::string *out = nullptr, int timeout_s = 60);

} // namespace gui_driver

#endif
