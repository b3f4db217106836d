// Vectors, colours, and the XForm text form.

#include <gtest/gtest.h>

#include <sstream>

#include "Color.h"
#include "Vec.h"
#include "XForm.h"

using meshlib::Color;
using meshlib::Vec;
using meshlib::XForm;

TEST(Vec, IsExactlyItsElements)
{
    // Without padding, an array of these vectors can be read as one packed run of floats.
    static_assert(sizeof(Vec<3, float>) == 3 * sizeof(float), "no padding");
    static_assert(sizeof(Vec<4, float>) == 4 * sizeof(float), "no padding");
    std::vector<Vec<3, float>> vs(2);
    vs.resize(3);
    // Covers both the two elements made by the constructor and the one added by resize: a default
    // vector is zero, not uninitialised.
    for (const auto &v : vs) EXPECT_EQ(v, (Vec<3, float>(0, 0, 0)));
}

TEST(Vec, ArithmeticAndCrossProductIsRightHanded)
{
    Vec<3, float> x(1, 0, 0), y(0, 1, 0);
    EXPECT_EQ(x % y, (Vec<3, float>(0, 0, 1)));
    EXPECT_EQ(y % x, (Vec<3, float>(0, 0, -1)));
    Vec<3, float> a(1, 2, 3), b(4, 5, 6);
    // The operator ^ is the dot product, 4 + 10 + 18 = 32. It keeps the low precedence of C++
    // exclusive or, below + and ==, so larger expressions need parentheses around it.
    EXPECT_FLOAT_EQ(a ^ b, 32.0f);
    EXPECT_EQ(a + b, (Vec<3, float>(5, 7, 9)));
    EXPECT_EQ(b - a, (Vec<3, float>(3, 3, 3)));
    EXPECT_EQ(a * 2.0f, (Vec<3, float>(2, 4, 6)));
    // The squared distance, with no root taken: 9 + 9 + 9 = 27.
    EXPECT_FLOAT_EQ(dist2(a, b), 27.0f);
    EXPECT_FLOAT_EQ(len(Vec<3, float>(3, 4, 0)), 5.0f);
}

TEST(Color, ByteConversions)
{
    // The cast on the first argument selects the byte constructor, which scales 255 to 1.
    EXPECT_NEAR(Color((unsigned char) 255, 255, 255)[0], 1.0f, 1e-6f);
    EXPECT_EQ(Color((unsigned char) 0, 0, 0)[2], 0.0f);
    // Values outside 0 to 1 are clamped, and those inside are rounded rather than cut off: 0.5 *
    // 255 = 127.5 becomes 128.
    struct { float in; int out; } cases[] = {{1.0f, 255}, {1.5f, 255}, {-0.2f, 0}, {0.5f, 128}, {0.0f, 0}};
    for (const auto &c : cases) EXPECT_EQ(Color::to_byte(c.in), c.out) << c.in;
    static_assert(sizeof(Color) == 12, "three floats");
}

TEST(XForm, IsColumnMajorWithTranslationAtTwelve)
{
    XForm<float> t = XForm<float>::trans(1, 2, 3);
    EXPECT_EQ(t[12], 1.0f);
    EXPECT_EQ(t[13], 2.0f);
    EXPECT_EQ(t[14], 3.0f);
    // Access by row and column: row 0, column 3 is element 0 + 4 * 3 = 12.
    EXPECT_EQ(t(0, 3), 1.0f);
    Vec<3, float> p = t * Vec<3, float>(1, 1, 1);
    EXPECT_EQ(p, (Vec<3, float>(2, 3, 4)));
    // (A * B) p applies B first.
    XForm<float> r = XForm<float>::rot(float(M_PI / 2), 0, 0, 1);
    // The quarter turn about z takes (1, 0, 0) to (0, 1, 0), and the translation then gives (1, 3,
    // 3). The other order would give (-2, 2, 3).
    Vec<3, float> q = (t * r) * Vec<3, float>(1, 0, 0);
    EXPECT_NEAR(q[0], 1.0f, 1e-6f);
    EXPECT_NEAR(q[1], 3.0f, 1e-6f);
    EXPECT_NEAR(q[2], 3.0f, 1e-6f);
}

TEST(XForm, HomogeneousDivision)
{
    XForm<float> m;
    // The default transform is the identity, so this makes the fourth coordinate of a transformed
    // point 2, and the result is divided by it.
    m[15] = 2.0f;
    EXPECT_EQ(m * (Vec<3, float>(2, 4, 6)), (Vec<3, float>(1, 2, 3)));
}

TEST(XFormText, WritesRowsOnFourLines)
{
    std::ostringstream os;
    os << XForm<float>();
    EXPECT_EQ(os.str(), "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n");
    std::ostringstream ot;
    // The text goes by rows although storage goes by columns, so the translation ends the first
    // three lines.
    ot << XForm<float>::trans(1, 2, 3);
    EXPECT_EQ(ot.str(), "1 0 0 1\n0 1 0 2\n0 0 1 3\n0 0 0 1\n");
}

TEST(XFormText, ReadingRules)
{
    struct Case {
        const char *text;
        bool good;
        float expect[16];  // column-major
    } cases[] = {
        // Twelve numbers and end of input: identity, stream not good.
        {"1 2 3 4 5 6 7 8 9 10 11 12", false, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        // Twelve numbers and a newline: rows 0-2 as read, fourth row (0 0 0 1), good.
        {"1 2 3 4\n5 6 7 8\n9 10 11 12\n", true, {1, 5, 9, 0, 2, 6, 10, 0, 3, 7, 11, 0, 4, 8, 12, 1}},
        // Sixteen numbers ending right at the end of input: fourth row replaced.
        {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", true, {1, 5, 9, 0, 2, 6, 10, 0, 3, 7, 11, 0, 4, 8, 12, 1}},
        // Sixteen numbers and a newline: all as read; line breaks carry no meaning.
        {"1 2\n3 4 5 6 7 8 9 10 11 12 13 14 15 16\n", true, {1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16}},
        // A word among the first twelve: identity, not good.
        {"1 2 3 x 5 6 7 8 9 10 11 12 0 0 0 1\n", false, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        // A word in the fourth row: counts as (0 0 0 1).
        {"1 2 3 4 5 6 7 8 9 10 11 12 x\n", true, {1, 5, 9, 0, 2, 6, 10, 0, 3, 7, 11, 0, 4, 8, 12, 1}},
    };
    for (const Case &c : cases) {
        std::istringstream is(c.text);
        // Starting from a transform that is not the identity shows that a failed read resets the
        // target instead of leaving it alone.
        XForm<float> xf = XForm<float>::trans(7, 7, 7);
        is >> xf;
        // good() is also false once the end of input has been hit, so this asks for more than the
        // absence of a failure.
        EXPECT_EQ(is.good(), c.good) << c.text;
        for (int i = 0; i < 16; i++) EXPECT_EQ(xf[i], c.expect[i]) << c.text << " index " << i;
    }
}

TEST(XFormText, SeveralTransformsRoundTrip)
{
    XForm<float> a = XForm<float>::trans(1.5f, -2, 3), b = XForm<float>::rot(0.3f, 1, 2, 3), c = a * b;
    std::ostringstream os;
    // Nine significant digits are enough to restore a float exactly, so the comparisons below can
    // demand equality. The default of six would lose bits of the rotation.
    os.precision(17);
    os << a << b << c;
    std::istringstream is(os.str());
    XForm<float> ra, rb, rc;
    is >> ra >> rb >> rc;
    // The newline after the last row keeps the final number from running into the end of input.
    EXPECT_TRUE(is.good());
    EXPECT_EQ(ra, a);
    EXPECT_EQ(rb, b);
    EXPECT_EQ(rc, c);
}
