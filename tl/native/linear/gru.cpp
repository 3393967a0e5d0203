// Gru, gate blocks r, z, n:
//   r = sigmoid(x Wir^T + bir + hPrev Whr^T + bhr)
//   z = sigmoid(x Wiz^T + biz + hPrev Whz^T + bhz)
//   n = tanh(x Win^T + bin + r * (hPrev Whn^T + bhn))
//   hNew = (1 - z) * n + z * hPrev
#include "kxtl/contiguous.h"
#include "kxtl/native/binary.h"
#include "kxtl/native/linear.h"
#include "kxtl/native/unary.h"
#include "linear/recurrent_driver.h"

namespace kxtl::native {

namespace {

// Evaluates the gates in the order r, z, n, because the candidate n needs r and the final blend
// needs both z and n. The chain writes hNew only in its last Add, after the last read of hPrev.
LogicalResult gruCell(Tensor &hNew, const Tensor &x, const CellParameters &p, const Tensor &hPrev) {
  // The hidden size is the column count of the recurrent weight. It must equal hNew's last
  // dimension, since Linear requires one weight row per output channel.
  const long h = p.recurrentWeight.shape[p.recurrentWeight.rank - 1];
  // Gate k owns h consecutive rows in weights and biases alike: with h = 4, block 2 covers rows 8
  // to 11.
  auto block = [h](const Tensor &tensor, long k) { return sliceRows(tensor, k * h, (k + 1) * h); };
  Tensor a1 = cellTensor(hNew), a2 = cellTensor(hNew), a3 = cellTensor(hNew), r = cellTensor(hNew);
  Tensor b1 = cellTensor(hNew), b2 = cellTensor(hNew), b3 = cellTensor(hNew), z = cellTensor(hNew);
  Tensor c1 = cellTensor(hNew), c2 = cellTensor(hNew), c3 = cellTensor(hNew), c4 = cellTensor(hNew);
  Tensor n = cellTensor(hNew), ones = cellTensor(hNew);
  Tensor d1 = cellTensor(hNew), d2 = cellTensor(hNew), d3 = cellTensor(hNew);
  // Gives Sub a tensor operand for the 1 in (1 - z).
  for (float &one : ones.getMutableData<float>())
    one = 1.0f;
  KernelChain chain;
  chain(Linear, a1, x, block(p.inputWeight, 0), block(p.inputBias, 0));
  chain(Linear, a2, hPrev, block(p.recurrentWeight, 0), block(p.recurrentBias, 0));
  chain(Add, a3, a1, a2)(Sigmoid, r, a3);
  chain(Linear, b1, x, block(p.inputWeight, 1), block(p.inputBias, 1));
  chain(Linear, b2, hPrev, block(p.recurrentWeight, 1), block(p.recurrentBias, 1));
  chain(Add, b3, b1, b2)(Sigmoid, z, b3);
  chain(Linear, c1, x, block(p.inputWeight, 2), block(p.inputBias, 2));
  chain(Linear, c2, hPrev, block(p.recurrentWeight, 2), block(p.recurrentBias, 2));
  // r scales the recurrent term after its weight and bias are applied; scaling hPrev before Linear
  // would give different values for the same parameters.
  chain(Mul, c3, r, c2)(Add, c4, c1, c3)(Tanh, n, c4);
  // With z = 0.25, n = 0.8 and hPrev = 0.4, this gives 0.75 * 0.8 + 0.25 * 0.4 = 0.7, so a z near
  // 1 keeps the old state.
  chain(Sub, d1, ones, z)(Mul, d2, d1, n)(Mul, d3, z, hPrev)(Add, hNew, d2, d3);
  return chain.result();
}

} // namespace

LogicalResult Gru(Tensor &output, Tensor &finalHidden, const Tensor &input, const std::vector<Tensor> &inputWeights,
                  const std::vector<Tensor> &inputBiases, const std::vector<Tensor> &recurrentWeights,
                  const std::vector<Tensor> &recurrentBiases, const std::vector<Tensor> &reverseInputWeights,
                  const std::vector<Tensor> &reverseInputBiases, const std::vector<Tensor> &reverseRecurrentWeights,
                  const std::vector<Tensor> &reverseRecurrentBiases, const Tensor &initialHidden, long layers,
                  bool batchFirst, bool bidirectional) {
  // The parameter lists are passed by address, forward four before reverse four, in the same order
  // within each direction. The closing 3 matches the blocks gruCell slices.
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
                           3};
  // Adapts gruCell to the callback shape shared with Lstm; the unnamed cell-state pointers are
  // ignored, as this call supplies no cell tensors.
  return runRecurrentLayers(call, [](Tensor &hNew, Tensor *, const Tensor &x, const CellParameters &parameters,
                                     const Tensor &hPrev, const Tensor *) { return gruCell(hNew, x, parameters, hPrev); });
}

} // namespace kxtl::native
