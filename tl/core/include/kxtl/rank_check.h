#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl {

// Whether a tensor's rank indexes its fixed shape and stride arrays.
inline bool hasRankOfATensor(const Tensor &tensor) { return tensor.rank >= 0 && tensor.rank <= Tensor::maxRank; }

// A tensor argument, or list of them, by its position in its own list of
// parameters (the outputs, or the inputs with their attributes).
struct PositionedTensor {
  PositionedTensor(std::size_t position, const Tensor &tensor) : position(position), tensor(&tensor) {}
  PositionedTensor(std::size_t position, const std::vector<Tensor> &list) : position(position), list(&list) {}
  std::size_t position;
  const Tensor *tensor = nullptr;
  const std::vector<Tensor> *list = nullptr;
};

// For an exported function called directly, before it reads a shape: the
// refusal of the first tensor, inputs first, then outputs, whose rank lies
// outside 0 to 11, whose view reaches past its Storage's bytes or lies off
// its type's alignment, as a record's conversion gives it ("(Impl invoke)
// The input params: The 0-th parameter fails to convert. Kernel expect type
// is Tensor, but got a type invalid", "... The tensor's 16 bytes do not hold
// the elements its shape and strides address"); success when every tensor
// is one a record's conversion lets through.
LogicalResult refuseRanksNoTensorHas(std::initializer_list<PositionedTensor> outputs,
                                     std::initializer_list<PositionedTensor> inputs);
// The same for a Config function's inputs, with the config phase's prefix
// ("(Config invoke) The input params: "); its outputs are what it sets.
LogicalResult refuseConfigRanksNoTensorHas(std::initializer_list<PositionedTensor> inputs);

} // namespace kxtl
