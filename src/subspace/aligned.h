#ifndef SUBSPACE_ALIGNED_H
#define SUBSPACE_ALIGNED_H
// The 16-byte aligned allocation the dense online arrays use.

#include <cstddef>
#include <cstdlib>

inline void *MKL_malloc(std::size_t bytes, int alignment)
{
    void *p = nullptr;
    if (posix_memalign(&p, (std::size_t) alignment, bytes ? bytes : 1) != 0) return nullptr;
    return p;
}

// count floats, 16-byte aligned; null when memory runs out.
inline float *aligned_floats(std::size_t count)
{
    return (float *) MKL_malloc(sizeof(float) * count, 16);
}

inline void MKL_free(void *p)
{
    free(p);
}

#endif
