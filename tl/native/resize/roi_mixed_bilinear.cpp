// The bilinear instances of the mixed-precision NV12 region resize.
#include "resize/roi_closures.h"

namespace kxtl::native::roi {

KXTL_ROI_MIXED_CLOSURE(, false)

} // namespace kxtl::native::roi
