// The mouse: camera drags and the wheel, the grab and rotate tools that
// follow the pointer without a button, their commit and cancel, and picking.

#include <GL/glu.h>
#include <GL/glut.h>

#include <cmath>
#include <cstdlib>

#include "Select.h"
#include "gui.h"

namespace subspace {

namespace {

const double kPi = 3.141592653589793;

// A callback of the redraw chain is queued. Not timer_trigger: a move
// committed and re-armed within one period leaves the flag true again
// before the queued callback has seen it false.
bool timer_queued;

bool shift_alone()
{
    return glutGetModifiers() == GLUT_ACTIVE_SHIFT;
}

bool moving_tool()
{
    return current_state & (STATE_GRAB | STATE_ROTATE);
}

bool targets_handles()
{
    return currentScene->target == currentScene->handler_select;
}

// Scales the view about the view centre; lives in the projection only.
void zoom(float f)
{
    glMatrixMode(GL_PROJECTION);
    glScalef(f, f, f);
    glMatrixMode(GL_MODELVIEW);
    get_window_world_radio();
    glutPostRedisplay();
}

// Ends the box between the press at (origin_x, origin_y) and the release at
// (x, y), both in mouse coordinates, setting it to value in the vertex selector.
void end_box(int x, int y, bool value)
{
    current_state &= ~STATE_BOX;
    const int ox = (int) origin_x, oy = (int) origin_y;
    const int x0 = std::min(x, ox), x1 = std::max(x, ox), y0 = std::min(y, oy), y1 = std::max(y, oy);
    currentScene->vert_select->register_selected(x0, viewport[3] - y1, x1 - x0 + 1, y1 - y0 + 1, value, false);
    glutPostRedisplay();
}

// Disarms the grab or the rotation (the keys never arm both); false when
// neither was armed. Committing or cancelling the move is the caller's.
bool end_move()
{
    if (current_state & STATE_GRAB) {
        current_state &= ~STATE_GRAB;
    } else if (current_state & STATE_ROTATE) {
        current_state &= ~STATE_ROTATE;
        object_rotate_switch = false;
    } else {
        return false;
    }
    return true;
}

// The grab: the point under the pointer at the pivot's depth stays under
// the pointer. Computed from the saved buffer, never from the last xform, so
// movements do not accumulate error.
void grab_to(int x, int y)
{
    const Scene *s = currentScene;
    double modelview[16], projection[16], p[3];
    model_matrices(s->object->buffer, modelview, projection);
    gluUnProject(x, viewport[3] - y, depth, modelview, projection, viewport, &p[0], &p[1], &p[2]);
    const double d[3] = {p[0] - origin_x, p[1] - origin_y, p[2] - origin_z};
    const meshlib::XForm<float> &b = s->target->buffer;
    meshlib::XForm<float> &x_form = s->target->xform;
    for (int i = 0; i < 12; i++) x_form[i] = b[i];
    for (int r = 0; r < 3; r++) x_form[12 + r] = (float) (b[r] * d[0] + b[r + 4] * d[1] + b[r + 8] * d[2] + b[r + 12]);
}

} // namespace

void model_matrices(const meshlib::XForm<float> &model, double modelview[16], double projection[16])
{
    glPushMatrix();
    glMultMatrixf(model);
    glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
    glGetDoublev(GL_PROJECTION_MATRIX, projection);
    glPopMatrix();
}

bool rotation_to(int x, int y, meshlib::XForm<float> &result)
{
    const Scene *s = currentScene;
    double ax, ay, az, c, sn;
    if (!object_rotate_switch) {
        // The angle the pointer has swept around the projected pivot since
        // arming, about the line of sight through the pivot.
        double ux = d2_x - origin_x, uy = d2_y - origin_y, vx = x - origin_x, vy = y - origin_y;
        const double lu = std::sqrt(ux * ux + uy * uy), lv = std::sqrt(vx * vx + vy * vy);
        if (!(lu > 0) || !(lv > 0)) return false;
        ux /= lu, uy /= lu, vx /= lv, vy /= lv;
        c = (2 - ((ux - vx) * (ux - vx) + (uy - vy) * (uy - vy))) / 2;
        sn = uy * vx - ux * vy;
        ax = axis_x, ay = axis_y, az = axis_z;
    } else {
        // An axis in the screen plane across the pointer's travel; the
        // viewport's diagonal turns once around.
        double modelview[16], projection[16], p[3];
        model_matrices(s->object->buffer, modelview, projection);
        gluUnProject(origin_x - d2_y + y, origin_y - d2_x + x, origin_z, modelview, projection, viewport, &p[0],
                     &p[1], &p[2]);
        ax = p[0] - s->pivot[0], ay = p[1] - s->pivot[1], az = p[2] - s->pivot[2];
        const double len = std::sqrt(ax * ax + ay * ay + az * az);
        if (!(len > 0)) return false;
        axis_x = ax /= len, axis_y = ay /= len, axis_z = az /= len;
        const double travel = (x - d2_x) * (x - d2_x) + (y - d2_y) * (y - d2_y);
        const double angle = 2 * kPi * std::sqrt(travel / (double) (viewport[2] * viewport[2] + viewport[3] * viewport[3]));
        c = std::cos(angle), sn = std::sin(angle);
    }
    meshlib::XForm<float> r;
    const double t = 1 - c;
    r(0, 0) = (float) (c + t * ax * ax), r(1, 0) = (float) (t * ax * ay + sn * az), r(2, 0) = (float) (t * ax * az - sn * ay);
    r(0, 1) = (float) (t * ax * ay - sn * az), r(1, 1) = (float) (c + t * ay * ay), r(2, 1) = (float) (t * ay * az + sn * ax);
    r(0, 2) = (float) (t * ax * az + sn * ay), r(1, 2) = (float) (t * ay * az - sn * ax), r(2, 2) = (float) (c + t * az * az);
    const meshlib::Vec<3, float> &p = s->pivot;
    result = s->target->buffer * meshlib::XForm<float>::trans(p) * r * meshlib::XForm<float>::trans(-p);
    for (int i = 0; i < 16; i++)
        if (!std::isfinite(result[i])) return false;
    return true;
}

bool cancel_move()
{
    if (!end_move()) return false;
    currentScene->restore_buffer();
    return true;
}

void Scene::set_buffer()
{
    object->buffer = object->xform;
    if (target == handler_select) {
        // The handle set's transform is relative to the saved targets: a move
        // committed before any movement must apply none, not the last one.
        handler_select->buffer.identity();
        handler_select->xform.identity();
        handler_select->set_buffer();
    }
}

void Scene::restore_buffer()
{
    target->xform = target->buffer;
    if (target == handler_select) {
        handler_select->restore_buffer();
        // The targets put back are a frame too: a recording ends where the
        // session does.
        if (record_switch == 1) handler_select->record();
        timer_trigger = false;
    }
}

void mouse(int button, int state, int x, int y)
{
    Scene *s = currentScene;
    const int h = viewport[3];
    const bool press = state == GLUT_DOWN;
    switch (button) {
    case GLUT_LEFT_BUTTON:
        if (press) {
            if (targets_handles() && moving_tool()) {
                s->handler_select->update(true);
                timer_trigger = false;
            }
            if (end_move()) {
                glutPostRedisplay();
            } else if (current_state & STATE_BOX) {
                origin_x = x, origin_y = y;
            }
        } else if (current_state & STATE_BOX) {
            end_box(x, y, true);
        }
        break;
    case GLUT_MIDDLE_BUTTON:
        if (press) {
            if (current_state & STATE_BOX) {
                origin_x = x, origin_y = y;
            } else if (!moving_tool()) {
                origin_x = x, origin_y = y;
                current_state |= shift_alone() ? STATE_PAN : STATE_ORBIT;
                glGetFloatv(GL_MODELVIEW_MATRIX, CTM);
            }
        } else if (current_state & (STATE_PAN | STATE_ORBIT)) {
            // Two presses can arm both drags: one release ends the pan first.
            current_state &= ~(current_state & STATE_PAN ? STATE_PAN : STATE_ORBIT);
            glutPostRedisplay();
        } else if (current_state & STATE_BOX) {
            end_box(x, y, false);
        }
        break;
    case GLUT_RIGHT_BUTTON:
        if (!press) break;
        // Cancel a move, then pick under the pointer.
        cancel_move();
        if (current_state & STATE_SELECT) {
            s->vert_select->register_selected(x - 10, h - y - 10, 21, 21, !shift_alone(), true);
        } else if (s->handler_select->register_selected(x, h - y, !shift_alone())) {
            s->target = s->handler_select;
        } else {
            s->target = s->object;
        }
        glutPostRedisplay();
        break;
    case 3:
        // One notch is a press and a release: one zoom per notch.
        if (!press) zoom(1.1f);
        break;
    case 4:
        if (press) zoom(0.90909094f);
        break;
    }
}

void motion(int x, int y)
{
    glMatrixMode(GL_MODELVIEW);
    if (current_state & STATE_PAN) {
        const double r = win_world_radio;
        glLoadIdentity();
        glTranslated((x - origin_x) * r, -(y - origin_y) * r, 0);
        glMultMatrixf(CTM);
        get_window_world_radio();
        glutPostRedisplay();
    } else if (current_state & STATE_ORBIT) {
        const double a = (x - origin_x) * 360.0 / width / kPi, b = (y - origin_y) * 360.0 / height / kPi;
        glLoadIdentity();
        glRotated(a, 0, 1, 0);
        glRotated(b, 1, 0, 0);
        glMultMatrixf(CTM);
        get_window_world_radio();
        glutPostRedisplay();
    } else if (current_state & STATE_BOX) {
        transform_x = x, transform_y = y;
        glutPostRedisplay();
    }
}

void pmotion(int x, int y)
{
    Scene *s = currentScene;
    if (current_state & STATE_GRAB) {
        grab_to(x, y);
    } else if (current_state & STATE_ROTATE) {
        transform_x = x, transform_y = y;
        meshlib::XForm<float> turned;
        // The pointer on the projected pivot, or back where the second style
        // was armed, has no direction: this movement moves nothing.
        if (!rotation_to(x, y, turned)) return;
        s->target->xform = turned;
    } else {
        return;
    }

    if (!targets_handles()) {
        glutPostRedisplay();
        return;
    }
    s->handler_select->update(false);
    if (record_switch == 1) s->handler_select->record();
    // Drawing is decoupled from solving: the timer chain redraws, and only
    // a longer travel draws at once.
    if (std::abs(x - x_pbuffer) + std::abs(y - y_pbuffer) > 10) {
        display();
        x_pbuffer = x, y_pbuffer = y;
    }
}

void start_redraw_chain()
{
    timer_trigger = true;
    if (timer_queued) return;
    timer_queued = true;
    glutTimerFunc(10, timer, 30);
}

void timer(int value)
{
    if (!timer_trigger) {
        timer_queued = false;
        return;
    }
    glutTimerFunc(value, timer, 33);
    glutPostRedisplay();
}

} // namespace subspace
