// Element scatter loops of the 32- and 64-bit index types.
#include "scatter/scatter_element_instances.h"

namespace kxtl::native::scatter {

template ElementScatterLoop selectScatterElementLoop<ElementType::si32>(ElementType, ScatterReduceMode);
template ElementScatterLoop selectScatterElementLoop<ElementType::si64>(ElementType, ScatterReduceMode);

} // namespace kxtl::native::scatter
