// Cast's conversions into si16, from each of the twelve types.
#include "eltwise/cast_to.h"

template void kxtl::native::CastTo<kxtl::ElementType::si16>(kxtl::ElementType, const kxtl::native::CastCall &);
