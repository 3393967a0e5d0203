// The affine and perspective warps share their checks; they differ in the
// matrix and in whether the destination keeps the source's size.
#pragma once

#include "op_frame.h"

namespace vantor::qvx::vp {

// The image and interpolation checks of a warp, after its matrix.
int32_t CheckWarp(const kxVPImage& src, const kxVPImage& dst, int8_t interpolation, bool same_size);

}  // namespace vantor::qvx::vp
