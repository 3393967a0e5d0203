// DequantizeV2 loops of si32 input; one file per input type keeps the
// instances spread over translation units.
#include "dequantize_v2_rows.h"
#include "quant_kernel.h"

namespace kxtl::quant {

KXTL_DEQUANTIZE_V2_LOOPS(KXTL_DEQUANTIZE_V2_INSTANCE, int)

} // namespace kxtl::quant
