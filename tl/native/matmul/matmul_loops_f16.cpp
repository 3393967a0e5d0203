// MatMul's loops into f16 outputs.
#include "matmul/matmul_loop.h"

namespace kxtl::native {

KXTL_MATMUL_LOOPS_INTO(ElementType::f16)

} // namespace kxtl::native
