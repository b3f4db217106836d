#ifndef MESHLIB_ENCLOSINGBALL_H
#define MESHLIB_ENCLOSINGBALL_H
// Smallest enclosing ball of a point set in D dimensions: move-to-front
// recursion with pivoting over a linked list of copies of the points, and
// the support set (at most D + 1 points on the ball's boundary) that it
// grows and shrinks.

#include <cstddef>
#include <list>

#include "Vec.h"

namespace meshlib {

// The support set of the current ball. Pushing a point puts it on the
// boundary of the smallest ball through all support points; popping only
// forgets the last support point (the current ball stays as it is).
template <std::size_t D, class T>
class Basis {
public:
    typedef Vec<D, T> Point;

    Basis() { reset(); }

    void reset()
    {
        m = 0;
        c[0] = Point();
        current_c = c[0];
        current_sqr_r = T(-1);
    }

    // False, changing nothing, when p is numerically dependent on the
    // support points (its direction from them is too short for the ball).
    bool push(const Point &p)
    {
        if (m == 0) {
            q0 = p;
            c[0] = p;
            sqr_r[0] = T(0);
        } else {
            // v[m]: p relative to q0 with the components along the earlier
            // support directions removed.
            Point q = p - q0;
            for (std::size_t i = 1; i < m; i++) a[m][i] = (T(2) / z[i]) * (v[i] ^ q);
            v[m] = q;
            for (std::size_t i = 1; i < m; i++) v[m] -= a[m][i] * v[i];
            z[m] = T(2) * len2(v[m]);
            // Compared with the current ball, which after pops may belong to
            // a larger support set than the first m points.
            if (T(1e-13) * current_sqr_r > z[m]) return false;
            T e = dist2(p, c[m - 1]) - sqr_r[m - 1];
            f[m] = e / z[m];
            c[m] = c[m - 1] + f[m] * v[m];
            sqr_r[m] = sqr_r[m - 1] + T(0.5) * e * f[m];
        }
        current_c = c[m];
        current_sqr_r = sqr_r[m];
        ++m;
        return true;
    }

    void pop() { --m; }

    // How far p lies outside the current ball, in squared length units.
    T excess(const Point &p) const { return dist2(p, current_c) - current_sqr_r; }

    std::size_t size() const { return m; }
    const Point &center() const { return current_c; }
    T squared_radius() const { return current_sqr_r; }

private:
    std::size_t m;
    Point q0;
    Point v[D + 1];
    T z[D + 1], f[D + 1];
    T a[D + 1][D + 1];
    Point c[D + 1];
    T sqr_r[D + 1];
    Point current_c;
    T current_sqr_r;
};

template <std::size_t D, class T>
class EnclosingBall {
public:
    typedef Vec<D, T> Point;
    typedef typename std::list<Point>::iterator It;

    // Appends a copy of p to the point list.
    void add(const Point &p) { L.push_back(p); }

    // Computes the ball of all points added; empty list: nothing.
    void build()
    {
        B.reset();
        support_end = L.begin();
        if (!L.empty()) pivot_mb(L.end());
    }

    const Point &center() const { return B.center(); }
    T squared_radius() const { return B.squared_radius(); }

    // The move-to-front recursion over the points before i.
    void mtf_mb(It i)
    {
        support_end = L.begin();
        if (B.size() == D + 1) return;
        for (It k = L.begin(); k != i;) {
            It j = k++;
            if (B.excess(*j) > T(0) && B.push(*j)) {
                mtf_mb(j);
                B.pop();
                move_to_front(j);
            }
        }
    }

    // Pivoting: repeatedly adds the farthest point outside the ball, while
    // that grows the ball.
    void pivot_mb(It end)
    {
        It t = ++L.begin();
        mtf_mb(t);
        T old_sqr_r = B.squared_radius();
        for (;;) {
            if (t == end) return;
            T max_e = T(0);
            It pivot = end;
            for (It k = t; k != end; ++k) {
                T e = B.excess(*k);
                if (e > max_e) {
                    max_e = e;
                    pivot = k;
                }
            }
            if (pivot == end) return;
            t = support_end;
            if (t == pivot) ++t;
            B.push(*pivot);
            mtf_mb(support_end);
            B.pop();
            move_to_front(pivot);
            if (!(B.squared_radius() > old_sqr_r)) return;
            old_sqr_r = B.squared_radius();
        }
    }

private:
    std::list<Point> L;
    Basis<D, T> B;
    It support_end;

    void move_to_front(It j)
    {
        if (support_end == j) ++support_end;
        L.splice(L.begin(), L, j);
    }
};

} // namespace meshlib

#endif
