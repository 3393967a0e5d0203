// The structured-sparse multiply-accumulate: the index fields, the kernel
// walk, shared and per-batch weights, padding, checks and the trace.
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "kxtl/m25/intrinsic.h"
#include "m25_test_support.h"

namespace {

using namespace m25test;
using kxtl::m25::intrinsic::ConvMac;
using kxtl::m25::intrinsic::ConvSparseMac;

// Small deterministic values.
struct Numbers {
  // Advanced by each draw, so the data depends on the seed and on the order in which the arrays
  // are filled.
  std::uint32_t state;
  int next(int low, int high) {
    // Unsigned arithmetic wraps modulo 2^32 by definition, which keeps the sequence the same on
    // each platform.
    state = state * 1664525u + 1013904223u;
    // Drops the low eight bits, which repeat soonest in such a generator, and maps the rest into
    // low to high inclusive: -128 to 127 is a span of 256. high must not be below low, or the span
    // could become 0.
    return low + static_cast<int>((state >> 8) % static_cast<std::uint32_t>(high - low + 1));
  }
};

// The kernel taps in walking order: down the first column, up the second...
std::vector<std::pair<long, long>> walk(long kerH, long kerW) {
  // The position in this list is the kernel step, the axis of weight and index that follows the
  // output channel. A 2 by 2 kernel gives (0,0), (1,0), (1,1), (0,1).
  std::vector<std::pair<long, long>> taps;
  for (long kw = 0; kw < kerW; ++kw)
    for (long r = 0; r < kerH; ++r)
      taps.emplace_back(kw % 2 == 0 ? r : kerH - 1 - r, kw);
  return taps;
}

// One configuration to compare. pad holds top and left, stride holds height and width, and shared
// means one weight set for the whole batch instead of one per entry. Cin need not be a multiple of
// 4.
struct SparseCase {
  long N, H, W, Cin, K, kerH, kerW;
  std::vector<long> pad, stride;
  long padValue;
  bool shared;
};

// Runs the sparse kernel and, per batch entry, the dense kernel over the
// weights the index fields scatter; both start from the same psum.
void compareWithDense(const SparseCase &c, std::uint32_t seed) {
  Numbers numbers{seed};
  // T counts kernel steps and B the whole blocks of four channels. Cw and Cx are each one larger
  // than needed: for Cin 8, two blocks use four weights and one index byte, but there are five and
  // two. The spare columns hold random values, so reading them would upset the comparison.
  const long T = c.kerH * c.kerW, B = c.Cin / 4, Cw = 2 * B + 1, Cx = (B + 1) / 2 + 1;
  // One more output than fits after the top and left padding, so the last position also reaches
  // beyond the far edge. For H 4, pad 1, kernel 3 and stride 1 this is 4 rows, the last covering
  // input rows 2 to 4.
  const long Ho = (c.H + c.pad[0] - c.kerH) / c.stride[0] + 2, Wo = (c.W + c.pad[1] - c.kerW) / c.stride[1] + 2;
  const long sets = c.shared ? 1 : c.N;
  std::vector<int> fin(c.N * c.H * c.W * c.Cin), weights(sets * c.K * T * Cw), fields(sets * c.K * T * Cx);
  for (int &v : fin)
    v = numbers.next(-128, 127);
  // Both weights of a block can fall on the same channel, as with field 0b0101. The bound of 60
  // keeps their sum within 120, which still fits the si8 weight of the dense kernel.
  for (int &v : weights)
    v = numbers.next(-60, 60);
  for (int &v : fields)
    v = numbers.next(0, 255);
  // Nonzero starting sums tell accumulation apart from overwriting.
  std::vector<std::int32_t> initial(c.N * Ho * Wo * c.K);
  for (std::int32_t &v : initial)
    v = numbers.next(-1000, 1000);

  std::vector<long> weightShape = {c.K, T, Cw}, indexShape = {c.K, T, Cx};
  // Weights per batch entry add a leading batch axis to both weight and index; without it the one
  // set serves the whole batch.
  if (!c.shared) {
    weightShape.insert(weightShape.begin(), c.N);
    indexShape.insert(indexShape.begin(), c.N);
  }
  Tensor psum = si32({c.N, Ho, Wo, c.K}, initial);
  const Tensor input = si8({c.N, c.H, c.W, c.Cin}, fin);
  ASSERT_TRUE(ConvSparseMac(psum, input, si8(weightShape, weights),
                            tensorOf<std::uint8_t>(indexShape, ElementType::ui8,
                                                   std::vector<std::uint8_t>(fields.begin(), fields.end())),
                            {c.kerH, c.kerW}, c.pad, c.padValue, c.stride)
                  .succeeded);
  const auto sparse = valuesOf<std::int32_t>(psum);

  const auto taps = walk(c.kerH, c.kerW);
  for (long n = 0; n < c.N; ++n) {
    const long set = c.shared ? 0 : n;
    // Built afresh for each batch entry, since unshared weights differ. Channels not picked by a
    // field keep weight 0, including those beyond the last whole block, such as 4 and 5 of six.
    std::vector<int> dense(c.K * c.kerH * c.kerW * c.Cin, 0);
    for (long k = 0; k < c.K; ++k)
      for (long t = 0; t < T; ++t)
        for (long b = 0; b < B; ++b) {
          // One byte serves two blocks: the even block takes the low four bits, the odd block the
          // high four.
          const int byte = fields[((set * c.K + k) * T + t) * Cx + b / 2];
          const int field = b % 2 == 0 ? byte & 15 : byte >> 4;
          // The low two bits choose the first channel, 0 to 2, where 3 reads as 2. The upper two
          // choose the second, 1 to 3, where 0 reads as 3. So field 0b0011 picks channels 2 and 3.
          const int p0 = (field & 3) == 3 ? 2 : field & 3;
          const int p1 = ((field >> 2) & 3) == 0 ? 3 : (field >> 2) & 3;
          // Turns the step number into kernel coordinates; the dense weight is laid out by row and
          // column, not in walking order.
          const auto [kh, kw] = taps[t];
          const long base = ((k * c.kerH + kh) * c.kerW + kw) * c.Cin + 4 * b;
          // Adds instead of assigning, because the first and second channel of a block may be the
          // same one.
          dense[base + p0] += weights[((set * c.K + k) * T + t) * Cw + 2 * b];
          dense[base + p1] += weights[((set * c.K + k) * T + t) * Cw + 2 * b + 1];
        }
    Tensor psumN = si32({Ho, Wo, c.K}, {});
    // The dense kernel gets one batch entry at a time with that entry's weights, and its result is
    // added to the starting sums in the comparison below.
    ASSERT_TRUE(ConvMac(psumN, input.getSubTensor(n), si8({c.K, c.kerH, c.kerW, c.Cin}, dense), c.pad, c.padValue,
                        c.stride, {1, 1}, 1)
                    .succeeded);
    const auto sums = valuesOf<std::int32_t>(psumN);
    for (std::size_t i = 0; i < sums.size(); ++i)
      ASSERT_EQ(sparse[n * sums.size() + i], static_cast<std::int32_t>(initial[n * sums.size() + i] + sums[i]))
          << "batch " << n << " element " << i;
  }
}

TEST(ConvSparseMac, MatchesTheDenseConvolutionOfItsScatteredWeights) {
  // Beyond shared and separate weights, the cases include 12 channels, whose third block uses half
  // of an index byte, 6 channels with an incomplete block, uneven strides, a kernel one row high,
  // and several pad values.
  const SparseCase cases[] = {
      {1, 4, 4, 8, 3, 3, 3, {1, 1}, {1, 1}, 0, true},
      {2, 5, 3, 8, 2, 2, 2, {0, 1}, {2, 1}, 0, false},
      {2, 3, 4, 12, 2, 2, 3, {1, 0}, {1, 2}, -1, true},
      {1, 4, 4, 6, 2, 3, 2, {2, 2}, {1, 1}, 256, false},
      {2, 3, 3, 16, 4, 1, 3, {0, 0}, {1, 1}, 17, false},
  };
  std::uint32_t seed = 1;
  for (const SparseCase &c : cases) {
    // Puts the seed into failure messages; as it starts at 1 and rises by one per case, it also
    // names the case.
    SCOPED_TRACE(seed);
    compareWithDense(c, seed++);
  }
}

TEST(ConvSparseMac, IndexFieldsPickTwoChannelsOfTheBlock) {
  // The five fields include both replacements: 0b0011 reads its low 3 as 2 and its high 0 as 3,
  // and 0b0000 reads its high 0 as 3.
  struct Case {
    int field;
    int first, second;
  } const cases[] = {{0b0100, 0, 1}, {0b0011, 2, 3}, {0b0000, 0, 3}, {0b1110, 2, 3}, {0b1001, 1, 2}};
  for (const Case &c : cases) {
    Tensor psum = si32({1, 1, 1, 1}, {0});
    // Input channels 1, 10, 100, -1; weights 1 and 2.
    const Tensor fin = tensorOf<std::int8_t>({1, 1, 1, 4}, ElementType::si8, {1, 10, 100, -1});
    ASSERT_TRUE(ConvSparseMac(psum, fin, si8({1, 1, 2}, {1, 2}),
                              tensorOf<std::uint8_t>({1, 1, 1}, ElementType::ui8, {static_cast<std::uint8_t>(c.field)}),
                              {1, 1}, {0, 0}, 0, {1, 1})
                    .succeeded);
    // With weights 1 and 2 each possible pair of picks gives a different sum, for example 1 + 2 *
    // 10 = 21 for channels 0 and 1, and 10 + 2 * 1 = 12 is absent, so swapped weights would show
    // too.
    const int values[4] = {1, 10, 100, -1};
    EXPECT_EQ(valuesOf<std::int32_t>(psum)[0], values[c.first] + 2 * values[c.second]) << c.field;
  }
}

TEST(ConvSparseMac, BlocksAreWholeGroupsOfFourChannels) {
  const Tensor index = tensorOf<std::uint8_t>({1, 1, 1}, ElementType::ui8, {0b0100});
  Tensor six = si32({1, 1, 1, 1}, {0});
  ASSERT_TRUE(ConvSparseMac(six, si8({1, 1, 1, 6}, {1, 2, 3, 4, 5, 6}), si8({1, 1, 2}, {1, 1}), index, {1, 1}, {0, 0},
                            0, {1, 1})
                  .succeeded);
  // Six channels hold one whole block. Field 0b0100 picks its first two channels, 1 + 2 = 3, and
  // the values 5 and 6 add nothing.
  EXPECT_EQ(valuesOf<std::int32_t>(six)[0], 3);
  Tensor three = si32({1, 1, 1, 1}, {7});
  ASSERT_TRUE(ConvSparseMac(three, si8({1, 1, 1, 3}, {1, 2, 3}), si8({1, 1, 2}, {1, 1}), index, {1, 1}, {0, 0}, 0,
                            {1, 1})
                  .succeeded);
  // Three channels make no block at all; the call still succeeds and psum keeps its 7.
  EXPECT_EQ(valuesOf<std::int32_t>(three)[0], 7);
}

TEST(ConvSparseMac, PaddingContributions) {
  const Tensor index = tensorOf<std::uint8_t>({1, 1, 1}, ElementType::ui8, {0b0100});
  // Zero input, pad value 0: psum keeps its 5s.
  Tensor fives = filled<std::int32_t>({1, 2, 2, 1}, ElementType::si32, 5);
  // With one row and column of padding, the 1 by 1 kernel at output (h, w) reads input (h - 1, w -
  // 1), so three of the four outputs see padding.
  ASSERT_TRUE(ConvSparseMac(fives, si8({1, 2, 2, 4}, {}), si8({1, 1, 2}, {3, 4}), index, {1, 1}, {1, 1}, 0, {1, 1})
                  .succeeded);
  EXPECT_EQ(valuesOf<std::int32_t>(fives), std::vector<std::int32_t>(4, 5));
  // Pad value -1: a tap in the padding adds -(w0 + w1).
  Tensor psum = si32({1, 2, 2, 1}, {});
  ASSERT_TRUE(ConvSparseMac(psum, si8({1, 2, 2, 4}, {}), si8({1, 1, 2}, {3, 4}), index, {1, 1}, {1, 1}, -1, {1, 1})
                  .succeeded);
  // Output (1, 1) is the one that reads the input, which is zero; the other three add -1 * 3 + -1
  // * 4 = -7.
  EXPECT_EQ(valuesOf<std::int32_t>(psum), (std::vector<std::int32_t>{-7, -7, -7, 0}));
}

TEST(ConvSparseMac, TraceOfOneElement) {
  // kerH 2, kerW 2: steps 0-3 are taps (0,0), (1,0), (1,1), (0,1); pad
  // value 256 adds nothing but visits the padded taps.
  const Tensor fin = si8({1, 1, 1, 4}, {1, 2, 3, 4});
  // Two weights per step: step t holds 2t + 1 and 2t + 2, so each product in the trace can be told
  // apart.
  std::vector<int> w = {1, 2, 3, 4, 5, 6, 7, 8};
  const Tensor index = tensorOf<std::uint8_t>({1, 4, 1}, ElementType::ui8, {0b0100, 0b0011, 0b0000, 0b1001});
  Tensor psum = si32({1, 1, 1, 1}, {100});
  TraceAt trace({0, 0, 0, 0});
  ASSERT_TRUE(ConvSparseMac(psum, fin, si8({1, 4, 2}, w), index, {2, 2}, {1, 0}, 256, {1, 1}).succeeded);
  // Just step 1 lands on the single input pixel. Its field 0b0011 picks channels 2 and 3, adding 3
  // * 3 and 4 * 4 to reach 125. Steps 0 and 3 fall in row -1 and step 2 in column 1, past the
  // input's width.
  const std::vector<std::string> expected = {
      "psum[0,0,0,0] += fin[0,-1,0,0] * weight[0,0,0,0] // 100 += 0 * 1 -> 100",
      "psum[0,0,0,0] += fin[0,-1,0,1] * weight[0,0,0,1] // 100 += 0 * 2 -> 100",
      "psum[0,0,0,0] += fin[0,0,0,2] * weight[0,1,0,0] // 100 += 3 * 3 -> 109",
      "psum[0,0,0,0] += fin[0,0,0,3] * weight[0,1,0,1] // 109 += 4 * 4 -> 125",
      "psum[0,0,0,0] += fin[0,0,1,0] * weight[0,2,0,0] // 125 += 0 * 5 -> 125",
      "psum[0,0,0,0] += fin[0,0,1,3] * weight[0,2,0,1] // 125 += 0 * 6 -> 125",
      "psum[0,0,0,0] += fin[0,-1,1,1] * weight[0,3,0,0] // 125 += 0 * 7 -> 125",
      "psum[0,0,0,0] += fin[0,-1,1,2] * weight[0,3,0,1] // 125 += 0 * 8 -> 125",
  };
  EXPECT_EQ(trace.lines(), expected);
  EXPECT_EQ(valuesOf<std::int32_t>(psum)[0], 125);
}

// Arguments that break several rules show the order of the checks: the first case passes
// one-element kernel, pad and stride, and the kernel is the one reported.
TEST(ConvSparseMac, ChecksInOrder) {
  const Tensor fin = si8({1, 2, 2, 4}, {});
  const Tensor weight = si8({1, 1, 2}, {});
  const Tensor index = tensorOf<std::uint8_t>({1, 1, 1}, ElementType::ui8, {});
  Tensor unsetPsum = si32({1, 2, 2, 1}, {});
  // An invalid type on psum passes the type check, so the last case gets as far as the rank of the
  // weight.
  unsetPsum.type = ElementType::invalid;
  const std::vector<long> two{1, 1}, one{1};
  using Call = std::function<kxtl::LogicalResult(Tensor &)>;
  // Each call receives a prepared psum; the cases that need another type or rank ignore it and
  // build their own.
  struct Case {
    const char *name;
    Call call;
    const char *message;
  } const cases[] = {
      {"kernel first", [&](Tensor &p) { return ConvSparseMac(p, fin, weight, index, one, one, 0, one); },
       "invalid kernel info. Should contain 2 elements: kerH and kerW"},
      {"pad", [&](Tensor &p) { return ConvSparseMac(p, fin, weight, index, two, one, 0, one); },
       "invalid pad info. Should contain 2 elements: padTop and padLeft"},
      {"stride", [&](Tensor &p) { return ConvSparseMac(p, fin, weight, index, two, two, 0, one); },
       "invalid stride info. Should contain 2 elements: strH and strW"},
      {"weight type", [&](Tensor &p) { return ConvSparseMac(p, fin, si16({1, 1, 2}, {}), index, two, two, 0, two); },
       "operands type for conv must be si8"},
      {"psum type",
       [&](Tensor &) {
         Tensor p = si16({1, 2, 2, 1}, {});
         return ConvSparseMac(p, fin, weight, index, two, two, 0, two);
       },
       "psum type for conv must be si32"},
      {"ranks",
       [&](Tensor &) {
         Tensor p = si32({2, 2, 1}, {});
         return ConvSparseMac(p, fin, weight, index, two, two, 0, two);
       },
       "rank of conv input and output must be same"},
      {"negative extent",
       [&](Tensor &p) {
         // Changing the extent on a copy leaves p's own shape as it was for the checks after the
         // call.
         Tensor negative = p;
         negative.shape[0] = -1;
         return ConvSparseMac(negative, fin, weight, index, two, two, 0, two);
       },
       "psum extent -1 at axis 0 is below 0"},
      {"unset psum passes its checks",
       [&](Tensor &) {
         Tensor p = unsetPsum;
         return ConvSparseMac(p, fin, si8({1, 2}, {}), index, two, two, 0, two);
       },
       "rank of conv weight must be at lease 3"},
  };
  for (const Case &c : cases) {
    Tensor psum = filled<std::int32_t>({1, 2, 2, 1}, ElementType::si32, 3);
    const kxtl::LogicalResult result = c.call(psum);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    // A refused call must leave psum as it was, so the checks have to finish before the first
    // write.
    EXPECT_EQ(valuesOf<std::int32_t>(psum), std::vector<std::int32_t>(4, 3)) << c.name;
  }
  // Too few kernel steps in the weight: refused, not read past.
  Tensor psum = si32({1, 2, 2, 1}, {});
  // A 2 by 2 kernel needs four steps, while the weight has one.
  EXPECT_FALSE(ConvSparseMac(psum, fin, weight, index, {2, 2}, two, 0, two).succeeded);
  // A kernel whose steps wrap to 0 in 64 bits, and positions past 64 bits.
  EXPECT_EQ(ConvSparseMac(psum, fin, weight, index, {1L << 32, 1L << 32}, two, 0, two).message,
            "weight and index must cover every batch entry, kernel step, channel and block");
  // Input positions subtract the pad, and the negation of the smallest long does not fit in a
  // long.
  EXPECT_EQ(ConvSparseMac(psum, fin, weight, index, {1, 1}, {std::numeric_limits<long>::min(), 0}, 0, two).message,
            "stride or pad out of range");
  // Output column 1 would start at 1 * max + 1, one past the largest long.
  EXPECT_EQ(ConvSparseMac(psum, fin, weight, index, {1, 1}, {0, -1}, 0, {1, std::numeric_limits<long>::max()}).message,
            "stride or pad out of range");
  // Index bytes that a product past 64 bits would wrap to 0.
  Tensor negativeIndex = tensorOf<std::uint16_t>({1, 1, 1}, ElementType::ui16, {});
  // With elements of two bytes, 2 * -2^63 is -2^64, which is 0 modulo 2^64, so a byte count alone
  // would look empty.
  negativeIndex.shape[2] = std::numeric_limits<long>::min();
  EXPECT_EQ(ConvSparseMac(psum, fin, weight, negativeIndex, {1, 1}, two, 0, two).message,
            "(Impl invoke) The input params: The 2-th parameter fails to convert. The tensor's extent -9223372036854775808 at axis 2 is below 0");
}

// psum accumulates in place: laid over fin's bytes it sums as over a
// separate buffer holding the same bytes.
TEST(ConvSparseMac, PsumOverFinSumsAsSeparateBuffers) {
  // 32 bytes are both the 1 * 2 * 2 * 8 input values and the eight si32 sums laid over them.
  std::vector<int> values(32);
  for (std::size_t i = 0; i < values.size(); ++i)
    values[i] = static_cast<int>(i * 7 % 23) - 11;
  const Tensor fin = si8({1, 2, 2, 8}, values);
  const Tensor weight = si8({2, 1, 4}, {1, -2, 3, -4, 5, -6, 7, -8});
  const Tensor index = tensorOf<std::uint8_t>({2, 1, 1}, ElementType::ui8, {0b01001001, 0b00110100});
  // Starts from fin's bytes read as si32, as the overlaid run does, but in storage of its own.
  // This run must come first, because the overlaid one overwrites fin.
  Tensor apart = overBytesOf(copyOfBytes(fin), {1, 2, 2, 2}, ElementType::si32);
  ASSERT_TRUE(ConvSparseMac(apart, copyOfBytes(fin), weight, index, {1, 1}, {0, 0}, 0, {1, 1}).succeeded);
  // The first sum covers input channels 0 to 3 of the first pixel, which the second output channel
  // still has to read; writing sums out directly would change its input.
  Tensor over = overBytesOf(fin, {1, 2, 2, 2}, ElementType::si32);
  ASSERT_TRUE(ConvSparseMac(over, fin, weight, index, {1, 1}, {0, 0}, 0, {1, 1}).succeeded);
  EXPECT_EQ(valuesOf<std::int32_t>(over), valuesOf<std::int32_t>(apart));
}

TEST(ConvSparseMac, TracedAndUntracedAgree) {
  Numbers numbers{99};
  std::vector<int> fin(2 * 4 * 4 * 8), w(3 * 9 * 4);
  std::vector<std::uint8_t> fields(3 * 9 * 1);
  for (int &v : fin)
    v = numbers.next(-128, 127);
  // The full si8 range is fine here, as no weights are added together into a dense kernel.
  for (int &v : w)
    v = numbers.next(-128, 127);
  for (std::uint8_t &v : fields)
    v = static_cast<std::uint8_t>(numbers.next(0, 255));
  const Tensor index = tensorOf<std::uint8_t>({3, 9, 1}, ElementType::ui8, fields);
  Tensor plain = si32({2, 4, 4, 3}, {}), traced = si32({2, 4, 4, 3}, {});
  ASSERT_TRUE(ConvSparseMac(plain, si8({2, 4, 4, 8}, fin), si8({3, 9, 4}, w), index, {3, 3}, {1, 1}, 5, {1, 1})
                  .succeeded);
  // Column 3 with left pad 1 covers input columns 2 to 4, and column 4 lies past the width of 4,
  // so the traced element also takes in the pad value 5.
  TraceAt trace({1, 2, 3, 2});
  ASSERT_TRUE(ConvSparseMac(traced, si8({2, 4, 4, 8}, fin), si8({3, 9, 4}, w), index, {3, 3}, {1, 1}, 5, {1, 1})
                  .succeeded);
  EXPECT_TRUE(Tensor::equal(plain, traced));
  // Nine steps of two blocks with two weights each give 36 lines; taps in the padding are traced
  // as well.
  EXPECT_EQ(trace.lines().size(), 9u * 2 * 2);
}

} // namespace
