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
// add(f, owned) is called with owned[k] true for each corner k of face f that
// the thread owns, and adds those corners' shares. A face naming a vertex
// outside the nv vertices is skipped. Every thread reads the face list, but
// no vertex is written by two threads and no atomic addition is needed.
template <class Add> void sum_over_corners(const std::vector<TriMesh::Face> &faces, int nv, Add add)
{
    const int nf = (int) faces.size();
#pragma omp parallel
    {
        const long long threads = omp_get_num_threads(), t = omp_get_thread_num();
        const int first = (int) (nv * t / threads), end = (int) (nv * (t + 1) / threads);
        for (int i = 0; i < nf; i++) {
            const TriMesh::Face &f = faces[i];
            bool owned[3], any = false;
            for (int k = 0; k < 3; k++) any |= owned[k] = f[k] >= first && f[k] < end;
            if (any && f.in_range(nv)) add(i, owned);
        }
    }
}

} // namespace meshlib

#endif
