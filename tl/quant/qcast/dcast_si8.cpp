// Dequantize cast loops from si8, in a file of their own to spread the
// instances over translation units.
#include "qcast_rows.h"

namespace kxtl::quant {

KXTL_CAST_PAIRS(KXTL_DCAST_INSTANCE, signed char)

} // namespace kxtl::quant
