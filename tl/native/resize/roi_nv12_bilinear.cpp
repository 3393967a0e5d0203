// The bilinear instances of the NV12 region resize.
#include "resize/roi_closures.h"

namespace kxtl::native::roi {

KXTL_ROI_NV12_CLOSURE(, false)

} // namespace kxtl::native::roi
