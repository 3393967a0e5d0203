// The base calls of the m25 elementwise and m30 VAE intrinsics that no record calls.
#include "exported_calls.h"
#include "kxtl/m25/elt.h"
#include "kxtl/m30/vae.h"

namespace sweep {

std::vector<ExportedCall> exportedEltCalls() {
  namespace m25 = kxtl::m25::intrinsic;
  namespace m30 = kxtl::m30::intrinsic;
  constexpr ElementType si32 = ElementType::si32;
  // Two si8 maps of two channels into channel 0 of six positions, from a psum.
  const auto binaryReduce =
      tensorsOf({{{1, 2, 3, 1}, si8}, {{1, 2, 3, 1}, si32}, {{1, 2, 3, 2}, si8}, {{1, 2, 3, 2}, si8}});
  // Range 1 takes the values up to 4.0 unchanged (k = 1.0, b = 0) into
  // segment 0, whose entries give v x 1.0 + 0.25; the other records pass
  // every value on (max -inf), up to range 7. Eight records of two words
  // (b; k in bits 15..0, max above) and six segments of 32 (k, b) pairs.
  const auto segmentTable = [] {
    Longs words(16, 0);
    for (std::size_t r = 0; r < 8; ++r)
      words[2 * r + 1] = r == 1 ? 0x44003C00L : (r == 7 ? 0x7BFF3C00L : 0xFC003C00L);
    Longs entries(384, 0);
    for (std::size_t j = 0; j < 32; ++j) {
      entries[2 * j] = 0x3C00;
      entries[2 * j + 1] = 0x3400;
    }
    return Tensors{valued({384}, f16, entries), valued({16}, si32, words)};
  };
  return {
      {address(&m25::EltBinaryReduceAcc), 1, binaryReduce,
       [](Tensors &t) {
         return m25::EltBinaryReduceAcc(t[0], t[1], t[2], t[3], m25::BinaryReduceAccFunc::MUL_ACC,
                                        kxtl::RoundMode::ROUND, true, 1);
       }},
      {address(&m30::VaeBinaryReduceAcc), 1, binaryReduce,
       [](Tensors &t) {
         return m30::VaeBinaryReduceAcc(t[0], t[1], t[2], t[3], m30::BinaryReduceAccFunc::ABS_DIFF,
                                        kxtl::RoundMode::ROUND, true, 1);
       }},
      // Index then value of the maximum of three channels, continued from
      // the packed psum words.
      {address(&m25::EltReduceMax), 1, tensorsOf({{{1, 2, 3, 2}, si8}, {{1, 2, 3, 1}, si32}, {{1, 2, 3, 3}, si8}}),
       [](Tensors &t) { return m25::EltReduceMax(t[0], t[1], t[2], m25::ReduceMaxFunc::INDEX_AND_VALUE, 2); }},
      {address(&m30::VaeReduceMax), 1, tensorsOf({{{1, 2, 3, 2}, si16}, {{1, 2, 3, 1}, si32}, {{1, 2, 3, 3}, si8}}),
       [](Tensors &t) { return m30::VaeReduceMax(t[0], t[1], t[2], m30::ReduceMaxFunc::VI, 2); }},
      // Ones summed over two channels from a psum of 1.5, times 2.0 into f16.
      {address(&m30::VaeReduceSumFp), 1,
       [] {
         return Tensors{small({1, 2, 3, 1}, f16), valued({1, 2, 3, 1}, f32, Longs(6, 0x3FC00000)),
                        valued({1, 2, 3, 2}, f16, Longs(12, 0x3C00))};
       },
       [](Tensors &t) { return m30::VaeReduceSumFp(t[0], t[1], t[2], kxtl::RoundMode::EVEN, 0x4000, false); }},
      // 1, 2, -2 and 3 through segment 0 into si16 at scale 1.0.
      {address(&m30::EltLutFp), 1,
       [segmentTable] {
         const Tensors table = segmentTable();
         return Tensors{small({4}, si16), valued({4}, f16, {0x3C00, 0x4000, 0xC000, 0x4200}), table[0], table[1],
                        valued({1}, si32, {0x3C000000})};
       },
       [](Tensors &t) { return m30::EltLutFp(t[0], t[1], t[2], t[3], t[4], "ASYM", "EVEN", "NORMAL", true); }},
      // 1000, 1.5, -2 and 0.25 at scale 1.0 into si8, saturated.
      {address(&m30::EltQuantFpNoBias), 1,
       [] {
         return Tensors{small({4}, si8), valued({4}, f16, {0x63D0, 0x3E00, 0xC000, 0x3400}),
                        valued({1}, si32, {0x3C000000})};
       },
       [](Tensors &t) { return m30::EltQuantFpNoBias(t[0], t[1], t[2], "QUANT", "EVEN", true); }},
  };
}

} // namespace sweep
