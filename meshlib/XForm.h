#ifndef MESHLIB_XFORM_H
#define MESHLIB_XFORM_H
// 4x4 transform, 16 elements column by column as OpenGL expects: element
// (row r, column c) is at r + 4c, the translation at 12, 13, 14.

#include <cmath>
#include <istream>
#include <ostream>

#include "Vec.h"

namespace meshlib {

template <class T = float>
class XForm {
    T m[16];

public:
    XForm() { identity(); }
    explicit XForm(const T *p) { for (int i = 0; i < 16; i++) m[i] = p[i]; }

    void identity()
    {
        for (int i = 0; i < 16; i++) m[i] = T(0);
        m[0] = m[5] = m[10] = m[15] = T(1);
    }

    T &operator[](int i) { return m[i]; }
    const T &operator[](int i) const { return m[i]; }
    T &operator()(int r, int c) { return m[r + 4 * c]; }
    const T &operator()(int r, int c) const { return m[r + 4 * c]; }
    T *data() { return m; }
    const T *data() const { return m; }
    operator const T *() const { return m; }
    operator T *() { return m; }

    static XForm trans(T x, T y, T z)
    {
        XForm t;
        t.m[12] = x;
        t.m[13] = y;
        t.m[14] = z;
        return t;
    }
    static XForm trans(const Vec<3, T> &v) { return trans(v[0], v[1], v[2]); }

    // Rotation by angle (radians) about the axis (x, y, z), right-handed; the
    // axis need not be unit length. A zero axis gives the identity.
    static XForm rot(T angle, T x, T y, T z)
    {
        XForm r;
        T l = std::sqrt(x * x + y * y + z * z);
        if (!(l > T(0))) return r;
        x /= l; y /= l; z /= l;
        T c = std::cos(angle), s = std::sin(angle), t = T(1) - c;
        r(0, 0) = t * x * x + c;     r(0, 1) = t * x * y - s * z; r(0, 2) = t * x * z + s * y;
        r(1, 0) = t * x * y + s * z; r(1, 1) = t * y * y + c;     r(1, 2) = t * y * z - s * x;
        r(2, 0) = t * x * z - s * y; r(2, 1) = t * y * z + s * x; r(2, 2) = t * z * z + c;
        return r;
    }
    static XForm rot(T angle, const Vec<3, T> &axis) { return rot(angle, axis[0], axis[1], axis[2]); }

    XForm operator*(const XForm &b) const
    {
        XForm p;
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++) {
                T sum = T(0);
                for (int k = 0; k < 4; k++) sum += (*this)(r, k) * b(k, c);
                p(r, c) = sum;
            }
        return p;
    }
    XForm &operator*=(const XForm &b) { return *this = *this * b; }

    // p' = M (x, y, z, 1) with the full homogeneous division.
    Vec<3, T> operator*(const Vec<3, T> &p) const
    {
        T w = m[3] * p[0] + m[7] * p[1] + m[11] * p[2] + m[15];
        T x = m[0] * p[0] + m[4] * p[1] + m[8] * p[2] + m[12];
        T y = m[1] * p[0] + m[5] * p[1] + m[9] * p[2] + m[13];
        T z = m[2] * p[0] + m[6] * p[1] + m[10] * p[2] + m[14];
        return Vec<3, T>(x / w, y / w, z / w);
    }

    bool operator==(const XForm &b) const { for (int i = 0; i < 16; i++) if (!(m[i] == b.m[i])) return false; return true; }
};

// Text form: four lines, line i holding row i (indices i, 4+i, 8+i, 12+i),
// one blank between numbers, each line ended by std::endl so that the stream
// is flushed. The precision is the stream's.
template <class T>
std::ostream &operator<<(std::ostream &os, const XForm<T> &xf)
{
    for (int i = 0; i < 4; i++)
        os << xf[i] << " " << xf[4 + i] << " " << xf[8 + i] << " " << xf[12 + i] << std::endl;
    return os;
}

// Reads rows 0-2 (twelve numbers, any white space between them). If the
// stream is not good afterwards -- end of input right after the twelfth number
// included -- the transform becomes the identity and the stream keeps its
// state. A missing or unreadable fourth row counts as (0, 0, 0, 1) and the
// stream is cleared, so the read is a success.
template <class T>
std::istream &operator>>(std::istream &is, XForm<T> &xf)
{
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++)
            is >> xf[r + 4 * c];
    if (!is.good()) {
        xf.identity();
        return is;
    }
    is >> xf[3] >> xf[7] >> xf[11] >> xf[15];
    if (!is.good()) {
        xf[3] = xf[7] = xf[11] = T(0);
        xf[15] = T(1);
        is.clear();
    }
    return is;
}

typedef XForm<float> xform;

} // namespace meshlib

#endif
