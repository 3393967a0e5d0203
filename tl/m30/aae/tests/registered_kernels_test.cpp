// The kernels as a host runs them: found by name in the reference
// library, arguments as tagged values over the host's memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host_run.h"
#include "kxtl/library_manager.h"

namespace {

using host::HostArray;
using kxtl::ElementType;

// The elements are long because these lists go out under the Int64Array tag.
const std::vector<long> byNameWindow{2, 2}, byNameStride{1, 1}, byNameNoPad{0, 0};
// One input pixel in the resize kernels' start and step, which carry 16 fraction bits: 32768 is
// half a pixel, and -65536 walks back one column per output column.
constexpr long byNameUnit = 65536;

// A 1 x 1 window makes the pool a copy of row 0, so 1.0 and -0.0 must come back with their bits
// unchanged. Row 1 holds a NaN and 2.0 that no window reaches; taking in that row would turn the
// second column into 0x4000.
TEST(AaeRegisteredKernels, MaxPoolByNameOnHalves) {
  HostArray fin = HostArray::of<std::uint16_t>(ElementType::f16, {1, 2, 2, 1}, {0x3C00, 0x8000, 0x7E00, 0x4000});
  HostArray fout = HostArray::of<std::uint16_t>(ElementType::f16, {1, 1, 2, 1}, {0, 0});
  const host::Result result =
      host::runImplOnly("m30::MaxPool2d", fout,
                        {fin.value(), host::array(ude::TypeTag::Int64Array, std::vector<long>{1, 1}),
                         host::array(ude::TypeTag::Int64Array, byNameStride),
                         host::array(ude::TypeTag::Int64Array, byNameNoPad), host::int64(0), host::boolean(false)});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(fout.elements<std::uint16_t>(), (std::vector<std::uint16_t>{0x3C00, 0x8000}));
}

// One 2 x 2 window covers the image: (1 + 2 + 3 + 4) / 4 = 2.5, which the ROUND mode takes up to
// 3. Truncation would store 2, so the value tells the two apart.
TEST(AaeRegisteredKernels, AvgPoolByName) {
  HostArray fin = HostArray::of<std::int8_t>(ElementType::si8, {1, 2, 2, 1}, {1, 2, 3, 4});
  HostArray fout = HostArray::of<std::int8_t>(ElementType::si8, {1, 1, 1, 1}, {0});
  const std::vector<long> stride{2, 2};
  const std::string round = "ROUND";
  const host::Result result = host::runImplOnly(
      "m30::AvgPool2d", fout,
      {fin.value(), host::array(ude::TypeTag::Int64Array, byNameWindow), host::array(ude::TypeTag::Int64Array, stride),
       host::array(ude::TypeTag::Int64Array, byNameNoPad), host::int64(0), host::boolean(false), host::int64(0),
       host::int64(1), host::int64(2), host::str(round), host::boolean(true)});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(fout.elements<std::int8_t>(), (std::vector<std::int8_t>{3}));
}

TEST(AaeRegisteredKernels, ResizeByName) {
  HostArray fin = HostArray::of<std::uint8_t>(ElementType::ui8, {1, 2, 2, 1}, {10, 20, 30, 40});
  HostArray fout = HostArray::of<std::uint8_t>(ElementType::ui8, {1, 1, 1, 1}, {0});
  // Starting half a pixel in on both axes weighs the four pixels equally: 15 between 10 and 20, 35
  // between 30 and 40, then 25. With a single output position the step is never taken.
  const std::vector<long> start{32768, 32768}, step{byNameUnit, byNameUnit};
  const std::string bilinear = "bilinear";
  const host::Result result = host::runImplOnly("m30::Resize2d", fout,
                                                {fin.value(), host::array(ude::TypeTag::Int64Array, start),
                                                 host::array(ude::TypeTag::Int64Array, step), host::str(bilinear),
                                                 host::boolean(true), host::boolean(true), host::int64(0)});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(fout.elements<std::uint8_t>(), (std::vector<std::uint8_t>{25}));
}

TEST(AaeRegisteredKernels, NearestResizeByNameAndItsRefusal) {
  HostArray fin = HostArray::of<std::uint16_t>(ElementType::f16, {1, 1, 2, 1}, {0x3C00, 0xC000});
  HostArray fout = HostArray::of<std::uint16_t>(ElementType::f16, {1, 1, 2, 1}, {0, 0});
  // Columns start at 1 and go back by one, so outputs 0 and 1 read inputs 1 and 0 and the two
  // halves swap places. The row start of 0 stays on the only row.
  const std::vector<long> start{0, byNameUnit}, step{byNameUnit, -byNameUnit};
  auto inputs = [&](long padValue) {
    return std::vector<ude::Value>{fin.value(), host::array(ude::TypeTag::Int64Array, start),
                                   host::array(ude::TypeTag::Int64Array, step), host::boolean(true),
                                   host::int64(padValue)};
  };
  const host::Result result = host::runImplOnly("m30::Resize2dNearest", fout, inputs(0));
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(fout.elements<std::uint16_t>(), (std::vector<std::uint16_t>{0xC000, 0x3C00}));
  // The refusal does not depend on the pad value being needed: clamping is on and both columns lie
  // inside the input, yet 3 is turned down.
  const host::Result refused = host::runImplOnly("m30::Resize2dNearest", fout, inputs(3));
  EXPECT_FALSE(refused.success);
  EXPECT_NE(refused.message.find("only support pad value 0 for varied type(>= 16bit)"), std::string::npos)
      << refused.message;
}

// A bilinear warp by half a column, and the nearest warp of f32 elements
// with its refusal of a pad value.
TEST(AaeRegisteredKernels, WarpsByName) {
  HostArray fin = HostArray::of<std::int8_t>(ElementType::si8, {1, 2, 2, 1}, {10, 20, 30, 40});
  // With 8 fraction bits 128 is half a column, so the blend is (10 + 20) / 2 = 15. The unsigned
  // output stores a signed input with 128 added, hence 143.
  HostArray move = HostArray::of<std::int16_t>(ElementType::si16, {1, 1, 1, 2}, {0, 128});
  HostArray fout = HostArray::of<std::uint8_t>(ElementType::ui8, {1, 1, 1, 1}, {0});
  const std::vector<long> pair{0, 0}, unit{1, 1};
  const std::string bilinear = "bilinear";
  // Appends stride, start, calcMul, calcAdd and calcShift in the order both warp kernels take
  // them. The head is taken by value, so each call grows a list of its own.
  auto arrays = [&](std::vector<ude::Value> head) {
    for (const std::vector<long> *values : {&unit, &pair, &pair, &pair})
      head.push_back(host::array(ude::TypeTag::Int64Array, *values));
    head.push_back(host::int64(0));
    return head;
  };
  auto flags = [](std::vector<ude::Value> head) {
    // clampToBorder, the two marks, noCoordTerm, useCalcParams, limitCoordRange
    for (bool flag : {true, false, false, true, false, true})
      head.push_back(host::boolean(flag));
    return head;
  };
  std::vector<ude::Value> inputs = arrays({fin.value(), move.value(), host::int64(0)});
  for (ude::Value value : {host::str(bilinear), host::boolean(true), host::boolean(true), host::int64(8)})
    inputs.push_back(value);
  const host::Result result = host::runImplOnly("m30::Warp2d", fout, flags(inputs));
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(fout.elements<std::uint8_t>(), (std::vector<std::uint8_t>{143}));

  HostArray finF32 = HostArray::of<float>(ElementType::f32, {1, 1, 2, 1}, {1.5f, -2.25f});
  HostArray moveWhole = HostArray::of<std::int32_t>(ElementType::si32, {1, 1, 2, 2}, {0, 256, 0, -256});
  HostArray foutF32 = HostArray::of<float>(ElementType::f32, {1, 1, 2, 1}, {0, 0});
  // The nearest kernel has neither mode nor roundResult, so only moveYFirst and the fraction bits
  // stand between calcShift and the flags. The bits stay 8 for f32, because the elements are moved
  // as bytes.
  auto nearest = [&](long padValue) {
    std::vector<ude::Value> head = arrays({finF32.value(), moveWhole.value(), host::int64(padValue)});
    head.push_back(host::boolean(true));
    head.push_back(host::int64(8));
    return flags(head);
  };
  const host::Result whole = host::runImplOnly("m30::Warp2dNearest", foutF32, nearest(0));
  ASSERT_TRUE(whole.success) << whole.message;
  EXPECT_EQ(foutF32.elements<float>(), (std::vector<float>{-2.25f, 1.5f}));
  const host::Result refused = host::runImplOnly("m30::Warp2dNearest", foutF32, nearest(1));
  EXPECT_FALSE(refused.success);
  EXPECT_NE(refused.message.find("only support pad value 0 for varied type(>= 16bit)"), std::string::npos)
      << refused.message;
}

} // namespace
