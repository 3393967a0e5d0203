// Lstm, gate blocks i, f, g, o:
//   i, f, o = sigmoid(x Wi*^T + bi* + hPrev Wh*^T + bh*), g the same with tanh
//   cNew = f * cPrev + i * g
//   hNew = o * tanh(cNew)
#include "kxtl/contiguous.h"
#include "kxtl/native/binary.h"
#include "kxtl/native/linear.h"
#include "kxtl/native/unary.h"
#include "linear/recurrent_driver.h"

namespace kxtl::native {

namespace {

// Computes all four gates from x and hPrev first, then the new cell state, then the hidden state
// derived from it. hPrev is last read by the gates and cPrev by the first Mul, both before the
// outputs are written.
LogicalResult lstmCell(Tensor &hNew, Tensor &cNew, const Tensor &x, const CellParameters &p, const Tensor &hPrev,
                       const Tensor &cPrev) {
  const long h = p.recurrentWeight.shape[p.recurrentWeight.rank - 1];
  // The gate lambda captures this chain by reference, so gates and state updates all feed the one
  // result returned at the end.
  KernelChain chain;
  // One gate: activation(x Wi^T + bi + hPrev Wh^T + bh) of block k.
  auto gate = [&](Tensor &result, long k, LogicalResult (*activation)(Tensor &, const Tensor &)) {
    // These temporaries end with each gate call, so the chain must run its kernels immediately
    // rather than keep references to them for later.
    Tensor fromInput = cellTensor(hNew), fromState = cellTensor(hNew), sum = cellTensor(hNew);
    chain(Linear, fromInput, x, sliceRows(p.inputWeight, k * h, (k + 1) * h),
          sliceRows(p.inputBias, k * h, (k + 1) * h));
    chain(Linear, fromState, hPrev, sliceRows(p.recurrentWeight, k * h, (k + 1) * h),
          sliceRows(p.recurrentBias, k * h, (k + 1) * h));
    chain(Add, sum, fromInput, fromState)(activation, result, sum);
  };
  // Only the gate results outlive the lambda, because the state updates below combine them.
  Tensor i = cellTensor(hNew), f = cellTensor(hNew), g = cellTensor(hNew), o = cellTensor(hNew);
  gate(i, 0, &Sigmoid);
  gate(f, 1, &Sigmoid);
  // g is the candidate cell content, so it takes Tanh and ranges over -1 to 1, while the sigmoid
  // gates act as factors between 0 and 1.
  gate(g, 2, &Tanh);
  gate(o, 3, &Sigmoid);
  Tensor e1 = cellTensor(hNew), e2 = cellTensor(hNew), e3 = cellTensor(hNew);
  // With f = 0.5, cPrev = 2, i = 0.25 and g = 0.8, cNew is 1 + 0.2 = 1.2.
  chain(Mul, e1, f, cPrev)(Mul, e2, i, g)(Add, cNew, e1, e2);
  // Reads the cNew just written, so it must follow the Add above.
  chain(Tanh, e3, cNew)(Mul, hNew, o, e3);
  return chain.result();
}

} // namespace

LogicalResult Lstm(Tensor &output, Tensor &finalHidden, Tensor &finalCell, const Tensor &input,
                   const std::vector<Tensor> &inputWeights, const std::vector<Tensor> &inputBiases,
                   const std::vector<Tensor> &recurrentWeights, const std::vector<Tensor> &recurrentBiases,
                   const std::vector<Tensor> &reverseInputWeights, const std::vector<Tensor> &reverseInputBiases,
                   const std::vector<Tensor> &reverseRecurrentWeights,
                   const std::vector<Tensor> &reverseRecurrentBiases, const Tensor &initialHidden,
                   const Tensor &initialCell, long layers, bool batchFirst, bool bidirectional) {
  // Unlike Gru, both cell tensors are given by address here. The closing 4 matches the blocks
  // lstmCell slices, k = 0 to 3.
  const RecurrentCall call{output,
                           finalHidden,
                           &finalCell,
                           input,
                           {&inputWeights, &inputBiases, &recurrentWeights, &recurrentBiases, &reverseInputWeights,
                            &reverseInputBiases, &reverseRecurrentWeights, &reverseRecurrentBiases},
                           initialHidden,
                           &initialCell,
                           layers,
                           batchFirst,
                           bidirectional,
                           4};
  return runRecurrentLayers(call, [](Tensor &hNew, Tensor *cNew, const Tensor &x, const CellParameters &parameters,
                                     const Tensor &hPrev, const Tensor *cPrev) {
    // Dereferences both cell pointers without a check, relying on the driver to pass cell tensors
    // whenever the call holds them.
    return lstmCell(hNew, *cNew, x, parameters, hPrev, *cPrev);
  });
}

} // namespace kxtl::native
