#ifndef SUBSPACE_ANIMATOR_H
#define SUBSPACE_ANIMATOR_H
// A recorded animation of the handles: their weight rows and, per frame, the
// handle targets, optionally with the GL projection, the GL modelview and the
// drawable's transform of that frame. The handle set records into one; the
// scene plays one back from the idle callback, one frame per call.
//
// Animator file (text, numbers in the stream's default format):
//   frame_count R L F P M O          header; each of the first six followed by
//                                    one space; L is the first row's length
//   R lines of L weights             each value followed by one space
//   F lines of R targets (x y z)     each value followed by one space
//   P projections, M modelviews, O drawable transforms, XForm text form
// The writer ends the header, every row and every frame with a line break;
// the reader takes white space of any kind between values, so line breaks
// carry no meaning there. Nothing but white space follows the last announced
// value.

#include <vector>

#include "Vec.h"
#include "XForm.h"

namespace subspace {

class Scene;
class Subspace;

class Animator {
public:
    // One row per recorded handle, one weight per model vertex.
    std::vector<std::vector<float>> constraint_weights;
    // Per frame one target per weight row, in the drawable's model frame.
    std::vector<std::vector<meshlib::Vec<3, float>>> frames;
    // Per frame; empty when not recorded.
    std::vector<meshlib::XForm<float>> projections;
    std::vector<meshlib::XForm<float>> modelviews;
    std::vector<meshlib::XForm<float>> object_xforms;
    int frame_count;
    // Index of the next frame to play.
    int cursor;

    Animator();
    Animator(const Animator &a);
    ~Animator();

    // Empties every list and sets frame_count to 0; the cursor stays.
    void clear();
    // Plays from the first frame again (the scene is not used).
    void reset(Scene *s);
    // A copy of this animator with each empty list taken from other, or a copy
    // of other when this one has no frame; the cursor of the result is 0.
    Animator merge(const Animator &other) const;
    // Makes w the weight rows and prepares the solver with them and the first
    // frame. False, with a message, when w is empty or there is no frame yet.
    bool set_constraints(Subspace *s, const std::vector<std::vector<float>> &w);
    // Appends a copy of each non-null argument to its list and counts one
    // frame. False, with a message and nothing changed, when all are null.
    bool add_frame(std::vector<meshlib::Vec<3, float>> *targets, meshlib::XForm<float> *projection,
                   meshlib::XForm<float> *modelview, meshlib::XForm<float> *object_xform);
    // Plays the frame at the cursor into the scene (solve, GL matrices, the
    // drawable's transform, each when present) and advances the cursor. The
    // first and the last frame get a full update. True while frames remain.
    bool run(Scene *s);
    // Appends the contents of an Animator file. The header and every value are
    // checked before anything is appended: a file that cannot be opened
    // ("No Such File..."), a header that is not seven integers, negative
    // counts, counts the file is too short to hold, fewer values than the
    // header announces (the message names the row, frame or transform cut
    // short), something that is not a number, anything but white space after
    // the announced values, or a transform that cannot be inverted are
    // refused with a message naming the file, and the animator is left as it
    // was. Given the model's vertex count (num_all_verts, -1 when there is no
    // model), rows of another length are refused from the header, before
    // anything is allocated; a file without rows may give 0 as their length.
    bool read(const char *name, int num_all_verts = -1);
    // Writes the Animator file. False, with a message ("No Such File..." when
    // it cannot be created), when the file cannot be created or written; the
    // animator is unchanged either way, so the caller can keep the recording
    // and try another name.
    bool write(const char *name);

    // True when every weight row holds one weight per model vertex
    // (num_all_verts) and every frame one target per row; otherwise prints why
    // and returns false. Playback checks this before the solver is prepared.
    bool fits(int num_all_verts) const;
};

// Appends the current view and the drawable's transform as a frame of the
// scene's player (creating it when there is none) and records the handles.
bool record_animate();

} // namespace subspace

#endif
