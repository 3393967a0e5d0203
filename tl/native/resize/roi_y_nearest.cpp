// The nearest instances of the Y-plane region resize.
#include "resize/roi_closures.h"

namespace kxtl::native::roi {

KXTL_ROI_Y_CLOSURE(, true)

} // namespace kxtl::native::roi
