// Where's rows of the floating-point outputs.
#include "eltwise/where_rows.h"

KXTL_WHERE_INSTANCE(f16)
KXTL_WHERE_INSTANCE(f32)
KXTL_WHERE_INSTANCE(f64)
