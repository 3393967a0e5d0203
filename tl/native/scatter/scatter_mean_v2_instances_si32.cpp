// Mean scatter drivers of the si32 index type.
#include "scatter/scatter_mean_v2_instances.h"

namespace kxtl::native::scatter {

template ScatterMeanV2Kernel selectScatterMeanV2Driver<ElementType::si32>(ElementType, ElementType);

} // namespace kxtl::native::scatter
