// Quantize and dequantize cast loops of si8; one file per integer type keeps
// the instances spread over translation units.
#include "qcast_rows.h"

namespace kxtl::quant {

KXTL_CAST_PAIRS(KXTL_CAST_INSTANCE, signed char)

} // namespace kxtl::quant
