#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// The quantization kernels and their config functions. A config function
// gives fout fin's rank and shape and the element type its kernel produces;
// it checks nothing and never fails. A kernel checks its operands and either
// writes fout or fails and leaves it untouched.
// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::quant {

KXTL_EXPORT LogicalResult QuantizeConfig(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                             const std::vector<long> &zeroPoints, bool perAxis, long axis, bool narrowRange);
KXTL_EXPORT LogicalResult QuantizeV2Config(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                               const std::vector<long> &zeroPoints, bool perAxis, long axis, bool narrowRange,
                               std::string &dtype);
KXTL_EXPORT LogicalResult QcastConfig(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                          const std::vector<long> &zeroPoints, bool perAxis, long axis, bool narrowRange,
                          bool flag);
KXTL_EXPORT LogicalResult DequantizeConfig(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                               const std::vector<long> &zeroPoints, bool perAxis, long axis);
KXTL_EXPORT LogicalResult DequantizeV2Config(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                 const std::vector<long> &zeroPoints, bool perAxis, long axis,
                                 const std::string &dtype);
KXTL_EXPORT LogicalResult DcastConfig(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                          const std::vector<long> &zeroPoints, bool perAxis, long axis);
KXTL_EXPORT LogicalResult FakeQuantConfig(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                              const std::vector<long> &zeros, bool isSigned, long bitWidth, bool perAxis, long axis,
                              bool narrowRange, bool useScaleDivFactor);
KXTL_EXPORT LogicalResult FakeQuantV2Config(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                const std::vector<long> &zeroPoints, bool isSigned, long bitWidth, bool perAxis,
                                long axis, bool narrowRange, const std::string &dtype);
KXTL_EXPORT LogicalResult ScastConfig(Tensor &fout, const Tensor &fin);

// Integer to integer of the same shape and byte width: the raw bit patterns
// pass unchanged.
KXTL_EXPORT LogicalResult Scast(Tensor &fout, const Tensor &fin);

// (q - zero point) * scale from si8, si16 or si32 into f16 or f32, per tensor
// or along one axis.
KXTL_EXPORT LogicalResult DequantizeV2(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                           const std::vector<long> &zeroPoints, bool perAxis, long axis, const std::string &dtype);

// x / scale + zero point, rounded to nearest even and saturated, from f16 or
// f32 into si8, si16 or si32, per tensor or along one axis. Exported for
// hosts that call it directly.
KXTL_EXPORT LogicalResult QuantizeV2(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                     const std::vector<long> &zeroPoints, bool perAxis, long axis, bool narrowRange,
                                     std::string &dtype);

// x / scale + zero point (Floor: divided, rounded half up) or x * f32(1 /
// scale) + zero point (Nearest, useScaleDivFactor: rounded half to even),
// clamped to the full or narrow range, from f16 or f32 into si8, si16 or
// si32, per tensor or along one axis.
KXTL_EXPORT LogicalResult Qcast(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                    const std::vector<long> &zeros, bool perAxis, long axis, bool narrowRange,
                    bool useScaleDivFactor);
// Qcast rounding half to even.
KXTL_EXPORT LogicalResult Quantize(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                       const std::vector<long> &zeros, bool perAxis, long axis, bool narrowRange);

// (q - zero point) * scale in single precision from si8, si16 or si32 into
// f16 or f32, per tensor or along one axis.
KXTL_EXPORT LogicalResult Dcast(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                    const std::vector<long> &zeros, bool perAxis, long axis);
// Dcast under a second name.
KXTL_EXPORT LogicalResult Dequantize(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                         const std::vector<long> &zeros, bool perAxis, long axis);

// fout si8 of fin's shape, scales of fin's type and shape with the last
// dimension replaced by the number of blocks per row.
KXTL_EXPORT LogicalResult BlockQuantizeConfig(Tensor &fout, Tensor &scales, const Tensor &fin, long blockSize);
// Each innermost row of fin (f16 or f32) is one block with one symmetric
// scale, absMax * (1 / 127) + eps, written at the row's coordinate followed
// by 0; its elements become x / scale rounded half to even into si8.
KXTL_EXPORT LogicalResult BlockQuantize(Tensor &fout, Tensor &scales, const Tensor &fin, long blockSize);

// fout[..., m, n] = weightScale[n] * inputScale[m] * fin[..., m, n] for a
// batch of integer matrices; both scales hold values of fout's type, of
// shape [..., M, 1] and [..., N, 1]. Called by the block-quantized matrix
// multiply on its integer product.
KXTL_EXPORT LogicalResult FuseDynamicDequantize(Tensor &fout, const Tensor &fin, const Tensor &inputScale,
                                                const Tensor &weightScale, ElementType specifiedType);

// Quantizes every element of fin (f16 or f32) onto the si8, si16 or si32
// grid of bitWidth and maps it straight back into fout, of fin's type:
// divided by the scale and rounded half up, or (useScaleDivFactor)
// multiplied by f32(1 / scale) and rounded half to even; clamped in float.
KXTL_EXPORT LogicalResult FakeQuant(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                        const std::vector<long> &zeros, bool isSigned, long bitWidth, bool perAxis, long axis,
                        bool narrowRange, bool useScaleDivFactor);

// Quantizes every element of fin (f16 or f32) as QuantizeV2 does into si8,
// si16 or si32 and dequantizes it at once into fout (f16 or f32), in binary16
// arithmetic where the scales allow it.
KXTL_EXPORT LogicalResult FakeQuantV2(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                      const std::vector<long> &zeroPoints, bool isSigned, long bitWidth,
                                      bool perAxis, long axis, bool narrowRange, const std::string &dtype);

// The range of a tensor: maxima in first, minima in second.
struct MaxCalibrateResult {
  Tensor first;
  Tensor second;
  bool present = false;
  std::string message;
};

// The largest and smallest value of an f16 or f32 tensor, over the whole
// tensor (rank-0 results of its type) or per index along axis (f32 results
// of shape [n]); symmetric turns them into -m and m - 2^-23. A rank-0 input
// without an axis comes back as it is, twice. A bad axis or element type
// gives present false with the reason.
KXTL_EXPORT MaxCalibrateResult MaxCalibrate(const Tensor &t, std::optional<long> axis, bool symmetric);

} // namespace kxtl::quant
