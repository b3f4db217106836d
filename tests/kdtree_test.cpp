// k-d tree: shape of the built tree and the three queries against brute force.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "KDtree.h"
#include "mesh_fixtures.h"

using meshlib::KDtree;
using V3 = meshlib::Vec<3, float>;

static float sqr(float x) { return x * x; }
static float d2(const float *a, const float *b) { return sqr(a[0] - b[0]) + sqr(a[1] - b[1]) + sqr(a[2] - b[2]); }
static float line_d2(const float *q, const float *p, const float *unit)
{
    float v[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
    return sqr(v[0]) + sqr(v[1]) + sqr(v[2]) - sqr(v[0] * unit[0] + v[1] * unit[1] + v[2] * unit[2]);
}

// Accepts points with a positive x coordinate.
struct PositiveX : KDtree::CompatFunc {
    bool operator()(const float *p) const override { return p[0] > 0; }
};
struct RejectAll : KDtree::CompatFunc {
    bool operator()(const float *) const override { return false; }
};

static bool accepts(const KDtree::CompatFunc *test, const float *p) { return !test || (*test)(p); }

// The limit a query with limit 0 uses: the root's squared radius, or none
// for a tree that is a single leaf.
static float default_limit(const KDtree &tree)
{
    const KDtree::Node *root = tree.root_node();
    return root->npts == 0 ? sqr(root->node.r) : std::numeric_limits<float>::infinity();
}

// Runs the three queries from every query point, with and without a filter and
// a limit, and compares them with brute force over pts. Results are compared
// by distance, since points at equal distance may stand in for each other;
// same_points also asks for the very points brute force picks (nearest
// first, ties by address), which only distinct distances pin down.
static void expect_brute_force_results(const std::vector<V3> &pts, const std::vector<V3> &queries, bool same_points)
{
    const PositiveX positive_x;
    KDtree tree(pts);
    for (const KDtree::CompatFunc *test : {(const KDtree::CompatFunc *) nullptr, (const KDtree::CompatFunc *) &positive_x})
        for (float limit : {0.0f, 0.04f})
            for (const V3 &q : queries) {
                SCOPED_TRACE(testing::Message() << "n " << pts.size() << " limit " << limit << " filtered " << !!test
                                                << " query " << q[0] << " " << q[1] << " " << q[2]);
                const float used_limit = limit > 0 ? limit : default_limit(tree);

                // Nearest point.
                float best = used_limit;
                for (const V3 &p : pts)
                    if (accepts(test, p.data())) best = std::min(best, d2(p.data(), q.data()));
                const float *found = tree.closest_to_pt(q.data(), limit, test);
                if (best < used_limit) {
                    ASSERT_NE(found, nullptr);
                    EXPECT_EQ(d2(found, q.data()), best);
                } else {
                    EXPECT_EQ(found, nullptr);
                }

                // Nearest to the line through q along a fixed direction.
                const float dir[3] = {1, -2, 0.5f}, s = 1 / std::sqrt(5.25f);
                const float unit[3] = {dir[0] * s, dir[1] * s, dir[2] * s};
                float best_line = used_limit;
                for (const V3 &p : pts)
                    if (accepts(test, p.data())) best_line = std::min(best_line, line_d2(p.data(), q.data(), unit));
                found = tree.closest_to_ray(q.data(), dir, limit, test);
                if (best_line < used_limit) {
                    ASSERT_NE(found, nullptr);
                    EXPECT_NEAR(line_d2(found, q.data(), unit), best_line, 1e-5f);
                } else {
                    EXPECT_EQ(found, nullptr);
                }

                // k nearest: the limit never shortens the list.
                for (int k : {1, 6, 20}) {
                    std::vector<std::pair<float, const float *>> all;
                    for (const V3 &p : pts)
                        if (accepts(test, p.data())) all.emplace_back(std::sqrt(d2(p.data(), q.data())), p.data());
                    std::sort(all.begin(), all.end());
                    all.resize(std::min(all.size(), (size_t) k));
                    std::vector<const float *> knn;
                    tree.find_k_closest_to_pt(knn, k, q.data(), limit > 0 ? 1e-9f : 0.0f, test);
                    std::vector<float> expected_dist, found_dist;
                    std::vector<const float *> expected;
                    for (auto &e : all) {
                        expected_dist.push_back(e.first);
                        expected.push_back(e.second);
                    }
                    for (const float *p : knn) found_dist.push_back(std::sqrt(d2(p, q.data())));
                    EXPECT_EQ(found_dist, expected_dist) << "k " << k;
                    if (same_points) {
                        EXPECT_EQ(knn, expected) << "k " << k;
                    }
                }
            }
}

TEST(KDtree, QueriesAgreeWithBruteForce)
{
    std::vector<V3> queries = testing_support::random_points(60, 97);
    for (V3 &q : queries) q *= 1.5f;
    for (size_t n : {1, 5, 8, 9, 40, 700})
        expect_brute_force_results(testing_support::random_points(n, 11 + (unsigned) n), queries, true);
}

// Clouds on a coarse integer lattice: many coincident points and many points
// exactly on a node's split value, so the partition's scans stop on equal
// coordinates from both ends.
TEST(KDtree, QueriesAgreeWithBruteForceOverDuplicatesAndTies)
{
    std::mt19937 gen(2024);
    std::vector<V3> queries;
    std::uniform_int_distribution<int> half_steps(-2, 10);
    for (int i = 0; i < 80; i++)
        queries.emplace_back(0.5f * (float) half_steps(gen), 0.5f * (float) half_steps(gen), 0.5f * (float) half_steps(gen));
    struct Cloud {
        size_t n;
        int span_x, span_y, span_z;  // lattice coordinates 0 .. span on each axis
    };
    const Cloud clouds[] = {{10, 4, 0, 0}, {30, 2, 2, 0}, {60, 1, 1, 1}, {200, 4, 4, 4}, {500, 3, 1, 2}, {1500, 8, 8, 8}};
    for (const Cloud &c : clouds) {
        std::uniform_int_distribution<int> ux(0, c.span_x), uy(0, c.span_y), uz(0, c.span_z);
        std::vector<V3> pts;
        for (size_t i = 0; i < c.n; i++) pts.emplace_back((float) ux(gen), (float) uy(gen), (float) uz(gen));
        expect_brute_force_results(pts, queries, false);
    }

    // Both ends of the first scan stop on the split value 5 with the zeros
    // still on the high side.
    std::vector<V3> line;
    for (float x : {5, 10, 10, 10, 10, 0, 0, 0, 0, 5}) line.emplace_back(x, 0.0f, 0.0f);
    KDtree tree(line);
    const float near_zero[3] = {0.1f, 0, 0};
    const float *found = tree.closest_to_pt(near_zero);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found[0], 0.0f);
    std::vector<const float *> knn;
    tree.find_k_closest_to_pt(knn, 1, near_zero);
    ASSERT_EQ(knn.size(), 1u);
    EXPECT_EQ(knn[0][0], 0.0f);
    expect_brute_force_results(line, queries, false);
}

TEST(KDtree, UpToEightPointsMakeOneLeafInInputOrder)
{
    std::vector<V3> pts = testing_support::random_points(8, 3);
    for (size_t n = 1; n <= 8; n++) {
        KDtree tree(pts[0].data(), n);
        const KDtree::Node *root = tree.root_node();
        ASSERT_EQ(root->npts, (int) n);
        for (size_t i = 0; i < n; i++) EXPECT_EQ(root->leaf.p[i], pts[i].data());
    }
}

struct SplitCase {
    const char *name;
    std::vector<V3> pts;
    int axis;
    int low_count;
};

TEST(KDtree, SplitAxisAndPosition)
{
    std::vector<V3> grid;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) grid.emplace_back((float) i, (float) j, 0.1f * (float) ((i + j) % 2));
    const SplitCase cases[] = {
        {"identical points split in the middle along z", std::vector<V3>(9, V3(1, 2, 3)), 2, 4},
        {"equal spread in x and y goes to y", grid, 1, 4},
    };
    for (const SplitCase &c : cases) {
        SCOPED_TRACE(c.name);
        KDtree tree(c.pts);
        const KDtree::Node *root = tree.root_node();
        ASSERT_EQ(root->npts, 0);
        EXPECT_EQ(root->node.splitaxis, c.axis);
        EXPECT_EQ(root->node.child1->npts, c.low_count);
        EXPECT_EQ(root->node.child2->npts, (int) c.pts.size() - c.low_count);
    }
}

// Coordinates so large that the midpoint of their extent overflows: no
// coordinate stops the partition's scan, which must still stay inside the
// list and give every point a node.
TEST(KDtree, OverflowingMidpointKeepsEveryPoint)
{
    std::vector<V3> pts = testing_support::random_points(20, 4);
    for (V3 &p : pts) p[0] = 3.2e38f + 1e37f * p[0];
    KDtree tree(pts);
    std::vector<const float *> all;
    tree.find_k_closest_to_pt(all, 25, pts[0].data());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), 20u);
    for (size_t i = 0; i < 20; i++) EXPECT_EQ(all[i], pts[i].data());
}

TEST(KDtree, LimitsOfThePointQuery)
{
    std::vector<V3> pts = testing_support::random_points(100, 5);  // inside the cube [-1, 1]^3
    KDtree tree(pts);
    const float far[3] = {10, 0, 0};
    EXPECT_EQ(tree.closest_to_pt(far), nullptr) << "limit 0 is the squared radius around the points";
    EXPECT_NE(tree.closest_to_pt(far, 1000.0f), nullptr);
    EXPECT_EQ(tree.closest_to_pt(pts[7].data(), 0.0f), pts[7].data());
    const float between[3] = {5, 5, 5};
    EXPECT_EQ(tree.closest_to_pt(between, 1.0f), nullptr) << "a limit below every squared distance";
}

TEST(KDtree, LineQueryLooksBehindItsStart)
{
    std::vector<V3> pts = testing_support::random_points(30, 8);
    for (V3 &p : pts) p[1] += 3;  // every point away from the line y = z = 0
    pts[17] = V3(-0.5f, 0.01f, 0);
    KDtree tree(pts);
    const float origin[3] = {0, 0, 0}, along_x[3] = {2, 0, 0};
    EXPECT_EQ(tree.closest_to_ray(origin, along_x, 100.0f), pts[17].data());
}

TEST(KDtree, SmallAndEmptyResults)
{
    std::vector<V3> pts = {{0, 0, 3}, {0, 0, 1}, {0, 0, 2}};
    KDtree tree(pts);
    std::vector<const float *> knn;
    tree.find_k_closest_to_pt(knn, 6, pts[1].data());
    EXPECT_EQ(knn, (std::vector<const float *>{pts[1].data(), pts[2].data(), pts[0].data()}));

    RejectAll none;
    const float dir[3] = {0, 0, 1};
    EXPECT_EQ(tree.closest_to_pt(pts[0].data(), 100.0f, &none), nullptr);
    EXPECT_EQ(tree.closest_to_ray(pts[0].data(), dir, 100.0f, &none), nullptr);
    tree.find_k_closest_to_pt(knn, 2, pts[0].data(), 0.0f, &none);
    EXPECT_TRUE(knn.empty());

    KDtree empty(nullptr, 0);
    EXPECT_EQ(empty.closest_to_pt(dir), nullptr);
    EXPECT_EQ(empty.closest_to_ray(dir, dir), nullptr);
    knn.assign(1, nullptr);
    empty.find_k_closest_to_pt(knn, 3, dir);
    EXPECT_TRUE(knn.empty());
}
