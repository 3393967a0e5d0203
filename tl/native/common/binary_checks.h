#pragma once

#include <optional>
#include <string>

#include "common/element_types.h"
#include "kxtl/broadcast.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

// fout's rank is at least each operand's.
std::optional<std::string> checkOutputRank(const Tensor &fout, const Tensor &lhs, const Tensor &rhs);

// Whether a kernel's checks include those of the data: a config makes the
// others on the fout it sized, through the kernel's own check function.
enum class OperandData { checked, unchecked };

// What the rows rely on and the broadcast does not test: ranks within the
// descriptor, every operand extent equal to fout's or 1 (an operand read with
// stride 0 along an axis it does not span would give a wrong result), and,
// when fout has elements and the data is checked, operands with storage and
// a valid element type and fout with storage.
std::optional<std::string> checkOperandsCoverOutput(const Tensor &fout, const Tensor &lhs, const Tensor &rhs,
                                                    OperandData data = OperandData::checked);

// The operand views of fout's shape and their broadcast kind.
struct BroadcastOperands {
  Tensor lhs;
  Tensor rhs;
  BroadcastKind kind = BroadcastKind::vv;
};

// The checks every binary body makes after its own type check: the rank
// check, then checkOperandsCoverOutput.
LogicalResult checkBroadcastOperands(const Tensor &fout, const Tensor &lhs, const Tensor &rhs, OperandData data);

// checkBroadcastOperands with the data, then copies of lhs and rhs broadcast
// to fout's shape.
LogicalResult broadcastOperands(const Tensor &fout, const Tensor &lhs, const Tensor &rhs, BroadcastOperands &views);

// Whether type is one of the listed ones.
template <ElementType... E>
bool isListedType(ElementType type, ElementTypes<E...>) {
  return ((type == E) || ...);
}

// True when the rank lies within the descriptor (0 to Tensor::maxRank).
bool rankInRange(const Tensor &tensor);

// True when every extent of the tensor is at least 1.
bool hasElements(const Tensor &tensor);

// "unknown element type: <name>".
LogicalResult unknownElementType(ElementType type);

// The descriptor with each extent below 0 (one not known yet) as 1: extents
// not known yet broadcast only beside 1 or each other, so that a config
// makes its kernel's checks on them as they will be, judging types, ranks
// and the known extents.
Tensor dynamicExtentsAsOne(const Tensor &tensor);

} // namespace kxtl::native
