// Cast's conversions into f32, from each of the twelve types.
#include "eltwise/cast_to.h"

template void kxtl::native::CastTo<kxtl::ElementType::f32>(kxtl::ElementType, const kxtl::native::CastCall &);
