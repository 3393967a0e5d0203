// Element scatter loops of the 8- and 16-bit index types.
#include "scatter/scatter_element_instances.h"

namespace kxtl::native::scatter {

template ElementScatterLoop selectScatterElementLoop<ElementType::si8>(ElementType, ScatterReduceMode);
template ElementScatterLoop selectScatterElementLoop<ElementType::si16>(ElementType, ScatterReduceMode);

} // namespace kxtl::native::scatter
