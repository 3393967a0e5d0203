#pragma once

// The operand checks that both fake-quantize entries share, in their order.

#include <string>
#include <vector>

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"
#include "quant_common.h"
#include "quant_kernel.h"

namespace kxtl::quant {

// Version 1 wants fin and fout of one type; version 2 converts between f16
// and f32 and compares fout's type with its dtype instead.
enum class FakeQuantVersion { v1, v2 };

// What the checks decide for a call that passes them.
struct FakeQuantPlan {
  ElementType grid = ElementType::invalid; // si8, si16 or si32
  Scope scope = Scope::perTensor;
  long axis = 0;      // normalised (0 .. rank - 1) for the per-axis scopes
  bool empty = false; // nothing to compute: the call succeeds as it is
};

// fout is not touched; plan is filled when every check passes. dtype is read
// by version 2 only.
// Left, the storage is not asked for: their configs make the others on the
// fout they sized.
LogicalResult checkFakeQuantOperands(FakeQuantVersion version, const Tensor &fout, const Tensor &fin,
                                     const std::vector<double> &scales, const std::vector<long> &zeros,
                                     bool isSigned, long bitWidth, bool perAxis, long axis, const std::string &dtype,
                                     FakeQuantPlan &plan, StorageCheck storage = StorageCheck::asked);

} // namespace kxtl::quant
