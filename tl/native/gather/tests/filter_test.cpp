// Filter: positions whose channel maximum reaches the threshold, the four
// outputs' entries and shapes, the threshold per element type, and every
// refusal in check order with the outputs left untouched.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/tests/kernel_support.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/gather.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using test::makeTensor;
using test::readElements;

// The four outputs with room for an entry per position, bytes set to 0x5A.
struct Outputs {
  // A successful run shrinks the shapes of these tensors to the kept count, so one instance serves
  // one run; the test with two thresholds builds a second instance for its second call.
  Tensor maxValue, maxIndex, coord, data;

  // Capacity must be at least the number of positions, rows times columns, since the kernel
  // refuses outputs that could not hold an entry for each. Max value and data take the input's
  // element type; index and coord stay si16 for every input.
  Outputs(long capacity, long channels, ET type)
      : maxValue(patterned({capacity}, type)), maxIndex(patterned({capacity}, ET::si16)),
        coord(patterned({capacity, 2}, ET::si16)), data(patterned({capacity, channels}, type)) {}
  // Static so that the refusal test can build single tensors, malformed shapes included, without
  // the matching set the constructor makes.
  static Tensor patterned(std::vector<long> shape, ET type) {
    Tensor tensor = allocateContiguousTensor(shape, type);
    if (tensor.storage && tensor.storage->data != nullptr)
      std::memset(tensor.storage->data, 0x5A, tensor.storage->size);
    return tensor;
  }
  // The channel range is half-open: begin 1 and end 3 search channels 1 and 2. The threshold is
  // passed as a double whatever the element type, and Filter converts it.
  LogicalResult run(const Tensor &fin, long begin, long end, double threshold) {
    return Filter(maxValue, maxIndex, coord, data, fin, begin, end, threshold);
  }
  std::vector<std::int16_t> indices() const { return readElements<std::int16_t>(maxIndex); }
  std::vector<std::int16_t> coords() const { return readElements<std::int16_t>(coord); }
};

TEST(Filter, KeepsPositionsWhoseMaximumReachesTheThreshold) {
  // [2, 3, 4]: position p holds p, p + 10, p + 20 or p - 5 ... in channels 0-3;
  // the maximum of channels 1-2 is at channel 2 except at positions 2 and 4.
  std::vector<float> values;
  for (int p = 0; p < 6; ++p) {
    const bool channelOne = p == 2 || p == 4;
    // With channels 1 and 2 searched, the maxima by position are 20, 21, 32, 23, 34 and 25.
    // Channel 0 holds 100 and up, so a search that ignored the range would pick it everywhere and
    // show at once.
    values.insert(values.end(), {100.0f + p, channelOne ? 30.0f + p : 10.0f + p, channelOne ? 1.0f : 20.0f + p, -1});
  }
  const Tensor fin = makeTensor<float>({2, 3, 4}, ET::f32, values);
  Outputs out(6, 4, ET::f32);
  // The threshold equals position 3's maximum: at least, not greater.
  ASSERT_TRUE(out.run(fin, 1, 3, 23.0).succeeded);
  // Maxima 20 and 21 fall short of 23, so four of the six positions remain.
  EXPECT_EQ(out.maxValue.getShape().vec(), (std::vector<long>{4}));
  EXPECT_EQ(out.data.getShape().vec(), (std::vector<long>{4, 4}));
  EXPECT_EQ(readElements<float>(out.maxValue), (std::vector<float>{32, 23, 34, 25}));
  EXPECT_EQ(out.indices(), (std::vector<std::int16_t>{1, 2, 1, 2}));
  // Pairs of row and column: kept positions 2, 3, 4 and 5 of a 2 by 3 grid are (0,2), (1,0), (1,1)
  // and (1,2), so entries follow position order.
  EXPECT_EQ(out.coords(), (std::vector<std::int16_t>{0, 2, 1, 0, 1, 1, 1, 2}));
  // Data rows hold all channels, those outside the range too.
  EXPECT_EQ(readElements<float>(out.data)[0], 102.0f);
  // The last of the 16 data values is channel 3 of position 5, outside the searched range.
  EXPECT_EQ(readElements<float>(out.data)[15], -1.0f);
  // Strides, offset and storage stay; only the shapes shrink.
  EXPECT_EQ(out.data.strides[0], 16);
}

TEST(Filter, TiesAbsoluteIndicesAndLeadingBatch) {
  // [1, 1, 2, 8]: ties keep the lowest channel; the index counts from 0.
  std::vector<float> values = {0, 0, 0, 0, 0, 4, 0, 9, 0, 0, 0, 0, 0, 7, 7, 1};
  Outputs out(2, 8, ET::f32);
  // Channels 5 to 7 hold 4, 0, 9 at the first position and 7, 7, 1 at the second. The results 7
  // and 5 are channel numbers in the whole vector; relative to the range they would be 2 and 0.
  ASSERT_TRUE(out.run(makeTensor<float>({1, 1, 2, 8}, ET::f32, values), 5, 8, 0.0).succeeded);
  EXPECT_EQ(out.indices(), (std::vector<std::int16_t>{7, 5}));
  EXPECT_EQ(out.coords(), (std::vector<std::int16_t>{0, 0, 0, 1}));

  // No position passes: four empty outputs.
  Outputs none(2, 8, ET::f32);
  // The largest value is 9, so a threshold of 100 keeps nothing; that is a success, with a leading
  // extent of 0 and the trailing extents 2 and 8 kept.
  ASSERT_TRUE(none.run(makeTensor<float>({1, 1, 2, 8}, ET::f32, values), 0, 8, 100.0).succeeded);
  EXPECT_EQ(none.maxValue.getShape().vec(), (std::vector<long>{0}));
  EXPECT_EQ(none.maxIndex.getShape().vec(), (std::vector<long>{0}));
  EXPECT_EQ(none.coord.getShape().vec(), (std::vector<long>{0, 2}));
  EXPECT_EQ(none.data.getShape().vec(), (std::vector<long>{0, 8}));
}

TEST(Filter, ThresholdInTheElementType) {
  struct Case {
    const char *name;
    Tensor fin;
    double threshold;
    // Each input is a single position, so this is 0 or 1.
    long kept;
  };
  // 0.7 as a float is about 0.69999999. Converted to f32 the threshold becomes the same number and
  // the maximum passes; compared as f64 the threshold stays larger and the maximum fails.
  const float nearest = static_cast<float>(0.7); // just below the double 0.7
  const std::vector<Case> cases = {
      {"f32 maximum equal to the single nearest 0.7", makeTensor<float>({1, 1, 1}, ET::f32, {nearest}), 0.7, 1},
      {"f64 maximum of that single value", makeTensor<double>({1, 1, 1}, ET::f64, {nearest}), 0.7, 0},
      {"f16 threshold of 65520 rounds to infinity, finite max",
       makeTensor<half>({1, 1, 1}, ET::f16, {half(65504.0)}), 65520.0, 0},
      {"f16 threshold of 65520, infinite max", makeTensor<half>({1, 1, 1}, ET::f16, {half::fromBits(0x7C00)}),
       65520.0, 1},
      {"f16 NaN threshold", makeTensor<half>({1, 1, 1}, ET::f16, {half(1.0)}), std::nan(""), 0},
      {"si8 -3.7 truncates to -3: -3 passes", makeTensor<std::int8_t>({1, 1, 1}, ET::si8, {-3}), -3.7, 1},
      {"si8 -3.7: -4 does not", makeTensor<std::int8_t>({1, 1, 1}, ET::si8, {-4}), -3.7, 0},
      {"si16 threshold 300.9", makeTensor<std::int16_t>({1, 1, 2}, ET::si16, {300, 299}), 300.9, 1},
      // 65836 truncates and narrows to 300.
      {"si16 threshold narrowed to its low 16 bits", makeTensor<std::int16_t>({1, 1, 1}, ET::si16, {300}), 65836.0, 1},
  };
  for (const Case &c : cases) {
    Outputs out(1, c.fin.shape[2], c.fin.type);
    ASSERT_TRUE(out.run(c.fin, 0, c.fin.shape[2], c.threshold).succeeded) << c.name;
    EXPECT_EQ(out.maxValue.shape[0], c.kept) << c.name;
  }
}

TEST(Filter, PositionAndChannelIndicesKeepTheirLow16Bits) {
  // 32769 columns: the last position's column reads -32768; its maximum is
  // in channel 0. One position of 32770 channels: channel 32769 reads -32767.
  const long columns = 32769;
  // Every value equals the threshold of 1, so all positions are kept and the last entry belongs to
  // column 32768, one past the largest si16 value.
  std::vector<std::int8_t> wide(static_cast<std::size_t>(columns), 1);
  Outputs rows(columns, 1, ET::si8);
  ASSERT_TRUE(rows.run(makeTensor<std::int8_t>({1, columns, 1}, ET::si8, wide), 0, 1, 1.0).succeeded);
  EXPECT_EQ(rows.coords().back(), -32768);

  std::vector<std::int8_t> channels(32770, 0);
  channels.back() = 5;
  Outputs deep(1, 32770, ET::si8);
  // The maximum sits at channel 32769, and 32769 - 65536 = -32767.
  ASSERT_TRUE(deep.run(makeTensor<std::int8_t>({1, 1, 32770}, ET::si8, channels), 0, 32770, 5.0).succeeded);
  EXPECT_EQ(deep.indices(), (std::vector<std::int16_t>{-32767}));
}

TEST(Filter, StridedChannelVectorsReadAsDense) {
  // fin is a [2, 2, 2] view that takes every other element of [2, 2, 4].
  const Tensor base = kxtl::test::makeIota<float>({2, 2, 4}, ET::f32);
  // Strides are in bytes: 8 skips one f32 between channels. The four positions read 0 2, 4 6, 8 10
  // and 12 14, so a threshold of 10 keeps the last two.
  const Tensor fin = kxtl::test::makeView(base, {2, 2, 2}, {32, 16, 8}, 0);
  Outputs out(4, 2, ET::f32);
  ASSERT_TRUE(out.run(fin, 0, 2, 10.0).succeeded);
  EXPECT_EQ(readElements<float>(out.maxValue), (std::vector<float>{10, 14}));
  EXPECT_EQ(readElements<float>(out.data), (std::vector<float>{8, 10, 12, 14}));
}

TEST(Filter, RefusalsInCheckOrderLeaveTheOutputsAlone) {
  struct Case {
    const char *name;
    std::vector<long> maxValue, maxIndex, coord, data;
    ET finType;
    std::vector<long> finShape;
    long begin, end;
    const char *message;
    ET outType = ET::invalid; // max value and data: fin's type unless set
  };
  // A -1 in max index against 6 is refused as a mismatch, while a -1 in max value passes that
  // comparison and is refused in the last row for missing data.
  const std::vector<Case> cases = {
      {"max value of rank 2", {6, 1}, {6}, {6, 2}, {6, 4}, ET::f32, {2, 3, 4}, 0, 4,
       "max value and max index of filter output must be rank of 1"},
      {"data of rank 1", {6}, {6}, {6, 2}, {6}, ET::f32, {2, 3, 4}, 0, 4,
       "filter coord and filter data of filter output must be rank of 2"},
      {"first dimensions 6, 6, 6, 5", {6}, {6}, {6, 2}, {5, 4}, ET::f32, {2, 3, 4}, 0, 4,
       "axis 0 for each output must be identical"},
      {"a later -1 does not match 6", {6}, {-1}, {6, 2}, {6, 4}, ET::f32, {2, 3, 4}, 0, 4,
       "axis 0 for each output must be identical"},
      {"coord of [6, 3]", {6}, {6}, {6, 3}, {6, 4}, ET::f32, {2, 3, 4}, 0, 4, "last dim of filter coord must be 2"},
      {"data of [6, 5]", {6}, {6}, {6, 2}, {6, 5}, ET::f32, {2, 3, 4}, 0, 4,
       "last dim for filter input and filter data must be equal"},
      {"si32 input", {6}, {6}, {6, 2}, {6, 4}, ET::si32, {2, 3, 4}, 0, 4,
       "filter input must be f64, f32, f16, si16 or si8"},
      {"input of rank 2", {3}, {3}, {3, 2}, {3, 4}, ET::f32, {3, 4}, 0, 4,
       "filter input must have a row, a column and a channel dimension"},
      {"empty channel range", {6}, {6}, {6, 2}, {6, 4}, ET::f32, {2, 3, 4}, 2, 2,
       "filter channel range must lie inside the input's channels"},
      {"channel range past C", {6}, {6}, {6, 2}, {6, 4}, ET::f32, {2, 3, 4}, 1, 5,
       "filter channel range must lie inside the input's channels"},
      {"max value of another type", {6}, {6}, {6, 2}, {6, 4}, ET::f32, {2, 3, 4}, 0, 4,
       "filter max value and data must have the input's type, max index and coord si16", ET::f16},
      {"room for fewer entries than positions", {5}, {5}, {5, 2}, {5, 4}, ET::f32, {2, 3, 4}, 0, 4,
       "filter outputs must hold a dense entry for every position"},
      {"outputs with a dynamic dimension", {-1}, {6}, {6, 2}, {6, 4}, ET::f32, {2, 3, 4}, 0, 4,
       "filter input and outputs must have data"},
  };
  for (const Case &c : cases) {
    // ET::invalid serves as the not-set marker, so a case cannot ask for outputs of that type.
    const ET outType = c.outType == ET::invalid ? c.finType : c.outType;
    auto make = [](std::vector<long> shape, ET type) {
      // A dynamic (negative) size gets no storage, as a host leaves it.
      for (long size : shape)
        if (size < 0)
          return Tensor(shape, std::vector<long>(shape.size(), 0), type, 0, nullptr);
      return Outputs::patterned(shape, type);
    };
    Tensor maxValue = make(c.maxValue, outType), maxIndex = make(c.maxIndex, ET::si16);
    Tensor coord = make(c.coord, ET::si16), data = make(c.data, outType);
    const Tensor fin = Outputs::patterned(c.finShape, c.finType);
    // Copies taken before the call, since the kernel gets the tensors by reference.
    const auto before = std::vector<std::vector<unsigned char>>{test::storageBytes(maxValue), test::storageBytes(maxIndex),
                                                                test::storageBytes(coord), test::storageBytes(data)};
    const LogicalResult result = Filter(maxValue, maxIndex, coord, data, fin, c.begin, c.end, 0.0);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    // Shapes are compared as well as bytes, because a successful run changes the shapes while the
    // storage stays in place.
    EXPECT_EQ(maxValue.getShape().vec(), c.maxValue) << c.name;
    EXPECT_EQ(data.getShape().vec(), c.data) << c.name;
    const auto after = std::vector<std::vector<unsigned char>>{test::storageBytes(maxValue), test::storageBytes(maxIndex),
                                                               test::storageBytes(coord), test::storageBytes(data)};
    EXPECT_EQ(after, before) << c.name;
  }
}

} // namespace
} // namespace kxtl::native
