#pragma once

#include <cstdint>
#include <string>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/round_mode.h"
#include "kxtl/tensor.h"

// Bit-exact models of the older neural processor's elementwise unit: channel
// reductions of [N, H, W, C] tensors into channel 0 of each position of fout,
// and the unary, binary and select operations.
// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::m25::intrinsic {

// What a binary reduce-accumulate adds per channel; every non-zero value acts
// as ABS_DIFF_ACC.
enum class BinaryReduceAccFunc : int { MUL_ACC = 0, ABS_DIFF_ACC = 1 };

// fout[n, h, w, 0] (si8, si16 or si32) = the wrapping si32 sum, from
// psum[n, h, w, 0] (si32, or an invalid type for none), of lhs x rhs or
// |lhs - rhs| over the si8 channels, shifted right by shift & 31 with
// roundMode, saturated to fout's type when clamp, else cut to its width.
KXTL_EXPORT LogicalResult EltBinaryReduceAcc(Tensor &fout, const Tensor &psum, const Tensor &lhs, const Tensor &rhs,
                                             BinaryReduceAccFunc func, RoundMode roundMode, bool clamp,
                                             unsigned int shift);

// The same accumulation of fin's channels (si8 or si16).
KXTL_EXPORT LogicalResult EltReduceSum(Tensor &fout, const Tensor &psum, const Tensor &fin, RoundMode roundMode,
                                       bool clamp, unsigned int shift);

// What a max reduction writes into fout's last axis: the value at 0, the
// channel index at 0, or the index at 0 and the value at 1.
enum class ReduceMaxFunc : std::int32_t { VALUE = 3, INDEX = 4, INDEX_AND_VALUE = 5 };

// The largest element of fin's last axis (si8 or si16) and the first channel
// holding it plus startC, continued from psum's packed words (si32: index in
// bits 15..0, value above; or an invalid type for none), written into fout
// (si8 or si16) as func says, cut to fout's width.
KXTL_EXPORT LogicalResult EltReduceMax(Tensor &fout, const Tensor &psum, const Tensor &fin, ReduceMaxFunc func,
                                       std::int64_t startC);

// Mode codes of EltUnary's mode names: "ABS" 0, "LOGIC_SHIFT" 1,
// "ARITH_SHIFT" 2, any other text 3.
KXTL_EXPORT int parseEltUnaryMode(const std::string &mode);

// The shift field of a quant word (byte 1) applied to psum: bit 5 set shifts
// left by bits 4..0, wrapping at 32 bits; clear, it shifts right
// arithmetically. Traced, it logs the step.
KXTL_EXPORT std::int32_t shiftPsumByField(std::uint8_t field, std::int32_t psum, bool traced);

// fout (si8, si16 or bool8) = each element of fin (si8, si16 or bool8, fout's
// shape or a scalar) in the mode ("ABS", "ARITH_SHIFT", "LOGIC_SHIFT"),
// shifted by its si32 quant word (broadcast to fout's shape) with roundMode
// ("FLOOR", "ROUND", "CEIL"; others leave it), saturated when saturate,
// else cut to fout's width. Registered as "m25::Unary".
KXTL_EXPORT LogicalResult EltUnary(Tensor &fout, const Tensor &fin, const Tensor &quant, const std::string &mode,
                                   const std::string &roundMode, bool saturate);

// Mode codes of EltBinary's mode names; UNKNOWN for any other text.
enum class EltBinaryMode : int { MAX, MIN, GT, LE, EQ, NE, BITWISE_AND, BITWISE_OR, BITWISE_XOR, UNKNOWN };
KXTL_EXPORT EltBinaryMode parseEltBinaryMode(const std::string &mode);

// fout = lhs op rhs elementwise ("MAX", "MIN", "GT", "LE", "EQ", "NE",
// "BITWISE_AND", "BITWISE_OR", "BITWISE_XOR"), lhs and rhs of one type (si8,
// si16 or bool8, where a non-zero byte is true) broadcast to fout's shape;
// fout is lhs's type, or bool8 for the comparisons. Registered as
// "m25::Binary".
KXTL_EXPORT LogicalResult EltBinary(Tensor &fout, const Tensor &lhs, const Tensor &rhs, const std::string &mode);

// Mode codes of EltComplexBinary's mode names: "MUL" 0, "ADD" 1, "SUB" 2,
// "SADD" and "RESCALE" 3, any other text 4.
KXTL_EXPORT int parseEltComplexBinaryMode(const std::string &mode);

// fout (si8, si16 or si32) = one step of the unit per element, from lhs
// (si8, si16 or si32), rhs (si8 or si16) and the si32 control word of psum,
// all broadcast to fout's shape (an extent other than fout's reads index
// 0): "MUL" lhs x rhs; "ADD" and "SUB" rhs shifted by bits 13..8 of the word
// plus lhs, or minus lhs, in 32 bits; "SADD" or "RESCALE" lhs times bits
// 31..16 of the word plus the shifted rhs (64 bits for an si32 lhs). The
// result is shifted right by bits 4..0 of the word (5..0, at most 48, for
// SADD with an si32 lhs) with roundMode ("FLOOR", "ROUND", "CEIL"; other
// names leave it), saturated to fout's type when clamp, else cut to its
// width. psum's last extent is first cut to the larger last extent of lhs
// and rhs. Registered as "m25::ComplexBinary".
KXTL_EXPORT LogicalResult EltComplexBinary(Tensor &fout, const Tensor &lhs, const Tensor &rhs, const Tensor &psum,
                                           const std::string &mode, const std::string &roundMode, bool clamp);

// fout (si8 or si16) = lhs where bit 0 of sel is set, else rhs; lhs and rhs
// of fout's type and sel of one byte (si8, ui8 or bool8) broadcast to fout's
// shape. Registered as "m25::Select".
KXTL_EXPORT LogicalResult EltSelect(Tensor &fout, const Tensor &lhs, const Tensor &rhs, const Tensor &sel);

// fout (si8 or ui8) = one byte of the si16 entry that fin's byte (taken
// unsigned) selects among 256: the low byte at even positions of the last
// dimension, the high byte at odd ones (a rank-0 fout takes the low byte
// of fin's first element). fin of fout's shape. Registered as
// "m25::LutSimple".
KXTL_EXPORT LogicalResult EltLutSimple(Tensor &fout, const Tensor &fin, const Tensor &entries);

// One of the eight ranges of the piecewise table, as the unit reads it:
// the transform ((b << s1) + k * v) >> s2 of the values up to max.
struct EltLutRange {
  std::int16_t b;
  std::int16_t k;
  std::uint8_t s2;
  std::uint8_t s1;
  std::int16_t max;
};

// The piecewise table (EltLutTable): entries' first 768 bytes are six
// segments of 64 si16 values (ranges 1 to 6, interpolated between value
// j at index 256 j), ranges' first 64 bytes eight EltLutRange records
// (range 0 left linear, range 7 right linear), both little-endian whatever
// the tensors' types. fout (si8 or si16) = f(fin) for fin si8 or si16 of
// fout's shape; symmetry "ASYM" f(x), "YSYM" f(|x|), "CSYM" sign(x) f(|x|)
// ("Unexpected value" otherwise); roundMode "FLOOR", "ROUND" or "CEIL"
// rounds the shifts, any other name leaves them out; clamp saturates to
// fout's range, else its low bits are kept. Registered as "m25::Lut".
KXTL_EXPORT LogicalResult EltLut(Tensor &fout, const Tensor &fin, const Tensor &entries, const Tensor &ranges,
                                 const std::string &symmetry, const std::string &roundMode, bool clamp);

} // namespace kxtl::m25::intrinsic
