// The complex binary's SADD and RESCALE: lhs times the word's multiplier
// plus the shifted rhs, for its 36 type combinations, plain and traced.
#include "complex_binary.h"

namespace kxtl::m25::elt {

template void runComplexBinaryMode<ComplexOp::sadd>(const ComplexBinaryTypes &, const ComplexBinaryOperands &);

} // namespace kxtl::m25::elt
