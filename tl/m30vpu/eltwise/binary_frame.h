#pragma once
// The frame of the unit's binary kernels: the reference binary body (type
// and rank checks, operands that must cover fout and hold data, broadcast
// views, the rows of each type and kind with their traced twins and
// write-back) around the unit's element rules.

#include <string_view>

#include "binary/arithmetic.h"
#include "binary_rules.h"
#include "eltwise_common.h"
#include "kxtl/operand_separation.h"

namespace kxtl::m30vpu {

using native::ElementTypes;

// Defines BinaryEltwise<op>, its body and its config for a rule of
// rules:: and the list of element types it computes.
#define KXTL_M30VPU_DEFINE_BINARY(op, literal, ...)                                                                    \
  LogicalResult BinaryEltwise##op##Impl(Tensor &fout, const Tensor &lhs, const Tensor &rhs, std::string_view name) {   \
    return native::arithmetic::run<rules::op, ElementTypes<__VA_ARGS__>>(fout, lhs, rhs, name);                        \
  }                                                                                                                    \
  LogicalResult BinaryEltwise##op(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {                                \
    return callBesideOutputs<InputReading::elements>(                                                                  \
        +[](Tensor &out, const Tensor &left, const Tensor &right) {                                                    \
          return BinaryEltwise##op##Impl(out, left, right, literal);                                                   \
        },                                                                                                             \
        fout, lhs, rhs);                                                                                               \
  }                                                                                                                    \
  LogicalResult BinaryEltwise##op##Config(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {                        \
    const Tensor fins[] = {lhs, rhs};                                                                                  \
    return configureEltwise("BinaryEltwise" #op, fout, ude::ArrayRef<Tensor>(fins, 2));                                \
  }

} // namespace kxtl::m30vpu
