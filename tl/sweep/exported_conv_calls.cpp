// The base calls of m25 convolution intrinsics and the TAE forwarders to them that no record calls.
#include "exported_calls.h"
#include "kxtl/m25/intrinsic.h"
#include "kxtl/m30/tae.h"

namespace sweep {

namespace {

// Decoded rows of two channels: bias, sum-in scale and shift, pre-shift,
// scale, post-shift; every stage moves the value.
const Longs quantRows = {-5, 100, -3, 4, 20000, 10, 7, 200, 2, 1, 16384, 9};

// psum [1, 3, 3, 2] onto which fin [1, 3, 3, 2] and zigzag weights [2, 4, 2]
// (a 2 x 2 kernel, one group of two channels) accumulate, over a top and
// left pad of 3s.
std::function<Tensors()> zigzagTensors() {
  return tensorsOf({{{1, 3, 3, 2}, ElementType::si32}, {{1, 3, 3, 2}, si8}, {{2, 4, 2}, si8}});
}

// psum [1, 2, 2, 2] onto which fin [1, 3, 3, 8] (two blocks of four
// channels) accumulates through a 2 x 2 kernel: weights [2, 4, 4] and index
// fields [2, 4, 1] shared by the batch.
std::function<Tensors()> sparseTensors() {
  return tensorsOf({{{1, 2, 2, 2}, ElementType::si32}, {{1, 3, 3, 8}, si8}, {{2, 4, 4}, si8}, {{2, 4, 1}, ui8}});
}

} // namespace

std::vector<ExportedCall> exportedConvCalls() {
  namespace m25 = kxtl::m25::intrinsic;
  namespace m30 = kxtl::m30::intrinsic;
  return {
      {address(&m25::ConvPP), 1,
       [] {
         return Tensors{small({2, 2}, si16), small({2, 2}, ElementType::si32), small({2, 2}, si8),
                        valued({2, 6}, si64, quantRows)};
       },
       [](Tensors &t) { return m25::ConvPP(t[0], t[1], t[2], t[3], true, true, false); }},
      // The rows above packed in two words each, as EncodeQuantInfo writes
      // them for an 8-bit sum-in.
      {address(&m25::ConvPPEncoded), 1,
       [] {
         Tensors t{small({2, 2}, si16), small({2, 2}, ElementType::si32), small({2, 2}, si8), small({2, 2}, si64)};
         if (m25::EncodeQuantInfo(t[3], valued({2, 6}, si64, quantRows)).failed())
           t[3] = Tensor();
         return t;
       },
       [](Tensors &t) { return m25::ConvPPEncoded(t[0], t[1], t[2], t[3], true, true, false); }},
      {address(&m25::ConvZigzagMac), 1, zigzagTensors(),
       [](Tensors &t) {
         return m25::ConvZigzagMac(t[0], t[1], t[2], Longs{2, 2}, Longs{1, 1}, 3, Longs{1, 1}, 2, 2);
       }},
      {address(&m30::TaeConvZigzagMac), 1, zigzagTensors(),
       [](Tensors &t) {
         return m30::TaeConvZigzagMac(t[0], t[1], t[2], Longs{2, 2}, Longs{1, 1}, 3, Longs{1, 1}, 2, 2);
       }},
      {address(&m25::ConvSparseMac), 1, sparseTensors(),
       [](Tensors &t) {
         return m25::ConvSparseMac(t[0], t[1], t[2], t[3], Longs{2, 2}, Longs{0, 0}, 0, Longs{1, 1});
       }},
      {address(&m30::TaeConvSparseMac), 1, sparseTensors(),
       [](Tensors &t) {
         return m30::TaeConvSparseMac(t[0], t[1], t[2], t[3], Longs{2, 2}, Longs{0, 0}, 0, Longs{1, 1});
       }},
  };
}

} // namespace sweep
