// The base calls of the m30 TAE post-processing and quantisation-information intrinsics, and of the m25 quant-info
// generation they share steps with, that no record calls.
#include <algorithm>

#include "exported_calls.h"
#include "kxtl/m25/intrinsic.h"
#include "kxtl/m30/tae.h"

namespace sweep {

namespace {

// A packed f32 tensor of those values.
Tensor floats(std::vector<long> shape, const std::vector<float> &values) {
  Tensor tensor = small(std::move(shape), f32);
  std::memcpy(tensor.storage->data, values.data(), std::min(values.size() * sizeof(float), tensor.storage->size));
  return tensor;
}

constexpr ElementType si32 = ElementType::si32;

// Two channels of decoded records (bias, suminScale, suminRShift,
// preRShift, scale, postRShift): a sumin taken as it is, a rescale by a
// half with the rounding post-shift.
Tensor decodedRecords() { return valued({2, 6}, si64, {5, 16384, 14, 0, 16384, 15, -3, 16384, 14, 1, 16384, 14}); }

// fout [1, 2, 2] of that type, psum si32, sumin si8 of fout's shape and
// the quant info; no value saturates.
Tensors postProcessOperands(ElementType fout, Tensor quantInfo) {
  return {small({1, 2, 2}, fout), valued({1, 2, 2}, si32, {10, -20, 30, -7}), valued({1, 2, 2}, si8, {1, -2, 3, 4}),
          std::move(quantInfo)};
}

// quantInfo [2, 6] (or [2, 3]), a bias of two channels and an si8 weight
// [2, 1, 1, 2] that the input zero point runs through.
Tensors generationOperands(Longs quantInfo, ElementType type) {
  return {small(std::move(quantInfo), type), floats({2}, {1.0f, -2.5f}), valued({2, 1, 1, 2}, si8, {3, -4, 5, 6})};
}

// The scales of the generation calls: input, weight, output and sumin.
const std::vector<double> finScales{0.5, 0.25}, weightScales{0.25, 0.5}, foutScales{0.125, 0.0625},
    suminScales{0.5, 0.25};

} // namespace

std::vector<ExportedCall> exportedTaeCalls() {
  namespace m25 = kxtl::m25::intrinsic;
  namespace m30 = kxtl::m30::intrinsic;
  return {
      {address(&m30::TaeConvPP), 1, [] { return postProcessOperands(si8, decodedRecords()); },
       [](Tensors &t) { return m30::TaeConvPP(t[0], t[1], t[2], t[3], true, true, false); }},
      // The records encoded in the 8-bit-sumin form an si8 sumin asks for.
      {address(&m30::TaeConvPPEncoded), 1,
       [] {
         Tensor encoded = small({2, 2}, si64);
         if (m30::EncodeQuantInfo(encoded, decodedRecords(), true).failed())
           encoded = Tensor();
         return postProcessOperands(si8, encoded);
       },
       [](Tensors &t) { return m30::TaeConvPPEncoded(t[0], t[1], t[2], t[3], true, true, false); }},
      // Into f32 by float records: bias, outputScale, suminScale.
      {address(&m30::TaeConvFPP), 1,
       [] {
         return postProcessOperands(f32, floats({2, 3}, {1.0f, 0.5f, 1.0f, -2.0f, 0.25f, 2.0f}));
       },
       [](Tensors &t) { return m30::TaeConvFPP(t[0], t[1], t[2], t[3], false, true, false); }},
      {address(&m30::GenQuantInfo),
       1,
       [] {
         return generationOperands({2, 6}, si64);
       },
       [](Tensors &t) {
         return m30::GenQuantInfo(t[0], t[1], t[2], finScales, 3, weightScales, foutScales, 1, 8, suminScales, 2, 8);
       },
       {1, 2}},
      {address(&m30::GenFloatQuantInfo),
       1,
       [] {
         return generationOperands({2, 3}, f32);
       },
       [](Tensors &t) {
         return m30::GenFloatQuantInfo(t[0], t[1], t[2], finScales, 3, weightScales, foutScales, 1, 8, suminScales, 2,
                                       8);
       },
       {1, 2}},
      {address(&m25::GenQuantInfo),
       1,
       [] {
         return generationOperands({2, 6}, si64);
       },
       [](Tensors &t) {
         return m25::GenQuantInfo(t[0], t[1], t[2], finScales, 3, weightScales, foutScales, 1, 8, suminScales, 2, 8);
       },
       {1, 2}},
  };
}

} // namespace sweep
