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

// Which form a kernel call takes by its operands' types: the integer step
// on two integer types, its float form on two float types, else refused.
enum class StepForm { integer, quantized, refused };
StepForm stepFormOf(ElementType fout, ElementType fin);

using IntegerStep = std::function<LogicalResult(Tensor &codesOut, const Tensor &codesIn)>;
using IntegerStepCheck = std::function<LogicalResult(const Tensor &codesOut, const Tensor &codesIn)>;

// Fails with the wrapper's own message for the step that failed; fout is
// written only by the last step, the dequantization.
LogicalResult runOnQuantizedCodes(Tensor &fout, const Tensor &fin, const QuantizedCodes &codes,
                                  const IntegerStep &step);

// Its checks that need no data, with its messages: fin's quantization into
// codes, the integer step's checks over the codes, their dequantization
// into fout. A config makes them on the fout it sized.
LogicalResult checkOnQuantizedCodes(const Tensor &fout, const Tensor &fin, const QuantizedCodes &codes,
                                    const IntegerStepCheck &step);

// A config of these kernels: fout sized like fin, once the checks of the
// form the operands' types take pass on that fout at the inputs' bounds
// (the integer step's, checkOnQuantizedCodes', or the refusal).
LogicalResult configureByStepForm(Tensor &fout, const Tensor &fin, const QuantizedCodes &codes,
                                  const IntegerStepCheck &step);

} // namespace kxtl::native
