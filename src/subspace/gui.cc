// The scene, its camera and lights, the frame display and the callbacks.

#include "gui.h"

#include <GL/glu.h>
#include <GL/glut.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "Animator.h"
#include "Select.h"
#include "address_space.h"
#include "console.h"
#include "subspace.h"

namespace subspace {

Scene *currentScene;
int width, height;
int viewport[4];
double depth;
float win_world_radio;
float camera_displace;
float ground_wire = 30.0f;
bool orthOrNot;
bool wireOrNot;
unsigned char current_state;
bool timer_trigger;
bool object_rotate_switch;
int record_switch;
static const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
float CTM[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
double origin_x, origin_y, origin_z;
double d2_x, d2_y;
double axis_x, axis_y, axis_z;
int transform_x, transform_y;
Transformable *context_buffer;
std::string spec_info;
char s_fps[32];
int frame;
int time;
int timebase;
int x_pbuffer, y_pbuffer;

const float light_ambient[2][4] = {{0.4f, 0.4f, 0.4f, 1}, {0.15f, 0.15f, 0.15f, 1}};
const float light_diffuse[2][4] = {{0.8f, 0.8f, 0.8f, 1}, {1, 1, 1, 1}};
const float light_specular[2][4] = {{0.5f, 0.5f, 0.5f, 1}, {0.3f, 0.3f, 0.3f, 1}};
const float light_position0[2][4] = {{1, 1, 1, 0}, {0, 0, 1, 0}};
const float light_position1[2][4] = {{-1, -1, -1, 0}, {-1, -1, -1, 0}};
const float mat_ambient[2][4] = {{0.5f, 0.5f, 0.5f, 1}, {0, 0, 0, 1}};
const float mat_diffuse[2][4] = {{0.5f, 0.5f, 0.5f, 0.6f}, {1, 1, 1, 0.6f}};
const float mat_specular[2][4] = {{0.1f, 0.1f, 0.1f, 0.6f}, {0.8f, 0.8f, 0.8f, 0.6f}};
const float mat_emission[2][4] = {{0, 0, 0, 0.6f}, {0, 0, 0, 0.6f}};
const float mat_shininess[2] = {100, 30};

Scene::Scene(int argc, char **argv)
    : object(nullptr), vert_select(nullptr), handler_select(nullptr), target(nullptr), player(nullptr),
      solver(nullptr)
{
    pivot = meshlib::Vec<3, float>(0, 0, 0);
    printMode = 0;
    currentScene = this;
    width = height = 800;

    // GLUT takes out the options it understands: hand it copies so that the
    // caller's command line stays as it was.
    int glut_argc = argc;
    std::vector<char *> glut_argv(argv, argv + argc);
    glut_argv.push_back(nullptr);
    glutInit(&glut_argc, glut_argv.data());
    // The open display has mapped the GL driver; the context and the first
    // frames need room of their own.
    ensure_room_for_window();
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_DEPTH | GLUT_RGBA);
    glutInitWindowPosition(200, 0);
    glutInitWindowSize(width, height);
    glutCreateWindow("Plivora - Viewer");

    glShadeModel(GL_SMOOTH);
    glEnable(GL_POLYGON_SMOOTH);
    glEnable(GL_LIGHTING);
    glPolygonOffset(1, 1);
    glEnable(GL_POLYGON_OFFSET_FILL);
    glEnable(GL_DEPTH_TEST);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_VERTEX_ARRAY);

    timebase = glutGet(GLUT_ELAPSED_TIME);
}

void add_lights(int set)
{
    // Given while the modelview is the identity, so the directional lights
    // stay fixed relative to the eye.
    const GLenum lights[2] = {GL_LIGHT0, GL_LIGHT1};
    const float *positions[2] = {light_position0[set], light_position1[set]};
    for (int l = 0; l < 2; l++) {
        glLightfv(lights[l], GL_AMBIENT, light_ambient[set]);
        glLightfv(lights[l], GL_DIFFUSE, light_diffuse[set]);
        glLightfv(lights[l], GL_SPECULAR, light_specular[set]);
        glLightfv(lights[l], GL_POSITION, positions[l]);
        glEnable(lights[l]);
    }
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, mat_ambient[set]);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, mat_diffuse[set]);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, mat_specular[set]);
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, mat_emission[set]);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, mat_shininess[set]);
}

void Scene::bind(Object *o)
{
    target = object = o;
    vert_select = new VertSelect(o);
    handler_select = new HandlerSelect(o);
    pivot = o->center;

    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    glViewport(0, 0, width, height);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    add_lights(0);

    camera_displace = 3.0f * o->diameter;
    glEnableClientState(GL_COLOR_ARRAY);
    reset_projection();

    // The grid's spacing is taken from the lens alone, before the view is
    // centred. The count of 0.00001 units, cut to whole units and then to
    // whole fifties, is kept in floating point: a mesh 1e14 across counts
    // beyond any integer.
    const double units = std::trunc((float) (height * 100000) * win_world_radio);
    ground_wire = (float) (5 * std::trunc(units / 50) * 0.00001);
    center_view();

    glutReshapeFunc(reshape);
    glutKeyboardFunc(keyboard);
    glutSpecialFunc(skeyboard);
    glutMotionFunc(motion);
    glutPassiveMotionFunc(pmotion);
    glutMouseFunc(mouse);
    glutDisplayFunc(display);
}

void Scene::bind(Subspace *s)
{
    solver = s;
}

void Scene::view()
{
    glutMainLoop();
}

void reset_projection()
{
    const Object *o = currentScene->object;
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const double near_plane = o->diameter, far_plane = 20.0 * o->diameter;
    if (orthOrNot) {
        // The scale of the perspective view at the pivot, kept.
        const double r = win_world_radio;
        glOrtho(-0.5 * width * r, 0.5 * width * r, -0.5 * height * r, 0.5 * height * r, near_plane, far_plane);
    } else {
        gluPerspective(30, (float) width / (float) height, near_plane, far_plane);
    }
    glTranslated(0, 0, -camera_displace);
    glMatrixMode(GL_MODELVIEW);
    get_window_world_radio();
}

void center_view()
{
    const Scene *s = currentScene;
    glGetFloatv(GL_MODELVIEW_MATRIX, CTM);
    const meshlib::Vec<3, float> q = s->object->xform * s->pivot;
    for (int r = 0; r < 3; r++) CTM[12 + r] = -(CTM[r] * q[0] + CTM[r + 4] * q[1] + CTM[r + 8] * q[2]);
    CTM[3] = CTM[7] = CTM[11] = 0;
    CTM[15] = 1;
    glLoadIdentity();
    glMultMatrixf(CTM);
    get_window_world_radio();
}

void get_window_world_radio()
{
    double projection[16], modelview[16];
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
    glGetIntegerv(GL_VIEWPORT, viewport);
    const meshlib::Vec<3, float> &p = currentScene->pivot;
    double x, y;
    gluProject(p[0], p[1], p[2], modelview, projection, viewport, &x, &y, &depth);
    double p1[3], p2[3];
    gluUnProject(viewport[0], viewport[1], depth, modelview, projection, viewport, &p1[0], &p1[1], &p1[2]);
    gluUnProject(viewport[2], viewport[3], depth, modelview, projection, viewport, &p2[0], &p2[1], &p2[2]);
    double d2 = 0;
    for (int c = 0; c < 3; c++) d2 += (p1[c] - p2[c]) * (p1[c] - p2[c]);
    win_world_radio = (float) std::sqrt(d2 / (double) (width * width + height * height));
}

void draw_sphere(double radius)
{
    // GLUT's solid shapes draw from client arrays of their own: keep ours
    // from colouring them. They also leave the vertex and normal arrays
    // disabled and repointed, which the drawable restores before each draw.
    glDisableClientState(GL_COLOR_ARRAY);
    glutSolidSphere(radius, 20, 20);
    glEnableClientState(GL_COLOR_ARRAY);
}

namespace {

void color_array(const unsigned char *rgba)
{
    glColorPointer(3, GL_UNSIGNED_BYTE, 4, rgba);
}

void ground_grid()
{
    const float g = ground_wire;
    glBegin(GL_LINES);
    for (int i = -20; i <= 20; i++) {
        glVertex3f(g * i, 0, -20 * g);
        glVertex3f(g * i, 0, 20 * g);
        glVertex3f(-20 * g, 0, g * i);
        glVertex3f(20 * g, 0, g * i);
    }
    glEnd();
}

// The print look leaves the marker out but sets its colour all the same.
void pivot_marker(const meshlib::Vec<3, float> &pivot, bool shown)
{
    glPushMatrix();
    glColor3f(0.5f, 0.5f, 0);
    glTranslatef(pivot[0], pivot[1], pivot[2]);
    if (shown) draw_sphere(5 * win_world_radio);
    glPopMatrix();
}

void count_frame()
{
    frame++;
    time = glutGet(GLUT_ELAPSED_TIME);
    const double elapsed = (unsigned) (time - timebase) / 1000.0;
    if (elapsed > 1.0) {
        snprintf(s_fps, sizeof s_fps, "FPS:%4.1f", frame / elapsed);
        timebase = time;
        frame = 0;
    }
}

} // namespace

void display()
{
    Scene *scene = currentScene;
    Object *object = scene->object;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    if (scene->printMode) {
        glClearColor(1, 1, 1, 0);
        glColor3f(0.3f, 0.3f, 0.3f);
        glEnable(GL_COLOR_MATERIAL);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glPushMatrix();
        color_array(object->print_colors);
        object->draw();
        glDisable(GL_DEPTH_TEST);
        glEnable(GL_COLOR_MATERIAL);
        pivot_marker(scene->pivot, false);
        glEnable(GL_DEPTH_TEST);
        glPopMatrix();
    } else {
        glClearColor(0, 0, 0, 0);
        glEnable(GL_COLOR_MATERIAL);
        glColor3f(0.3f, 0.3f, 0.3f);
        ground_grid();

        if (current_state & STATE_SELECT) {
            // The selection: filled surface colours, then its points and
            // lines in the wireframe drawn next.
            glPushMatrix();
            glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
            color_array(scene->vert_select->fill_colors);
            object->draw();
            glPopMatrix();
            color_array(scene->vert_select->wire_colors);
        }

        glPushMatrix();
        if (wireOrNot) {
            glPolygonMode(GL_FRONT_AND_BACK, GL_LINE);
        } else {
            glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
            color_array(object->display_colors);
        }
        object->draw();
        // Handles and the marker over the mesh, in its model coordinates.
        glDisable(GL_DEPTH_TEST);
        glEnable(GL_COLOR_MATERIAL);
        scene->handler_select->draw(win_world_radio);
        pivot_marker(scene->pivot, true);
        glEnable(GL_DEPTH_TEST);
        glPopMatrix();

        display_action();
        display_text();
        glEnable(GL_LIGHTING);
        glEnable(GL_DEPTH_TEST);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
    }
    count_frame();
    glutSwapBuffers();
}

void display_action()
{
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    gluOrtho2D(0, viewport[2], 0, viewport[3]);
    glColor3f(1, 1, 1);
    const int h = viewport[3];
    if (current_state & STATE_ROTATE) {
        if (!object_rotate_switch) {
            glBegin(GL_LINES);
            glVertex2d(origin_x, h - origin_y);
            glVertex2d(transform_x, h - transform_y);
            glEnd();
        }
    } else if (current_state & STATE_BOX) {
        glBegin(GL_LINE_LOOP);
        glVertex2d(origin_x, h - origin_y);
        glVertex2d(origin_x, h - transform_y);
        glVertex2d(transform_x, h - transform_y);
        glVertex2d(transform_x, h - origin_y);
        glEnd();
    }
}

void display_text()
{
    glColor3f(0, 1, 0);
    std::string text;
    if (current_state & STATE_ADD_HANDLE) {
        text = spec_info;
    } else {
        text = "Plivora\t";
        text += (current_state & STATE_SELECT) ? "| Select Mode\t" : "| Normal Mode\t";
    }
    text += "| ";
    text += s_fps;
    glRasterPos2i(10, 10);
    for (char c : text) glutBitmapCharacter(GLUT_BITMAP_HELVETICA_12, c);
}

void reshape(int w, int h)
{
    width = w;
    height = h;
    reset_projection();
}

bool invert_matrix(float m[16])
{
    // LU decomposition with partial pivoting, the pivot chosen by its size
    // relative to the largest entry of its row; a(r, c) is m[r + 4c].
    float a[4][4], scale[4], inverse[16];
    int order[4];
    for (int r = 0; r < 4; r++) {
        float largest = 0;
        for (int c = 0; c < 4; c++) {
            a[r][c] = m[r + 4 * c];
            largest = std::max(largest, std::fabs(a[r][c]));
        }
        if (largest == 0) return false;
        scale[r] = 1.0f / largest;
    }
    for (int c = 0; c < 4; c++) {
        for (int r = 0; r < c; r++) {
            float sum = a[r][c];
            for (int k = 0; k < r; k++) sum -= a[r][k] * a[k][c];
            a[r][c] = sum;
        }
        float best = 0;
        int pivot_row = c;
        for (int r = c; r < 4; r++) {
            float sum = a[r][c];
            for (int k = 0; k < c; k++) sum -= a[r][k] * a[k][c];
            a[r][c] = sum;
            if (scale[r] * std::fabs(sum) >= best) {
                best = scale[r] * std::fabs(sum);
                pivot_row = r;
            }
        }
        if (pivot_row != c) {
            std::swap(a[pivot_row], a[c]);
            scale[pivot_row] = scale[c];
        }
        order[c] = pivot_row;
        if (a[c][c] == 0) return false;
        for (int r = c + 1; r < 4; r++) a[r][c] /= a[c][c];
    }
    // Solve for each column of the identity.
    for (int col = 0; col < 4; col++) {
        float b[4] = {0, 0, 0, 0};
        b[col] = 1;
        for (int r = 0; r < 4; r++) {
            std::swap(b[r], b[order[r]]);
            for (int k = 0; k < r; k++) b[r] -= a[r][k] * b[k];
        }
        for (int r = 3; r >= 0; r--) {
            for (int k = r + 1; k < 4; k++) b[r] -= a[r][k] * b[k];
            b[r] /= a[r][r];
        }
        for (int r = 0; r < 4; r++) inverse[r + 4 * col] = b[r];
    }
    std::copy(inverse, inverse + 16, m);
    return true;
}

void axis_view(unsigned char key)
{
    glGetFloatv(GL_MODELVIEW_MATRIX, CTM);
    if (!invert_matrix(CTM)) std::copy(kIdentity, kIdentity + 16, CTM);
    glLoadIdentity();
    switch (key) {
    case 'x': glRotatef(90, 0, 1, 0); break;
    case 'X': glRotatef(-90, 0, 1, 0); break;
    case 'y': glRotatef(90, 1, 0, 0); break;
    case 'Y': glRotatef(-90, 1, 0, 0); break;
    case 'Z': glRotatef(180, 0, 1, 0); break;
    default: break;
    }
    // The world position of the view centre is the inverse's translation.
    glTranslatef(-CTM[12], -CTM[13], -CTM[14]);
    get_window_world_radio();
}

namespace {

// Turns the view about an axis of eye space through the view centre.
void turn_view(float degrees, float x, float y)
{
    glGetFloatv(GL_MODELVIEW_MATRIX, CTM);
    glLoadIdentity();
    glRotatef(degrees, x, y, 0);
    glMultMatrixf(CTM);
    get_window_world_radio();
    glutPostRedisplay();
}

// A playback runs from the idle callback: the solver is prepared for the
// recording's rows until it ends.
bool playback_runs;

// Key "L": false when nothing is played.
bool start_playback()
{
    Scene *s = currentScene;
    const std::string name = console_line("Please Enter Animator File Name: ");
    if (name.empty()) {
        printf("\n Cancel Loading...\n");
        return false;
    }
    if (!file_name_fits(name)) return false;
    // Read and checked aside: a refused file leaves a playback under way
    // playing.
    std::unique_ptr<Animator> next(new Animator());
    if (!next->read(name.c_str(), s->object->mesh->num_all_verts)) return false;
    if (!next->frames.empty() && !next->fits(s->object->mesh->num_all_verts)) return false;
    delete s->player;
    s->player = next.release();
    Animator *player = s->player;
    if (!player->frames.empty()) {
        // The solver is prepared for the recording's rows from now on: the
        // handle set must not hand it its own, maybe fewer, targets until the
        // playback has ended.
        s->handler_select->lend_solver();
        if (s->solver) {
            // A refused prepare must not leave a system with more rows than
            // the recording's frames have targets.
            if (s->solver->prepare(player->constraint_weights, player->frames[0], Subspace::Origin::rest_shape) != 0 &&
                s->solver->prepared)
                s->solver->terminate();
        }
    }
    glutIdleFunc(animate);
    playback_runs = true;
    return true;
}

// Key "l": starts a recording of the handles, or stops it and writes it
// under a name from the console. A name that cannot be written keeps the
// recording going, to be named again with the next "l".
void toggle_recording()
{
    HandlerSelect *h = currentScene->handler_select;
    if (record_switch == 0) {
        record_switch = 1;
        if (h->recorder) {
            h->recorder->clear();
            delete h->recorder;
            h->recorder = nullptr;
        }
        h->record();
        return;
    }
    const std::string prefix = console_line("Please Enter File Name: ");
    if (prefix.empty()) {
        printf("\n Cancel Writing...");
    } else {
        if (file_name_fits(prefix + "_hansel.anim")) h->write_record(prefix.c_str());
        if (h->recorder) {
            printf("Recording goes on: press l again to write it.\n");
            return;
        }
    }
    printf("\n");
    record_switch = 0;
}

} // namespace

namespace {

bool alt_alone()
{
    return glutGetModifiers() == GLUT_ACTIVE_ALT;
}

// Key "g": arms the grab with the point under the pointer, at the pivot's
// depth in the drawable's model coordinates, as its anchor. With Alt, puts
// the pivot back where the target's rotation alone would leave it.
void grab_key(int x, int y)
{
    Scene *s = currentScene;
    if (alt_alone()) {
        meshlib::XForm<float> &m = s->target->xform;
        for (int r = 0; r < 3; r++) m[12 + r] = s->pivot[r];
        m = m * meshlib::XForm<float>::trans(-s->pivot);
        glutPostRedisplay();
        return;
    }
    current_state |= STATE_GRAB;
    s->set_buffer();
    double modelview[16], projection[16];
    model_matrices(s->object->xform, modelview, projection);
    gluUnProject(x, viewport[3] - y, depth, modelview, projection, viewport, &origin_x, &origin_y, &origin_z);
}

// Key "r": arms the rotation (a second press switches the style and starts
// over). With Alt, drops the target's rotation and keeps the pivot in place;
// false then, as no timer is to start.
bool rotate_key(int x, int y)
{
    Scene *s = currentScene;
    if (alt_alone()) {
        meshlib::XForm<float> &m = s->target->xform;
        const meshlib::Vec<3, float> &c = s->pivot;
        float q[3];
        for (int r = 0; r < 3; r++) q[r] = m[r] * c[0] + m[r + 4] * c[1] + m[r + 8] * c[2] + m[r + 12];
        const meshlib::XForm<float> identity;
        for (int i = 0; i < 12; i++) m[i] = identity[i];
        for (int r = 0; r < 3; r++) m[12 + r] = q[r] - c[r];
        glutPostRedisplay();
        return false;
    }
    if (current_state & STATE_ROTATE) {
        object_rotate_switch = !object_rotate_switch;
        s->restore_buffer();
        glutPostRedisplay();
    } else {
        s->set_buffer();
        current_state |= STATE_ROTATE;
    }

    d2_x = x, d2_y = y;
    double modelview[16], projection[16];
    model_matrices(s->object->xform, modelview, projection);
    const meshlib::Vec<3, float> &p = s->pivot;
    gluProject(p[0], p[1], p[2], modelview, projection, viewport, &origin_x, &origin_y, &origin_z);
    if (!object_rotate_switch) {
        // The line of sight through the pivot, towards the viewer.
        double a[3];
        gluUnProject(origin_x, origin_y, 0, modelview, projection, viewport, &a[0], &a[1], &a[2]);
        for (int c = 0; c < 3; c++) a[c] -= p[c];
        const double len = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        axis_x = a[0] / len, axis_y = a[1] / len, axis_z = a[2] / len;
        origin_y = viewport[3] - origin_y;
    }
    return true;
}

void normal_mode_key(unsigned char key, int x, int y)
{
    Scene *s = currentScene;
    switch (key) {
    case 'd':
        // A refused deletion leaves the move under way as it is; otherwise
        // the move ends first, as its targets go with the handles.
        if (s->handler_select->refuse_while_recording()) break;
        cancel_move();
        s->handler_select->delete_selected();
        s->target = s->object;
        glutPostRedisplay();
        break;
    case 'P':
        // Preparing the solver for the handles now would hand the playback's
        // frames to a system of other rows.
        if (playback_runs) {
            printf("Warning: Wait for the playback to end before attaching the handles!\n");
            break;
        }
        s->handler_select->set_solver(s->solver);
        glutPostRedisplay();
        break;
    case 'S':
        s->pivot = s->handler_select->set_focus();
        get_window_world_radio();
        glutPostRedisplay();
        break;
    case 'g':
        if (current_state == 0 || current_state == STATE_GRAB) grab_key(x, y);
        break;
    case 'r':
        if ((current_state == 0 || current_state == STATE_ROTATE) && !rotate_key(x, y)) return;
        break;
    }
    if (s->target == s->handler_select && (current_state & (STATE_GRAB | STATE_ROTATE))) start_redraw_chain();
}

void select_mode_key(unsigned char key)
{
    Scene *s = currentScene;
    switch (key) {
    case 'b':
        current_state |= STATE_BOX;
        break;
    case 'a':
        s->vert_select->toggle_selected();
        glutPostRedisplay();
        break;
    case 'A':
        current_state |= STATE_ADD_HANDLE;
        spec_info = "[r]: Add rigid transformer [h]: Add contraint handler";
        glutPostRedisplay();
        break;
    case 'r':
    case 'h':
        if (!(current_state & STATE_ADD_HANDLE)) break;
        current_state &= ~STATE_ADD_HANDLE;
        spec_info = "";
        if (key == 'r')
            s->handler_select->add_rigid(s->vert_select->selected);
        else
            s->handler_select->add_constraint(s->vert_select->selected);
        glutPostRedisplay();
        break;
    }
}

} // namespace

void keyboard(unsigned char key, int x, int y)
{
    Scene *s = currentScene;
    // Keys of every mode.
    switch (key) {
    case 'q':
    case 'Q': exit(0);
    case 19:  // Ctrl-S
        if (s->solver) s->solver->write("scene.ss");
        break;
    case 'o':
    case 'O':
        orthOrNot = !orthOrNot;
        reset_projection();
        glutPostRedisplay();
        break;
    case 'w':
    case 'W':
        wireOrNot = !wireOrNot;
        glutPostRedisplay();
        break;
    case 'x':
    case 'X':
    case 'y':
    case 'Y':
    case 'z':
    case 'Z':
        axis_view(key);
        glutPostRedisplay();
        break;
    case 'l': toggle_recording(); break;
    case 'e':
        s->printMode = !s->printMode;
        if (s->printMode)
            glClearColor(1, 1, 1, 0);
        else
            glClearColor(0, 0, 0, 0);
        glutPostRedisplay();
        break;
    case 'L':
        if (!start_playback()) return;
        glutPostRedisplay();
        break;
    case '.':
        center_view();
        glutPostRedisplay();
        break;
    default: break;
    }

    // Tab toggles select mode, dropping any other state bit.
    if (key == '\t') {
        if (current_state & STATE_SELECT) {
            current_state = 0;
            wireOrNot = false;
            s->target = context_buffer;
        } else {
            current_state = STATE_SELECT;
            // Leaving a rotation this way ends it as a click does: the next
            // "r" starts with the sweep again.
            object_rotate_switch = false;
            wireOrNot = true;
            context_buffer = s->target;
            s->target = s->vert_select;
        }
        glutPostRedisplay();
    }

    // Normal mode: none of the bits from STATE_BOX up.
    if (!(current_state & 0xF0))
        normal_mode_key(key, x, y);
    else if (current_state & STATE_SELECT)
        select_mode_key(key);
}

void skeyboard(int key, int, int)
{
    if (key >= GLUT_KEY_F1 && key <= GLUT_KEY_F12) {
        const std::string name = "scene." + std::to_string(key - GLUT_KEY_F1 + 1);
        if (glutGetModifiers() == GLUT_ACTIVE_SHIFT)
            currentScene->read(name);
        else
            currentScene->write(name);
        return;
    }
    switch (key) {
    case GLUT_KEY_LEFT: turn_view(30, 0, 1); break;
    case GLUT_KEY_RIGHT: turn_view(-30, 0, 1); break;
    case GLUT_KEY_UP: turn_view(30, 1, 0); break;
    case GLUT_KEY_DOWN: turn_view(-30, 1, 0); break;
    default: break;
    }
}

void animate()
{
    Scene *s = currentScene;
    if (!s->player || !s->player->run(s)) {
        glutIdleFunc(nullptr);
        playback_runs = false;
        delete s->player;
        s->player = nullptr;
        s->handler_select->take_back_solver();
    }
    // The frame may have replaced the matrices.
    get_window_world_radio();
    glutPostRedisplay();
}

} // namespace subspace
