#pragma once

// The fast bodies behind the entries of kxtl/qvx/binary.h: success when out
// holds the result, otherwise a refusal decided before anything is written.
// Only the entries and the tests call them.

#include <vector>

#include "kxtl/qvx/binary.h"

namespace kxtl::qvx {

#define KXTL_QVX_DECLARE_BINARY_BODY(name) LogicalResult name##Impl(Tensor &out, const Tensor &lhs, const Tensor &rhs);
KXTL_QVX_BINARY_KERNELS(KXTL_QVX_DECLARE_BINARY_BODY)
#undef KXTL_QVX_DECLARE_BINARY_BODY

// What every instance takes for granted, checked once the element types
// have chosen it: typed operands, out of the broadcast shape of lhs and rhs
// with fewer than 2^32 elements, and (when asked) storage wherever there
// are elements.
LogicalResult checkBinaryOperands(const Tensor &out, const Tensor &lhs, const Tensor &rhs, bool withStorage = true);

// Whether each fast body computes the call, judged without the data: its
// type rule, its operand checks but the storage, the reach of its loops.
// Its record's config takes what these or the reference kernel's checks
// pass (a body hands the calls it does not compute to the reference).
#define KXTL_QVX_DECLARE_BINARY_COMPUTES(name)                                                                         \
  bool name##Computes(const Tensor &out, const Tensor &lhs, const Tensor &rhs);
KXTL_QVX_BINARY_KERNELS(KXTL_QVX_DECLARE_BINARY_COMPUTES)
#undef KXTL_QVX_DECLARE_BINARY_COMPUTES

// The f32 power broadcast loop: powf for every element. False when the
// shapes compact to more than 8 dimensions (nothing written).
bool ComputerPowShapeNotEQ(const std::vector<long> &lhsShape, const float *lhs, const std::vector<long> &rhsShape,
                           const float *rhs, const std::vector<long> &outShape, float *out);

// The four-lane power of one lane: exp(y log x) by the Cephes polynomials.
float powLane(float x, float y);

} // namespace kxtl::qvx
