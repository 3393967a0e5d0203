// The base calls of the native, quantisation and korvane functions that no record calls.
#include <cmath>
#include <cstdint>
#include <string>

#include "exported_calls.h"
#include "kxtl/korvane/detection_float.h"
#include "kxtl/native/linear.h"
#include "kxtl/quant/kernels.h"

namespace sweep {

namespace {

constexpr ElementType si32 = ElementType::si32;

// A packed f32 tensor whose element k is sin(0.7 k + shift): small values,
// distinct from tensor to tensor, the same every call.
Tensor wave(Longs shape, float shift) {
  Tensor tensor = kxtl::allocateContiguousTensor(shape, f32);
  float k = 0;
  for (float &element : tensor.getMutableData<float>())
    element = std::sin(0.7f * k++ + shift);
  return tensor;
}

// A packed f32 tensor of those values.
Tensor floats(Longs shape, const std::vector<float> &values) {
  Tensor tensor = kxtl::allocateContiguousTensor(shape, f32);
  std::size_t k = 0;
  for (float &element : tensor.getMutableData<float>())
    element = k < values.size() ? values[k++] : 0.0f;
  return tensor;
}

// A packed f32 view of that shape over the first elements of a buffer of
// count elements holding those values: a view over more bytes than it
// reads, as a scale cut from a larger table is.
Tensor leading(Longs shape, long count, const std::vector<float> &values) {
  Tensor view = kxtl::allocateContiguousTensor(shape, f32);
  view.storage = floats({count}, values).storage;
  return view;
}

// One bidirectional layer of G gate blocks over T = 2 steps, B = 1, I = 4,
// H = 2: the sequence output [2, 1, 4], the final hidden states [2, 1, 2]
// (and, with cell state, the final cell states), then the input [2, 1, 4]
// (batch-first [1, 2, 4]), the eight parameter lists' one entry each and
// the initial hidden (and cell) states [2, 1, 2]. Every tensor's position
// is its parameter's, and the output is as large as the input, so it may
// lie over it.
std::function<Tensors()> recurrentTensors(long gates, bool cellState, bool batchFirst = false) {
  return [gates, cellState, batchFirst] {
    const long rows = gates * 2;
    Tensors t{wave({2, 1, 4}, 9), wave({2, 1, 2}, 8)};
    if (cellState)
      t.push_back(wave({2, 1, 2}, 7));
    t.push_back(wave(batchFirst ? Longs{1, 2, 4} : Longs{2, 1, 4}, 0));
    for (float direction : {1.0f, 2.0f}) {
      t.push_back(wave({rows, 4}, direction + 0.1f));
      t.push_back(wave({rows}, direction + 0.2f));
      t.push_back(wave({rows, 2}, direction + 0.3f));
      t.push_back(wave({rows}, direction + 0.4f));
    }
    t.push_back(wave({2, 1, 2}, 3));
    if (cellState)
      t.push_back(wave({2, 1, 2}, 4));
    return t;
  };
}

// The one entry of parameter list k, the first input being at first.
std::vector<Tensor> listAt(const Tensors &t, std::size_t first, std::size_t k) { return {t[first + 1 + k]}; }

// Four positions of one branch, zero deltas over their anchor boxes and one
// class: fins [1, 5, 1, 4] channel-major, anchors [1, 4, 1, 4].
Tensors floatDetectionBranch() {
  const std::vector<float> boxes[4] = {{0, 0, 10, 10}, {0, 0, 4, 4}, {5, 5, 9, 9}, {1, 1, 2, 2}};
  const float scores[4] = {0.9f, 0.8f, 0.7f, 0.6f};
  std::vector<float> fin(20, 0.0f), anchor(16, 0.0f);
  for (std::size_t p = 0; p < 4; ++p) {
    fin[4 * 4 + p] = scores[p];
    for (std::size_t c = 0; c < 4; ++c)
      anchor[c * 4 + p] = boxes[p][c];
  }
  return {floats({1, 5, 1, 4}, fin), floats({1, 4, 1, 4}, anchor)};
}

} // namespace

std::vector<ExportedCall> exportedNativeCalls() {
  namespace native = kxtl::native;
  return {
      {address(&native::Rnn), 2, recurrentTensors(1, false),
       [](Tensors &t) {
         return native::Rnn(t[0], t[1], t[2], listAt(t, 2, 0), listAt(t, 2, 1), listAt(t, 2, 2), listAt(t, 2, 3),
                            listAt(t, 2, 4), listAt(t, 2, 5), listAt(t, 2, 6), listAt(t, 2, 7), t[11], 1, "Tanh", false,
                            true);
       }},
      // Batch-first over one batch item: the driver reads the sequence in
      // place rather than from a copy.
      {address(&native::Gru), 2, recurrentTensors(3, false, true),
       [](Tensors &t) {
         return native::Gru(t[0], t[1], t[2], listAt(t, 2, 0), listAt(t, 2, 1), listAt(t, 2, 2), listAt(t, 2, 3),
                            listAt(t, 2, 4), listAt(t, 2, 5), listAt(t, 2, 6), listAt(t, 2, 7), t[11], 1, true, true);
       }},
      {address(&native::Lstm), 3, recurrentTensors(4, true),
       [](Tensors &t) {
         return native::Lstm(t[0], t[1], t[2], t[3], listAt(t, 3, 0), listAt(t, 3, 1), listAt(t, 3, 2), listAt(t, 3, 3),
                             listAt(t, 3, 4), listAt(t, 3, 5), listAt(t, 3, 6), listAt(t, 3, 7), t[12], t[13], 1, false,
                             true);
       }},
      // The block-quantized multiply's use: an si32 product [2, 2, 3], a
      // scale per row of each matrix and one per column shared by both,
      // each cut from a buffer as large as fout, which may lie over it.
      {address(&kxtl::quant::FuseDynamicDequantize), 1,
       [] {
         return Tensors{small({2, 2, 3}, f32), valued({2, 2, 3}, si32, {5, -7, 300, 0, -1, 2, 9, 8, -100000, 4, 3, 1}),
                        leading({2, 2, 1}, 12, {0.5f, 0.25f, 2.0f, -1.5f}),
                        leading({3, 1}, 12, {0.125f, 3.0f, -0.75f})};
       },
       [](Tensors &t) { return kxtl::quant::FuseDynamicDequantize(t[0], t[1], t[2], t[3], f32); }},
      // One branch: the outputs are lists the function appends to, no
      // tensor of the caller's.
      {address(&kxtl::korvane::DetectionPostProcessFloat), 0, floatDetectionBranch,
       [](Tensors &t) {
         std::vector<Tensor> boxes;
         std::vector<std::vector<float>> scores;
         std::vector<std::vector<std::int64_t>> classes;
         return kxtl::korvane::DetectionPostProcessFloat(boxes, scores, classes, {t[0]}, {t[1]}, {0}, 0.0f, 0.5f, 4, 4);
       }},
  };
}

} // namespace sweep
