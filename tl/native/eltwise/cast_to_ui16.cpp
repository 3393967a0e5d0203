// Cast's conversions into ui16, from each of the twelve types.
#include "eltwise/cast_to.h"

template void kxtl::native::CastTo<kxtl::ElementType::ui16>(kxtl::ElementType, const kxtl::native::CastCall &);
