#pragma once

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// The fast binary kernels, (out, lhs, rhs) with numpy broadcasting: each
// computes the element types it has loops for and hands every other call,
// unchanged, to the reference kernel of its name, whose result it returns.
// Called directly, each answers an output that meets an input's bytes as its
// record does: with the result of separate buffers (an input that is the
// output's very view is computed in place), or with the record's refusal
// and its message.
namespace kxtl::qvx {

#define KXTL_QVX_BINARY_KERNELS(X)                                                                                     \
  X(Add)                                                                                                               \
  X(Sub) X(Mul) X(Div) X(Max) X(Min) X(Equal) X(Greater) X(GreaterEqual) X(Less) X(LessEqual) X(Pow) X(LogicalOr)      \
      X(LogicalAnd)

#define KXTL_QVX_DECLARE_BINARY(name) KXTL_EXPORT LogicalResult name(Tensor &out, const Tensor &lhs, const Tensor &rhs);
KXTL_QVX_BINARY_KERNELS(KXTL_QVX_DECLARE_BINARY)
#undef KXTL_QVX_DECLARE_BINARY

// Their records' configs: the reference config's output, taken where the
// reference kernel or the fast body computes it.
#define KXTL_QVX_DECLARE_BINARY_CONFIG(name)                                                                           \
  KXTL_EXPORT LogicalResult name##Config(Tensor &out, const Tensor &lhs, const Tensor &rhs);
KXTL_QVX_BINARY_KERNELS(KXTL_QVX_DECLARE_BINARY_CONFIG)
#undef KXTL_QVX_DECLARE_BINARY_CONFIG

} // namespace kxtl::qvx
