// Colour-id picking and the vertex selector.

#include "Select.h"

#include <cstdlib>
#include <cstring>

namespace subspace {

namespace {

const unsigned char kFillSelected[4] = {126, 123, 57, 192};
const unsigned char kFillFree[4] = {77, 128, 154, 192};
const unsigned char kWireSelected[4] = {255, 118, 0, 192};
const unsigned char kWireFree[4] = {0, 0, 0, 0};
// About 0.0006 of the diameter in depth at the pivot: far less than any
// surface that should hide a vertex, far more than depth rounding.
const double kPointLift = 1e-4;

template <class T> T *allocate(int n, int per_vertex)
{
    // At least one element, so that an empty mesh still gets freeable arrays.
    return (T *) calloc((size_t) (n > 0 ? n : 1) * per_vertex, sizeof(T));
}

} // namespace

void encode_id(int k, unsigned char rgb[3])
{
    rgb[0] = (unsigned char) (k % 256);
    rgb[1] = (unsigned char) ((k / 256) % 256);
    rgb[2] = (unsigned char) (k / 65536);
}

int decode_id(const unsigned char *rgba)
{
    return rgba[0] + 256 * rgba[1] + 65536 * rgba[2];
}

std::vector<int> read_ids(int x, int y, int w, int h)
{
    std::vector<int> ids;
    if (w <= 0 || h <= 0) return ids;
    // Zeros where the rectangle leaves the window: GL writes nothing there.
    std::vector<unsigned char> pixels(4 * (size_t) w * h, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    ids.resize((size_t) w * h);
    for (size_t i = 0; i < ids.size(); i++) ids[i] = decode_id(&pixels[4 * i]);
    return ids;
}

int nearest_id(const std::vector<int> &ids, int w, int h, int count)
{
    int best = (w * h) / 4, winner = 0;
    if ((int) ids.size() < w * h) return 0;
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++) {
            const int k = ids[(size_t) r * w + c];
            const int d = (r - h / 2) * (r - h / 2) + (c - w / 2) * (c - w / 2);
            if (k >= 1 && k <= count && d < best) {
                best = d;
                winner = k;
            }
        }
    return winner;
}

VertSelect::VertSelect(Object *o)
{
    object = o;
    num_verts = o->mesh->num_verts;
    selected = allocate<bool>(num_verts, 1);
    stash = allocate<bool>(num_verts, 1);
    fill_colors = allocate<unsigned char>(num_verts, 4);
    wire_colors = allocate<unsigned char>(num_verts, 4);
    update_color();
    id_colors = allocate<unsigned char>(num_verts, 3);
    black_colors = allocate<unsigned char>(num_verts, 3);
    for (int i = 0; i < num_verts; i++) encode_id(i + 1, id_colors + 3 * i);
    stashed = false;
}

VertSelect::~VertSelect()
{
    free(stash);
    free(selected);
    free(black_colors);
    free(id_colors);
    free(fill_colors);
    free(wire_colors);
}

void VertSelect::update_color()
{
    for (int i = 0; i < num_verts; i++) {
        memcpy(fill_colors + 4 * i, selected[i] ? kFillSelected : kFillFree, 4);
        memcpy(wire_colors + 4 * i, selected[i] ? kWireSelected : kWireFree, 4);
    }
}

void VertSelect::register_selected(int x, int y, int w, int h, bool value, bool nearest)
{
    glDrawBuffer(GL_BACK);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_CULL_FACE);

    // The front-facing surface in black fills the depth buffer; each of its
    // vertices then becomes one pixel in its id colour. Filled faces are
    // pushed back by the scene's polygon offset, so a vertex wins against its
    // own faces but stays hidden behind nearer surface.
    glPushMatrix();
    glPolygonMode(GL_FRONT, GL_FILL);
    glColorPointer(3, GL_UNSIGNED_BYTE, 0, black_colors);
    object->back_draw();
    glPopMatrix();

    // The polygon offset's constant part is a few steps of the depth buffer,
    // which on a 32-bit depth buffer (Mesa under Xvfb) is lost in the
    // rounding of the depth itself; so the points are also pulled forward
    // by a fixed fraction of the depth range.
    glPushMatrix();
    glPolygonMode(GL_FRONT, GL_POINT);
    glColorPointer(3, GL_UNSIGNED_BYTE, 0, id_colors);
    glDepthRange(0, 1 - kPointLift);
    object->back_draw();
    glDepthRange(0, 1);
    glDisable(GL_CULL_FACE);
    glPopMatrix();

    const std::vector<int> ids = read_ids(x, y, w, h);
    if (!nearest) {
        for (int k : ids)
            if (k >= 1 && k <= num_verts) selected[k - 1] = value;
    } else {
        const int winner = nearest_id(ids, w, h, num_verts);
        if (value) {
            for (int i = 0; i < num_verts; i++) selected[i] = false;
            if (winner > 0) selected[winner - 1] = true;
        } else if (winner > 0) {
            selected[winner - 1] = !selected[winner - 1];
        }
    }
    update_color();
    stashed = false;
}

void VertSelect::toggle_selected()
{
    if (stashed) {
        memcpy(selected, stash, (size_t) num_verts * sizeof(bool));
        stashed = false;
    } else {
        memcpy(stash, selected, (size_t) num_verts * sizeof(bool));
        for (int i = 0; i < num_verts; i++) selected[i] = false;
        stashed = true;
    }
    update_color();
}

} // namespace subspace
