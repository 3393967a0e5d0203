// ND scatter walks of the 32- and 64-bit index types.
#include "scatter/nd_scatter_instances.h"

namespace kxtl::native::scatter {

template NDScatterWalk selectNDScatterWalk<ElementType::si32>(ElementType, ScatterReduceMode, bool);
template NDScatterWalk selectNDScatterWalk<ElementType::si64>(ElementType, ScatterReduceMode, bool);

} // namespace kxtl::native::scatter
