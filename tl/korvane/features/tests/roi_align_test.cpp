/*
 * Checks RoiAlign, which samples a patch of fixed size from a feature level for each box, along
 * with its config functions and the forms that take one to five levels as separate arguments. The
 * first tensor of a list holds the boxes, the rest are the levels, with one stride per level.
 * Config derives the output shape and type, the caller allocates, and the kernel clips a box,
 * picks a level from its area and samples there. Box coordinates count quarter pixels. Refusals
 * are compared by message and must leave the output unchanged.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "image_test_support.h"
#include "kxtl/korvane/features.h"

namespace kxtl::korvane {
namespace {

using namespace test;

// The attributes of one call; the defaults are a single level at stride 1.
struct RoiAttributes {
  // Rows and columns of the output patch, in that order; exactly two values are accepted.
  std::vector<long> shape = {1, 1};
  // One stride per level, each a power of two from 1 to 1024: the number of image pixels per step
  // of that level.
  std::vector<long> featureStrides = {1};
  // Config and kernel accept the ratio and the mode only at these default values.
  long samplingRatio = 1;
  std::string interpolateMode = "bilinear";
  // Edge length in pixels of the box that belongs to canonicalLevel; it must be positive. With 224
  // and 4, a box of that size takes the level of stride 2^4 = 16.
  long canonicalBoxSize = 224;
  long canonicalLevel = 4;
  // Empty for no clipping, or four fractions of the box size for the left, top, right and bottom
  // side. A positive left value moves that side inwards, a negative one outwards.
  std::vector<double> boxClipRatio = {};
};

// This and configRoiAlign spread one RoiAttributes over the same argument order, so that a test
// gives config and kernel identical attributes.
LogicalResult runRoiAlign(Tensor &fout, const std::vector<Tensor> &features, const RoiAttributes &a) {
  return RoiAlign(fout, features, a.shape, a.featureStrides, a.samplingRatio, a.interpolateMode, a.canonicalBoxSize,
                  a.canonicalLevel, a.boxClipRatio);
}
LogicalResult configRoiAlign(Tensor &fout, const std::vector<Tensor> &features, const RoiAttributes &a) {
  return RoiAlignConfig(fout, features, a.shape, a.featureStrides, a.samplingRatio, a.interpolateMode,
                        a.canonicalBoxSize, a.canonicalLevel, a.boxClipRatio);
}

// Flattens rows of left, top, right and bottom into an si16 tensor of [rows, 4]. A row of another
// length would break the match between values and shape.
Tensor boxes(std::vector<std::vector<std::int16_t>> rows) {
  std::vector<std::int16_t> values;
  for (const auto &row : rows)
    values.insert(values.end(), row.begin(), row.end());
  return makeTensor<std::int16_t>({static_cast<long>(rows.size()), 4}, ElementType::si16, values);
}

// A 4 x 4 map at stride 1, pixel (y, x) holding 10y + x.
Tensor gridMap() {
  std::vector<std::int8_t> values;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      values.push_back(static_cast<std::int8_t>(10 * y + x));
  return makeTensor<std::int8_t>({4, 4, 1}, ElementType::si8, values);
}

std::vector<int> pooled(const std::vector<Tensor> &features, const RoiAttributes &a) {
  Tensor fout;
  EXPECT_TRUE(configRoiAlign(fout, features, a).succeeded);
  // The fill is 90 as si8, so the zeros expected for empty boxes must really be written by the
  // kernel.
  fout = filledBytes(fout.getShape().vec(), fout.type, 0x5A);
  const LogicalResult result = runRoiAlign(fout, features, a);
  EXPECT_TRUE(result.succeeded) << result.message;
  std::vector<int> values;
  for (std::int8_t v : readElements<std::int8_t>(fout))
    values.push_back(v);
  return values;
}

TEST(RoiAlign, LevelChoiceFromBoxArea) {
  // Level i holds i + 1 everywhere, so each patch shows the level it came from.
  std::vector<Tensor> features = {boxes({{0, 0, 896, 896},
                                         {0, 0, 444, 444},
                                         {0, 0, 1788, 1788},
                                         {0, 0, 80, 80},
                                         {0, 0, 8000, 8000}})};
  for (int level = 0; level < 4; ++level)
    features.push_back(filledBytes({8, 8, 1}, ElementType::si8, static_cast<unsigned char>(level + 1)));
  RoiAttributes a;
  a.featureStrides = {4, 8, 16, 32};
  // The boxes are 224, 111, 447, 20 and 2000 pixels wide. With one pixel added, 111 and 447 become
  // 112 and 448, half and twice the canonical 224, and so take strides 8 and 32, on either side of
  // 16. The last two would fall outside strides 4 to 32 and are held at the first and the last
  // level.
  EXPECT_EQ(pooled(features, a), (std::vector<int>{3, 2, 4, 1, 4}));
  // A box inverted by its clipping has a negative area: NaN takes level 0.
  RoiAttributes inverted = a;
  // The left side moves to 0.9 * 1000 = 900 and the right side to 1000 - 900 = 100, so the width
  // is -800 while the height stays 1000. The NaN has to be caught before it becomes an integer
  // level, a conversion C++ leaves undefined.
  inverted.boxClipRatio = {0.9, 0, 0.9, 0};
  EXPECT_EQ(pooled({boxes({{0, 0, 1000, 1000}}), features[1], features[2], features[3], features[4]}, inverted),
            (std::vector<int>{1}));
  // A canonical level at the end of the range of long takes the top level.
  RoiAttributes extreme = a;
  // Both extremes are paired with a box whose size alone would choose the opposite end: 80 units
  // took level 0 above and must now show 4, and 8000 units took the top level and must now show 1.
  extreme.canonicalLevel = std::numeric_limits<long>::max();
  EXPECT_EQ(pooled({boxes({{0, 0, 80, 80}}), features[1], features[2], features[3], features[4]}, extreme),
            (std::vector<int>{4}));
  extreme.canonicalLevel = std::numeric_limits<long>::min();
  EXPECT_EQ(pooled({boxes({{0, 0, 8000, 8000}}), features[1], features[2], features[3], features[4]}, extreme),
            (std::vector<int>{1}));
  // One level: every box samples it, whatever its size.
  a.featureStrides = {4};
  // features[2] holds 2 throughout, so the five 2s show that neither stride nor box size matters
  // here.
  EXPECT_EQ(pooled({features[0], features[2]}, a), (std::vector<int>{2, 2, 2, 2, 2}));
}

TEST(RoiAlign, BilinearSamplesOfCellCorners) {
  RoiAttributes a;
  // The 4 x 4 map sampled exactly at pixels (0, 0), (0, 2), (2, 0), (2, 2).
  a.shape = {2, 2};
  // The positions fit bins of (12 + 4) / 2 = 8 units, the box plus one pixel split in two, with a
  // sample at the start of each bin: 0 and 8 units are pixels 0 and 2.
  EXPECT_EQ(pooled({boxes({{0, 0, 12, 12}}), gridMap()}, a), (std::vector<int>{0, 2, 20, 22}));
  a.shape = {1, 1};
  // Halfway along a one-row map: halves round up, 1.5 to 2 and -1.5 to -1.
  const Tensor row = makeTensor<std::int8_t>({1, 2, 2}, ElementType::si8, {1, -2, 2, -1});
  // The left side at 2 units is pixel 0.5, so channel 0 is the mean of 1 and 2, and channel 1 the
  // mean of -2 and -1.
  EXPECT_EQ(pooled({boxes({{2, 0, 6, 4}}), row}, a), (std::vector<int>{2, -1}));
  // Beyond the last column only column W - 1 is read.
  EXPECT_EQ(pooled({boxes({{20, 0, 30, 4}}), gridMap()}, a), (std::vector<int>{3}));
  // Clipped by a tenth on each side: (10, 10) is pixel (2.5, 2.5).
  a.boxClipRatio = {0.1, 0.1, 0.1, 0.1};
  // A tenth of 100 leaves 10 to 90 units. At row and column 2.5 the map gives 25 + 2.5 = 27.5,
  // rounded up to 28.
  EXPECT_EQ(pooled({boxes({{0, 0, 100, 100}}), gridMap()}, a), (std::vector<int>{28}));
  // A clipped corner beyond the range of int32 saturates; the sample clamps to column 0.
  a.boxClipRatio = {-1e12, 0, 0, 0};
  // The left side moves by -1e12 * 8 units, while the top stays at 4 units, which is row 1. Row 1,
  // column 0 holds 10.
  EXPECT_EQ(pooled({boxes({{4, 4, 12, 12}}), gridMap()}, a), (std::vector<int>{10}));
  // Empty and inverted boxes give zeros before any clipping.
  a.boxClipRatio = {-0.5, -0.5, -0.5, -0.5};
  // The first box has width 0 and the second height -8. They still get patches, which keeps the
  // output in step with the box list.
  EXPECT_EQ(pooled({boxes({{4, 0, 4, 8}, {0, 8, 8, 0}}), gridMap()}, a), (std::vector<int>{0, 0}));
}

TEST(RoiAlign, ImageBatchesStridedOutputAndFixedArityForms) {
  // Two images of one 4 x 4 level, the second holding the first plus 50.
  std::vector<std::int8_t> values;
  // Values reach 50 + 33 = 83, which still fits si8.
  for (int n = 0; n < 2; ++n)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        values.push_back(static_cast<std::int8_t>(50 * n + 10 * y + x));
  const Tensor level = makeTensor<std::int8_t>({2, 4, 4, 1}, ElementType::si8, values);
  // Rank 3 boxes carry a leading image dimension: image 0 has box (0, 0, 12, 12), image 1 has box
  // (4, 4, 8, 8), and each is sampled from the map of its own image. The output is ordered image,
  // box, row, column, channel.
  const Tensor rois = makeTensor<std::int16_t>({2, 1, 4}, ElementType::si16, {0, 0, 12, 12, 4, 4, 8, 8});
  RoiAttributes a;
  a.shape = {2, 2};
  Tensor shaped;
  ASSERT_TRUE(RoiAlign1Config(shaped, rois, level, a.shape, a.featureStrides, 1, "bilinear", 224, 4, {}).succeeded);
  EXPECT_EQ(shaped.getShape().vec(), (std::vector<long>{2, 1, 2, 2, 1}));
  // Every other byte of the storage: the result goes through a dense copy.
  Tensor base = filledBytes({16}, ElementType::si8, 0x5A);
  Tensor fout = kxtl::test::makeView(base, {2, 1, 2, 2, 1}, {8, 8, 4, 2, 2}, 0);
  ASSERT_TRUE(RoiAlign1(fout, rois, level, a.shape, a.featureStrides, 1, "bilinear", 224, 4, {}).succeeded);
  std::vector<int> got;
  for (std::int8_t v : readElements<std::int8_t>(fout))
    got.push_back(v);
  // Box (1, 1, 2, 2) in pixels: bins of 4 units, samples at pixels 1 and 2.
  EXPECT_EQ(got, (std::vector<int>{0, 2, 20, 22, 61, 62, 71, 72}));
  // Byte 1 lies between two output elements, so a copy back that ignored the strides would show up
  // here.
  EXPECT_EQ(static_cast<unsigned char>(readElements<std::int8_t>(base)[1]), 0x5A);

  // The first box is 224 pixels wide and calls for stride 16; with only strides 4 and 8 it is held
  // at the top level, which holds 7. The second, 25 by 10 pixels, takes level 0 and its 3.
  const Tensor rois2 = boxes({{0, 0, 896, 896}, {0, 0, 100, 40}});
  const Tensor small = filledBytes({8, 8, 2}, ElementType::si8, 3);
  std::vector<Tensor> list = {rois2, small, filledBytes({8, 8, 2}, ElementType::si8, 7)};
  a.featureStrides = {4, 8};
  a.shape = {1, 1};
  Tensor viaList = filledBytes({2, 1, 1, 2}, ElementType::si8, 0);
  Tensor viaArgs = filledBytes({2, 1, 1, 2}, ElementType::si8, 0);
  ASSERT_TRUE(runRoiAlign(viaList, list, a).succeeded);
  ASSERT_TRUE(RoiAlign2(viaArgs, list[0], list[1], list[2], a.shape, a.featureStrides, 1, "bilinear", 224, 4, {})
                  .succeeded);
  EXPECT_EQ(readElements<std::int8_t>(viaList), (std::vector<std::int8_t>{7, 7, 3, 3}));
  EXPECT_EQ(readElements<std::int8_t>(viaArgs), readElements<std::int8_t>(viaList));

  // Three to five levels one by one; the large box takes level 2, then the top one.
  const Tensor &l0 = list[1];
  // The levels hold the distinct constants 3, 4, 5, 6 and 9, so an output value names the level it
  // came from.
  const Tensor l1 = filledBytes({8, 8, 2}, ElementType::si8, 4);
  const Tensor l2 = filledBytes({8, 8, 2}, ElementType::si8, 5);
  const Tensor l3 = filledBytes({8, 8, 2}, ElementType::si8, 6);
  const Tensor l4 = filledBytes({8, 8, 2}, ElementType::si8, 9);
  // Runs one fixed-arity form, passed in as a lambda because these functions differ in their
  // number of level arguments.
  auto topOf = [&](auto call, std::vector<long> featureStrides) {
    Tensor fout = filledBytes({2, 1, 1, 2}, ElementType::si8, 0);
    const LogicalResult result = call(fout, featureStrides);
    EXPECT_TRUE(result.succeeded) << result.message;
    return readElements<std::int8_t>(fout);
  };
  EXPECT_EQ(topOf([&](Tensor &f, std::vector<long> s) {
              return RoiAlign3(f, rois2, l0, l1, l2, a.shape, s, 1, "bilinear", 224, 4, {});
            }, {4, 8, 16}),
            (std::vector<std::int8_t>{5, 5, 3, 3}));
  EXPECT_EQ(topOf([&](Tensor &f, std::vector<long> s) {
              return RoiAlign4(f, rois2, l0, l1, l2, l3, a.shape, s, 1, "bilinear", 224, 4, {});
            }, {4, 8, 16, 32}),
            (std::vector<std::int8_t>{5, 5, 3, 3}));
  // Here stride 16 belongs to level 4, so the large box shows 9. In the two calls above stride 16
  // belongs to level 2, which holds 5.
  EXPECT_EQ(topOf([&](Tensor &f, std::vector<long> s) {
              return RoiAlign5(f, rois2, l0, l1, l2, l3, l4, a.shape, s, 1, "bilinear", 224, 4, {});
            }, {1, 2, 4, 8, 16}),
            (std::vector<std::int8_t>{9, 9, 3, 3}));
}

TEST(RoiAlign, ConfigShapesAndMessagesInCheckOrder) {
  struct Case {
    const char *label;
    std::vector<Tensor> features;
    RoiAttributes attributes;
    std::string message;
  };
  // Config is given tensors with shape and type only. Boxes made without a type are si8, which the
  // kernel refuses, but the cases that use them expect a message about shape first.
  auto t = [](std::vector<long> shape, ElementType type = ElementType::si8) { return shapeOnly(shape, type); };
  const Tensor rois = t({3, 4}, ElementType::si16);
  RoiAttributes plain;
  RoiAttributes shape3 = plain;
  shape3.shape = {2, 2, 2};
  RoiAttributes twoStrides = plain;
  twoStrides.featureStrides = {4, 8};
  RoiAttributes ratio2 = plain;
  ratio2.samplingRatio = 2;
  RoiAttributes upper = plain;
  upper.interpolateMode = "Bilinear";
  RoiAttributes threeStrides = plain;
  threeStrides.featureStrides = {4, 8, 12};
  RoiAttributes zeroStride = plain;
  zeroStride.featureStrides = {0};
  RoiAttributes wide = plain;
  // 1 << 17 is 131072, one above the largest accepted extent.
  wide.shape = {1, 1L << 17};
  RoiAttributes boxSize = plain;
  boxSize.canonicalBoxSize = 0;
  RoiAttributes farStride = plain;
  farStride.featureStrides = {2048};
  RoiAttributes clip = plain;
  clip.boxClipRatio = {1.0, 1.0};
  const Tensor level = t({20, 20, 16});
  // Cases with several strides pass as many levels, except the one that tests the count, since a
  // wrong count would stop them before the later checks. In "power of two" the strides 4 and 8
  // pass and 12 is the one reported.
  const std::vector<Case> cases = {
      {"rois only", {rois}, plain, "The input list should hold rois and at least one feature, but got 1 tensors."},
      {"empty list", {}, plain, "The input list should hold rois and at least one feature, but got 0 tensors."},
      {"rois rank", {t({3, 4, 4, 4}), t({20, 20, 16})}, plain, "The rank of input rois only support 2 and 3, but got 4."},
      {"level rank", {rois, t({20, 16})}, plain,
       "The rank of input rois is 2, expect input feature rank is 3, but got 2."},
      {"box width", {t({3, 5}), t({20, 20, 16})}, plain, "Roi c channel only support 4 or 6, but got 5."},
      {"shape", {rois, t({20, 20, 16})}, shape3, "Attribute shape should be size of 2, but got 3."},
      {"rest rank", {rois, t({20, 20, 16}), t({1, 10, 10, 16})}, twoStrides,
       "The rank of the rest input features must be the same to the first feature rank 3, but got 4"},
      {"batch", {t({2, 3, 4}), t({1, 20, 20, 16})}, plain,
       "Input batch must be the same, roi batch is 2, but got input feature[1] batch 1"},
      {"stride count", {rois, t({20, 20, 16})}, twoStrides,
       "The number of feature strides in the input should be consistent with the number of feature inputs."},
      {"ratio", {rois, t({20, 20, 16})}, ratio2, "sampling ration should be equal with 1, but it is 2"},
      {"mode", {rois, t({20, 20, 16})}, upper, "interpolate mode should be equal with bilinear, but got Bilinear"},
      {"two dynamic", {t({-1, -1, 4}), t({-1, 20, 20, 16})}, plain,
       "RoiAlign only support one dynamic axis for box num, roi has 2 dynamic dims."},
      {"dynamic level only", {rois, t({-20, 20, 16})}, plain,
       "RoiAlign only support one dynamic axis for box num, roi has 0 dynamic dims."},
      {"dynamic batch", {t({-1, 3, 4}), t({-1, 20, 20, 16})}, plain,
       "RoiAlign dynamic dim must be 0 when roi rank is 2, must be 1 when roi rank is 3, given roi rank is 3, "
       "dynamic dim is 0."},
      {"power of two", {rois, t({20, 20, 16}), t({10, 10, 16}), t({5, 5, 16})}, threeStrides,
       "All elements in featureStrides must be positive powers of two, but it is 12"},
      {"zero stride", {rois, t({20, 20, 16})}, zeroStride,
       "All elements in featureStrides must be positive powers of two, but it is 0"},
      // What the kernel refuses on the output the config would give.
      {"cf8 feature", {rois, t({20, 20, 16}, ElementType::cf8)}, plain, "Compute quantized roi align error"},
      {"si16 feature", {rois, t({20, 20, 16}, ElementType::si16)}, plain, "unknown element type: si16"},
      {"f32 feature", {rois, t({20, 20, 16}, ElementType::f32)}, plain, "Compute quantized roi align error"},
      {"f32 rois", {t({3, 4}, ElementType::f32), level}, plain, "unknown element type: f32"},
      {"mixed levels", {rois, level, t({10, 10, 16}, ElementType::ui8)}, twoStrides,
       "For RoiAlign, the type of feature should consistent with the type of output"},
      {"channels", {rois, level, t({10, 10, 8})}, twoStrides,
       "The channels of input feature[2] must be the same to the first feature 16, but got 8"},
      {"wide output", {rois, level}, wide, "RoiAlign output extents must be in [0, 131071], but got 131072"},
      {"box size", {rois, level}, boxSize, "canonicalBoxSize must be positive, but it is 0"},
      {"stride", {rois, level}, farStride, "featureStrides above 1024 are not supported, but it is 2048"},
      {"clip ratio", {rois, level}, clip, "boxClipRatio should be empty or of size 4, but got 2."},
  };
  for (const Case &c : cases) {
    Tensor fout;
    EXPECT_EQ(configRoiAlign(fout, c.features, c.attributes).message, c.message) << c.label;
    // A refused config must not touch fout, so the default Tensor still has rank 0.
    EXPECT_EQ(fout.rank, 0) << c.label;
  }
  RoiAttributes sized = plain;
  sized.shape = {7, 5};
  Tensor fout;
  // Boxes of six values are accepted like those of four, and the box width does not appear in the
  // output shape.
  ASSERT_TRUE(configRoiAlign(fout, {t({3, 6}, ElementType::si16), t({20, 20, 16})}, sized).succeeded);
  EXPECT_EQ(fout.getShape().vec(), (std::vector<long>{3, 7, 5, 16}));
  EXPECT_EQ(fout.type, ElementType::si8);
  sized.featureStrides = {4, 8};
  ASSERT_TRUE(
      configRoiAlign(fout, {t({2, 3, 4}, ElementType::si16), t({2, 20, 20, 16}), t({2, 10, 10, 16})}, sized).succeeded);
  EXPECT_EQ(fout.getShape().vec(), (std::vector<long>{2, 3, 7, 5, 16}));
  sized.featureStrides = {4};
  // A dynamic number of boxes is accepted, and its -1 is passed on to the output.
  ASSERT_TRUE(configRoiAlign(fout, {t({-1, 4}, ElementType::si16), t({20, 20, 16})}, sized).succeeded);
  EXPECT_EQ(fout.getShape().vec(), (std::vector<long>{-1, 7, 5, 16}));
}

TEST(RoiAlign, KernelMessagesNothingWritten) {
  struct Case {
    const char *label;
    Tensor fout;
    std::vector<Tensor> features;
    RoiAttributes attributes;
    std::string message;
  };
  auto level = [](std::vector<long> shape, ElementType type = ElementType::si8) {
    return filledBytes(shape, type, 1);
  };
  auto out = [](std::vector<long> shape, ElementType type = ElementType::si8) {
    return filledBytes(shape, type, 0x5A);
  };
  const Tensor rois = boxes({{0, 0, 8, 8}});
  RoiAttributes plain;
  RoiAttributes ratio2 = plain;
  ratio2.samplingRatio = 2;
  // Ratio and mode are both wrong here and the ratio message is expected, which pins the order of
  // the two checks. The kernel words these refusals differently from config, so the texts in the
  // two tests are not interchangeable.
  ratio2.interpolateMode = "nearest";
  RoiAttributes nearest = plain;
  nearest.interpolateMode = "nearest";
  RoiAttributes twoStrides = plain;
  twoStrides.featureStrides = {1, 2};
  RoiAttributes hugeStride = plain;
  hugeStride.featureStrides = {2048};
  RoiAttributes zeroBox = plain;
  zeroBox.canonicalBoxSize = 0;
  RoiAttributes threeClips = plain;
  threeClips.boxClipRatio = {0.1, 0.1, 0.1};
  // "f32 output" and "ui8 output" change the level type too, because they would otherwise stop at
  // the mismatch that "level type" tests. In "channels" the output has the 2 channels of the first
  // level, so that only the second level is wrong. In "empty map" a height of 0 leaves no row to
  // sample.
  const std::vector<Case> cases = {
      {"ratio before mode", out({1, 1, 1, 1}), {rois, level({4, 4, 1})}, ratio2,
       "Currently, sampling ration should be set 1"},
      {"mode", out({1, 1, 1, 1}), {rois, level({4, 4, 1})}, nearest,
       "Currently, interpolate mode should be set bilinear"},
      {"level type", out({1, 1, 1, 1}), {rois, level({4, 4, 1}, ElementType::ui8)}, plain,
       "For RoiAlign, the type of feature should consistent with the type of output"},
      {"no level", out({1, 1, 1, 1}), {rois}, plain,
       "The input list should hold rois and at least one feature, but got 1 tensors."},
      {"stride count", out({1, 1, 1, 1}), {rois, level({4, 4, 1})}, twoStrides,
       "The number of feature strides in the input should be consistent with the number of feature inputs."},
      {"large stride", out({1, 1, 1, 1}), {rois, level({4, 4, 1})}, hugeStride,
       "featureStrides above 1024 are not supported, but it is 2048"},
      {"canonical box", out({1, 1, 1, 1}), {rois, level({4, 4, 1})}, zeroBox,
       "canonicalBoxSize must be positive, but it is 0"},
      {"clip ratio", out({1, 1, 1, 1}), {rois, level({4, 4, 1})}, threeClips,
       "boxClipRatio should be empty or of size 4, but got 3."},
      {"channels", out({1, 1, 1, 2}), {rois, level({4, 4, 2}), level({2, 2, 1})}, twoStrides,
       "The channels of input feature[2] must be the same to the first feature 2, but got 1"},
      {"fout channels", out({1, 1, 1, 2}), {rois, level({4, 4, 1})}, plain,
       "RoiAlign fout shape should be [1,1,1,1], but got [1,1,1,2]"},
      {"fout boxes", out({2, 1, 1, 1}), {rois, level({4, 4, 1})}, plain,
       "RoiAlign fout shape should be [1,1,1,1], but got [2,1,1,1]"},
      {"empty map", out({1, 1, 1, 1}), {rois, level({0, 4, 1})}, plain,
       "The height and width of input feature[1] must be in [1, 131071], but got 0"},
      {"f32 output", out({1, 1, 1, 1}, ElementType::f32), {rois, level({4, 4, 1}, ElementType::f32)}, plain,
       "Compute quantized roi align error"},
      {"si8 boxes", out({1, 1, 1, 1}), {makeTensor<std::int8_t>({1, 4}, ElementType::si8, {0, 0, 8, 8}), level({4, 4, 1})},
       plain, "unknown element type: si8"},
      {"f32 boxes", out({1, 1, 1, 1}), {makeTensor<float>({1, 4}, ElementType::f32, {0, 0, 8, 8}), level({4, 4, 1})},
       plain, "unknown element type: f32"},
      {"ui8 output", out({1, 1, 1, 1}, ElementType::ui8), {rois, level({4, 4, 1}, ElementType::ui8)}, plain,
       "unknown element type: ui8"},
      {"rois without storage", out({1, 1, 1, 1}), {shapeOnly({1, 4}, ElementType::si16), level({4, 4, 1})}, plain,
       "rois has no storage for its shape"},
  };
  for (const Case &c : cases) {
    Tensor fout = c.fout;
    // The bytes are captured before the call, because a refusal has to come before the first write
    // to the output.
    const std::vector<unsigned char> before = storageBytes(fout);
    EXPECT_EQ(runRoiAlign(fout, c.features, c.attributes).message, c.message) << c.label;
    EXPECT_EQ(storageBytes(fout), before) << c.label;
  }
}

} // namespace
} // namespace kxtl::korvane
