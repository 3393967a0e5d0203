#pragma once

#include <string>
#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// Image conversion kernels of the Korvane library. Each config function
// checks the operands and gives fout its rank, shape and element type; the
// kernel checks again and writes every element of fout, or fails and writes
// nothing.
// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::korvane {

// 8- or 16-bit samples, channels last, to f32: optional BT.601 colour
// conversion or channel exchange, division by divisor, per-channel mean and
// sd.
KXTL_EXPORT LogicalResult ImagePreProcessConfig(Tensor &fout, const Tensor &fin, const std::string &cscMode, long divisor,
                                    const std::vector<double> &mean, const std::vector<double> &sd);
KXTL_EXPORT LogicalResult ImagePreProcess(Tensor &fout, const Tensor &fin, const std::string &cscMode, long divisor,
                              const std::vector<double> &mean, const std::vector<double> &sd);

// The same after unpacking a "YHUVL" input (si16, chroma in the low bytes).
KXTL_EXPORT LogicalResult ImagePreProcessV2Config(Tensor &fout, const Tensor &fin, const std::string &cscMode,
                                      const std::string &inputMode, long divisor, const std::vector<double> &mean,
                                      const std::vector<double> &sd);
KXTL_EXPORT LogicalResult ImagePreProcessV2(Tensor &fout, const Tensor &fin, const std::string &cscMode,
                                const std::string &inputMode, long divisor, const std::vector<double> &mean,
                                const std::vector<double> &sd);

// A ui8 Y plane into si8, ui8, si16 or ui16 of the same shape.
KXTL_EXPORT LogicalResult PyramidConfig(Tensor &fout, const Tensor &fin);
KXTL_EXPORT LogicalResult Pyramid(Tensor &fout, const Tensor &fin);

// NV12 (ui8 luma, interleaved half-size chroma) to YUV444, si8 centred on 0
// or ui8 unchanged.
KXTL_EXPORT LogicalResult Nv12ToYuv444Sub128Config(Tensor &fout, const Tensor &y, const Tensor &uv);
KXTL_EXPORT LogicalResult Nv12ToYuv444Sub128(Tensor &fout, const Tensor &y, const Tensor &uv);

// NV12 with ui16 luma shifted by yMode; three channels, or four with the
// luma split into two bytes in pack mode.
KXTL_EXPORT LogicalResult MixedPrecisionNv12ToYuv444Config(Tensor &fout, const Tensor &y, const Tensor &uv, long yMode,
                                               bool pack);
KXTL_EXPORT LogicalResult MixedPrecisionNv12ToYuv444(Tensor &fout, const Tensor &y, const Tensor &uv, long yMode, bool pack);

} // namespace kxtl::korvane
