// The nearest instances of the NV12 region resize.
#include "resize/roi_closures.h"

namespace kxtl::native::roi {

KXTL_ROI_NV12_CLOSURE(, true)

} // namespace kxtl::native::roi
