#pragma once
// The sequence driver shared by the recurrent kernels: it checks the
// operands, owns the states, cuts the per-step views and calls a cell per
// layer, direction and step. The cells compute; the driver only moves data.

#include <functional>
#include <vector>

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

// One layer and direction's parameters, in the cells' order.
struct CellParameters {
  const Tensor &inputWeight;
  const Tensor &inputBias;
  const Tensor &recurrentWeight;
  const Tensor &recurrentBias;
};

// hNew and (with cell state) cNew are written; x, hPrev and cPrev are read.
// cNew and cPrev are null in the form without cell state.
using RecurrentCell = std::function<LogicalResult(Tensor &hNew, Tensor *cNew, const Tensor &x,
                                                  const CellParameters &parameters, const Tensor &hPrev,
                                                  const Tensor *cPrev)>;

struct RecurrentCall {
  Tensor &output;
  Tensor &finalHidden;
  Tensor *finalCell; // null without cell state
  const Tensor &input;
  // Forward input weights, input biases, recurrent weights, recurrent
  // biases, then the same four for the reverse direction.
  const std::vector<Tensor> *lists[8];
  const Tensor &initialHidden;
  const Tensor *initialCell; // null without cell state
  long layers;
  bool batchFirst;
  bool bidirectional;
  long gates; // gate blocks of the cell: 1, 3 or 4
};

// Inputs that meet an output are read from copies, as a record's invoke
// gives them, so that an output over an input gives what separate buffers
// give.
LogicalResult runRecurrentLayers(const RecurrentCall &call, const RecurrentCell &cell);

// Rows begin..end-1 of the first dimension, as a view; no bounds test.
Tensor sliceRows(const Tensor &tensor, long begin, long end);

} // namespace kxtl::native

namespace kxtl::native {

// Runs the cell's kernels in order until the first one refuses its
// operands; result() is that failure, or success.
class KernelChain {
public:
  template <typename Kernel, typename... Inputs>
  KernelChain &operator()(Kernel kernel, Tensor &out, const Inputs &...inputs) {
    if (first.succeeded)
      first = kernel(out, inputs...);
    return *this;
  }
  const LogicalResult &result() const { return first; }

private:
  LogicalResult first = LogicalResult::success();
};

// An f32 intermediate of the cell, of the new state's shape.
Tensor cellTensor(const Tensor &like);

} // namespace kxtl::native
