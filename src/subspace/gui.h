#ifndef SUBSPACE_GUI_H
#define SUBSPACE_GUI_H
// The viewer: the one scene with its window, camera and lights, the viewer's
// global state, and the GLUT callbacks, which reach the scene through
// currentScene.

#include <string>

#include "Object.h"

namespace subspace {

class Subspace;
class VertSelect;
class HandlerSelect;
class Animator;

class Scene {
public:
    Object *object;
    VertSelect *vert_select;
    HandlerSelect *handler_select;
    // What grab and rotate move: the drawable, the handle set or, in select
    // mode, the selector.
    Transformable *target;
    Animator *player;
    Subspace *solver;
    int printMode;
    // Centre of the view and of target rotations, in the drawable's model
    // coordinates.
    meshlib::Vec<3, float> pivot;

    // Initialises GLUT with (a copy of) the command line and opens the
    // 800 x 800 window "Plivora - Viewer" with its fixed GL state. Ends the
    // run as out of memory when the address space has no room for the window.
    Scene(int argc, char **argv);
    // Binds the drawable: lights, material, camera on its bounding sphere,
    // and every callback of the window.
    void bind(Object *o);
    void bind(Subspace *s);
    // Runs GLUT's main loop, which ends the process from inside.
    void view();

    // Save and restore the moved transform of the grab and rotate tools.
    void set_buffer();
    void restore_buffer();
    // View files: a set written under, or read from, the base name. Writing
    // names every file it could not write and announces the set ("Export to")
    // only when all six were written. Reading takes the transform files that
    // exist; a set with none ("No view set") or with a file that holds no
    // transform, or one that cannot be inverted, is named in a message and
    // changes nothing.
    void write(std::string name);
    void read(std::string name);
};

// Bits of current_state.
enum : unsigned char {
    STATE_PAN = 0x01,
    STATE_ORBIT = 0x02,
    STATE_GRAB = 0x04,
    STATE_ROTATE = 0x08,
    STATE_BOX = 0x10,
    STATE_SELECT = 0x20,
    STATE_ADD_HANDLE = 0x40,
};

extern Scene *currentScene;
extern int width, height;
extern int viewport[4];
// Window depth of the pivot, and the world length of one pixel there. Every
// change of the lens, the view or the pivot recomputes them before it returns,
// so the tools and the display read them as the window shows the scene.
extern double depth;
extern float win_world_radio;
// Distance from the eye to the view centre.
extern float camera_displace;
extern float ground_wire;
extern bool orthOrNot;
extern bool wireOrNot;
extern unsigned char current_state;
extern bool timer_trigger;
extern bool object_rotate_switch;
extern int record_switch;
// Column-major scratch matrix; the identity at start.
extern float CTM[16];
extern double origin_x, origin_y, origin_z;
extern double d2_x, d2_y;
extern double axis_x, axis_y, axis_z;
extern int transform_x, transform_y;
extern Transformable *context_buffer;
extern std::string spec_info;
extern char s_fps[32];
extern int frame;
extern int time;
extern int timebase;
extern int x_pbuffer, y_pbuffer;

// Read-only light and material tables: two sets of four floats each (one
// float for the shininess); set 0 is the one in use.
extern const float light_ambient[2][4], light_diffuse[2][4], light_specular[2][4];
extern const float light_position0[2][4], light_position1[2][4];
extern const float mat_ambient[2][4], mat_diffuse[2][4], mat_specular[2][4], mat_emission[2][4];
extern const float mat_shininess[2];

// Both lights and the material from table set `set` (0 or 1).
void add_lights(int set);
// Viewport, lens (perspective or orthographic) and eye distance from the
// window size and the drawable's diameter; then depth and win_world_radio.
void reset_projection();
// Makes the pivot, where the drawable's transform puts it, the view centre,
// keeping the view's orientation; then depth and win_world_radio.
void center_view();
// Recomputes viewport, depth and win_world_radio from the current GL state.
void get_window_world_radio();
// The modelview multiplied by model, and the projection, as GLU takes them;
// the modelview itself is left as it was.
void model_matrices(const meshlib::XForm<float> &model, double modelview[16], double projection[16]);
// The rotate tool's transform of the target for the pointer at (x, y), from
// the target's saved buffer and the state armed by the key "r". False, with
// result untouched, when this pointer position gives no direction (on the
// projected pivot, or back at the arming point).
bool rotation_to(int x, int y, meshlib::XForm<float> &result);
// Disarms a grab or rotation under way and puts its target back where the
// move started (handles: solved for their saved targets); false when no move
// was under way.
bool cancel_move();
// Writes the viewport's pixels, as the current read buffer holds them, as a
// binary PPM file (top row first). False, with the console line saying so,
// when the file cannot be created or written.
bool dump_image(std::string name);
// Replaces the modelview by a view along one axis (key "x", "X", "y", "Y",
// "z" or "Z") that keeps the view centre; then depth and win_world_radio.
void axis_view(unsigned char key);
// The inverse of a column-major 4x4 matrix in single precision; false, with m
// unchanged, when the matrix is singular (a zero row or an exactly zero pivot).
bool invert_matrix(float m[16]);
// A lit solid sphere at the current position. The colour array stays enabled
// during the frame and must not colour the sphere.
void draw_sphere(double radius);

// GLUT callbacks.
void display();
void display_text();
void display_action();
void reshape(int w, int h);
void keyboard(unsigned char key, int x, int y);
void skeyboard(int key, int x, int y);
void mouse(int button, int state, int x, int y);
void motion(int x, int y);
void pmotion(int x, int y);
void timer(int value);
// Sets timer_trigger and starts the redraw chain of timer() unless its next
// callback is still queued, so at most one chain runs; it posts a redraw
// every 33 ms and ends at the first callback that finds the flag false.
void start_redraw_chain();
void animate();

} // namespace subspace

#endif
