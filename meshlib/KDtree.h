#ifndef MESHLIB_KDTREE_H
#define MESHLIB_KDTREE_H
// A static k-d tree over 3-D single-precision points that stay in the
// caller's array (three consecutive floats a point). The array must stay in
// place and unchanged while the tree is used. Queries return references into
// that array.
//
// Queries only read the tree, so several threads may query one tree at once.
// Building and destroying trees share one node pool without a lock: never
// build or destroy trees on two threads at once.

#include <cstddef>
#include <utility>
#include <vector>

#include "Vec.h"

namespace meshlib {

class KDtree {
public:
    // A caller's filter: true when the candidate point may be reported.
    class CompatFunc {
    public:
        virtual bool operator()(const float *p) const = 0;
        virtual ~CompatFunc() {}
    };

    // State of one query; lives on the querying thread.
    struct Traversal_Info {
        const float *p = nullptr;    // query point
        const float *dir = nullptr;  // unit direction of the line query
        const float *closest = nullptr;
        float closest_d = 0.0f, closest_d2 = 0.0f;
        const CompatFunc *iscompat = nullptr;
        size_t k = 0;
        std::vector<std::pair<float, const float *>> knn;  // max-heap by (distance, address)
    };

    // A leaf holds 1 to 8 points; an interior node (point count 0) holds the
    // sphere around its points' bounding box, its split axis and two children.
    class Node {
    public:
        static const int max_points = 8;
        int npts;
        union {
            struct {
                const float *p[max_points];
            } leaf;
            struct {
                float center[3];
                float r;
                int splitaxis;
                Node *child1, *child2;  // below and above the split value
            } node;
        };

        // Builds the subtree over pts (reordering that list); n >= 1.
        Node(const float **pts, size_t n);
        ~Node();

        void find_closest_to_pt(Traversal_Info &k) const;
        void find_closest_to_ray(Traversal_Info &k) const;
        void find_k_closest_to_pt(Traversal_Info &k) const;

        // Nodes come from a pool of fixed-size items, grown by 4032-byte
        // chunks that are never given back.
        static void *operator new(size_t size);
        static void operator delete(void *p, size_t size);

        struct Pool {
            size_t itemsize;
            void *freelist;
        };
        static Pool memPool;
    };

    KDtree() = default;
    KDtree(const float *pts, size_t n) { build(pts, n); }
    explicit KDtree(const std::vector<Vec<3, float>> &pts) { build(pts.empty() ? nullptr : pts[0].data(), pts.size()); }
    ~KDtree();
    KDtree(const KDtree &) = delete;
    KDtree &operator=(const KDtree &) = delete;

    // Builds the tree over n points (replacing any earlier tree). A tree over
    // no points has no root, and every query finds nothing.
    void build(const float *pts, size_t n);

    // The nearest point accepted by iscompat (null accepts all) whose squared
    // distance is below maxdist2, or null. maxdist2 <= 0 means the squared
    // radius of the points' bounding sphere (no limit when the tree is a
    // single leaf).
    const float *closest_to_pt(const float *p, float maxdist2 = 0.0f, const CompatFunc *iscompat = nullptr) const;

    // The accepted point nearest to the infinite line through p along dir
    // (any length but 0), under the same limit rules.
    const float *closest_to_ray(const float *p, const float *dir, float maxdist2 = 0.0f,
                                const CompatFunc *iscompat = nullptr) const;

    // The min(k, accepted count) nearest accepted points, nearest first (ties
    // by address). The limit only prunes once k points are held, so it never
    // shortens the result. k < 1 gives an empty result.
    void find_k_closest_to_pt(std::vector<const float *> &knn, int k, const float *p, float maxdist2 = 0.0f,
                              const CompatFunc *iscompat = nullptr) const;

    const Node *root_node() const { return root; }

private:
    Node *root = nullptr;
    float default_limit() const;
};

} // namespace meshlib

#endif
