#pragma once
// The binary configs for a record whose kernel is a fast twin of the
// reference one: it computes what its own checks pass and hands every other
// call to the reference kernel, so its config takes what either takes.

#include "kxtl/logical_result.h"
#include "kxtl/native/binary_config.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

// Whether the twin computes the call, judged without the data on the output
// the config sized.
using TwinComputes = bool (*)(const Tensor &fout, const Tensor &lhs, const Tensor &rhs);

#define KXTL_NATIVE_DECLARE_BINARY_TWIN_CONFIG(name, rule, kernel)                                                     \
  LogicalResult name##TwinConfig(Tensor &fout, const Tensor &lhs, const Tensor &rhs, TwinComputes twinComputes);
KXTL_NATIVE_BINARY_CONFIGS(KXTL_NATIVE_DECLARE_BINARY_TWIN_CONFIG)
#undef KXTL_NATIVE_DECLARE_BINARY_TWIN_CONFIG

} // namespace kxtl::native
