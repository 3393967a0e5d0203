#pragma once

#include <string>
#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// The quantization kernels and their config functions. A config function
// gives fout fin's rank and shape and the element type its kernel produces;
// it checks nothing and never fails. A kernel checks its operands and either
// writes fout or fails and leaves it untouched.
namespace kxtl::quant {

LogicalResult QuantizeConfig(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                             const std::vector<long> &zeroPoints, bool perAxis, long axis, bool narrowRange);
LogicalResult QuantizeV2Config(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                               const std::vector<long> &zeroPoints, bool perAxis, long axis, bool narrowRange,
                               std::string &dtype);
LogicalResult QcastConfig(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                          const std::vector<long> &zeroPoints, bool perAxis, long axis, bool narrowRange,
                          bool flag);
LogicalResult DequantizeConfig(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                               const std::vector<long> &zeroPoints, bool perAxis, long axis);
LogicalResult DequantizeV2Config(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                 const std::vector<long> &zeroPoints, bool perAxis, long axis,
                                 const std::string &dtype);
LogicalResult DcastConfig(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                          const std::vector<long> &zeroPoints, bool perAxis, long axis);
LogicalResult FakeQuantConfig(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                              const std::vector<long> &zeroPoints, bool perAxis, long axis, bool narrowRange,
                              long bitWidth, bool flag1, bool flag2);
LogicalResult FakeQuantV2Config(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                const std::vector<long> &zeroPoints, bool perAxis, long axis, bool narrowRange,
                                long bitWidth, bool flag, const std::string &dtype);
LogicalResult ScastConfig(Tensor &fout, const Tensor &fin);

// Integer to integer of the same shape and byte width: the raw bit patterns
// pass unchanged.
LogicalResult Scast(Tensor &fout, const Tensor &fin);

// (q - zero point) * scale from si8, si16 or si32 into f16 or f32, per tensor
// or along one axis.
LogicalResult DequantizeV2(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                           const std::vector<long> &zeroPoints, bool perAxis, long axis, const std::string &dtype);

// x / scale + zero point, rounded to nearest even and saturated, from f16 or
// f32 into si8, si16 or si32, per tensor or along one axis. Exported for
// hosts that call it directly.
KXTL_EXPORT LogicalResult QuantizeV2(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                     const std::vector<long> &zeroPoints, bool perAxis, long axis, bool narrowRange,
                                     std::string &dtype);

} // namespace kxtl::quant
