// Cast's conversions into ui32, from each of the twelve types.
#include "eltwise/cast_to.h"

template void kxtl::native::CastTo<kxtl::ElementType::ui32>(kxtl::ElementType, const kxtl::native::CastCall &);
