#pragma once

#include <cstdint>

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

} // namespace kxtl::m30::intrinsic
