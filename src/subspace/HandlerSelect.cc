// The handle set: handles made from the vertex selection, their picking and
// drawing, the drag of their targets, and the coupling to the online solve.

#include <GL/gl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Animator.h"
#include "Select.h"
#include "gui.h"
#include "subspace.h"

namespace subspace {

namespace {

// The targets at the start of the current move; equal to the targets after
// every change of the handle set.
std::vector<meshlib::Vec<3, float>> constraint_points_buffer;
// Rigid-transformer id per vertex (0: none), and the last id given.
std::vector<int> rigids;
int rigids_count = 0;

} // namespace

HandlerSelect::HandlerSelect(Object *o)
{
    object = o;
    num_verts = o->mesh->num_verts;
    num_all_verts = o->mesh->num_all_verts;
    solver = nullptr;
    recorder = nullptr;
    lent_to = nullptr;
    on_loan = false;
}

HandlerSelect::~HandlerSelect()
{
    delete recorder;
}

void HandlerSelect::add_rigid(const bool *selected)
{
    if (rigids.empty()) rigids.assign((size_t) num_verts, 0);
    rigids_count++;
    int n = 0;
    for (int i = 0; i < num_verts && i < (int) rigids.size(); i++)
        if (selected[i]) {
            rigids[i] = rigids_count;
            n++;
        }
    printf("Add %dth rigid transformer (#vert %d)\n", rigids_count, n);

    FILE *f = fopen("default.id", "w");
    if (!f) return;
    for (int i = 0; i < num_all_verts; i++) fprintf(f, "%d\n", i < (int) rigids.size() ? rigids[i] : 0);
    fclose(f);
}

// A recording holds one target per handle of its start in every frame.
bool HandlerSelect::refuse_while_recording()
{
    if (!(record_switch && recorder)) return false;
    printf("Warning: Stop recording before changing the handles!\n");
    return true;
}

void HandlerSelect::detach()
{
    constraint_points_buffer = constraint_points;
    // A changed set is attached again only by the user.
    lent_to = nullptr;
    unset_solver();
}

void HandlerSelect::add_constraint(const bool *selected)
{
    int n = 0;
    for (int i = 0; i < num_verts; i++) n += selected[i];
    if (n == 0) {
        printf("Warning: No vertices selected!\n");
        return;
    }
    if (refuse_while_recording()) return;

    std::vector<float> row((size_t) num_all_verts, 0.0f);
    const float weight = 1.0f / (float) n;
    meshlib::Vec<3, float> target(0, 0, 0);
    const float *positions = object->mesh->positions;
    for (int i = 0; i < num_verts; i++) {
        if (!selected[i]) continue;
        row[i] = weight;
        // Where the vertices are now, not at rest: attaching the solver again
        // then leaves the mesh where it is.
        for (int c = 0; c < 3; c++) target[c] += weight * positions[3 * i + c];
    }
    constraint_weights.push_back(std::move(row));
    constraint_points.push_back(target);
    handle_selected.push_back(false);
    printf("Add linear constraint (#vert %d)\n", n);
    detach();
}

bool HandlerSelect::register_selected(int x, int y, bool replace)
{
    const int count = (int) constraint_points.size();
    glDrawBuffer(GL_BACK);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glPushMatrix();
    glDisable(GL_LIGHTING);
    glMultMatrixf(object->xform);
    // One pixel per handle whatever its sphere's size; no surface, so a
    // handle is never hidden.
    glBegin(GL_POINTS);
    for (int k = 0; k < count; k++) {
        unsigned char rgb[3];
        encode_id(k + 1, rgb);
        glColor3ub(rgb[0], rgb[1], rgb[2]);
        glVertex3f(constraint_points[k][0], constraint_points[k][1], constraint_points[k][2]);
    }
    glEnd();
    glEnable(GL_LIGHTING);
    glPopMatrix();

    const int winner = nearest_id(read_ids(x - 10, y - 10, 21, 21), 21, 21, count);
    if (replace) {
        handle_selected.assign((size_t) count, false);
        if (winner > 0) handle_selected[winner - 1] = true;
    } else if (winner > 0) {
        handle_selected[winner - 1] = !handle_selected[winner - 1];
    }
    for (bool s : handle_selected)
        if (s) return true;
    return false;
}

void HandlerSelect::delete_selected()
{
    if (refuse_while_recording()) return;
    size_t kept = 0;
    for (size_t k = 0; k < handle_selected.size(); k++) {
        if (handle_selected[k]) continue;
        // A row moved onto itself would be left empty.
        if (kept != k) {
            constraint_weights[kept] = std::move(constraint_weights[k]);
            constraint_points[kept] = constraint_points[k];
        }
        handle_selected[kept] = false;
        kept++;
    }
    constraint_weights.resize(kept);
    constraint_points.resize(kept);
    handle_selected.resize(kept);
    detach();
}

void HandlerSelect::set_buffer()
{
    constraint_points_buffer = constraint_points;
}

void HandlerSelect::restore_buffer()
{
    constraint_points = constraint_points_buffer;
    attach_again();
    if (solver) {
        solver->update(constraint_points, true);
        object->up_to_date = false;
    }
}

void HandlerSelect::update(bool full)
{
    // The transform's product divides by each target's homogeneous w; the
    // grab and rotate tools build rigid transforms, whose w is 1, but a
    // projective one moves every target by its own w.
    for (size_t j = 0; j < constraint_points.size(); j++) {
        if (!handle_selected[j] || j >= constraint_points_buffer.size()) continue;
        constraint_points[j] = xform * constraint_points_buffer[j];
    }
    attach_again();
    if (solver) {
        solver->update(constraint_points, full);
        object->up_to_date = false;
    }
}

void HandlerSelect::draw(double scale)
{
    for (size_t k = 0; k < constraint_points.size(); k++) {
        glPushMatrix();
        if (handle_selected[k])
            glColor3f(0.5f, 0.2f, 0.2f);
        else
            glColor3f(0, 0.5f, 0.5f);
        glTranslatef(constraint_points[k][0], constraint_points[k][1], constraint_points[k][2]);
        draw_sphere(7 * scale);
        glPopMatrix();
    }
}

void HandlerSelect::set_solver(Subspace *s)
{
    lent_to = nullptr;
    solver = s;
    if (!s || s->prepare(constraint_weights, constraint_points) != 0) {
        solver = nullptr;
        return;
    }
    object->up_to_date = false;
}

void HandlerSelect::unset_solver()
{
    if (solver) solver->terminate();
    solver = nullptr;
}

void HandlerSelect::lend_solver()
{
    // A playback that begins while another runs, or before the handles have
    // moved since the last one, keeps what the first took.
    if (solver) lent_to = solver;
    on_loan = true;
    unset_solver();
}

void HandlerSelect::take_back_solver()
{
    on_loan = false;
}

void HandlerSelect::attach_again()
{
    // Attached lazily, when the handles next move: attaching solves for the
    // handles' targets, which would at once replace the playback's last
    // frame, and that frame is what a user looks at or exports next.
    if (solver || on_loan || !lent_to) return;
    set_solver(lent_to);
    if (solver) return;
    printf("Warning: The handles could not be attached again after the playback: press P to attach them.\n");
    fflush(stdout);
}

meshlib::Vec<3, float> HandlerSelect::set_focus()
{
    meshlib::Vec<3, float> sum(0, 0, 0);
    int n = 0;
    for (size_t k = 0; k < constraint_points.size(); k++)
        if (handle_selected[k]) {
            sum += constraint_points[k];
            n++;
        }
    if (n == 0) return object->center;
    return sum * (1.0f / (float) n);
}

void HandlerSelect::record()
{
    if (!recorder) {
        // The rows of a recording are those of its start.
        recorder = new Animator();
        recorder->constraint_weights = constraint_weights;
    }
    recorder->add_frame(&constraint_points, nullptr, nullptr, nullptr);
}

void HandlerSelect::write_record(const char *prefix)
{
    if (!recorder) return;
    const std::string name = std::string(prefix) + "_hansel.anim";
    // A file that could not be written keeps the recording.
    if (!recorder->write(name.c_str())) return;
    printf("Finish Writing %d Constraints in %d Frames\n", (int) recorder->constraint_weights.size(),
           recorder->frame_count);
    recorder->clear();
    delete recorder;
    recorder = nullptr;
}

} // namespace subspace
