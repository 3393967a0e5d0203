#pragma once
// The unary configs for a record whose kernel is a fast twin of the
// reference one: it computes what its own checks pass and hands every other
// call to the reference kernel, so its config takes what either takes.

#include <functional>
#include <optional>

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

// The twin's answer to a call the reference kernel refuses, judged without
// the data on the output the config sized: its success where it computes
// the call, its refusal where that is the record's (a type only the twin
// serves, of which the reference's refusal would only name the type), and
// none where the reference's refusal stands.
using UnaryTwinAnswer = std::function<std::optional<LogicalResult>(const Tensor &sized)>;

LogicalResult ClampTwinConfig(Tensor &fout, const Tensor &fin, long min, long max, const UnaryTwinAnswer &twinAnswer);
LogicalResult ClampFTwinConfig(Tensor &fout, const Tensor &fin, double min, double max,
                               const UnaryTwinAnswer &twinAnswer);

} // namespace kxtl::native
