// MatMul's loops into si8 outputs.
#include "matmul/matmul_loop.h"

namespace kxtl::native {

KXTL_MATMUL_LOOPS_INTO(ElementType::si8)

} // namespace kxtl::native
