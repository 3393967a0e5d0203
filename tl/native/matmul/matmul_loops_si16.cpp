// MatMul's loops into si16 outputs.
#include "matmul/matmul_loop.h"

namespace kxtl::native {

KXTL_MATMUL_LOOPS_INTO(ElementType::si16)

} // namespace kxtl::native
