// The bitwise_and rows of every admitted element type and kind.
#include "binary/bitwise_rows.h"

namespace kxtl::native::bitwise {
template LogicalResult runRows<AndRule>(const Tensor &, const Tensor &, const Tensor &, BroadcastKind);
} // namespace kxtl::native::bitwise
