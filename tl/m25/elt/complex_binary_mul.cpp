// The complex binary's MUL: the exact product, for its 36 type
// combinations, plain and traced.
#include "complex_binary.h"

namespace kxtl::m25::elt {

template void runComplexBinaryMode<ComplexOp::mul>(const ComplexBinaryTypes &, const ComplexBinaryOperands &);

} // namespace kxtl::m25::elt
