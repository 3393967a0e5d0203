// The ArithShift rows and single-amount loops with an si32 fout.
#include "binary/shift_rows.h"

namespace kxtl::native::shift {
KXTL_NATIVE_SHIFT_OUTPUT_INSTANCES(ArithShiftRule, si32)
} // namespace kxtl::native::shift
