// Cast's conversions into f64, from each of the twelve types.
#include "eltwise/cast_to.h"

template void kxtl::native::CastTo<kxtl::ElementType::f64>(kxtl::ElementType, const kxtl::native::CastCall &);
