// MatMul's loops into si32 outputs.
#include "matmul/matmul_loop.h"

namespace kxtl::native {

KXTL_MATMUL_LOOPS_INTO(ElementType::si32)

} // namespace kxtl::native
