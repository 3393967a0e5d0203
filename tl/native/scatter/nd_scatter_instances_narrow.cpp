// ND scatter walks of the 8- and 16-bit index types.
#include "scatter/nd_scatter_instances.h"

namespace kxtl::native::scatter {

template NDScatterWalk selectNDScatterWalk<ElementType::si8>(ElementType, ScatterReduceMode, bool);
template NDScatterWalk selectNDScatterWalk<ElementType::si16>(ElementType, ScatterReduceMode, bool);

} // namespace kxtl::native::scatter
