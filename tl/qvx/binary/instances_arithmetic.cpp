// The ComputerHelper instances of Add, Sub and Mul over the type list, in a
// unit of their own so that the heavy instantiations build in parallel.
#include "binary_instances.h"
#include "broadcast_frame_impl.h"

namespace kxtl::qvx {

#define KXTL_QVX_INSTANCE(type, storage) KXTL_QVX_INSTANTIATE_ONE(binary_op_add, storage)
KXTL_QVX_BINARY_TYPES(KXTL_QVX_INSTANCE)
#undef KXTL_QVX_INSTANCE
#define KXTL_QVX_INSTANCE(type, storage) KXTL_QVX_INSTANTIATE_ONE(binary_op_sub, storage)
KXTL_QVX_BINARY_TYPES(KXTL_QVX_INSTANCE)
#undef KXTL_QVX_INSTANCE
#define KXTL_QVX_INSTANCE(type, storage) KXTL_QVX_INSTANTIATE_ONE(binary_op_mul, storage)
KXTL_QVX_BINARY_TYPES(KXTL_QVX_INSTANCE)
#undef KXTL_QVX_INSTANCE

} // namespace kxtl::qvx
