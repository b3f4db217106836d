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

inline void MKL_free(void *p)
{
    free(p);
}

#endif
