// QuantizeV2 drivers of si16 output; one file per output type keeps the
// instances spread over translation units.
#include "quantize_v2_rows.h"

namespace kxtl::quant {

KXTL_QUANTIZE_V2_DRIVERS(KXTL_QUANTIZE_V2_INSTANCE, short)

} // namespace kxtl::quant
