// The ArithShift rows and single-amount loops with an si16 fout.
#include "binary/shift_rows.h"

namespace kxtl::native::shift {
KXTL_NATIVE_SHIFT_OUTPUT_INSTANCES(ArithShiftRule, si16)
} // namespace kxtl::native::shift
