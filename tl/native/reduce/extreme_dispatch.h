#pragma once

// The second level of the max/min dispatch: for one fin type, fout's type
// selects the typed loop. Each fin type's instances live in a unit of their
// own (extreme_<type>.cpp).

#include "kxtl/element_type.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

enum class Extreme { max, min };
// What a row yields: the extreme value or the position of its first
// occurrence.
enum class ExtremeResult { value, position };

// Runs the loop of (In, fout's type) over the views of the frame, or fails
// with "unknown element type: <fout's type>" when the operation has no loop
// for that pair, or with "<op> fout has no data" / "<op> slice of <m>
// elements is longer than 4294967295" before anything is written.
template <ElementType In>
LogicalResult reduceExtremeByOutput(Extreme extreme, ExtremeResult result, Tensor &fout, const Tensor &fin);

} // namespace kxtl::native
