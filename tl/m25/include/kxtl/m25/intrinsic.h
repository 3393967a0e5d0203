#pragma once

#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"
#include "ude/array_ref.h"

// Bit-exact models of the older neural processor's convolution unit: the
// multiply-accumulate arrays, the quant-info words, the post-processing and
// the lookup-table activation. Hosts call them directly; only ConvMacPP is
// also registered, as "m25::Conv2d".
// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::m25::intrinsic {

// Dense multiply-accumulate: psum [..., Ho, Wo, K] (si32, overwritten) from
// fin [..., H, W, Cin] and weight [K, KH, KW, Cin / groups] (si8).
KXTL_EXPORT LogicalResult ConvMac(Tensor &psum, const Tensor &fin, const Tensor &weight, ude::ArrayRef<long> pad,
                                  long padValue, ude::ArrayRef<long> stride, ude::ArrayRef<long> dilation,
                                  long groups);

// Structured-sparse multiply-accumulate onto psum (two weights per block of
// four input channels, chosen by 4-bit index fields).
KXTL_EXPORT LogicalResult ConvSparseMac(Tensor &psum, const Tensor &fin, const Tensor &weight,
                                        const Tensor &sparseIndex, ude::ArrayRef<long> kernel,
                                        ude::ArrayRef<long> pad, long padValue, ude::ArrayRef<long> stride);

// [L..., A, B, N] folded into [L..., A * B, N], column by column in a zigzag.
KXTL_EXPORT LogicalResult ConvZigzagWeight(Tensor &fout, const Tensor &fin);

// Multiply-accumulate onto psum with zigzag weights [Cout, K, Cg] or
// [X, Cout, K, Cg].
KXTL_EXPORT LogicalResult ConvZigzagMac(Tensor &psum, const Tensor &fin, const Tensor &weight,
                                        ude::ArrayRef<long> kernel, ude::ArrayRef<long> pad, long padValue,
                                        ude::ArrayRef<long> stride, long finChannelsPerGroup,
                                        long psumChannelsPerGroup);

// Decoded quant info [C, 6] from the floating-point quantization of a
// convolution.
KXTL_EXPORT LogicalResult GenQuantInfo(Tensor &quantInfo, const Tensor &bias, const Tensor &weight,
                                       ude::ArrayRef<double> finScales, long finZeroPoint,
                                       ude::ArrayRef<double> weightScales, ude::ArrayRef<double> foutScales,
                                       long foutZeroPoint, long foutBits, ude::ArrayRef<double> suminScales,
                                       long suminZeroPoint, long suminBits);

// Decoded rows [..., C, 6] packed into words [..., C, W] (W of 1 or 2 from
// encoded) and back.
KXTL_EXPORT LogicalResult EncodeQuantInfo(Tensor &encoded, const Tensor &decoded);
KXTL_EXPORT LogicalResult DecodeQuantInfo(Tensor &decoded, const Tensor &encoded, long suminBits);

// Post-processing of partial sums by decoded rows, or by packed words.
KXTL_EXPORT LogicalResult ConvPP(Tensor &fout, const Tensor &psum, const Tensor &sumin, const Tensor &quantInfo,
                                 bool enableScale, bool enableRounding, bool enableRelu);
KXTL_EXPORT LogicalResult ConvPPEncoded(Tensor &fout, const Tensor &psum, const Tensor &sumin,
                                        const Tensor &quantInfo, bool enableScale, bool enableRounding,
                                        bool enableRelu);

// Lookup-table activation of si16 values into si8 or si16.
KXTL_EXPORT LogicalResult ConvLut(Tensor &fout, const Tensor &fin, ude::ArrayRef<short> table,
                                  ude::ArrayRef<long> ranges);

// The whole unit: multiply-accumulate, post-processing and, with a table,
// the lookup-table stage.
KXTL_EXPORT LogicalResult ConvMacPP(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &quantInfo,
                                    const Tensor &sumin, const Tensor &lut, long padValue,
                                    const std::vector<long> &pad, const std::vector<long> &stride,
                                    const std::vector<long> &dilation, long groups, long negTableOffset,
                                    bool enableScale, bool enableRounding, bool enableRelu);

} // namespace kxtl::m25::intrinsic
