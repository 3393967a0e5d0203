#pragma once
// The float form of the lookup-table and Tarsk kernels: fin is quantized
// into integer codes, the kernel's integer step runs on the codes, and the
// resulting codes are dequantized into fout.

#include <functional>

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

// The attributes of the two conversions. A bits value of 8 gives si8 codes,
// any other si16.
struct QuantizedCodes {
  double foutScale;
  long foutZeroPoint;
  long foutBits;
  double finScale;
  long finZeroPoint;
  long finBits;
};

using IntegerStep = std::function<LogicalResult(Tensor &codesOut, const Tensor &codesIn)>;

// Fails with the wrapper's own message for the step that failed; fout is
// written only by the last step, the dequantization.
LogicalResult runOnQuantizedCodes(Tensor &fout, const Tensor &fin, const QuantizedCodes &codes,
                                  const IntegerStep &step);

} // namespace kxtl::native
