// Bounding box and smallest enclosing sphere.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "TriMesh.h"
#include "mesh_fixtures.h"
#include "test_support.h"

using meshlib::TriMesh;
using V3 = meshlib::Vec<3, float>;

// Checks the bounding box and bounding sphere that a mesh computes on request and then keeps while
// their valid flag is set. Boxes and simple spheres are compared with known answers and with the
// progress text. For random points, ball_through builds the ball fixed by a few points and
// brute_force_radius searches such balls for the smallest that encloses the set, giving a radius
// independent of the mesh library. A large set is checked only against a ball known to contain it.
TEST(Bounding, BoxOfTheVertices)
{
    testing_support::MeshMessages messages;
    TriMesh empty;
    empty.need_bbox();
    EXPECT_FALSE(empty.bbox.valid);
    EXPECT_EQ(messages.progress(), "");

    TriMesh one;
    one.vertices = {{1, 2, 3}};
    one.need_bbox();
    EXPECT_TRUE(one.bbox.valid);
    EXPECT_EQ(one.bbox.min, one.bbox.max);
    EXPECT_EQ(messages.progress(), "Computing bounding box... Done.\n  x = 1 .. 1, y = 2 .. 2, z = 3 .. 3\n");

    const float nan = std::numeric_limits<float>::quiet_NaN();
    TriMesh m;
    // A NaN spoils only its own coordinate: the second vertex still supplies y = 4 and z = -1, and
    // the third x = 2 and y = -3.
    m.vertices = {{0, 0, 0}, {nan, 4, -1}, {2, -3, nan}};
    m.need_bbox();
    EXPECT_EQ(m.bbox.min, V3(0, -3, -1));
    EXPECT_EQ(m.bbox.max, V3(2, 4, 0));

    m.vertices[0] = V3(100, 100, 100);
    m.need_bbox();
    EXPECT_EQ(m.bbox.max, V3(2, 4, 0)) << "a valid box is not recomputed";
}

struct SphereCase {
    const char *name;
    std::vector<V3> points;
    V3 center;
    float radius;
};

TEST(Bounding, SphereOfHandPickedSets)
{
    std::vector<V3> cube;
    // The three bits of i are the coordinates, so i = 5 gives (1, 0, 1).
    for (int i = 0; i < 8; i++) cube.emplace_back((float) (i & 1), (float) ((i >> 1) & 1), (float) (i >> 2));
    std::vector<V3> inside = testing_support::random_points(50, 6);
    for (V3 &p : inside) p *= 0.5f;
    // These two ends lie 6 apart, so no ball of radius below 3 can hold them; they come last,
    // after the points they must enclose.
    inside.emplace_back(-3, 0, 0);
    inside.emplace_back(3, 0, 0);
    const SphereCase cases[] = {
        {"one vertex", {{1, 2, 3}}, V3(1, 2, 3), 0},
        {"two vertices", {{1, 1, 1}, {3, 1, 1}}, V3(2, 1, 1), 1},
        {"repeated vertices", {{1, 1, 1}, {3, 1, 1}, {1, 1, 1}, {3, 1, 1}}, V3(2, 1, 1), 1},
        {"unit cube corners", cube, V3(0.5f, 0.5f, 0.5f), std::sqrt(3.0f) / 2},
        {"points inside the ball of two", inside, V3(0, 0, 0), 3},
    };
    for (const SphereCase &c : cases) {
        SCOPED_TRACE(c.name);
        TriMesh m;
        m.vertices = c.points;
        m.need_bsphere();
        EXPECT_TRUE(m.bsphere.valid);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(m.bsphere.center[k], c.center[k], 1e-6f);
        EXPECT_NEAR(m.bsphere.r, c.radius, 1e-6f);
    }
}

TEST(Bounding, SphereReportsAndIsComputedOnce)
{
    TriMesh m;
    m.vertices = {{0, 0, 0}, {2, 0, 0}};
    testing_support::MeshMessages messages;
    m.need_bsphere();
    EXPECT_EQ(messages.progress(), "Computing bounding sphere... Done.\n  center = (1, 0, 0), radius = 1\n");
    // Including this vertex would need a radius of 25, so a radius still at 1 shows the stored
    // sphere was kept.
    m.vertices.emplace_back(50, 0, 0);
    m.need_bsphere();
    EXPECT_EQ(m.bsphere.r, 1.0f);

    TriMesh empty;
    empty.need_bsphere();
    EXPECT_FALSE(empty.bsphere.valid);
}

// Smallest ball with all of the given points on its boundary, centred in
// their affine hull; false when they are (nearly) dependent.
static bool ball_through(const std::vector<V3> &pts, double c[3], double &r2)
{
    // Needs one to four points. A single point gives k = 0, which skips the solve and yields that
    // point with radius 0.
    size_t k = pts.size() - 1;
    double m[3][4] = {};
    for (size_t i = 0; i < k; i++) {
        // With the centre written as pts[0] plus a weighted sum of the edges e_j from it, equal
        // distance to pts[0] and pts[i + 1] gives 2 * sum_j t_j (e_i . e_j) = |e_i|^2. Two points
        // 2 apart give 8t = 4, so t = 0.5, the midpoint.
        for (size_t j = 0; j < k; j++)
            for (int a = 0; a < 3; a++)
                m[i][j] += 2.0 * ((double) pts[i + 1][a] - pts[0][a]) * ((double) pts[j + 1][a] - pts[0][a]);
        for (int a = 0; a < 3; a++) m[i][k] += std::pow((double) pts[i + 1][a] - pts[0][a], 2);
    }
    for (size_t col = 0; col < k; col++) {
        size_t piv = col;
        for (size_t row = col + 1; row < k; row++)
            if (std::fabs(m[row][col]) > std::fabs(m[piv][col])) piv = row;
        if (std::fabs(m[piv][col]) < 1e-12) return false;
        for (size_t j = 0; j <= k; j++) std::swap(m[col][j], m[piv][j]);
        // Clearing the column above the pivot as well as below leaves a diagonal system, so each
        // weight is later read off with one division.
        for (size_t row = 0; row < k; row++)
            if (row != col) {
                double f = m[row][col] / m[col][col];
                for (size_t j = 0; j <= k; j++) m[row][j] -= f * m[col][j];
            }
    }
    for (int a = 0; a < 3; a++) {
        c[a] = pts[0][a];
        for (size_t i = 0; i < k; i++) c[a] += m[i][k] / m[i][i] * ((double) pts[i + 1][a] - pts[0][a]);
    }
    r2 = 0;
    for (int a = 0; a < 3; a++) r2 += std::pow(c[a] - pts[0][a], 2);
    return true;
}

// The smallest enclosing ball in space is fixed by at most four boundary points, so trying each
// such subset finds it. The work doubles with each point, and the int-sized mask needs fewer than
// 32 of them.
static double brute_force_radius(const std::vector<V3> &pts)
{
    double best = std::numeric_limits<double>::infinity();
    size_t n = pts.size();
    for (unsigned mask = 1; mask < (1u << n); mask++) {
        if (__builtin_popcount(mask) > 4) continue;
        std::vector<V3> support;
        for (size_t i = 0; i < n; i++)
            if (mask & (1u << i)) support.push_back(pts[i]);
        double c[3], r2;
        if (!ball_through(support, c, r2)) continue;
        bool encloses = true;
        for (const V3 &p : pts) {
            double d2 = 0;
            for (int a = 0; a < 3; a++) d2 += std::pow(p[a] - c[a], 2);
            // The slack lets the support points pass despite rounding; the absolute part matters
            // when the radius is 0.
            encloses = encloses && d2 <= r2 * (1 + 1e-9) + 1e-12;
        }
        if (encloses) best = std::min(best, std::sqrt(r2));
    }
    return best;
}

static void expect_encloses(const TriMesh &m)
{
    for (const V3 &p : m.vertices) EXPECT_LE(dist(p, m.bsphere.center), m.bsphere.r * (1 + 1e-5f));
}

TEST(Bounding, SphereOfRandomSetsIsTheSmallest)
{
    for (unsigned seed = 0; seed < 40; seed++)
        for (size_t n : {2, 3, 4, 5, 7, 11}) {
            SCOPED_TRACE(testing::Message() << "seed " << seed << " n " << n);
            TriMesh m;
            // n stays below 100, so each pair of seed and n gets its own random set.
            m.vertices = testing_support::random_points(n, seed * 100 + (unsigned) n);
            m.need_bsphere();
            expect_encloses(m);
            EXPECT_NEAR(m.bsphere.r, brute_force_radius(m.vertices), 1e-5);
        }
}

// Points on a sphere and inside it: the sphere itself encloses them all, so
// the smallest ball can be no larger.
TEST(Bounding, SphereOfManyPointsIsNoLargerThanAKnownBall)
{
    std::vector<V3> pts = testing_support::random_points(3000, 21);
    const V3 centre(3, -2, 1);
    for (size_t i = 0; i < pts.size(); i++) {
        // Even indices land on the unit sphere and the others within it; the next step shrinks all
        // to radius 0.5 around centre.
        pts[i] = i % 2 == 0 ? pts[i] / len(pts[i]) : pts[i] * 0.5f;  // |p| <= 1 either way
        pts[i] = pts[i] * 0.5f + centre;
    }
    TriMesh m;
    m.vertices = pts;
    m.need_bsphere();
    expect_encloses(m);
    EXPECT_LE(m.bsphere.r, 0.5f * (1 + 1e-5f));
    // The lower bound rejects a sphere that is far too small, which the upper bound alone would
    // accept.
    EXPECT_GT(m.bsphere.r, 0.49f);
}
