// The whole convolution with fp24 post-processing: by name as a host runs
// it, with the fp24 table stage and its blob rules, and the direct partial
// sums.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "host_run.h"
#include "kxtl/m30/tae.h"
#include "tae_test_support.h"

// The test program is one unit: this file's helpers keep a namespace of their own.
namespace conv_mac_fpp_cases {

using namespace taetest;
using kxtl::LogicalResult;
using kxtl::m30::intrinsic::TaeConvMacFPP;

// fin [1, 2, 2, 2], weight [2, 1, 1, 2]: a 1x1 convolution of two channels.
const std::vector<int> finValues{1, 2, -3, 4, 5, -6, 7, 8}, weightValues{1, 1, 2, -1};
// One entry per spatial axis; unit serves as both stride and dilation, so each output pixel
// depends on one input pixel.
const std::vector<long> noPad{0, 0}, unit{1, 1};
// psum: channel 0 is a + b, channel 1 is 2a - b.
const std::vector<std::int64_t> psumValues{3, 0, 1, -10, -1, 16, 15, 6};

// One row of three floats per output channel, matching the two kernels in weightValues.
Tensor records(const std::vector<float> &values) { return tensorOf<float>({2, 3}, ElementType::f32, values); }

// Sumin is absent, groups is 1 and the flag between direct and relu stays true, so a test varies
// only the records, the table and the two named flags.
LogicalResult run(Tensor &fout, const Tensor &quantInfo, const Tensor &lut, bool direct, bool relu) {
  return TaeConvMacFPP(fout, si8({1, 2, 2, 2}, finValues), si8({2, 1, 1, 2}, weightValues), quantInfo, absent(), lut,
                       0, noPad, unit, unit, 1, direct, true, relu);
}

// A 288-byte blob of one range of slope 1 (so the table passes values
// through), then 64 table words and 8 range words.
std::vector<std::uint8_t> identityBlob() {
  // 64 four-byte words fill bytes 0 to 255 and 8 more fill bytes 256 to 287. The table words stay
  // zero.
  std::vector<std::uint8_t> blob(288, 0);
  const int ranges[8] = {0, 0x3F8000, 0x7F8000, 0, 0x3F8000, 0x408000, 0, 0x3F8000};
  std::memcpy(blob.data() + 256, ranges, sizeof(ranges));
  return blob;
}

TEST(TaeConvMacFPP, RunsByName) {
  using host::HostArray;
  HostArray fin = HostArray::of<std::int8_t>(ElementType::si8, {1, 2, 2, 2},
                                             std::vector<std::int8_t>(finValues.begin(), finValues.end()));
  HostArray weight = HostArray::of<std::int8_t>(ElementType::si8, {2, 1, 1, 2},
                                                std::vector<std::int8_t>(weightValues.begin(), weightValues.end()));
  HostArray quantInfo = HostArray::of<float>(ElementType::f32, {2, 3}, std::vector<float>{0.5f, 1, 1, 0, 0.5f, 1});
  // Default-constructed arrays take the places of the optional sumin and table, which keeps the
  // positions of the later arguments.
  HostArray sumin, lut;
  HostArray fout = HostArray::of<std::int32_t>(ElementType::si32, {1, 2, 2, 2}, std::vector<std::int32_t>(8, 0));
  // The list follows the order of the direct call's parameters after fout: operands, pad value,
  // pad, stride, dilation, groups, then the three flags.
  const host::Result result = host::runImplOnly(
      "m30::Conv2dFpp", fout,
      {fin.value(), weight.value(), quantInfo.value(), sumin.value(), lut.value(), host::int64(0),
       host::array(ude::TypeTag::Int64Array, noPad), host::array(ude::TypeTag::Int64Array, unit),
       host::array(ude::TypeTag::Int64Array, unit), host::int64(1), host::boolean(false), host::boolean(false),
       host::boolean(false)});
  // Stops here on failure, since fout's elements would then say nothing about the arithmetic.
  ASSERT_TRUE(result.success) << result.message;
  // Channel 0: psum + 0.5, ties to even; channel 1: psum x 0.5.
  EXPECT_EQ(fout.elements<std::int32_t>(), (std::vector<std::int32_t>{4, 0, 2, -5, 0, 8, 16, 3}));
}

// Records of all nines would alter the sums if they were applied, so getting psumValues back shows
// that the direct path skips them. The second run shows that relu still acts there: -10 and -1
// become 0 and the other six values stay.
TEST(TaeConvMacFPP, DirectPartialSums) {
  Tensor fout = integers(ElementType::si32, {1, 2, 2, 2}, {});
  ASSERT_TRUE(run(fout, records({9, 9, 9, 9, 9, 9}), absent(), true, false).succeeded);
  EXPECT_EQ(integersOf(fout), psumValues);
  ASSERT_TRUE(run(fout, records({9, 9, 9, 9, 9, 9}), absent(), true, true).succeeded);
  EXPECT_EQ(integersOf(fout), (std::vector<std::int64_t>{3, 0, 1, 0, 0, 16, 15, 6}));
}

TEST(TaeConvMacFPP, TableStageMapsThePostProcessedValues) {
  const std::vector<std::uint8_t> blob = identityBlob();
  const Tensor lut = tensorOf<std::uint8_t>({288}, ElementType::ui8, blob);
  const Tensor quantInfo = records({0.25f, 1.5f, 1, -1, 0.5f, 1});
  // The stages by hand: fp24 post-processing into f32, then the table.
  Tensor stage = kxtl::createF32Tensor({1, 2, 2, 2});
  // The intermediate is f32 so that the fractions made by records such as 0.25 and 1.5 reach the
  // table unrounded.
  ASSERT_TRUE(kxtl::m30::intrinsic::TaeConvFPP(stage, integers(ElementType::si32, {1, 2, 2, 2}, psumValues), absent(),
                                              quantInfo, false, false, true)
                  .succeeded);
  // TaeFP24Lut takes the table and the ranges as separate int arrays, so the blob is split at byte
  // 256, the same offset identityBlob writes to.
  int table[64], ranges[8];
  std::memcpy(table, blob.data(), sizeof(table));
  std::memcpy(ranges, blob.data() + 256, sizeof(ranges));
  for (ElementType foutType : {ElementType::si8, ElementType::f16, ElementType::f32}) {
    Tensor expected = kxtl::allocateContiguousTensor({1, 2, 2, 2}, foutType);
    ASSERT_TRUE(kxtl::m30::intrinsic::TaeFP24Lut(expected, stage, table, ranges, true).succeeded);
    Tensor fout = kxtl::allocateContiguousTensor({1, 2, 2, 2}, foutType);
    const LogicalResult result = run(fout, quantInfo, lut, false, true);
    ASSERT_TRUE(result.succeeded) << result.message;
    // Raw bytes are compared so that one check serves si8, f16 and f32, and so that differences
    // float equality hides, such as the sign of zero, still count. The shape holds 8 elements, so
    // 8, 16 or 32 bytes are read, which covers the whole dense tensor.
    const auto bytes = [](const Tensor &t) {
      const auto *first = static_cast<const unsigned char *>(t.storage->data);
      return std::vector<unsigned char>(first, first + 8 * t.getElementByteWidth());
    };
    EXPECT_EQ(bytes(fout), bytes(expected));
  }
}

TEST(TaeConvMacFPP, StageRefusalsLeaveFoutUntouched) {
  const std::vector<std::uint8_t> blob = identityBlob();
  const Tensor lut = tensorOf<std::uint8_t>({288}, ElementType::ui8, blob);
  // Each case breaks one stage. The direct case fails even though the caller's fout is si32,
  // because with a table present the stage before it writes f32. The 72 si32 elements do add up to
  // 288 bytes, so that case is refused for its element width and not for its size.
  struct Case {
    const char *name;
    Tensor quantInfo, lut;
    bool direct;
    const char *message;
  } const cases[] = {
      {"post-processing", si64({2, 3}, {}), absent(), false, "decoded quantInfo must be f32"},
      {"direct partial sums with a table write f32", records(std::vector<float>(6)), lut, true,
       "fout must be si32 if DirectPsumEn is true"},
      {"table of 287 bytes", records(std::vector<float>(6)),
       tensorOf<std::uint8_t>({287}, ElementType::ui8, std::vector<std::uint8_t>(blob.begin(), blob.end() - 1)),
       false, "lut tensor must hold a table of at least 288 one-byte elements"},
      {"table of wider elements", records(std::vector<float>(6)), tensorOf<std::int32_t>({72}, ElementType::si32, {}),
       false, "lut tensor must hold a table of at least 288 one-byte elements"},
  };
  for (const Case &c : cases) {
    // 77 is none of the partial sums, so a stage that wrote to fout before the refusal would show
    // up in the comparison below.
    Tensor fout = integers(ElementType::si32, {1, 2, 2, 2}, std::vector<std::int64_t>(8, 77));
    const LogicalResult result = run(fout, c.quantInfo, c.lut, c.direct, false);
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_EQ(integersOf(fout), std::vector<std::int64_t>(8, 77)) << c.name;
  }
  Tensor fout = integers(ElementType::si32, {1, 2, 2, 2}, {});
  // Called directly because run fixes the pad at two entries, and this case needs three to make
  // the multiply-accumulate stage refuse.
  EXPECT_EQ(TaeConvMacFPP(fout, si8({1, 2, 2, 2}, finValues), si8({2, 1, 1, 2}, weightValues),
                          records(std::vector<float>(6)), absent(), absent(), 0, {0, 0, 0}, unit, unit, 1, false,
                          false, false)
                .message,
            "wrong size of pad");
}

} // namespace conv_mac_fpp_cases
