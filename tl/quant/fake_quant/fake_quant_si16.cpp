// FakeQuant drivers of the si16 grid; one file per grid keeps the instances
// spread over translation units.
#include "fake_quant_rows.h"

namespace kxtl::quant {

KXTL_FAKE_QUANT_DRIVERS(KXTL_FAKE_QUANT_INSTANCE, short)

} // namespace kxtl::quant
