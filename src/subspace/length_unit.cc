// The unit of length the reduced model is built in, and the exact
// conversions of the rest shape and of the model between units.

#include "length_unit.h"

#include <cmath>
#include <cstdio>

#include "subspace.h"

namespace subspace {

namespace {

// Mean edge lengths that a unit serves. The converted model's
// single-precision matrices scale by up to the unit's square or its inverse,
// 2^+-80 at these ends, which leaves room for their own spread of values
// within float's 2^+-126.
constexpr double shortest = 1e-12, longest = 1e12;

// Mean length of the elements' edges (each edge once per element), or 0.
template <class Element>
double mean_edge_length(const std::vector<meshlib::Vec<3, float>> &vertices, const std::vector<Element> &elements,
                        int corners)
{
    const int nv = (int) vertices.size();
    double sum = 0.0;
    long long count = 0;
    for (const Element &e : elements) {
        if (!e.in_range(nv)) continue;
        for (int a = 0; a < corners; a++)
            for (int b = a + 1; b < corners; b++) {
                // A triangle's three edges; a tetrahedron's six.
                sum += meshlib::dist(in_double(vertices[e[a]]), in_double(vertices[e[b]]));
                count++;
            }
    }
    return count ? sum / (double) count : 0.0;
}

double mean_edge_length(const meshlib::TriMesh &mesh)
{
    return mean_edge_length(mesh.vertices, mesh.faces, 3);
}

// The power of two nearest to mean, or 0.
int nearest_exponent(double mean)
{
    return mean > 0.0 && std::isfinite(mean) ? (int) std::lround(std::log2(mean)) : 0;
}

// x times 2^e, exactly while the result is a normal float.
void scale(float &x, int e)
{
    x = std::ldexp(x, e);
}

} // namespace

int length_unit(const meshlib::TriMesh &mesh)
{
    return nearest_exponent(mean_edge_length(mesh));
}

int length_exponent(const vMesh &mesh)
{
    if (const auto *surface = dynamic_cast<const meshlib::TriMesh *>(&mesh)) return length_unit(*surface);
    const auto &volume = dynamic_cast<const meshlib::TetMesh &>(mesh);
    return nearest_exponent(mean_edge_length(volume.vertices, volume.elements, 4));
}

std::string length_unit_problem(const meshlib::TriMesh &mesh)
{
    const double mean = mean_edge_length(mesh);
    // Without length (every corner at one point) the faces are refused as
    // degenerate instead.
    if (!(mean > 0.0) || (mean >= shortest && mean <= longest)) return "";
    char text[256];
    snprintf(text, sizeof text,
             "its edges are %.3g long on average: the reduced model, held in single precision, serves mean edge "
             "lengths from %g to %g; scale the mesh into that range",
             mean, shortest, longest);
    return text;
}

void scale_rest_shape(TriangleMesh *mesh, int e)
{
    if (e == 0) return;
    for (auto &p : mesh->vertices)
        for (int c = 0; c < 3; c++) scale(p[c], e);
    for (int i = 0; i < 3 * mesh->num_verts; i++) scale(mesh->positions[i], e);
    for (float &a : mesh->pointareas) scale(a, 2 * e);
    for (auto &corners : mesh->corner_areas)
        for (int c = 0; c < 3; c++) scale(corners[c], 2 * e);
    for (float &a : mesh->faceareas) scale(a, 2 * e);
    for (auto &lengths : mesh->edgelengths)
        for (float &l : lengths) scale(l, e);
    mesh->bbox.valid = false;
    mesh->bsphere.valid = false;
}

void convert_model_lengths(int e)
{
    if (e == 0) return;
    // Lengths in each linear unknown: a proxy value is one, an affine
    // control's matrix entry none.
    auto lengths = [](int j) { return j < lnn3 ? 1 : 0; };
    // Positions per unit of an unknown: a length, less the unknown's own.
    for (int j = 0; j < ln3; j++)
        for (int r = 0; r < vn3; r++) scale(SL_V[r + (size_t) j * vn3], e * (1 - lengths(j)));
    for (size_t k = 0; k < (size_t) vn3 * rn9; k++) scale(SR_V[k], e);
    // The energy's second derivatives: 1 / length for each length among
    // the two unknowns.
    for (int j = 0; j < ln3; j++)
        for (int i = 0; i < ln3; i++) scale(LVS[i + (size_t) j * ln3], -e * (lengths(i) + lengths(j)));
    for (int m = 0; m < rn9; m++)
        for (int i = 0; i < ln3; i++) scale(MVS[i + (size_t) m * ln3], -e * lengths(i));
    for (int j = 0; j < ln3; j++)
        for (int m = 0; m < rn9; m++) scale(LVSR[m + (size_t) j * rn9], -e * lengths(j));
}

} // namespace subspace
