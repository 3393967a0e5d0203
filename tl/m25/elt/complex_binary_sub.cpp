// The complex binary's SUB: the shifted rhs minus lhs, for its 36 type
// combinations, plain and traced.
#include "complex_binary.h"

namespace kxtl::m25::elt {

template void runComplexBinaryMode<ComplexOp::sub>(const ComplexBinaryTypes &, const ComplexBinaryOperands &);

} // namespace kxtl::m25::elt
