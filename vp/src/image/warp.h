// The affine and perspective warps share their checks; they differ in the
// matrix and in whether the destination keeps the source's size.
#pragma once

#include "qvx/utils/qvx_layout.h"

#include "op_frame.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace vp {

// The image and interpolation checks of a warp, after its matrix.
int32_t CheckWarp(const kxVPImage& src, const kxVPImage& dst, int8_t interpolation, bool same_size);

}  // namespace vp
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
