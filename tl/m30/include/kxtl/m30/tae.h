#pragma once

#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"
#include "ude/array_ref.h"

// Bit-exact models of the current neural processor's tensor engine (TAE):
// convolution multiply-accumulate into si32 partial sums, their integer
// post-processing by per-channel quant info, its post-processing in the
// engine's 24-bit float format (fp24) with its fp24 lookup table, and the
// host-side tools that make and pack the quant info. The whole convolutions
// are also registered, as "m30::Conv2d" and "m30::Conv2dFpp".
// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::m30::intrinsic {

// The engine's multiply-accumulate is the older unit's: these forward every
// argument to it unchanged.
KXTL_EXPORT LogicalResult TaeConvMac(Tensor &psum, const Tensor &fin, const Tensor &weight, ude::ArrayRef<long> pad,
                                     long padValue, ude::ArrayRef<long> stride, ude::ArrayRef<long> dilation,
                                     long groups);
KXTL_EXPORT LogicalResult TaeZigzagWeight(Tensor &fout, const Tensor &fin);
KXTL_EXPORT LogicalResult TaeConvZigzagMac(Tensor &psum, const Tensor &fin, const Tensor &weight,
                                           ude::ArrayRef<long> kernel, ude::ArrayRef<long> pad, long padValue,
                                           ude::ArrayRef<long> stride, long finChannelsPerGroup,
                                           long psumChannelsPerGroup);
KXTL_EXPORT LogicalResult TaeConvSparseMac(Tensor &psum, const Tensor &fin, const Tensor &weight,
                                           const Tensor &sparseIndex, ude::ArrayRef<long> kernel,
                                           ude::ArrayRef<long> pad, long padValue, ude::ArrayRef<long> stride);

// Integer post-processing of psum [..., C] (si32) into fout (si8, si16 or
// si32) by decoded quant info [C, 6] or [N, C, 6] (bias, suminScale,
// suminRShift, preRShift, scale, postRShift) and an optional sumin (si8 or
// si32, broadcast to fout; element type invalid when absent).
KXTL_EXPORT LogicalResult TaeConvPP(Tensor &fout, const Tensor &psum, const Tensor &sumin, const Tensor &quantInfo,
                                    bool rescaleEn, bool roundEn, bool reluEn);

// The whole integer convolution: multiply-accumulate, post-processing and,
// when lutTensor holds a 192-byte table blob, the older unit's lookup table.
KXTL_EXPORT LogicalResult TaeConvMacPP(Tensor &fout, const Tensor &fin, const Tensor &weight,
                                       const Tensor &quantInfo, const Tensor &sumin, const Tensor &lutTensor,
                                       long padValue, const std::vector<long> &pad, const std::vector<long> &stride,
                                       const std::vector<long> &dilation, long groups, bool rescaleEn, bool roundEn,
                                       bool reluEn);

// Decoded quant info [C, 6] from the floating-point quantization of a
// convolution.
KXTL_EXPORT LogicalResult GenQuantInfo(Tensor &quantInfo, const Tensor &bias, const Tensor &weight,
                                       ude::ArrayRef<double> finScales, long finZeroPoint,
                                       ude::ArrayRef<double> weightScales, ude::ArrayRef<double> foutScales,
                                       long foutZeroPoint, long foutBits, ude::ArrayRef<double> suminScales,
                                       long suminZeroPoint, long suminBits);

// Decoded records [..., C, 6] packed into the engine's two words per
// channel [..., C, 2] and back; suminIs8Bit picks the sumin word's form.
KXTL_EXPORT LogicalResult EncodeQuantInfo(Tensor &encoded, const Tensor &decoded, bool suminIs8Bit);
KXTL_EXPORT LogicalResult DecodeQuantInfo(Tensor &decoded, const Tensor &encoded, bool suminIs8Bit);

// TaeConvPP by encoded quant info, decoded in the form the sumin's type
// asks for (32-bit words for an si32 sumin).
KXTL_EXPORT LogicalResult TaeConvPPEncoded(Tensor &fout, const Tensor &psum, const Tensor &sumin,
                                           const Tensor &quantInfo, bool rescaleEn, bool roundEn, bool reluEn);

// Float quant info [C, 3] (bias, outputScale, suminScale, in output units)
// from the same quantization.
KXTL_EXPORT LogicalResult GenFloatQuantInfo(Tensor &quantInfo, const Tensor &bias, const Tensor &weight,
                                            ude::ArrayRef<double> finScales, long finZeroPoint,
                                            ude::ArrayRef<double> weightScales, ude::ArrayRef<double> foutScales,
                                            long foutZeroPoint, long foutBits, ude::ArrayRef<double> suminScales,
                                            long suminZeroPoint, long suminBits);

// fp24 post-processing of psum (si32) into fout (si8, si16, si32, f16 or
// f32) by float quant info [C, 3] or [N, C, 3] and an optional sumin (si8,
// si16, si32, f16 or f32); directPsumEn writes psum itself into an si32
// fout. roundEn is accepted and not read.
KXTL_EXPORT LogicalResult TaeConvFPP(Tensor &fout, const Tensor &psum, const Tensor &sumin, const Tensor &quantInfo,
                                     bool directPsumEn, bool roundEn, bool reluEn);

// The fp24 piecewise-linear table: 64 table words (the segments' k, then
// their b) and 8 range words, applied to f32 fin into fout (si8, si16,
// si32, f16 or f32). The flag is accepted and not read.
KXTL_EXPORT LogicalResult TaeFP24Lut(Tensor &fout, const Tensor &fin, ude::ArrayRef<int> lut,
                                     ude::ArrayRef<int> ranges, bool unused);

// The whole convolution with fp24 post-processing and, when lutTensor holds
// a 288-byte table blob, the fp24 lookup table.
KXTL_EXPORT LogicalResult TaeConvMacFPP(Tensor &fout, const Tensor &fin, const Tensor &weight,
                                        const Tensor &quantInfo, const Tensor &sumin, const Tensor &lutTensor,
                                        long padValue, const std::vector<long> &pad, const std::vector<long> &stride,
                                        const std::vector<long> &dilation, long groups, bool directPsumEn,
                                        bool roundEn, bool reluEn);

} // namespace kxtl::m30::intrinsic
