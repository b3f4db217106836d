#include "xform_text.h"

#include <cmath>

#include "gui.h"

namespace subspace {

XformText read_xform(std::istream &in, meshlib::XForm<float> &xf)
{
    meshlib::XForm<float> read;
    in >> read;
    if (!in.good()) return XformText::not_numbers;
    // The same test the view keys meet when they invert the modelview: what
    // passes here can be inverted there.
    float copy[16];
    for (int i = 0; i < 16; i++) {
        if (!std::isfinite(read[i])) return XformText::singular;
        copy[i] = read[i];
    }
    if (!invert_matrix(copy)) return XformText::singular;
    xf = read;
    return XformText::read;
}

} // namespace subspace
