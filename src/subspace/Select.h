#ifndef SUBSPACE_SELECT_H
#define SUBSPACE_SELECT_H
// Picking on the graphics card: the vertex selector and the handle set. Both
// draw their items in colours that encode ids into the back buffer, read a
// window rectangle back and decode it; the caller's redisplay draws the frame
// over the picking render before the buffers are swapped.

#include <vector>

#include "Object.h"
#include "Vec.h"
#include "XForm.h"

namespace subspace {

class Subspace;
class Animator;

// Id k >= 1 as colour bytes, least significant in red, then green, then blue.
void encode_id(int k, unsigned char rgb[3]);
// The id of a pixel, R + 256 G + 65536 B (alpha ignored); 0 is the background.
int decode_id(const unsigned char *rgba);
// Reads the w x h window rectangle with lower-left corner (x, y) of the back
// buffer and decodes it: h rows from the bottom, each from the left. Pixels
// outside the window read as 0.
std::vector<int> read_ids(int x, int y, int w, int h);
// Among ids in 1..count, the one nearest the centre (w / 2, h / 2) of the
// rectangle, strictly within the squared distance (w h) / 4 (integer
// division); the first visited wins ties. 0 when none.
int nearest_id(const std::vector<int> &ids, int w, int h, int count);

// One selected flag per vertex of the drawn mesh, with the stash that hides
// and restores the selection and the colours that show it in select mode.
class VertSelect : public Transformable {
public:
    bool *stash;
    bool stashed;
    Object *object;
    int num_verts;
    bool *selected;
    unsigned char *black_colors;
    unsigned char *id_colors;
    // RGBA per vertex: the surface and the point colours of select mode.
    unsigned char *fill_colors;
    unsigned char *wire_colors;

    // Needs nothing of GL; the arrays are sized for o's mesh.
    explicit VertSelect(Object *o);
    ~VertSelect();
    VertSelect(const VertSelect &) = delete;
    VertSelect &operator=(const VertSelect &) = delete;

    void update_color();
    // Picks in the window rectangle (lower-left corner x, y in GL window
    // coordinates, w x h pixels) among the vertices that face the viewer and
    // are not hidden. Box mode sets every vertex seen to value; nearest mode
    // selects only the nearest one (value true) or toggles it (value false).
    // Needs the scene's GL context and camera; ends with the selection
    // colours refreshed and nothing stashed.
    void register_selected(int x, int y, int w, int h, bool value, bool nearest);
    // Hides the selection in the stash, or brings the stashed one back.
    void toggle_selected();
};

// The constraint handles: per handle a weight row over the model's vertices
// and a target, in the drawable's model frame. Bridges the viewer to the
// online solve.
class HandlerSelect : public Transformable {
public:
    std::vector<std::vector<float>> constraint_weights;
    std::vector<meshlib::Vec<3, float>> constraint_points;
    int num_verts;
    int num_all_verts;
    Object *object;
    Subspace *solver;
    Animator *recorder;
    std::vector<bool> handle_selected;

    explicit HandlerSelect(Object *o);
    ~HandlerSelect();
    HandlerSelect(const HandlerSelect &) = delete;
    HandlerSelect &operator=(const HandlerSelect &) = delete;

    // Gives the selected vertices (num_verts flags) a new rigid-transformer
    // id, prints it and rewrites "default.id" in the working directory.
    void add_rigid(const bool *selected);
    // One handle over the selected vertices, placed at their current mean;
    // detaches the solver. Warns and adds nothing when none is selected, or
    // while a recording is on (its frames hold one target per handle).
    void add_constraint(const bool *selected);
    // Picks the handle nearest (x, y), GL window coordinates: selects only it
    // (replace) or toggles it. True when any handle is selected afterwards.
    bool register_selected(int x, int y, bool replace);
    // Removes the selected handles and detaches the solver; refused, like
    // add_constraint, while a recording is on.
    void delete_selected();
    // True, with a warning, while a recording is on: the handle set must not
    // change under it.
    bool refuse_while_recording();
    // Saves the targets as the start of a move.
    void set_buffer();
    // Puts the saved targets back and solves fully when attached.
    void restore_buffer();
    // Moves the selected handles' saved targets by xform and solves when
    // attached (full: the long solve with new normals).
    void update(bool full);
    // Every handle as a sphere of radius 7 scale at its target.
    void draw(double scale);
    // Attaches s and prepares it for the current handles; stays detached
    // when s is null or refuses.
    void set_solver(Subspace *s);
    void unset_solver();
    // A playback takes the solver: detaches the handles, remembering whether
    // they were attached.
    void lend_solver();
    // The playback has ended: the handles, if they were attached when it
    // began and have not changed since, are attached again when they next
    // move (a grab, a rotation or a cancel), so that the playback's last
    // frame stays on screen until then. If that attach fails, a warning says
    // that P is needed.
    void take_back_solver();
    // Mean target of the selected handles, else the drawable's centre.
    meshlib::Vec<3, float> set_focus();
    // Adds the targets as a frame of the recording, starting one when none.
    void record();
    // Writes the recording as prefix + "_hansel.anim", reports and ends it;
    // a recording that cannot be written is kept.
    void write_record(const char *prefix);

private:
    void detach();
    void attach_again();
    // The solver the handles had when a playback took it, while they are
    // unchanged since; on_loan while the playback runs.
    Subspace *lent_to;
    bool on_loan;
};

} // namespace subspace

#endif
