#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// Bit-exact model of the current neural processor's scatter engine on
// channel-last tensors, and the float maximum and minimum the unit models
// share.
// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::m30::intrinsic {

// fout [L..., H, W, C] (f16 or f32) receives fin, then every update vector
// updates[L..., a, b, 0..C-1] (f16) is combined into fout[L..., h, w, ...]
// where (h, w) is start plus the index pair indices[L..., a, b, 0..1] (si16
// or si32; row first when indicesHW, column first otherwise). Pairs that
// land outside the plane are skipped. reduceMode: "add", "mean" or "count"
// (each pair adds 1.0 to channel 0, C must be 1, updates unused), "max",
// "min", "none" (overwrite). roundMode: "EVEN", "ZERO", "PINF", "NINF".
// Registered as "m30::Scatter2d".
KXTL_EXPORT LogicalResult SaeScatter(Tensor &fout, const Tensor &fin, const Tensor &updates, const Tensor &indices,
                                     const std::string &reduceMode, const std::vector<long> &start, bool indicesHW,
                                     const std::string &roundMode);
// The counter mode without an updates tensor. Registered as
// "m30::Scatter2dNoUpdates".
KXTL_EXPORT LogicalResult SaeScatterNoUpdates(Tensor &fout, const Tensor &fin, const Tensor &indices,
                                              const std::string &reduceMode, const std::vector<long> &start,
                                              bool indicesHW, const std::string &roundMode);

// Maximum and minimum of two raw patterns: any NaN operand (of either sign)
// gives the positive NaN with mantissa 1 (0x7C01, 0x7F800001); otherwise the
// ordered comparison in which -0 is below +0.
KXTL_EXPORT std::uint16_t f16Max(std::uint16_t a, std::uint16_t b);
KXTL_EXPORT std::uint16_t f16Min(std::uint16_t a, std::uint16_t b);
KXTL_EXPORT std::uint32_t f32Max(std::uint32_t a, std::uint32_t b);
KXTL_EXPORT std::uint32_t f32Min(std::uint32_t a, std::uint32_t b);

} // namespace kxtl::m30::intrinsic
