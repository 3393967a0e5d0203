// FakeQuantV2 drivers of the si16 quant type; one file per quant type keeps
// the instances spread over translation units.
#include "fake_quant_v2_rows.h"

namespace kxtl::quant {

KXTL_FAKE_QUANT_V2_DRIVERS(KXTL_FAKE_QUANT_V2_INSTANCE, short)

} // namespace kxtl::quant
