// Cast's conversions into si64, from each of the twelve types.
#include "eltwise/cast_to.h"

template void kxtl::native::CastTo<kxtl::ElementType::si64>(kxtl::ElementType, const kxtl::native::CastCall &);
