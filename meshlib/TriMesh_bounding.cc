// Bounding box and smallest enclosing sphere of the vertices. Both run on
// the calling thread.

#include <cmath>

#include "EnclosingBall.h"
#include "TriMesh.h"

namespace meshlib {

void TriMesh::need_bbox()
{
    if (vertices.empty() || bbox.valid) return;
    dprintf("Computing bounding box... ");
    bbox.min = bbox.max = vertices[0];
    bbox.valid = true;
    // Strict comparisons: a coordinate that is not a number never replaces one.
    for (size_t i = 1; i < vertices.size(); i++)
        for (int a = 0; a < 3; a++) {
            if (bbox.min[a] > vertices[i][a]) bbox.min[a] = vertices[i][a];
            if (bbox.max[a] < vertices[i][a]) bbox.max[a] = vertices[i][a];
        }
    dprintf("Done.\n  x = %g .. %g, y = %g .. %g, z = %g .. %g\n", bbox.min[0], bbox.max[0], bbox.min[1],
            bbox.max[1], bbox.min[2], bbox.max[2]);
}

void TriMesh::need_bsphere()
{
    if (vertices.empty() || bsphere.valid) return;
    dprintf("Computing bounding sphere... ");
    EnclosingBall<3, float> ball;
    for (const Vec<3, float> &p : vertices) ball.add(p);
    ball.build();
    bsphere.center = ball.center();
    bsphere.r = std::sqrt(ball.squared_radius());
    bsphere.valid = true;
    dprintf("Done.\n  center = (%g, %g, %g), radius = %g\n", bsphere.center[0], bsphere.center[1], bsphere.center[2],
            bsphere.r);
}

} // namespace meshlib
