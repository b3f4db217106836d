#ifndef MESHLIB_TRIMESH_CORNERS_H
#define MESHLIB_TRIMESH_CORNERS_H
// Summing per-face shares (corner areas, weighted normals) into their
// vertices so that each vertex adds its shares in face order: the sums come
// out the same, bit for bit, whatever the number of threads. Not part of the
// library's public interface.

#include <omp.h>

#include <vector>

#include "TriMesh.h"

namespace meshlib {

// In a parallel region, each thread owns one block of the vertices and walks
// all faces in order, handing on the faces with a corner in its block:
// add(f, owned) is called with bit k of owned set for each corner k of face f
// that the thread owns, and adds those corners' shares. A face naming a
// vertex outside the nv vertices is skipped. Every thread reads the face
// list, but no vertex is written by two threads and no atomic addition is
// needed.
template <class Add> void sum_over_corners(const std::vector<TriMesh::Face> &faces, int nv, Add add)
{
    const int nf = (int) faces.size();
    const TriMesh::Face *face = faces.data();
#pragma omp parallel
    {
        const long long threads = omp_get_num_threads(), t = omp_get_thread_num();
        const unsigned first = (unsigned) (nv * t / threads), size = (unsigned) (nv * (t + 1) / threads) - first;
        for (int i = 0; i < nf; i++) {
            // One unsigned comparison per corner: a negative index wraps
            // beyond the block.
            const unsigned owned = ((unsigned) face[i][0] - first < size) | ((unsigned) face[i][1] - first < size) << 1 |
                                   ((unsigned) face[i][2] - first < size) << 2;
            if (owned && face[i].in_range(nv)) add(i, owned);
        }
    }
}

} // namespace meshlib

#endif
