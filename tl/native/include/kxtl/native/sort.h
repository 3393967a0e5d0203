#pragma once

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::native {

// Sorts input along axis into values (the input's shape and element type) and
// indices (the input's shape; si8, si16, si32 or si64: each element's position
// along the axis, stored without a range check). Equal values keep increasing
// positions in both orders; stable selects the merge sort, else the
// introspective sort. Values si8-si64, f16 and f32.
KXTL_EXPORT LogicalResult Sort(Tensor &values, Tensor &indices, const Tensor &input, const long &axis,
                               const bool &descending, const bool &stable);

// The k first elements of every row along dim (dim of rank or more wraps)
// into values, with their positions along dim into indices (si8-si64, the
// position's low bits): the k largest in descending order when largest is
// set, else the k smallest in ascending order. Equal values go by position;
// a NaN lies above +inf and equals every NaN; +0 and -0 are equal. Values
// si8-si64, f16 and f32. Only sorted results are made: sorted false is
// refused.
KXTL_EXPORT LogicalResult TopK(Tensor &values, Tensor &indices, const Tensor &input, const long &k, const long &dim,
                               const bool &largest, const bool &sorted);

} // namespace kxtl::native
