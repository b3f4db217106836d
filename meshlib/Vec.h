/*
 * Small-vector arithmetic, done inline by loops over the D elements. The compound operators do the
 * work in place; the free binary operators take their left operand by value, apply the compound
 * form to that copy and return it, so the arguments stay unchanged. Lengths and distances are
 * built in layers on the dot product.
 */
#ifndef MESHLIB_VEC_H
#define MESHLIB_VEC_H
// Fixed-size vector. Storage is exactly the D elements and nothing else, so an
// array of Vec<3, float> is a tight array of floats that file readers fill in
// one block and OpenGL takes as it is.

#include <cmath>
#include <cstddef>

namespace meshlib {

template <std::size_t D, class T = float>
class Vec {
    T v[D];

public:
    Vec() { for (std::size_t i = 0; i < D; i++) v[i] = T(0); }
    explicit Vec(T x) { for (std::size_t i = 0; i < D; i++) v[i] = x; }
    // The assertion fires only if this constructor is used, because members of a class template
    // are instantiated on demand; a Vec of another size can therefore still declare it.
    Vec(T x, T y) { static_assert(D == 2, "Vec(x, y) needs D == 2"); v[0] = x; v[1] = y; }
    Vec(T x, T y, T z) { static_assert(D == 3, "Vec(x, y, z) needs D == 3"); v[0] = x; v[1] = y; v[2] = z; }
    Vec(T x, T y, T z, T w) { static_assert(D == 4, "Vec(x, y, z, w) needs D == 4"); v[0] = x; v[1] = y; v[2] = z; v[3] = w; }
    explicit Vec(const T *p) { for (std::size_t i = 0; i < D; i++) v[i] = p[i]; }

    static constexpr std::size_t size() { return D; }
    // The index is not checked and must be below D.
    T &operator[](std::size_t i) { return v[i]; }
    const T &operator[](std::size_t i) const { return v[i]; }
    T *data() { return v; }
    const T *data() const { return v; }

    Vec &operator+=(const Vec &x) { for (std::size_t i = 0; i < D; i++) v[i] += x.v[i]; return *this; }
    Vec &operator-=(const Vec &x) { for (std::size_t i = 0; i < D; i++) v[i] -= x.v[i]; return *this; }
    // The factor is a copy, so a *= a[0] scales every element by the old a[0].
    Vec &operator*=(T s) { for (std::size_t i = 0; i < D; i++) v[i] *= s; return *this; }
    Vec &operator/=(T s) { for (std::size_t i = 0; i < D; i++) v[i] /= s; return *this; }

    // Exact comparison without tolerance; a NaN element makes a vector unequal even to itself.
    bool operator==(const Vec &x) const { for (std::size_t i = 0; i < D; i++) if (!(v[i] == x.v[i])) return false; return true; }
    bool operator!=(const Vec &x) const { return !(*this == x); }
};

template <std::size_t D, class T> inline Vec<D, T> operator+(Vec<D, T> a, const Vec<D, T> &b) { return a += b; }
template <std::size_t D, class T> inline Vec<D, T> operator-(Vec<D, T> a, const Vec<D, T> &b) { return a -= b; }
template <std::size_t D, class T> inline Vec<D, T> operator-(Vec<D, T> a) { for (std::size_t i = 0; i < D; i++) a[i] = -a[i]; return a; }
template <std::size_t D, class T> inline Vec<D, T> operator*(Vec<D, T> a, T s) { return a *= s; }
template <std::size_t D, class T> inline Vec<D, T> operator*(T s, Vec<D, T> a) { return a *= s; }
template <std::size_t D, class T> inline Vec<D, T> operator/(Vec<D, T> a, T s) { return a /= s; }

// Dot product.
template <std::size_t D, class T> inline T operator^(const Vec<D, T> &a, const Vec<D, T> &b)
{
    T sum = T(0);
    for (std::size_t i = 0; i < D; i++) sum += a[i] * b[i];
    return sum;
}
// Unlike ^, a call needs no extra parentheses: a ^ b + c parses as a ^ (b + c).
template <std::size_t D, class T> inline T dot(const Vec<D, T> &a, const Vec<D, T> &b) { return a ^ b; }

// Right-handed cross product.
template <class T> inline Vec<3, T> operator%(const Vec<3, T> &a, const Vec<3, T> &b)
{
    // (1,0,0) % (0,1,0) gives (0,0,1); swapping the operands flips the sign.
    return Vec<3, T>(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
}
template <class T> inline Vec<3, T> cross(const Vec<3, T> &a, const Vec<3, T> &b) { return a % b; }

template <std::size_t D, class T> inline T len2(const Vec<D, T> &a) { return a ^ a; }
template <std::size_t D, class T> inline T len(const Vec<D, T> &a) { return std::sqrt(len2(a)); }
template <std::size_t D, class T> inline T dist2(const Vec<D, T> &a, const Vec<D, T> &b) { return len2(a - b); }
template <std::size_t D, class T> inline T dist(const Vec<D, T> &a, const Vec<D, T> &b) { return len(a - b); }

// Divides by the length; a zero vector is left as it is (callers that need
// something else for it check the length themselves).
template <std::size_t D, class T> inline Vec<D, T> &normalize(Vec<D, T> &a)
{
    T l = len(a);
    // (3,4,0) has length 5 and becomes about (0.6,0.8,0). The test also fails for a NaN length and
    // for elements so small that their squares underflow to zero, leaving those vectors unchanged.
    if (l > T(0)) a *= T(1) / l;
    return a;
}

// Both names are one type, so functions cannot be overloaded on them.
typedef Vec<3, float> vec;
typedef Vec<3, float> point;

} // namespace meshlib

#endif
