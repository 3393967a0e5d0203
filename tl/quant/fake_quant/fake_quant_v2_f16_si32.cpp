// FakeQuantV2 drivers of f16 input and the si32 quant type; one file per pair
// keeps the instances spread over translation units.
#include "fake_quant_v2_rows.h"

namespace kxtl::quant {

KXTL_FAKE_QUANT_V2_DRIVERS(KXTL_FAKE_QUANT_V2_INSTANCE, half, int)

} // namespace kxtl::quant
