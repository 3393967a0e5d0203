#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/round_mode.h"
#include "kxtl/tensor.h"

// Bit-exact models of the current neural processor's vector engine on
// channel-last tensors.
// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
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

// The lookup tables. Integer fout and fin go to the older unit's
// piecewise table (roundMode then a RoundMode name, scale and lutMode
// unused); f16 fin to EltLutFp; any other fin is refused ("fin should be
// f16 type"). Registered as "m30::Lut".
KXTL_EXPORT LogicalResult VaeLut(Tensor &fout, const Tensor &fin, const Tensor &entries, const Tensor &ranges,
                                 const Tensor &scale, const std::string &symmetry, const std::string &roundMode,
                                 const std::string &lutMode, bool saturate);
// The older unit's simple byte table. Registered as "m30::LutSimple".
KXTL_EXPORT LogicalResult VaeLutSimple(Tensor &fout, const Tensor &fin, const Tensor &entries);
// The float table on f16 fin of fout's shape: ranges' first 64 bytes are
// eight records (f32 b, f16 k, f16 max; 0 left linear, 1-6 segments, 7
// right linear), entries' first 768 bytes six segments of 32 (f16 k, f16
// b) pairs over [2, 4). lutMode "NORMAL", "RCP" or "RSQRT" (any other name
// NORMAL); symmetry "ASYM", "YSYM", "CSYM" ("Unexpected value" otherwise);
// roundMode "EVEN", "ZERO", "PINF", any other name NINF. fout f16 takes
// the value; si8 and si16 the value times the f16 scale in bits 31..16 of
// scale's 32-bit words (broadcast to fout), as an int32 (a NaN gives
// INT32_MIN) clamped when saturate, else cut.
KXTL_EXPORT LogicalResult EltLutFp(Tensor &fout, const Tensor &fin, const Tensor &entries, const Tensor &ranges,
                                   const Tensor &scale, const std::string &symmetry, const std::string &roundMode,
                                   const std::string &lutMode, bool saturate);

// The channel sums: per position of fin's leading dimensions the sum of
// its last (channel) dimension, continued from psum's channel 0 (absent:
// an invalid type) and written into fout's channel 0; other elements keep
// their values. Refused before anything is written: the unit's shape
// errors, an element type it lacks ("unknown element type: <name>"),
// operands without a dimension or without storage, a psum without a value
// per position, an empty fout channel dimension.

// fin si8 or si16 into a wrapping int32 sum (psum si32), shifted right by
// shift & 31 rounding by FLOOR, ROUND or CEIL (no shift for the others),
// clamped to fout's range when saturate, else cut to fout's width (si8,
// si16, si32).
KXTL_EXPORT LogicalResult VaeReduceSum(Tensor &fout, const Tensor &psum, const Tensor &fin, RoundMode roundMode,
                                       bool saturate, unsigned int shift);

// fin f16 into six or twelve f32 lanes and the unit's adder tree (psum f32
// starting lane 0), every step rounded by EVEN, ZERO, PINF or NINF (ZERO for
// the other modes); into fout f32, or f16 rounded and times the f16 scale.
KXTL_EXPORT LogicalResult VaeReduceSumFp(Tensor &fout, const Tensor &psum, const Tensor &fin, RoundMode roundMode,
                                         short scale, bool sixLanes);

// What a channel of the binary reduce-accumulate adds: the product, or
// (any other value) the absolute difference.
enum class BinaryReduceAccFunc : std::int32_t { MUL = 0, ABS_DIFF = 1 };

// lhs and rhs si8 [N, H, W, C] into the wrapping int32 sum of lhs x rhs or
// |lhs - rhs| over lhs's C channels per position, then as VaeReduceSum.
KXTL_EXPORT LogicalResult VaeBinaryReduceAcc(Tensor &fout, const Tensor &psum, const Tensor &lhs, const Tensor &rhs,
                                             BinaryReduceAccFunc func, RoundMode roundMode, bool saturate,
                                             unsigned int shift);

} // namespace kxtl::m30::intrinsic

// The channel models as reductions over any list of axes of fin: the
// reduced axes are moved last in list order (first listed outermost) and
// merged into the channel dimension, psum permuted alongside; a strided
// fout is written through its copy. Refused: ranks of fout, fin and psum
// that differ ("fout, fin and psum should have same rank."), an axis out
// of range ("invalid reduce axis <a>, finRank <r>") or listed twice
// ("repeated reduce axis <a>"), and the channel model's refusals.
namespace kxtl::m30 {

// roundMode: "FLOOR", "ROUND", "CEIL", "EVEN", "ZERO", "PINF", "NINF"; any
// other name means no shift and rounding like ZERO. Integer fin:
// VaeReduceSum, and with mean AaeVaeAvgPoolPP(scale, meanShift) on the
// int32 sums; other fin: VaeReduceSumFp with scale's low 16 bits.
// Registered as "m30::ReduceSum" and "m30::ReduceSumNoPsum".
KXTL_EXPORT LogicalResult ReduceSum(Tensor &fout, const Tensor &psum, const Tensor &fin, const std::vector<long> &axes,
                                    long shift, bool mean, long scale, long meanShift, const std::string &roundMode,
                                    bool saturate, bool sixLanes);
KXTL_EXPORT LogicalResult ReduceSumNoPsum(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, long shift,
                                          bool mean, long scale, long meanShift, const std::string &roundMode,
                                          bool saturate, bool sixLanes);
// VaeReduceMax writing the maximum, its index (from startC) or both.
// Registered as "m30::ReduceMaxV" and "m30::ReduceMaxVNoPsum".
KXTL_EXPORT LogicalResult ReduceMaxV(Tensor &fout, const Tensor &psum, const Tensor &fin,
                                     const std::vector<long> &axes, long startC);
KXTL_EXPORT LogicalResult ReduceMaxVNoPsum(Tensor &fout, const Tensor &fin, const std::vector<long> &axes,
                                           long startC);
KXTL_EXPORT LogicalResult ReduceMaxI(Tensor &fout, const Tensor &psum, const Tensor &fin,
                                     const std::vector<long> &axes, long startC);
KXTL_EXPORT LogicalResult ReduceMaxVI(Tensor &fout, const Tensor &psum, const Tensor &fin,
                                      const std::vector<long> &axes, long startC);

// fout gets fin's rank and shape with every listed axis 1, and fin's type
// while its own is invalid (refusing the axes as the kernels do).
KXTL_EXPORT LogicalResult ReduceSumConfig(Tensor &fout, const Tensor &psum, const Tensor &fin,
                                          const std::vector<long> &axes, long shift, bool mean, long scale,
                                          long meanShift, const std::string &roundMode, bool saturate,
                                          bool sixLanes);
KXTL_EXPORT LogicalResult ReduceSumNoPsumConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &axes,
                                                long shift, bool mean, long scale, long meanShift,
                                                const std::string &roundMode, bool saturate, bool sixLanes);
KXTL_EXPORT LogicalResult ReduceMaxVConfig(Tensor &fout, const Tensor &psum, const Tensor &fin,
                                           const std::vector<long> &axes, long startC);
KXTL_EXPORT LogicalResult ReduceMaxVNoPsumConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &axes,
                                                 long startC);

} // namespace kxtl::m30
