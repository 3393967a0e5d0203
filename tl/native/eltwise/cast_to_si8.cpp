// Cast's conversions into si8, from each of the twelve types.
#include "eltwise/cast_to.h"

template void kxtl::native::CastTo<kxtl::ElementType::si8>(kxtl::ElementType, const kxtl::native::CastCall &);
