// The ComputerHelper instances of the comparisons, LogicalAnd and LogicalOr over the type list, in a
// unit of their own so that the heavy instantiations build in parallel.
#include "binary_instances.h"
#include "broadcast_frame_impl.h"

namespace kxtl::qvx {

#define KXTL_QVX_INSTANCE(type, storage) KXTL_QVX_INSTANTIATE_ONE(binary_op_equal, storage)
KXTL_QVX_BINARY_TYPES(KXTL_QVX_INSTANCE)
#undef KXTL_QVX_INSTANCE
#define KXTL_QVX_INSTANCE(type, storage) KXTL_QVX_INSTANTIATE_ONE(binary_op_greater, storage)
KXTL_QVX_BINARY_TYPES(KXTL_QVX_INSTANCE)
#undef KXTL_QVX_INSTANCE
#define KXTL_QVX_INSTANCE(type, storage) KXTL_QVX_INSTANTIATE_ONE(binary_op_greaterorequal, storage)
KXTL_QVX_BINARY_TYPES(KXTL_QVX_INSTANCE)
#undef KXTL_QVX_INSTANCE
#define KXTL_QVX_INSTANCE(type, storage) KXTL_QVX_INSTANTIATE_ONE(binary_op_less, storage)
KXTL_QVX_BINARY_TYPES(KXTL_QVX_INSTANCE)
#undef KXTL_QVX_INSTANCE
#define KXTL_QVX_INSTANCE(type, storage) KXTL_QVX_INSTANTIATE_ONE(binary_op_lessorequal, storage)
KXTL_QVX_BINARY_TYPES(KXTL_QVX_INSTANCE)
#undef KXTL_QVX_INSTANCE
KXTL_QVX_INSTANTIATE_ONE(binary_op_and, Bool8)
KXTL_QVX_INSTANTIATE_ONE(binary_op_or, Bool8)

} // namespace kxtl::qvx
