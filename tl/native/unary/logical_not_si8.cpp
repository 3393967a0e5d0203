// LogicalNot into an si8 fout: 1 or 0 as signed bytes.
#include "unary/logical_not.h"

namespace kxtl::native {

template LogicalResult LogicalNotDispatch<signed char>(ElementType, Tensor &, const Tensor &, std::string_view);

} // namespace kxtl::native
