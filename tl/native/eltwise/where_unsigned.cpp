// Where's rows of the unsigned integer and bool8 outputs.
#include "eltwise/where_rows.h"

KXTL_WHERE_INSTANCE(ui8)
KXTL_WHERE_INSTANCE(ui16)
KXTL_WHERE_INSTANCE(ui32)
KXTL_WHERE_INSTANCE(ui64)
KXTL_WHERE_INSTANCE(bool8)
