#pragma once

#include <cstdint>
#include <string>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// Bit-exact models of the current neural processor's vector engine on
// channel-last tensors.
namespace kxtl::m30::intrinsic {

// What a channel max reduction writes per position: the value, the channel
// index, or both packed.
enum class ReduceMaxFunc : std::int32_t { V = 3, I = 4, VI = 5 };

// Per position of fin's leading dimensions, the largest value along its last
// (channel) dimension and the first channel holding it, counted from startC
// (32 bits), continued from psum's packed words (si32 or f32 read as raw
// words: index in bits 15..0, value above; an invalid type for none) and
// written into fout's channel 0 (and 1):
//   fin  bool8, si8, si16 or f16 (bit patterns; -0 below +0, the first NaN
//        wins as 0x7C01, a position starts at 0xFBFF);
//   fout bool8 and si8 take V and I, si16 and f16 V and VI (index, then the
//        value bits), si16 and si32 also I, si32 VI as one packed word, f32
//        only V.
// A combination an output cannot hold is refused before anything is written.
KXTL_EXPORT LogicalResult VaeReduceMax(Tensor &fout, const Tensor &psum, const Tensor &fin, ReduceMaxFunc func,
                                       long startC);

// The f16 elementwise models below take f16 bit patterns, round every step
// by the round-mode name ("EVEN", "ZERO", "PINF", "NINF"; any other name
// rounds like ZERO), broadcast their operands to fout's shape and refuse,
// before anything is written, operands of more dimensions than fout or
// without data, and element types they do not compute.

// fout = sel ? lhs : rhs, a NaN chosen as 0x7C01; lhs, rhs and fout f16,
// sel bool8 (any non-zero byte). Integer lhs, rhs and fout go to the older
// unit's select. Registered as "m30::Select".
KXTL_EXPORT LogicalResult VaeSelect(Tensor &fout, const Tensor &lhs, const Tensor &rhs, const Tensor &sel);
KXTL_EXPORT LogicalResult EltSelectFp(Tensor &fout, const Tensor &lhs, const Tensor &rhs, const Tensor &sel);

// fout (f16) = lhs (si8, si16, si32) cast to f16, times the f16 scale in
// bits 31..16 of qinfo (si32), plus the f16 bias rhs added in f32 unless
// the bias holds no value but zeros (or no data). mode must be "DEQUANT".
KXTL_EXPORT LogicalResult EltDequantFp(Tensor &fout, const Tensor &lhs, const Tensor &rhs, const Tensor &qinfo,
                                       const std::string &mode, const std::string &roundMode);

// fout = lhs op rhs on f16: "FMUL", "FADD", "FSUB", "MIN", "MAX" into f16;
// "GT", "LE", "EQ", "NE" into f16 (1.0 or 0.0) or bool8 (1 or 0). Integer
// operands and fout go to the older unit's binary. Registered as
// "m30::Binary".
KXTL_EXPORT LogicalResult VaeBinary(Tensor &fout, const Tensor &lhs, const Tensor &rhs, const std::string &mode,
                                    const std::string &roundMode);
KXTL_EXPORT LogicalResult EltBinaryFp(Tensor &fout, const Tensor &lhs, const Tensor &rhs, const std::string &mode,
                                      const std::string &roundMode);

// "FABS": fout (f16) = |lhs|, a NaN as 0x7C01; or fout (si8, si16) = |lhs|
// times the f16 scale in bits 31..16 of quant (si32) as an integer, clamped
// when saturate, else cut. Integer lhs and fout go to the older unit's
// unary. Registered as "m30::Unary".
KXTL_EXPORT LogicalResult VaeUnary(Tensor &fout, const Tensor &lhs, const Tensor &quant, const std::string &mode,
                                   const std::string &roundMode, bool saturate);
KXTL_EXPORT LogicalResult EltUnaryFp(Tensor &fout, const Tensor &lhs, const Tensor &quant, const std::string &mode,
                                     const std::string &roundMode, bool saturate);

// fout (si8, si16, si32) = lhs op rhs on f16 ("FMUL", "FADD", "FSUB",
// "MAX", "MIN") times the f16 scale in bits 31..16 of quantInfo (si32), or
// "QUANT": lhs times the scale plus the bias rhs; as an int32 (a NaN gives
// INT32_MIN), clamped to fout's range when saturate, else cut to its width.
// "DEQUANT" goes to EltDequantFp. Registered as "m30::ComplexBinary".
KXTL_EXPORT LogicalResult VaeComplexBinary(Tensor &fout, const Tensor &lhs, const Tensor &rhs,
                                           const Tensor &quantInfo, const std::string &mode,
                                           const std::string &roundMode, bool saturate);
KXTL_EXPORT LogicalResult EltComplexBinaryFp(Tensor &fout, const Tensor &lhs, const Tensor &rhs,
                                             const Tensor &quantInfo, const std::string &mode,
                                             const std::string &roundMode, bool saturate);
// "QUANT" without a bias: lhs times the scale.
KXTL_EXPORT LogicalResult EltQuantFpNoBias(Tensor &fout, const Tensor &lhs, const Tensor &quantInfo,
                                           const std::string &mode, const std::string &roundMode, bool saturate);

} // namespace kxtl::m30::intrinsic
