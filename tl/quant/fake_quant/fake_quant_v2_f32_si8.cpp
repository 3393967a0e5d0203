// FakeQuantV2 drivers of f32 input and the si8 quant type; one file per pair
// keeps the instances spread over translation units.
#include "fake_quant_v2_rows.h"

namespace kxtl::quant {

KXTL_FAKE_QUANT_V2_DRIVERS(KXTL_FAKE_QUANT_V2_INSTANCE, float, signed char)

} // namespace kxtl::quant
