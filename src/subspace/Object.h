#ifndef SUBSPACE_OBJECT_H
#define SUBSPACE_OBJECT_H
// The drawable of the deformable mesh: its model transform, its two colour
// looks, and the stream of deformed positions to the graphics card through a
// ring of three vertex buffers guarded by fences.

#include <GL/gl.h>
#include <GL/glext.h>

#include "TriMesh.h"
#include "vMesh.h"

namespace subspace {

// What the grab and rotate tools move. The drawable, the vertex selector and
// the handle set all begin with these three members, so the scene's target
// can be any of them.
// Constructed at the origin with identity transforms.
struct Transformable {
    // The drawable: its bounding-sphere centre; the others: the origin.
    meshlib::Vec<3, float> center;
    // The current transform, and the one a cancelled move goes back to.
    meshlib::XForm<float> xform;
    meshlib::XForm<float> buffer;
};

// The vertex-buffer ring, one per process. The vertex array sources slot
// (vboId_current + 2) % 3, the slot of the last upload; vboId_current is the
// slot the next upload fills. A fence is null until its slot is first drawn
// from after an upload.
extern GLuint vbo[3];
extern GLsync fences[3];
extern unsigned vboId_current;

class Object : public Transformable {
public:
    vMesh *mesh;
    // The slot last filled holds the current deformed positions. Whoever
    // changes `positions` (a solve) clears it; the next draw uploads.
    bool up_to_date;
    float diameter;
    // RGBA per vertex, chosen by control label: the normal look and the
    // print look.
    unsigned char *display_colors;
    unsigned char *print_colors;

    // Needs a current GL context. Builds the mesh's strips and bounding
    // sphere, centres and sizes the drawable on the sphere, and fills the ring
    // with the mesh's current positions.
    explicit Object(TriangleMesh *m);
    explicit Object(TetrahedronMesh *m);
    ~Object();
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;

private:
    Object(vMesh *m, meshlib::TriMesh *drawn);
    // The constructor's: identity transform, the ring filled with the current
    // positions, the colour arrays by control label.
    void init_buffers();

public:
    // Multiplies `xform` onto the current matrix (the caller pushes and pops)
    // and draws the mesh lit, with the colour array the caller set, uploading
    // the positions first when they are stale. An upload whose slot's fence
    // has not signalled prints "VBO chain busy!" and goes ahead; one whose
    // buffer cannot be mapped is skipped and retried at the next draw.
    void draw();
    // The same, unlit and without upload: the positions of the last upload.
    void back_draw();

private:
    void bind_arrays();
    bool upload_positions();
};

// Draws the mesh's length-prefixed strips from the enabled client arrays,
// one call per strip (per index on Intel renderers, decided once per process
// from the renderer's name).
void draw_tstrips(const meshlib::TriMesh *m);
// Draws every face of the tight face array as a triangle.
void draw_simple(const meshlib::TriMesh *m);
// True for renderer names that get per-index strip drawing.
bool renderer_wants_array_element(const char *renderer);

} // namespace subspace

#endif
