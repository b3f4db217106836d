#include "xform_text.h"

#include <cmath>

namespace subspace {

namespace {

using XF = meshlib::XForm<float>;

// In double: the determinant of float entries and the bound it is compared
// with must not round a small but sound matrix to zero.
bool invertible(const XF &m)
{
    double a[4][4];
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) {
            if (!std::isfinite(m(r, c))) return false;
            a[r][c] = m(r, c);
        }
    // Laplace expansion along the first two rows: products of their 2x2
    // minors with the complementary minors of the last two.
    const int pairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};
    double det = 0;
    for (int p = 0; p < 6; p++) {
        const int i = pairs[p][0], j = pairs[p][1], k = pairs[5 - p][0], l = pairs[5 - p][1];
        const double top = a[0][i] * a[1][j] - a[0][j] * a[1][i];
        const double bottom = a[2][k] * a[3][l] - a[2][l] * a[3][k];
        // The sign of the permutation (i j k l).
        const double sign = (p == 1 || p == 4) ? -1 : 1;
        det += sign * top * bottom;
    }
    // Hadamard's bound: |det| never exceeds the product of the row lengths.
    // A determinant within rounding of zero beside it is a singular matrix.
    double bound = 1;
    for (int r = 0; r < 4; r++)
        bound *= std::sqrt(a[r][0] * a[r][0] + a[r][1] * a[r][1] + a[r][2] * a[r][2] + a[r][3] * a[r][3]);
    return std::fabs(det) > 1e-12 * bound;
}

} // namespace

XformText read_xform(std::istream &in, XF &xf)
{
    XF read;
    in >> read;
    if (!in.good()) return XformText::not_numbers;
    if (!invertible(read)) return XformText::singular;
    xf = read;
    return XformText::read;
}

} // namespace subspace
