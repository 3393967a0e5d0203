// Cast's conversions into f16, from each of the twelve types.
#include "eltwise/cast_to.h"

template void kxtl::native::CastTo<kxtl::ElementType::f16>(kxtl::ElementType, const kxtl::native::CastCall &);
