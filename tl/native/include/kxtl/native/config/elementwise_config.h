#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

// Gives fout the broadcast rank and extents of fins (aligned at their
// trailing axes) and the element type type, which is stored even when it is
// invalid. Fails, leaving fout unchanged, when an operand has the invalid
// type or the extents do not broadcast. As numpy has it, 1 (or a missing
// axis) gives way to any extent, 0 included, and other known extents meet
// only their equal; a negative (dynamic) extent meets 1, a missing axis,
// another dynamic extent, whose larger bound the axis takes, or a known
// extent its bound holds, which the axis takes.
LogicalResult getBroadcastShape(Tensor &fout, ude::ArrayRef<Tensor> fins, ElementType type);

// requested unless it is invalid, else the widest element type of fins.
ElementType resolveOutputElementType(ElementType requested, ude::ArrayRef<Tensor> fins);
ElementType resolveOutputElementType(ElementType requested, const Tensor &fin);

// The message with which promoteTensorTypes(a, b) would stop the process (a
// Float8 type or uint64 that no rule pairs), so that a config can report it
// instead; no value when the promotion has a result.
std::optional<std::string> getPromotionFailure(const Tensor &a, const Tensor &b);

// Writes fout's rank, extents and element type only; the shape must fit a
// descriptor.
void setOutput(Tensor &fout, const std::vector<long> &shape, ElementType type);

// The operands with every integer or boolean element type replaced by f32,
// as division promotes them.
Tensor asFloatOperand(const Tensor &tensor);

} // namespace kxtl::native
