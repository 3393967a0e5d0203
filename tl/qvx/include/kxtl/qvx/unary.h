#pragma once

#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// The fast unary kernels: each takes exactly the arguments of the reference
// kernel it stands for, computes the cases it has a loop for and hands every
// other call, unchanged, to that reference kernel, whose result it returns.
// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::qvx {

// f32; kxtl::native::Abs, ReLU, LeakyReLU otherwise.
KXTL_EXPORT LogicalResult Abs(Tensor &fout, const Tensor &fin);
KXTL_EXPORT LogicalResult ReLU(Tensor &fout, const Tensor &fin);
KXTL_EXPORT LogicalResult LeakyReLU(Tensor &fout, const Tensor &fin, double slope);
// f32 by 4-lane polynomials, the last elements by the maths library;
// kxtl::native::Exp, Sigmoid, Tanh otherwise.
KXTL_EXPORT LogicalResult Exp(Tensor &fout, const Tensor &fin);
KXTL_EXPORT LogicalResult Sigmoid(Tensor &fout, const Tensor &fin);
KXTL_EXPORT LogicalResult Tanh(Tensor &fout, const Tensor &fin);
// f32 along the innermost axis that is not 1; kxtl::native::Softmax otherwise.
KXTL_EXPORT LogicalResult Softmax(Tensor &fout, const Tensor &fin, long axis);
// si8, si16, si32, ui8, ui16, ui32 with the bounds narrowed to the element
// type; f32, f64. kxtl::native::Clamp, ClampF otherwise.
KXTL_EXPORT LogicalResult Clamp(Tensor &fout, const Tensor &fin, long lower, long upper);
KXTL_EXPORT LogicalResult ClampF(Tensor &fout, const Tensor &fin, double lower, double upper);
// Their records' configs: the reference config's output, taken where the
// reference kernel or the fast body computes it.
KXTL_EXPORT LogicalResult ClampConfig(Tensor &fout, const Tensor &fin, long lower, long upper);
KXTL_EXPORT LogicalResult ClampFConfig(Tensor &fout, const Tensor &fin, double lower, double upper);
// f32 into si8 or si16, per tensor or along one axis; kxtl::quant::Quantize,
// Qcast otherwise.
KXTL_EXPORT LogicalResult Quantize(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                   const std::vector<long> &zeroPoints, bool perAxis, long axis, bool narrowRange);
KXTL_EXPORT LogicalResult Qcast(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                const std::vector<long> &zeroPoints, bool perAxis, long axis, bool narrowRange,
                                bool useScaleDivFactor);
// si8, si16, si32 into f32 through the views' strides; kxtl::quant::Dcast
// otherwise (for both).
KXTL_EXPORT LogicalResult Dcast(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                const std::vector<long> &zeroPoints, bool perAxis, long axis);
KXTL_EXPORT LogicalResult Dequantize(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                     const std::vector<long> &zeroPoints, bool perAxis, long axis);
// The two rank-4 layout changes and a gather for f32, si8 and si32;
// kxtl::native::Transpose otherwise.
KXTL_EXPORT LogicalResult Transpose(Tensor &fout, const Tensor &fin, const std::vector<long> &permutes);

} // namespace kxtl::qvx
