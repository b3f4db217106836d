// Triangle strips: the two list forms and unpacking into faces.

#include "TriMesh.h"

namespace meshlib {

void TriMesh::convert_strips(TstripRep rep)
{
    if (tstrips.empty()) return;
    bool terminated = tstrips.back() == -1;
    size_t len = tstrips.size();
    if (rep == STRIPS_TERMINATED && !terminated) {
        int n = tstrips[0];
        for (size_t i = 1; i < len; i++) {
            if (n) {
                tstrips[i - 1] = tstrips[i];
                n--;
            } else {
                tstrips[i - 1] = -1;
                n = tstrips[i];
            }
        }
        tstrips[len - 1] = -1;
    } else if (rep == STRIPS_LENGTH_PREFIXED && terminated) {
        int n = 0;
        for (size_t k = len - 1; k-- > 0;) {
            int e = tstrips[k];
            tstrips[k + 1] = e == -1 ? n : e;
            n = e == -1 ? 0 : n + 1;
        }
        tstrips[0] = n;
    }
}

void TriMesh::unpack_tstrips()
{
    if (tstrips.empty() || !faces.empty()) return;
    dprintf("Unpacking triangle strips... ");
    const int nv = (int) vertices.size();
    const size_t len = tstrips.size();

    size_t count = 0;
    for (size_t i = 0; i < len;) {
        int n = tstrips[i];
        if (n > 2) count += (size_t) n - 2;
        if (n < 0) break;
        i += (size_t) n + 1;
    }
    if (count) faces.reserve(count);

    for (size_t i = 0; i < len;) {
        int n = tstrips[i];
        if (n < 0 || (size_t) n > len - i - 1) break;  // a damaged list ends here
        const int *s = &tstrips[i + 1];
        for (int k = 0; k + 2 < n; k++) {
            Face f = (k % 2 == 0) ? Face(s[k], s[k + 1], s[k + 2]) : Face(s[k + 1], s[k], s[k + 2]);
            bool inside = true;
            for (int j = 0; j < 3; j++) inside = inside && f[j] >= 0 && f[j] < nv;
            if (inside) faces.push_back(f);
        }
        i += (size_t) n + 1;
    }
    dprintf("Done.\n  %zu triangles\n", count);
}

} // namespace meshlib
