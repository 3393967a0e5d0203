// The BitShift rows and single-amount loops with an si64 fout.
#include "binary/shift_rows.h"

namespace kxtl::native::shift {
KXTL_NATIVE_SHIFT_OUTPUT_INSTANCES(BitShiftRule, si64)
} // namespace kxtl::native::shift
