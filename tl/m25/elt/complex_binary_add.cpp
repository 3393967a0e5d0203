// The complex binary's ADD: the shifted rhs plus lhs, for its 36 type
// combinations, plain and traced.
#include "complex_binary.h"

namespace kxtl::m25::elt {

template void runComplexBinaryMode<ComplexOp::add>(const ComplexBinaryTypes &, const ComplexBinaryOperands &);

} // namespace kxtl::m25::elt
