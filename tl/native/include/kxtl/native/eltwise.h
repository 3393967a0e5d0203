#pragma once

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::native {

// Converts every element of fin into fout's element type, in row-major
// order: plainly (integers wrap, floats truncate) or, with saturate, clamped
// to fout's range. Equal types copy. f16, f32, f64, si8-si64, ui8-ui64 and
// bool8 convert; fout holds at least fin's element count (see CastConfig).
KXTL_EXPORT LogicalResult Cast(Tensor &fout, const Tensor &fin, bool saturate);

// fout's elements from lhs where the selector sls holds a non-zero byte,
// else from rhs; sls, lhs and rhs broadcast to fout's shape. fout, lhs and
// rhs share one of Cast's twelve element types; sls has one-byte elements.
KXTL_EXPORT LogicalResult Where(Tensor &fout, const Tensor &sls, const Tensor &lhs, const Tensor &rhs);

// fout = fin where fin is not negative, else fin times slope, the slope
// broadcast to fin's shape from the right (extents fin's or 1). fout, fin
// and slope share one of si8, si16, si32, si64 (wrapping), f16 and f32.
KXTL_EXPORT LogicalResult PRelu(Tensor &fout, const Tensor &fin, const Tensor &slope);

} // namespace kxtl::native
