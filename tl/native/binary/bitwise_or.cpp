// The bitwise_or rows of every admitted element type and kind.
#include "binary/bitwise_rows.h"

namespace kxtl::native::bitwise {
template LogicalResult runRows<OrRule>(const Tensor &, const Tensor &, const Tensor &, BroadcastKind);
} // namespace kxtl::native::bitwise
