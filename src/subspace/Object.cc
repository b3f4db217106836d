// The drawable and the strip drawing of the deformable meshes.

#include "Object.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace subspace {

GLuint vbo[3];
GLsync fences[3];
unsigned vboId_current;

namespace {

// RGBA per control label: unlabelled vertices, then labelled ones.
const unsigned char kDisplayFree[4] = {77, 128, 154, 192};
const unsigned char kDisplayLabelled[4] = {128, 128, 128, 192};
const unsigned char kPrintFree[4] = {255, 215, 0, 0};
const unsigned char kPrintLabelled[4] = {0, 0, 255, 0};

bool use_array_element()
{
    static bool tested_renderer = false;
    static bool use_glArrayElement = false;
    if (!tested_renderer) {
        use_glArrayElement = renderer_wants_array_element((const char *) glGetString(GL_RENDERER));
        tested_renderer = true;
    }
    return use_glArrayElement;
}

} // namespace

bool renderer_wants_array_element(const char *renderer)
{
    return renderer && strstr(renderer, "Intel");
}

Object::Object(TriangleMesh *m) : Object(m, m)
{
}

// A volume mesh is drawn as its boundary surface.
Object::Object(TetrahedronMesh *m) : Object(m, &m->surface)
{
}

Object::Object(vMesh *m, meshlib::TriMesh *drawn)
{
    mesh = m;
    drawn->need_tstrips();
    drawn->need_bsphere();
    diameter = 2.0f * drawn->bsphere.r;
    center = drawn->bsphere.center;
    init_buffers();
}

Object::~Object()
{
    free(display_colors);
    free(print_colors);
}

void Object::init_buffers()
{
    xform.identity();
    const int n = mesh->num_verts;
    const GLsizeiptr bytes = (GLsizeiptr) 3 * n * (GLsizeiptr) sizeof(float);
    glGenBuffers(3, vbo);
    for (int s = 0; s < 3; s++) {
        glBindBuffer(GL_ARRAY_BUFFER, vbo[s]);
        glBufferData(GL_ARRAY_BUFFER, bytes, mesh->positions, GL_STREAM_DRAW);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    up_to_date = true;
    vboId_current = 1;
    bind_arrays();

    display_colors = (unsigned char *) malloc(4 * (size_t) (n ? n : 1));
    print_colors = (unsigned char *) malloc(4 * (size_t) (n ? n : 1));
    const std::vector<int> &labels = mesh->ctrl_group_ids;
    for (int i = 0; i < n; i++) {
        // A missing label list (or a short one) counts as unlabelled.
        const bool labelled = i < (int) labels.size() && labels[i] != 0;
        memcpy(display_colors + 4 * i, labelled ? kDisplayLabelled : kDisplayFree, 4);
        memcpy(print_colors + 4 * i, labelled ? kPrintLabelled : kPrintFree, 4);
    }
}

// Points the vertex array at the slot of the last upload and the normal array
// at the mesh's normals. Done before every draw, not once: other drawing in
// the frame (GLUT's solid spheres) disables these arrays and repoints them.
void Object::bind_arrays()
{
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glBindBuffer(GL_ARRAY_BUFFER, vbo[(vboId_current + 2) % 3]);
    glVertexPointer(3, GL_FLOAT, 0, (const void *) 0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glNormalPointer(GL_FLOAT, 0, mesh->normal_array);
}

// Copies the positions into the slot vboId_current and moves the ring on;
// false, with the ring unmoved, when the slot's buffer cannot be mapped.
bool Object::upload_positions()
{
    const unsigned s = vboId_current;
    if (fences[s]) {
        // A poll, never a wait: a busy slot costs a message, not a stall.
        GLenum r = glClientWaitSync(fences[s], 0, 0);
        if (r == GL_TIMEOUT_EXPIRED || r == GL_WAIT_FAILED) printf("VBO chain busy!\n\n");
        glDeleteSync(fences[s]);
        fences[s] = nullptr;
    }
    const size_t bytes = 3 * (size_t) mesh->num_verts * sizeof(float);
    glBindBuffer(GL_ARRAY_BUFFER, vbo[s]);
    void *dst = glMapBufferRange(GL_ARRAY_BUFFER, 0, (GLsizeiptr) bytes,
                                 GL_MAP_WRITE_BIT | GL_MAP_UNSYNCHRONIZED_BIT);
    if (dst) {
        memcpy(dst, mesh->positions, bytes);
        glUnmapBuffer(GL_ARRAY_BUFFER);
        vboId_current = (s + 1) % 3;
        up_to_date = true;
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return dst != nullptr;
}

void Object::draw()
{
    glEnable(GL_COLOR_MATERIAL);
    glColor4f(0.3f, 0.5f, 0.6f, 0.75f);
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT);
    glMultMatrixf(xform);

    // Without a mapping the slot keeps its old contents: draw the last
    // upload and try again next time (up_to_date stays false).
    const bool uploaded = !up_to_date && upload_positions();
    bind_arrays();
    mesh->draw();
    // The fence follows the draw that reads the new slot, the last upload's.
    if (uploaded) fences[(vboId_current + 2) % 3] = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    glDisable(GL_COLOR_MATERIAL);
}

void Object::back_draw()
{
    glDisable(GL_LIGHTING);
    glMultMatrixf(xform);
    bind_arrays();
    mesh->draw();
    glEnable(GL_LIGHTING);
}

void draw_tstrips(const meshlib::TriMesh *m)
{
    const bool per_index = use_array_element();
    const std::vector<int> &strips = m->tstrips;
    const size_t len = strips.size();
    for (size_t i = 0; i < len;) {
        const int n = strips[i];
        if (n < 0 || (size_t) n > len - i - 1) break;  // not length-prefixed: stop rather than overrun
        const int *first = strips.data() + i + 1;
        if (per_index) {
            glBegin(GL_TRIANGLE_STRIP);
            for (int k = 0; k < n; k++) glArrayElement(first[k]);
            glEnd();
        } else {
            glDrawElements(GL_TRIANGLE_STRIP, n, GL_UNSIGNED_INT, first);
        }
        i += (size_t) n + 1;
    }
}

void draw_simple(const meshlib::TriMesh *m)
{
    glDrawElements(GL_TRIANGLES, 3 * (GLsizei) m->faces.size(), GL_UNSIGNED_INT, m->tightpacked_faces);
}

void TriangleMesh::draw()
{
    draw_tstrips(this);
}

void TetrahedronMesh::draw()
{
    draw_tstrips(&surface);
}

} // namespace subspace
