// Element scatter drivers with converted updates of the si16 index type.
#include "scatter/scatter_element_v2_instances.h"

namespace kxtl::native::scatter {

template ScatterElementV2Kernel selectScatterElementV2Driver<ElementType::si16>(ElementType, ElementType);

} // namespace kxtl::native::scatter
