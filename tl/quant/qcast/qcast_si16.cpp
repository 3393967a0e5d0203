// Quantize cast loops into si16, in a file of their own to spread the
// instances over translation units.
#include "qcast_rows.h"

namespace kxtl::quant {

KXTL_CAST_PAIRS(KXTL_QCAST_INSTANCE, short)

} // namespace kxtl::quant
