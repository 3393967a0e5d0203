// Cast's conversions into ui8, from each of the twelve types.
#include "eltwise/cast_to.h"

template void kxtl::native::CastTo<kxtl::ElementType::ui8>(kxtl::ElementType, const kxtl::native::CastCall &);
