// The bilinear instances of the Y-plane region resize.
#include "resize/roi_closures.h"

namespace kxtl::native::roi {

KXTL_ROI_Y_CLOSURE(, false)

} // namespace kxtl::native::roi
