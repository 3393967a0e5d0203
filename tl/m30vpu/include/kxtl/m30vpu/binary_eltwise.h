#pragma once
// The vector unit's binary elementwise kernels: fout first, then lhs and
// rhs, broadcast to fout's shape. Each Config gives fout the broadcast shape
// and, when fout has none, the widest of the inputs' types.

#include <cstdint>
#include <string_view>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// The members of the family, by operation.
#define KXTL_M30VPU_BINARY_KERNELS(X)                                                                                  \
  X(Add)                                                                                                               \
  X(AddSi)                                                                                                             \
  X(Sub)                                                                                                               \
  X(SubSi)                                                                                                             \
  X(Mul)                                                                                                               \
  X(MulSi)                                                                                                             \
  X(Div)                                                                                                               \
  X(DivSi)                                                                                                             \
  X(Max)                                                                                                               \
  X(Min)                                                                                                               \
  X(Pow)                                                                                                               \
  X(Mod)                                                                                                               \
  X(ModSi)                                                                                                             \
  X(Rem)                                                                                                               \
  X(LogicShiftSi)

// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::m30vpu {

#define KXTL_M30VPU_DECLARE_BINARY(op)                                                                                 \
  KXTL_EXPORT LogicalResult BinaryEltwise##op(Tensor &fout, const Tensor &lhs, const Tensor &rhs);                     \
  KXTL_EXPORT LogicalResult BinaryEltwise##op##Impl(Tensor &fout, const Tensor &lhs, const Tensor &rhs,                \
                                                    std::string_view name);                                            \
  KXTL_EXPORT LogicalResult BinaryEltwise##op##Config(Tensor &fout, const Tensor &lhs, const Tensor &rhs);
KXTL_M30VPU_BINARY_KERNELS(KXTL_M30VPU_DECLARE_BINARY)
#undef KXTL_M30VPU_DECLARE_BINARY

// The unit's signed quotients, b not 0: through f32 and the unit's
// reciprocal (which may overshoot by one for large dividends), and through
// f16 and its reciprocal table (the low 16 bits of a and b; the low 16 bits
// of the result are the quotient).
KXTL_EXPORT std::int32_t vpuDivSi32(std::int32_t a, std::int32_t b);
KXTL_EXPORT std::int32_t vpuDivSi16(std::int32_t a, std::int32_t b);

} // namespace kxtl::m30vpu
