#pragma once
// The unary configs for a record whose kernel is a fast twin of the
// reference one: it computes what its own checks pass and hands every other
// call to the reference kernel, so its config takes what either takes.

#include <functional>

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

// Whether the twin computes the call, judged without the data on the output
// the config sized.
using UnaryTwinComputes = std::function<bool(const Tensor &sized)>;

LogicalResult ClampTwinConfig(Tensor &fout, const Tensor &fin, long min, long max,
                              const UnaryTwinComputes &twinComputes);
LogicalResult ClampFTwinConfig(Tensor &fout, const Tensor &fin, double min, double max,
                               const UnaryTwinComputes &twinComputes);

} // namespace kxtl::native
