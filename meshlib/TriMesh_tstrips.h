#ifndef MESHLIB_TRIMESH_TSTRIPS_H
#define MESHLIB_TRIMESH_TSTRIPS_H
// Walking a length-prefixed strip list; shared by the unpacking into faces
// and the normals computed straight from the strips. Not part of the
// library's public interface.

#include <cstddef>
#include <vector>

namespace meshlib {

// Calls visit(s, k) for triangle k of every strip, s pointing at the strip's
// indices (the triangle uses s[k], s[k + 1], s[k + 2]; k restarts at 0 with
// each strip). A count that is negative or runs past the end of the list
// ends the walk there, so a damaged list is never read out of bounds.
template <class Visit>
void for_each_strip_triangle(const std::vector<int> &tstrips, Visit visit)
{
    const std::size_t len = tstrips.size();
    for (std::size_t i = 0; i < len;) {
        int n = tstrips[i];
        if (n < 0 || (std::size_t) n > len - i - 1) return;
        const int *s = tstrips.data() + i + 1;
        for (int k = 0; k + 2 < n; k++) visit(s, k);
        i += (std::size_t) n + 1;
    }
}

} // namespace meshlib

#endif
