#pragma once

#include <cstdint>

#include "kxtl/logical_result.h"
#include "kxtl/shape_helpers.h"
#include "kxtl/tensor.h"

namespace kxtl::qvx {

// What the fast loops take for granted of an output that the shape and type
// checks let through (they leave untyped and rank-0 tensors out): it has an
// element type, the input's element count and, when there are elements, a
// storage, as the input has one. limit bounds the loop's counter. Refusals,
// in this order: "input has too many elements", "output element type is
// invalid", "output holds {} elements, input {}", "input has no storage",
// "output has no storage", and "input has too many elements" beyond limit.
LogicalResult checkOutputReceives(const Tensor &out, const Tensor &in, std::int64_t limit, bool withStorage = true);

// The 32-bit counters of the loops: signed and unsigned.
inline constexpr std::int64_t signed32Limit = (std::int64_t{1} << 31) - 1;
inline constexpr std::int64_t unsigned32Limit = (std::int64_t{1} << 32) - 1;

bool hasStorage(const Tensor &tensor);

} // namespace kxtl::qvx
