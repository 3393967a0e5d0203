// Rnn: hNew = act(x * Wih^T + bih + hPrev * Whh^T + bhh).
#include <string>

#include "kxtl/contiguous.h"
#include "kxtl/native/binary.h"
#include "kxtl/native/linear.h"
#include "kxtl/native/unary.h"
#include "linear/recurrent_driver.h"

namespace kxtl::native {

namespace {

// Any name but these three, compared whole and with case, keeps the sum.
LogicalResult activate(Tensor &hNew, const Tensor &sum, const std::string &activation) {
  if (activation == "Relu")
    return ReLU(hNew, sum);
  if (activation == "Tanh")
    return Tanh(hNew, sum);
  if (activation == "Sigmoid")
    return Sigmoid(hNew, sum);
  // Copies the elements through hNew, which the driver passes as a view into its work tensor;
  // rebinding the handle instead would leave that tensor unwritten.
  fillIfNotSameView(hNew, sum);
  return LogicalResult::success();
}

// One time step for one layer and direction. The input and hidden-state products go to separate
// temporaries, are summed into a third, and hNew is written only by the activation, once all three
// kernels have succeeded.
LogicalResult rnnCell(Tensor &hNew, const Tensor &x, const CellParameters &parameters, const Tensor &hPrev,
                      const std::string &activation) {
  Tensor a = cellTensor(hNew), b = cellTensor(hNew), c = cellTensor(hNew);
  KernelChain chain;
  // With batch 2, 3 input features and hidden size 4, x is [2, 3], the weight [4, 3], the bias [4]
  // and a [2, 4].
  chain(Linear, a, x, parameters.inputWeight, parameters.inputBias);
  chain(Linear, b, hPrev, parameters.recurrentWeight, parameters.recurrentBias);
  chain(Add, c, a, b);
  // After a refusal the chain skips its later kernels, so c may hold no sum and must not reach the
  // activation.
  if (!chain.result().succeeded)
    return chain.result();
  return activate(hNew, c, activation);
}

} // namespace

LogicalResult Rnn(Tensor &output, Tensor &finalHidden, const Tensor &input, const std::vector<Tensor> &inputWeights,
                  const std::vector<Tensor> &inputBiases, const std::vector<Tensor> &recurrentWeights,
                  const std::vector<Tensor> &recurrentBiases, const std::vector<Tensor> &reverseInputWeights,
                  const std::vector<Tensor> &reverseInputBiases, const std::vector<Tensor> &reverseRecurrentWeights,
                  const std::vector<Tensor> &reverseRecurrentBiases, const Tensor &initialHidden, long layers,
                  const std::string &activation, bool batchFirst, bool bidirectional) {
  // The list order is fixed: the driver finds a direction's parameters at 4 * d to 4 * d + 3. Null
  // cell states select the form without cell state, and one gate makes each weight's row count
  // equal the hidden size.
  const RecurrentCall call{output,
                           finalHidden,
                           nullptr,
                           input,
                           {&inputWeights, &inputBiases, &recurrentWeights, &recurrentBiases, &reverseInputWeights,
                            &reverseInputBiases, &reverseRecurrentWeights, &reverseRecurrentBiases},
                           initialHidden,
                           nullptr,
                           layers,
                           batchFirst,
                           bidirectional,
                           1};
  // Capturing activation by reference suffices because the driver runs every step before this call
  // returns.
  return runRecurrentLayers(call, [&activation](Tensor &hNew, Tensor *, const Tensor &x,
                                                const CellParameters &parameters, const Tensor &hPrev,
                                                const Tensor *) {
    return rnnCell(hNew, x, parameters, hPrev, activation);
  });
}

} // namespace kxtl::native
