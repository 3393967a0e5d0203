// Element scatter drivers with converted updates of the si8 index type.
#include "scatter/scatter_element_v2_instances.h"

namespace kxtl::native::scatter {

template ScatterElementV2Kernel selectScatterElementV2Driver<ElementType::si8>(ElementType, ElementType);

} // namespace kxtl::native::scatter
