// Recorded handle motion: frames, playback into the scene, the Animator file.

#include "Animator.h"

#include <GL/gl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>

#include "Select.h"
#include "gui.h"
#include "subspace.h"
#include "xform_text.h"

namespace subspace {

using Vec3 = meshlib::Vec<3, float>;
using XF = meshlib::XForm<float>;

Animator::Animator() : frame_count(0), cursor(0) {}

Animator::Animator(const Animator &a)
    : constraint_weights(a.constraint_weights), frames(a.frames), projections(a.projections),
      modelviews(a.modelviews), object_xforms(a.object_xforms), frame_count(a.frame_count), cursor(a.cursor)
{
}

Animator::~Animator() = default;

void Animator::clear()
{
    frame_count = 0;
    constraint_weights.clear();
    frames.clear();
    projections.clear();
    modelviews.clear();
    object_xforms.clear();
}

void Animator::reset(Scene *) { cursor = 0; }

Animator Animator::merge(const Animator &other) const
{
    Animator result(frame_count < 1 ? other : *this);
    if (frame_count >= 1) {
        if (result.constraint_weights.empty()) result.constraint_weights = other.constraint_weights;
        if (result.frames.empty()) result.frames = other.frames;
        if (result.projections.empty()) result.projections = other.projections;
        if (result.modelviews.empty()) result.modelviews = other.modelviews;
        if (result.object_xforms.empty()) result.object_xforms = other.object_xforms;
    }
    result.cursor = 0;
    return result;
}

bool Animator::set_constraints(Subspace *s, const std::vector<std::vector<float>> &w)
{
    if (w.empty()) {
        printf("No Constrains while calling set_constraints.\n");
        return false;
    }
    constraint_weights = w;
    if (frames.empty()) {
        printf("Please add one frame first, then set constraints!");
        fflush(stdout);
        return false;
    }
    s->prepare(constraint_weights, frames[0], Subspace::Origin::rest_shape);
    return true;
}

bool Animator::add_frame(std::vector<Vec3> *targets, XF *projection, XF *modelview, XF *object_xform)
{
    if (!targets && !projection && !modelview && !object_xform) {
        printf("Nothing to be added to current animator frame.\n");
        return false;
    }
    if (targets) frames.push_back(*targets);
    if (projection) projections.push_back(*projection);
    if (modelview) modelviews.push_back(*modelview);
    if (object_xform) object_xforms.push_back(*object_xform);
    frame_count++;
    return true;
}

bool Animator::run(Scene *s)
{
    auto plays = [this](size_t list_size) { return cursor >= 0 && (size_t) cursor < list_size; };
    if (plays(frames.size()) && s->solver) {
        const bool full = cursor == 0 || cursor == frame_count - 1;
        s->solver->update(frames[cursor], full);
        s->object->up_to_date = false;
    }
    if (plays(projections.size())) {
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glMultMatrixf(projections[cursor]);
        // The rest of the viewer works on the modelview, with or without one
        // in this frame.
        glMatrixMode(GL_MODELVIEW);
    }
    if (plays(modelviews.size())) {
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glMultMatrixf(modelviews[cursor]);
    }
    if (plays(object_xforms.size())) s->object->xform = object_xforms[cursor];
    cursor++;
    return cursor < frame_count;
}

bool Animator::write(const char *name)
{
    std::ofstream f(name, std::ios::out | std::ios::trunc);
    if (!f.is_open()) {
        printf("No Such File...\n");
        return false;
    }
    const size_t row_length = constraint_weights.empty() ? 0 : constraint_weights[0].size();
    f << frame_count << " " << constraint_weights.size() << " " << row_length << " " << frames.size() << " "
      << projections.size() << " " << modelviews.size() << " " << object_xforms.size() << "\n";
    for (const std::vector<float> &row : constraint_weights) {
        for (float w : row) f << w << " ";
        f << "\n";
    }
    for (const std::vector<Vec3> &targets : frames) {
        for (const Vec3 &t : targets) f << t[0] << " " << t[1] << " " << t[2] << " ";
        f << "\n";
    }
    for (const std::vector<XF> *list : {&projections, &modelviews, &object_xforms})
        for (const XF &xf : *list) f << xf;
    f.close();
    if (f.fail()) {
        printf("Cannot write Animator file %s\n", name);
        return false;
    }
    return true;
}

namespace {

bool refuse(const char *name, const std::string &why)
{
    printf("Animator file %s refused: %s\n", name, why.c_str());
    return false;
}

// Reads one count of the header: an integer followed by white space or the
// end of the file, so that "0.5" is refused rather than read as the count 0
// followed by the value .5.
bool read_count(std::istream &in, int &count)
{
    if (!(in >> count)) return false;
    const int next = in.peek();
    return next == EOF || std::isspace(next);
}

// Names the part whose values could not be read ("frame 2 of 5") and says
// why: in ended before them, or holds something else in their place.
std::string unreadable(const std::istream &in, const char *kind, int index, int total)
{
    const std::string part = std::string(kind) + " " + std::to_string(index + 1) + " of " + std::to_string(total);
    if (in.eof()) return part + " is cut short: the file holds fewer values than its header announces";
    return part + " holds something that is not a number";
}

} // namespace

bool Animator::read(const char *name, int num_all_verts)
{
    std::ifstream f(name);
    if (!f.is_open()) {
        printf("No Such File...\n");
        return false;
    }
    f.seekg(0, std::ios::end);
    const double file_bytes = (double) f.tellg();
    f.seekg(0, std::ios::beg);

    std::vector<int> header(7);
    for (int &count : header)
        if (!read_count(f, count)) return refuse(name, "the header is not seven integers");
    const int header_frame_count = header[0], rows = header[1], row_length = header[2], frame_total = header[3];
    const int counts[3] = {header[4], header[5], header[6]};
    if (*std::min_element(header.begin(), header.end()) < 0) return refuse(name, "a count of the header is negative");
    // A row of weights per model vertex: a file without rows says 0 (or the
    // count), and no other length can be played on this model.
    if (num_all_verts >= 0 && row_length != num_all_verts && (rows > 0 || row_length != 0))
        return refuse(name, "the header announces rows of " + std::to_string(row_length) + " weights, the model has " +
                                std::to_string(num_all_verts) + " vertices");
    // Every value takes at least one character and one separator: counts the
    // file cannot hold are refused before anything is allocated for them.
    // Rows of no weights and frames of no targets hold no value; the writer
    // gives each a line break of its own, and more of them than the file has
    // characters are refused as well.
    const double values = (double) rows * row_length + 3.0 * frame_total * rows +
                          12.0 * ((double) counts[0] + counts[1] + counts[2]);
    if (2 * values - 1 > file_bytes || (double) rows + frame_total > file_bytes)
        return refuse(name, "the header announces more than the file holds");
    // Every frame added holds at least one entry of one list.
    if ((double) header_frame_count > (double) frame_total + counts[0] + counts[1] + counts[2])
        return refuse(name, "the frame count exceeds the entries of the file");

    // White space of any kind separates the values; the line breaks the
    // writer puts after each row and frame carry no meaning. The header's
    // counts alone say where a row or a frame ends, so a value too many or
    // too few shows as values left over or missing at the end.
    // Rows are allocated one by one as they are read: their count and length
    // are bounded by the file's size only together.
    std::vector<std::vector<float>> weights(rows);
    for (int r = 0; r < rows; r++) {
        weights[r].resize(row_length);
        for (float &w : weights[r])
            if (!(f >> w)) return refuse(name, unreadable(f, "weight row", r, rows));
    }
    std::vector<std::vector<Vec3>> targets(frame_total, std::vector<Vec3>(rows));
    for (int fr = 0; fr < frame_total; fr++)
        for (Vec3 &t : targets[fr])
            if (!(f >> t[0] >> t[1] >> t[2])) return refuse(name, unreadable(f, "frame", fr, frame_total));
    const char *kinds[3] = {"projection", "modelview", "drawable transform"};
    std::vector<XF> transforms[3];
    for (int l = 0; l < 3; l++) {
        transforms[l].resize(counts[l]);
        for (int i = 0; i < counts[l]; i++) {
            const XformText found = read_xform(f, transforms[l][i]);
            if (found == XformText::not_numbers) return refuse(name, unreadable(f, kinds[l], i, counts[l]));
            if (found == XformText::singular) return refuse(name, "a transform cannot be inverted");
        }
    }
    // More values than announced mean the header does not describe the file:
    // a row or a frame too many would be played as something else.
    f >> std::ws;
    if (!f.eof()) return refuse(name, "the file goes on after the values its header announces");

    frame_count = header_frame_count;
    constraint_weights.insert(constraint_weights.end(), weights.begin(), weights.end());
    frames.insert(frames.end(), targets.begin(), targets.end());
    projections.insert(projections.end(), transforms[0].begin(), transforms[0].end());
    modelviews.insert(modelviews.end(), transforms[1].begin(), transforms[1].end());
    object_xforms.insert(object_xforms.end(), transforms[2].begin(), transforms[2].end());
    return true;
}

bool Animator::fits(int num_all_verts) const
{
    for (const std::vector<float> &row : constraint_weights)
        if ((int) row.size() != num_all_verts) {
            printf("The recording has %zu weights per handle, the model %d vertices: not played\n", row.size(),
                   num_all_verts);
            return false;
        }
    for (const std::vector<Vec3> &frame : frames)
        if (frame.size() != constraint_weights.size()) {
            printf("A frame of the recording has %zu targets for %zu handles: not played\n", frame.size(),
                   constraint_weights.size());
            return false;
        }
    return true;
}

bool record_animate()
{
    Scene *s = currentScene;
    if (!s->player) s->player = new Animator();
    XF projection, modelview;
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
    s->player->add_frame(nullptr, &projection, &modelview, &s->object->xform);
    s->handler_select->record();
    return true;
}

} // namespace subspace
