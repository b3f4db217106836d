#ifndef MESHLIB_COLOR_H
#define MESHLIB_COLOR_H
// Colour of three floats, nominally in [0, 1]. Exactly 12 bytes, so three
// floats read from a file copy straight into it.

namespace meshlib {

class Color {
    float c[3];

public:
    Color() { c[0] = c[1] = c[2] = 0.0f; }
    Color(float r, float g, float b) { c[0] = r; c[1] = g; c[2] = b; }
    // Bytes 0-255 scale by 1/255 as a product in single precision, as the
    // readers have always done; a division would differ in the last bit.
    Color(unsigned char r, unsigned char g, unsigned char b)
    {
        c[0] = r * 0.003921569f;
        c[1] = g * 0.003921569f;
        c[2] = b * 0.003921569f;
    }
    explicit Color(const float *p) { c[0] = p[0]; c[1] = p[1]; c[2] = p[2]; }

    float &operator[](int i) { return c[i]; }
    const float &operator[](int i) const { return c[i]; }
    float *data() { return c; }
    const float *data() const { return c; }

    // int(255 c + 0.5) with the fraction cut off, clamped to 0..255.
    static unsigned char to_byte(float value)
    {
        int b = int(255.0f * value + 0.5f);
        if (b < 0) b = 0;
        if (b > 255) b = 255;
        return (unsigned char) b;
    }
    unsigned char byte(int i) const { return to_byte(c[i]); }

    bool operator==(const Color &o) const { return c[0] == o.c[0] && c[1] == o.c[1] && c[2] == o.c[2]; }
};

} // namespace meshlib

#endif
