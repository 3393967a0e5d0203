// Quantize and dequantize cast loops of si16; one file per integer type keeps
// the instances spread over translation units.
#include "qcast_rows.h"

namespace kxtl::quant {

KXTL_CAST_PAIRS(KXTL_CAST_INSTANCE, short)

} // namespace kxtl::quant
