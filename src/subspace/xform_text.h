#ifndef SUBSPACE_XFORM_TEXT_H
#define SUBSPACE_XFORM_TEXT_H
// Reading a transform from the viewer's text files (the Animator file and the
// view files): one reader, so that both take and refuse the same transforms.

#include <istream>

#include "XForm.h"

namespace subspace {

// What reading one transform found.
enum class XformText { read, not_numbers, singular };

// Reads one transform in the XForm text form from in into xf. not_numbers
// when values are missing or not numbers (in is then not good); singular when
// an entry is not finite or invert_matrix cannot invert the matrix: such a
// transform cannot place the camera or the drawable, and nothing could undo
// it. xf is changed only when the result is read.
XformText read_xform(std::istream &in, meshlib::XForm<float> &xf);

} // namespace subspace

#endif
