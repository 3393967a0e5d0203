// The recurrent sequence driver: checks first, then layers one after the
// other, each a forward pass and, bidirectional, a reverse pass.
#include "linear/recurrent_driver.h"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "linear/operand_checks.h"

namespace kxtl::native {

Tensor sliceRows(const Tensor &tensor, long begin, long end) {
  Tensor view = tensor;
  view.shape[0] = end - begin;
  view.offset += begin * tensor.strides[0];
  return view;
}

Tensor cellTensor(const Tensor &like) { return createF32Tensor(like.getShape()); }

namespace {

using LR = LogicalResult;

bool hasShape(const Tensor &tensor, std::initializer_list<long> shape) {
  if (tensor.rank != static_cast<long>(shape.size()))
    return false;
  long d = 0;
  for (long extent : shape)
    if (tensor.shape[d++] != extent)
      return false;
  return true;
}

// Elements are moved as raw 4-byte values, so every tensor is f32 and holds
// storage when it has elements.
bool usable(const Tensor &tensor) { return tensor.type == ElementType::f32 && !lacksStorage(tensor); }

const char *const listNames[8] = {"input weights",         "input biases",         "recurrent weights",
                                  "recurrent biases",      "reverse input weights", "reverse input biases",
                                  "reverse recurrent weights", "reverse recurrent biases"};

// Every extent the driver sizes its states and loops by is 0 or more (one
// below 0 is a shape still unknown, with no elements to write), and no
// tensor addresses more elements than one may: the gate rows, G times the
// hidden size, and the states' counts then fit in 64 bits.
LR checkExtents(const RecurrentCall &call) {
  const long lists = call.bidirectional ? 8 : 4;
  std::vector<std::pair<const Tensor *, std::string>> named = {{&call.output, "sequence output"},
                                                               {&call.finalHidden, "final hidden states"},
                                                               {&call.input, "input sequence"},
                                                               {&call.initialHidden, "initial hidden states"}};
  if (call.finalCell != nullptr)
    named.emplace_back(call.finalCell, "final cell states");
  if (call.initialCell != nullptr)
    named.emplace_back(call.initialCell, "initial cell states");
  for (long k = 0; k < lists; ++k)
    for (std::size_t l = 0; l < call.lists[k]->size() && static_cast<long>(l) < call.layers; ++l)
      named.emplace_back(&(*call.lists[k])[l], fmt::format("{} of layer {}", listNames[k], l));
  for (const auto &[tensor, name] : named) {
    if (std::optional<std::string> negative = negativeExtentText(*tensor, name.c_str()))
      return LR::failure(*negative);
    if (!elementCountAdmissible(tensor->getShape()))
      return tooManyElements(name);
  }
  // Rows of no weight may still claim any hidden size.
  if ((*call.lists[2])[0].shape[1] > maxElementCount)
    return tooManyElements("a hidden state");
  return LR::success();
}

LR checkRecurrent(const RecurrentCall &call, long hidden, long batch, long steps, long features) {
  const long directions = call.bidirectional ? 2 : 1;
  const long lists = call.bidirectional ? 8 : 4;
  for (long k = 0; k < lists; ++k)
    if (static_cast<long>(call.lists[k]->size()) < call.layers)
      return LR::failure(fmt::format("{} must hold {} layers", listNames[k], call.layers));
  const long rows = call.gates * hidden;
  for (long l = 0; l < call.layers; ++l) {
    const long inputs = l == 0 ? features : directions * hidden;
    for (long k = 0; k < lists; ++k) {
      const Tensor &parameter = (*call.lists[k])[static_cast<std::size_t>(l)];
      const long role = k % 4;
      const bool fits = role == 0   ? hasShape(parameter, {rows, inputs})
                        : role == 2 ? hasShape(parameter, {rows, hidden})
                                    : hasShape(parameter, {rows});
      if (!fits || !usable(parameter))
        return LR::failure(fmt::format("{} of layer {} must be f32 [{}]", listNames[k], l,
                                       role == 0   ? fmt::format("{}, {}", rows, inputs)
                                       : role == 2 ? fmt::format("{}, {}", rows, hidden)
                                                   : fmt::format("{}", rows)));
    }
  }
  const long slots = call.layers * directions;
  if (!hasShape(call.initialHidden, {slots, batch, hidden}) || !usable(call.initialHidden))
    return LR::failure(fmt::format("initial hidden states must be f32 [{}, {}, {}]", slots, batch, hidden));
  if (call.initialCell != nullptr && (!hasShape(*call.initialCell, {slots, batch, hidden}) || !usable(*call.initialCell)))
    return LR::failure(fmt::format("initial cell states must be f32 [{}, {}, {}]", slots, batch, hidden));
  if (!hasShape(call.finalHidden, {slots, batch, hidden}) || !usable(call.finalHidden))
    return LR::failure(fmt::format("final hidden states must be f32 [{}, {}, {}]", slots, batch, hidden));
  if (call.finalCell != nullptr && (!hasShape(*call.finalCell, {slots, batch, hidden}) || !usable(*call.finalCell)))
    return LR::failure(fmt::format("final cell states must be f32 [{}, {}, {}]", slots, batch, hidden));
  const Tensor &output = call.output;
  if (output.rank != 3 || output.shape[0] != steps || output.shape[1] != batch ||
      output.shape[2] < directions * hidden || !usable(output))
    return LR::failure(fmt::format("sequence output must be f32 [{}, {}, {} or more]", steps, batch,
                                   directions * hidden));
  return LR::success();
}

// Features begin..begin+count-1 of the last dimension, as a view.
Tensor features(const Tensor &tensor, long begin, long count) {
  Tensor view = tensor;
  view.shape[view.rank - 1] = count;
  view.offset += begin * tensor.strides[tensor.rank - 1];
  return view;
}

LR runLayers(const RecurrentCall &call, const RecurrentCell &cell) {
  // Without a layer there is nothing to run and no list to read.
  if (call.layers < 1)
    return LR::success();
  if (call.input.rank != 3 || !usable(call.input))
    return LR::failure("input sequence must be f32 of rank 3");
  const std::vector<Tensor> &recurrentWeights = *call.lists[2];
  if (recurrentWeights.empty() || recurrentWeights[0].rank != 2)
    return LR::failure("recurrent weights of layer 0 must have rank 2");
  if (LR counted = checkExtents(call); !counted.succeeded)
    return counted;
  const long hidden = recurrentWeights[0].shape[1];
  const long steps = call.input.shape[call.batchFirst ? 1 : 0];
  const long batch = call.input.shape[call.batchFirst ? 0 : 1];
  if (LR checked = checkRecurrent(call, hidden, batch, steps, call.input.shape[2]); !checked.succeeded)
    return checked;

  // A private copy, or a read-only view, of the caller's sequence.
  Tensor layerInput = call.batchFirst ? toContiguous(call.input.permute({1, 0, 2})) : makeContiguousCopy(call.input);
  const bool withCell = call.finalCell != nullptr;
  Tensor hiddenState[2] = {createF32Tensor({batch, hidden}), createF32Tensor({batch, hidden})};
  Tensor cellState[2];
  if (withCell)
    cellState[0] = createF32Tensor({batch, hidden}), cellState[1] = createF32Tensor({batch, hidden});
  Tensor work = toContiguous(call.output);
  const long directions = call.bidirectional ? 2 : 1;

  for (long l = 0; l < call.layers; ++l) {
    const long s = l * directions;
    // Every slot of the layer is loaded before any is written: initial and
    // final states may be one tensor.
    Tensor cellSlot[2];
    for (long d = 0; d < directions; ++d) {
      fillIfNotSameView(hiddenState[d], call.initialHidden.getSubTensor(s + d));
      if (withCell) {
        fillIfNotSameView(cellState[d], call.initialCell->getSubTensor(s + d));
        cellSlot[d] = call.finalCell->getSubTensor(s + d);
      }
    }
    for (long d = 0; d < directions; ++d) {
      const std::size_t layer = static_cast<std::size_t>(l);
      const CellParameters parameters{(*call.lists[4 * d])[layer], (*call.lists[4 * d + 1])[layer],
                                      (*call.lists[4 * d + 2])[layer], (*call.lists[4 * d + 3])[layer]};
      for (long n = 0; n < steps; ++n) {
        const long t = d == 0 ? n : steps - 1 - n;
        // From layer 1 on, a step reads both directions' features, not any
        // wider part of the output.
        const Tensor x = l == 0 ? layerInput.getSubTensor(t)
                                : features(layerInput.getSubTensor(t), 0, directions * hidden);
        Tensor y = features(work.getSubTensor(t), d * hidden, hidden);
        LR stepped = cell(y, withCell ? &cellSlot[d] : nullptr, x, parameters, hiddenState[d],
                          withCell ? &cellState[d] : nullptr);
        if (!stepped.succeeded)
          return stepped;
        if (withCell)
          fillIfNotSameView(cellState[d], cellSlot[d]);
        fillIfNotSameView(hiddenState[d], y);
      }
      Tensor finalSlot = call.finalHidden.getSubTensor(s + d);
      fillIfNotSameView(finalSlot, hiddenState[d]);
      // Without a step the final cell state is the initial one.
      if (withCell)
        fillIfNotSameView(cellSlot[d], cellState[d]);
    }
    if (l == 0)
      layerInput = createF32Tensor(work.getShape());
    fillIfNotSameView(layerInput, work);
  }
  fillIfNotSameView(call.output, work);
  return LR::success();
}

// What the layers take besides their tensors.
struct RecurrentForm {
  const RecurrentCall &call;
  const RecurrentCell &cell;
};

// The layers over inputs apart from the outputs: every parameter and state
// is read again at later steps, after outputs have been written. Without
// cell state both cell-state tensors are empty and unused.
LR layersApart(Tensor &output, Tensor &finalHidden, Tensor &finalCell, const Tensor &input,
               const std::vector<Tensor> &inputWeights, const std::vector<Tensor> &inputBiases,
               const std::vector<Tensor> &recurrentWeights, const std::vector<Tensor> &recurrentBiases,
               const std::vector<Tensor> &reverseInputWeights, const std::vector<Tensor> &reverseInputBiases,
               const std::vector<Tensor> &reverseRecurrentWeights, const std::vector<Tensor> &reverseRecurrentBiases,
               const Tensor &initialHidden, const Tensor &initialCell, const RecurrentForm &form) {
  const bool withCell = form.call.finalCell != nullptr;
  const RecurrentCall apart{output,
                            finalHidden,
                            withCell ? &finalCell : nullptr,
                            input,
                            {&inputWeights, &inputBiases, &recurrentWeights, &recurrentBiases, &reverseInputWeights,
                             &reverseInputBiases, &reverseRecurrentWeights, &reverseRecurrentBiases},
                            initialHidden,
                            withCell ? &initialCell : nullptr,
                            form.call.layers,
                            form.call.batchFirst,
                            form.call.bidirectional,
                            form.call.gates};
  return runLayers(apart, form.cell);
}

} // namespace

LogicalResult runRecurrentLayers(const RecurrentCall &call, const RecurrentCell &cell) {
  // The tensors at the exported functions' positions: ranks no tensor has
  // and views past their Storage refused as a record refuses them, before
  // any shape is read.
  Tensor noFinalCell;
  const Tensor noInitialCell;
  const RecurrentForm form{call, cell};
  return callBesideOutputs<InputReading::elements>(
      &layersApart, call.output, call.finalHidden, call.finalCell != nullptr ? *call.finalCell : noFinalCell,
      call.input, *call.lists[0], *call.lists[1], *call.lists[2], *call.lists[3], *call.lists[4], *call.lists[5],
      *call.lists[6], *call.lists[7], call.initialHidden,
      call.initialCell != nullptr ? *call.initialCell : noInitialCell, form);
}

} // namespace kxtl::native
