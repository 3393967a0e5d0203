// Where's rows of the signed integer outputs.
#include "eltwise/where_rows.h"

KXTL_WHERE_INSTANCE(si8)
KXTL_WHERE_INSTANCE(si16)
KXTL_WHERE_INSTANCE(si32)
KXTL_WHERE_INSTANCE(si64)
