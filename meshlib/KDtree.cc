// k-d tree: construction from a point array, the node pool, and the
// nearest-point, nearest-to-line and k-nearest queries.

#include "KDtree.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

namespace meshlib {

static inline float sqr(float x) { return x * x; }

static inline float dist2_3(const float *a, const float *b)
{
    return sqr(a[0] - b[0]) + sqr(a[1] - b[1]) + sqr(a[2] - b[2]);
}

// ---------------------------------------------------------------- pool

// Constant-initialised, so the pool is ready before any static constructor
// could build a tree.
KDtree::Node::Pool KDtree::Node::memPool = {sizeof(KDtree::Node), nullptr};

static const size_t pool_chunk_bytes = 4032;

void *KDtree::Node::operator new(size_t size)
{
    Pool &pool = memPool;
    if (size != pool.itemsize) return ::operator new(size);
    if (!pool.freelist) {
        // Link the chunk's items in address order, the last ending the list.
        size_t count = pool_chunk_bytes / pool.itemsize;
        char *chunk = static_cast<char *>(::operator new(pool_chunk_bytes));
        for (size_t i = 0; i + 1 < count; i++)
            *reinterpret_cast<void **>(chunk + i * pool.itemsize) = chunk + (i + 1) * pool.itemsize;
        *reinterpret_cast<void **>(chunk + (count - 1) * pool.itemsize) = nullptr;
        pool.freelist = chunk;
    }
    void *item = pool.freelist;
    pool.freelist = *static_cast<void **>(item);
    return item;
}

void KDtree::Node::operator delete(void *p, size_t size)
{
    if (!p) return;
    Pool &pool = memPool;
    if (size != pool.itemsize) {
        ::operator delete(p);
        return;
    }
    *static_cast<void **>(p) = pool.freelist;
    pool.freelist = p;
}

// ---------------------------------------------------------------- build

KDtree::Node::Node(const float **pts, size_t n)
{
    if (n <= (size_t) max_points) {
        npts = (int) n;
        for (size_t i = 0; i < n; i++) leaf.p[i] = pts[i];
        return;
    }
    npts = 0;

    float lo[3], hi[3];
    for (int a = 0; a < 3; a++) lo[a] = hi[a] = pts[0][a];
    for (size_t i = 1; i < n; i++)
        for (int a = 0; a < 3; a++) {
            if (pts[i][a] < lo[a]) lo[a] = pts[i][a];
            if (pts[i][a] > hi[a]) hi[a] = pts[i][a];
        }
    float dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
    for (int a = 0; a < 3; a++) node.center[a] = (lo[a] + hi[a]) * 0.5f;
    node.r = 0.5f * std::sqrt(dx * dx + dy * dy + dz * dz);
    // Ties go to the later axis.
    node.splitaxis = (dx > dy && dx > dz) ? 0 : (dy > dz) ? 1 : 2;

    const int axis = node.splitaxis;
    const float split = node.center[axis];
    // Hoare partition: entries before left are on or before the split value,
    // entries after right on or after it. Both scans also stop on entries equal
    // to the split value, which are swapped like any other pair, so the
    // invariant holds on every step and all-equal coordinates still meet in
    // the middle. The scans are kept inside the list: with coordinates that
    // overflow or are not numbers, no entry need stop them.
    size_t left = 0, right = n - 1;
    for (;;) {
        while (left < n - 1 && pts[left][axis] < split) left++;
        while (right > 0 && pts[right][axis] > split) right--;
        if (left >= right) break;
        std::swap(pts[left], pts[right]);
        left++;
        right--;
    }
    // The low child takes [0, mid): on or before the split value, and the
    // high child the rest. When both scans stop on one entry it equals the
    // split value and may go either way.
    size_t mid = left;
    // An empty side is possible only when the split-axis coordinates lie
    // within rounding of each other (or are not numbers); halving the list
    // instead keeps every node non-empty.
    if (mid == 0 || mid == n) mid = n / 2;

    node.child1 = new Node(pts, mid);
    try {
        node.child2 = new Node(pts + mid, n - mid);
    } catch (...) {
        delete node.child1;
        throw;
    }
}

KDtree::Node::~Node()
{
    if (npts == 0) {
        delete node.child1;
        delete node.child2;
    }
}

void KDtree::build(const float *pts, size_t n)
{
    delete root;
    root = nullptr;
    if (n == 0) return;
    std::vector<const float *> refs(n);
    for (size_t i = 0; i < n; i++) refs[i] = pts + 3 * i;
    root = new Node(refs.data(), n);
}

KDtree::~KDtree()
{
    delete root;
}

// ---------------------------------------------------------------- queries

// The squared radius of the root's sphere; a root that is a leaf has none,
// and then there is no limit.
float KDtree::default_limit() const
{
    if (root->npts == 0) return sqr(root->node.r);
    return std::numeric_limits<float>::infinity();
}

static inline void start(KDtree::Traversal_Info &k, const float *p, float maxdist2, const KDtree::CompatFunc *iscompat)
{
    k.p = p;
    k.closest = nullptr;
    k.closest_d2 = maxdist2;
    k.closest_d = std::sqrt(maxdist2);
    k.iscompat = iscompat;
}

static inline bool accepted(const KDtree::Traversal_Info &k, const float *q)
{
    return !k.iscompat || (*k.iscompat)(q);
}

void KDtree::Node::find_closest_to_pt(Traversal_Info &k) const
{
    if (npts) {
        for (int i = 0; i < npts; i++) {
            float d2 = dist2_3(leaf.p[i], k.p);
            if (d2 < k.closest_d2 && accepted(k, leaf.p[i])) {
                k.closest_d2 = d2;
                k.closest_d = std::sqrt(d2);
                k.closest = leaf.p[i];
            }
        }
        return;
    }
    if (dist2_3(node.center, k.p) >= sqr(k.closest_d + node.r)) return;
    float m = node.center[node.splitaxis] - k.p[node.splitaxis];
    if (m >= 0.0f) {
        node.child1->find_closest_to_pt(k);
        if (m < k.closest_d) node.child2->find_closest_to_pt(k);
    } else {
        node.child2->find_closest_to_pt(k);
        if (k.closest_d > -m) node.child1->find_closest_to_pt(k);
    }
}

void KDtree::Node::find_closest_to_ray(Traversal_Info &k) const
{
    if (npts) {
        for (int i = 0; i < npts; i++) {
            const float *q = leaf.p[i];
            float v[3] = {q[0] - k.p[0], q[1] - k.p[1], q[2] - k.p[2]};
            float t = v[0] * k.dir[0] + v[1] * k.dir[1] + v[2] * k.dir[2];
            float d2 = sqr(v[0]) + sqr(v[1]) + sqr(v[2]) - sqr(t);
            if (d2 < k.closest_d2 && accepted(k, q)) {
                k.closest_d2 = d2;
                k.closest_d = std::sqrt(d2);
                k.closest = q;
            }
        }
        return;
    }
    float v[3] = {node.center[0] - k.p[0], node.center[1] - k.p[1], node.center[2] - k.p[2]};
    float t = v[0] * k.dir[0] + v[1] * k.dir[1] + v[2] * k.dir[2];
    if (sqr(v[0]) + sqr(v[1]) + sqr(v[2]) - sqr(t) >= sqr(k.closest_d + node.r)) return;
    // The line crosses both halves in general: both are visited, the one
    // holding the line's point first.
    if (node.center[node.splitaxis] > k.p[node.splitaxis]) {
        node.child1->find_closest_to_ray(k);
        node.child2->find_closest_to_ray(k);
    } else {
        node.child2->find_closest_to_ray(k);
        node.child1->find_closest_to_ray(k);
    }
}

void KDtree::Node::find_k_closest_to_pt(Traversal_Info &k) const
{
    if (npts) {
        for (int i = 0; i < npts; i++) {
            const float *q = leaf.p[i];
            float d2 = dist2_3(q, k.p);
            if (d2 >= k.closest_d2 && k.knn.size() >= k.k) continue;
            if (!accepted(k, q)) continue;
            k.knn.push_back(std::make_pair(std::sqrt(d2), q));
            std::push_heap(k.knn.begin(), k.knn.end());
            if (k.knn.size() > k.k) {
                std::pop_heap(k.knn.begin(), k.knn.end());
                k.knn.pop_back();
            }
            k.closest_d = k.knn.front().first;
            k.closest_d2 = sqr(k.closest_d);
        }
        return;
    }
    // Until k points are held nothing is pruned.
    bool full = k.knn.size() == k.k;
    if (full && dist2_3(node.center, k.p) >= sqr(k.closest_d + node.r)) return;
    float m = node.center[node.splitaxis] - k.p[node.splitaxis];
    if (m >= 0.0f) {
        node.child1->find_k_closest_to_pt(k);
        if (m < k.closest_d || k.knn.size() != k.k) node.child2->find_k_closest_to_pt(k);
    } else {
        node.child2->find_k_closest_to_pt(k);
        if (k.closest_d > -m || k.knn.size() != k.k) node.child1->find_k_closest_to_pt(k);
    }
}

const float *KDtree::closest_to_pt(const float *p, float maxdist2, const CompatFunc *iscompat) const
{
    if (!root) return nullptr;
    if (maxdist2 <= 0.0f) maxdist2 = default_limit();
    Traversal_Info k;
    start(k, p, maxdist2, iscompat);
    root->find_closest_to_pt(k);
    return k.closest;
}

const float *KDtree::closest_to_ray(const float *p, const float *dir, float maxdist2, const CompatFunc *iscompat) const
{
    if (!root) return nullptr;
    float scale = 1.0f / std::sqrt(dir[0] * dir[0] + dir[1] * dir[1] + dir[2] * dir[2]);
    float unit[3] = {dir[0] * scale, dir[1] * scale, dir[2] * scale};
    if (maxdist2 <= 0.0f) maxdist2 = default_limit();
    Traversal_Info k;
    start(k, p, maxdist2, iscompat);
    k.dir = unit;
    root->find_closest_to_ray(k);
    return k.closest;
}

void KDtree::find_k_closest_to_pt(std::vector<const float *> &knn, int k, const float *p, float maxdist2,
                                  const CompatFunc *iscompat) const
{
    knn.clear();
    if (!root || k < 1) return;
    if (maxdist2 <= 0.0f) maxdist2 = default_limit();
    Traversal_Info info;
    start(info, p, maxdist2, iscompat);
    info.k = (size_t) k;
    info.knn.reserve(info.k + 1);
    root->find_k_closest_to_pt(info);
    std::sort_heap(info.knn.begin(), info.knn.end());
    knn.resize(info.knn.size());
    for (size_t i = 0; i < info.knn.size(); i++) knn[i] = info.knn[i].second;
}

} // namespace meshlib
