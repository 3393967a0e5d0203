// MatMul's loops into f32 outputs.
#include "matmul/matmul_loop.h"

namespace kxtl::native {

KXTL_MATMUL_LOOPS_INTO(ElementType::f32)

} // namespace kxtl::native
