#pragma once
// What the vector engine's channel reductions leave unchecked and their
// loops rely on, tested after each model's own checks.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "elt_fp_common.h"
#include "kxtl/tensor.h"

namespace kxtl::m30::intrinsic::vae {

// What a check judges: a config the extents alone, which are all it is
// given; a kernel also where the elements lie.
enum class Judged { extents, extentsAndStorage };

// The checks of the integer and float channel sums, in the unit's order:
// valid types, equal ranks, equal leading dimensions (a fout extent of -1
// takes psum's), then what the loops need (a dimension, a fout channel and
// checkChannelOperands).
std::optional<std::string> checkSumShapes(const Tensor &fout, const Tensor &psum, const Tensor &fin, Judged judged);

// A psum (when its type is valid) of fin's rank with a value at every
// position, known extents, countable elements and every element reached
// inside its storage (where judged); fout and fin have one rank of at
// least 1. Empty when the loops may run.
std::optional<std::string> checkChannelOperands(const Tensor &fout, const Tensor &psum, const Tensor &fin,
                                                Judged judged);

// The refusal of a (fout, fin) element type pair, as below.
using PairRefusal = std::optional<std::string> (*)(ElementType out, ElementType in);

// The checks of both channel sums, in their order: checkSumShapes, a psum
// of their partial word's type, a loop for the (fout, fin) pair.
std::optional<std::string> channelSumRefusal(const Tensor &fout, const Tensor &psum, const Tensor &fin,
                                             ElementType word, PairRefusal pairRefusal, Judged judged);

// Each unit's refusals in its order, before it reads an element: the
// integer sum, the float sum, the max with its func.
std::optional<std::string> sumRefusal(const Tensor &fout, const Tensor &psum, const Tensor &fin, Judged judged);
std::optional<std::string> sumFpRefusal(const Tensor &fout, const Tensor &psum, const Tensor &fin, Judged judged);
std::optional<std::string> maxRefusal(const Tensor &fout, const Tensor &psum, const Tensor &fin, std::int32_t func,
                                      Judged judged);

// The refusal of a (fout, fin) element type pair that no loop of the unit
// takes, naming fout's type when no pair has it, else fin's: the integer
// sum's pairs, the float sum's outputs over f16, the max's pairs.
std::optional<std::string> sumPairRefusal(ElementType out, ElementType in);
std::optional<std::string> sumFpPairRefusal(ElementType out, ElementType in);
std::optional<std::string> maxPairRefusal(ElementType out, ElementType in);

// The refusal of a pair among a unit's rows of (out, in) pairs, as above.
template <typename Row, std::size_t count>
std::optional<std::string> pairRefusal(const Row (&rows)[count], ElementType out, ElementType in) {
  bool knownOutput = false;
  for (const Row &row : rows) {
    if (row.out == out && row.in == in)
      return std::nullopt;
    knownOutput = knownOutput || row.out == out;
  }
  return unknownType(knownOutput ? in : out);
}

} // namespace kxtl::m30::intrinsic::vae
