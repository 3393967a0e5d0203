// Element scatter drivers with converted updates of the si64 index type.
#include "scatter/scatter_element_v2_instances.h"

namespace kxtl::native::scatter {

template ScatterElementV2Kernel selectScatterElementV2Driver<ElementType::si64>(ElementType, ElementType);

} // namespace kxtl::native::scatter
