// BitwiseNot: the one's complement of si8-si64 elements.
#include "kxtl/native/unary.h"
#include "kxtl/operand_separation.h"
#include "unary/unary_frame.h"
#include "unary/unary_kernel_types.h"

namespace kxtl::native {

namespace {

template <typename T>
struct BitwiseNotElement {
  T operator()(T x) const { return static_cast<T>(~x); }
};

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult bitwiseNotApart(Tensor &, const Tensor &);

LogicalResult BitwiseNot(Tensor &fout, const Tensor &fin) {
  return callBesideOutputs<InputReading::elementsInPlace>(&bitwiseNotApart, fout, fin);
}

static LogicalResult bitwiseNotApart(Tensor &fout, const Tensor &fin) {
  // Before the frame: an untyped or float fin is refused whatever else is wrong.
  if (!isIntegerType(fin.type))
    return LogicalResult::failure("must be integral");
  return unary::runUnary(fout, fin, unary::BitwiseNotTypes{}, "bitwise_not", unary::elementOf<BitwiseNotElement>());
}

} // namespace kxtl::native
