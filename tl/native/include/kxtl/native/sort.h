#pragma once

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

// Sorts input along axis into values (the input's shape and element type) and
// indices (the input's shape; si8, si16, si32 or si64: each element's position
// along the axis, stored without a range check). Equal values keep increasing
// positions in both orders; stable selects the merge sort, else the
// introspective sort. Values si8-si64, f16 and f32.
KXTL_EXPORT LogicalResult Sort(Tensor &values, Tensor &indices, const Tensor &input, const long &axis,
                               const bool &descending, const bool &stable);

} // namespace kxtl::native
