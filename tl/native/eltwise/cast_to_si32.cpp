// Cast's conversions into si32, from each of the twelve types.
#include "eltwise/cast_to.h"

template void kxtl::native::CastTo<kxtl::ElementType::si32>(kxtl::ElementType, const kxtl::native::CastCall &);
