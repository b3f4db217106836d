// One statistic of one sampled quantity of the mesh: valences, face areas,
// corner and dihedral angles, edge lengths, coordinates.

#include <algorithm>
#include <cmath>
#include <vector>

#include "TriMesh.h"
#include "TriMesh_connectivity.h"

namespace meshlib {

// Dihedral angle across edge j of face f with g the face across it: pi for a
// flat edge, less for a ridge that turns away from f's normal, more for a valley.
static float dihedral(const TriMesh &mesh, const TriMesh::Face &f, const TriMesh::Face &g, int j)
{
    const std::vector<Vec<3, float>> &v = mesh.vertices;
    Vec<3, float> nf = (v[f[1]] - v[f[0]]) % (v[f[2]] - v[f[0]]);
    Vec<3, float> ng = (v[g[1]] - v[g[0]]) % (v[g[2]] - v[g[0]]);
    float theta = std::atan2(len(nf % ng), nf ^ ng);
    Vec<3, float> mid = 0.5f * (v[f[(j + 1) % 3]] + v[f[(j + 2) % 3]]);
    float side = (mid - v[f[j]]) ^ ng;
    const float pi = 3.14159265358979f;
    return side < 0.0f ? pi + theta : pi - theta;
}

// A face naming a vertex outside the vertex list (possible only for a mesh
// built in code: the readers refuse such files) gives no sample, as it gives
// no connectivity, normals or areas.
static void gather(TriMesh &mesh, TriMesh::StatVal val, std::vector<float> &samples)
{
    const std::vector<Vec<3, float>> &v = mesh.vertices;
    const int nv = (int) v.size();
    switch (val) {
    case TriMesh::VAL_VALENCE:
        mesh.need_neighbors();
        for (const std::vector<int> &n : mesh.neighbors) samples.push_back((float) n.size());
        break;
    case TriMesh::VAL_FACE_AREA:
        mesh.need_faces();
        for (const TriMesh::Face &f : mesh.faces)
            if (f.in_range(nv)) samples.push_back(0.5f * len((v[f[1]] - v[f[0]]) % (v[f[2]] - v[f[0]])));
        break;
    case TriMesh::VAL_CORNER_ANGLE:
        mesh.need_faces();
        for (int f = 0; f < (int) mesh.faces.size(); f++)
            if (mesh.faces[f].in_range(nv))
                for (int j = 0; j < 3; j++) samples.push_back(mesh.cornerangle(f, j));
        break;
    case TriMesh::VAL_DIHEDRAL_ANGLE:
        mesh.need_faces();
        mesh.need_across_edge();
        for (size_t i = 0; i < mesh.faces.size(); i++) {
            if (!mesh.faces[i].in_range(nv)) continue;
            for (int j = 0; j < 3; j++) {
                int g = face_across(mesh, (int) i, j);
                if (g >= 0 && mesh.faces[g].in_range(nv))
                    samples.push_back(dihedral(mesh, mesh.faces[i], mesh.faces[g], j));
            }
        }
        break;
    case TriMesh::VAL_EDGE_LENGTH:
        mesh.need_faces();
        for (const TriMesh::Face &f : mesh.faces) {
            if (!f.in_range(nv)) continue;
            samples.push_back(dist(v[f[1]], v[f[0]]));
            samples.push_back(dist(v[f[2]], v[f[1]]));
            samples.push_back(dist(v[f[0]], v[f[2]]));
        }
        break;
    case TriMesh::VAL_X:
    case TriMesh::VAL_Y:
    case TriMesh::VAL_Z:
        for (const Vec<3, float> &p : v) samples.push_back(p[val - TriMesh::VAL_X]);
        break;
    }
}

// Sums in double so that long lists of floats do not lose their small terms.
static double total(const std::vector<float> &samples)
{
    double sum = 0.0;
    for (float s : samples) sum += s;
    return sum;
}

static float mean(const std::vector<float> &samples)
{
    return (float) (total(samples) / (double) samples.size());
}

// The first sample, replaced by every later one that `before` puts ahead of
// it; a NaN is therefore passed over unless it comes first.
template <class Before> static float extreme(const std::vector<float> &samples, Before before)
{
    float best = samples[0];
    for (float s : samples)
        if (before(s, best)) best = s;
    return best;
}

static float rank_value(std::vector<float> &samples, size_t rank)
{
    std::nth_element(samples.begin(), samples.begin() + rank, samples.end());
    return samples[rank];
}

float TriMesh::stat(StatOp op, StatVal val)
{
    std::vector<float> samples;
    gather(*this, val, samples);
    if (samples.empty()) return 0.0f;
    const size_t n = samples.size();

    switch (op) {
    case OP_MAX:
        return extreme(samples, [](float a, float b) { return a > b; });
    case OP_MEAN:
        return mean(samples);
    case OP_MEAN_ABS:
        for (float &s : samples)
            if (s < 0.0f) s = -s;
        return mean(samples);
    case OP_RMS:
        for (float &s : samples) s *= s;
        return std::sqrt(mean(samples));
    case OP_MEDIAN:
        if (n % 2) return rank_value(samples, n / 2);
        return 0.5f * (rank_value(samples, n / 2 - 1) + rank_value(samples, n / 2));
    case OP_STDEV: {
        const float m = mean(samples);
        for (float &s : samples) s = (s - m) * (s - m);
        return std::sqrt(mean(samples));
    }
    case OP_TOTAL:
        return (float) total(samples);
    default:
        // OP_MIN, and any value outside the enumeration.
        return extreme(samples, [](float a, float b) { return a < b; });
    }
}

} // namespace meshlib
