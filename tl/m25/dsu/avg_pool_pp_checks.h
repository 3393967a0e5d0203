#pragma once
// The average pooling post-processing's checks of its scalar arguments and
// output type, which a caller that sizes its operands makes beforehand.
#include <optional>
#include <string>

#include "kxtl/element_type.h"

namespace kxtl::m25::intrinsic {

// The refusal of the shifts (each in 0 .. 31) and of an output type other
// than si8, si16 and si32, in the post-processing's order.
std::optional<std::string> avgPoolPPArgumentRefusal(long preRShift, long postRShift, ElementType out);

} // namespace kxtl::m25::intrinsic
