// The three kernels as a host runs them: found by name in the reference
// library, arguments as tagged values over the host's memory.
#include <gtest/gtest.h>

#include "host_run.h"
#include "kxtl/library_manager.h"

namespace {

using host::HostArray;
using kxtl::ElementType;

// Runs the max pool, average pool and warp kernels through host::runImplOnly, which is given a
// kernel's name, an output array and a list of tagged input values. The position of each value in
// the list decides which parameter it becomes, so the lists must keep the kernels' parameter
// order. Results are read back from the host's own output array, and a failure comes back as a
// flag and a message in host::Result.
const std::vector<long> window{2, 2}, unitStride{1, 1}, onePad{1, 1};

TEST(DsuRegisteredKernels, MaxPoolByName) {
  HostArray fin = HostArray::of<std::int8_t>(ElementType::si8, {1, 2, 2, 1}, {3, -7, 9, 1});
  HostArray fout = HostArray::of<std::int8_t>(ElementType::si8, {1, 2, 2, 1}, {0, 0, 0, 0});
  // After the input come the kernel, stride and pad arrays, then the pad value 0 and edge mode
  // off. The second window, for example, sees 0, 0, 3 and -7 and yields 3.
  const host::Result result =
      host::runImplOnly("m25::MaxPool2d", fout,
                {fin.value(), host::array(ude::TypeTag::Int64Array, window),
                 host::array(ude::TypeTag::Int64Array, unitStride), host::array(ude::TypeTag::Int64Array, onePad),
                 host::int64(0), host::boolean(false)});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(fout.elements<std::int8_t>(), (std::vector<std::int8_t>{3, 3, 9, 9}));
}

TEST(DsuRegisteredKernels, AvgPoolByName) {
  HostArray fin = HostArray::of<std::int8_t>(ElementType::si8, {1, 2, 2, 1}, {1, 2, 3, 4});
  HostArray fout = HostArray::of<std::int8_t>(ElementType::si8, {1, 1, 1, 1}, {0});
  const std::vector<long> stride{2, 2}, noPad{0, 0};
  // A string value points into the host's text, which must outlive the call.
  const std::string round = "ROUND";
  // The three integers after the edge flag are the pre shift 0, the scale 1 and the post shift 2.
  // The single window sums to 10, and rounding gives (10 + 2) >> 2 = 3.
  const host::Result result = host::runImplOnly(
      "m25::AvgPool2d", fout,
      {fin.value(), host::array(ude::TypeTag::Int64Array, window), host::array(ude::TypeTag::Int64Array, stride),
       host::array(ude::TypeTag::Int64Array, noPad), host::int64(0), host::boolean(false), host::int64(0),
       host::int64(1), host::int64(2), host::str(round), host::boolean(true)});
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(fout.elements<std::int8_t>(), (std::vector<std::int8_t>{3}));
}

TEST(DsuRegisteredKernels, WarpByNameAndItsFailure) {
  HostArray fin = HostArray::of<std::uint8_t>(ElementType::ui8, {2, 2, 1}, {200, 100, 0, 255});
  HostArray move = HostArray::of<std::int16_t>(ElementType::si16, {1, 1, 2}, {0, 0});
  HostArray fout = HostArray::of<std::uint8_t>(ElementType::ui8, {1, 1, 1}, {0});
  // With 16 fraction bits these are half a row and a quarter of a column. The rows blend to 200 *
  // 0.75 + 100 * 0.25 = 175 and 255 * 0.25 = 63.75, whose mean, 119.375, is stored as 119. The
  // zero move adds no displacement.
  const std::vector<long> start{1 << 15, 1 << 14};
  // Builds the same inputs for either mode, so the two runs differ in the mode string alone. The
  // string is taken by reference because the value points into the caller's text.
  auto inputs = [&](const std::string &mode) {
    return std::vector<ude::Value>{fin.value(),
                                   move.value(),
                                   host::int64(0),
                                   host::str(mode),
                                   host::array(ude::TypeTag::Int64Array, unitStride),
                                   host::array(ude::TypeTag::Int64Array, start),
                                   host::boolean(false),
                                   host::boolean(false),
                                   host::int64(8),
                                   host::boolean(false)};
  };
  const std::string bilinear = "bilinear", cubic = "cubic";
  const host::Result result = host::runImplOnly("m25::Warp2d", fout, inputs(bilinear));
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(fout.elements<std::uint8_t>(), (std::vector<std::uint8_t>{119}));
  const host::Result refused = host::runImplOnly("m25::Warp2d", fout, inputs(cubic));
  EXPECT_FALSE(refused.success);
  // Searches for a part of the message, so that any text around it does not matter.
  EXPECT_NE(refused.message.find("Unexpected value"), std::string::npos) << refused.message;
}

} // namespace
