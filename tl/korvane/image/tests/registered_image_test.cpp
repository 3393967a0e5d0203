// The image kernels as a host reaches them: by name through the reference
// library, config first for the output's shape and type, then the kernel.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "host_run.h"

namespace kxtl::korvane {
namespace {

using host::HostArray;
using host::runRegistered;

TEST(RegisteredImageKernels, PreProcessingByName) {
  HostArray yuv = HostArray::of<std::uint8_t>(ElementType::ui8, {1, 1, 3}, {235, 128, 128});
  const std::string mode = "YUVBT601VIDEO2RGB";
  const std::string skip = "SKIP";
  const std::string yhuvl = "YHUVL";
  const std::vector<double> mean = {0, 0, 0};
  const std::vector<double> sd = {1, 1, 1};
  const HostArray rgb = runRegistered("korvane::ImagePreProcess",
                                      {yuv.value(), host::str(mode), host::int64(1),
                                       host::array(ude::TypeTag::DoubleArray, mean),
                                       host::array(ude::TypeTag::DoubleArray, sd)});
  ASSERT_EQ(rgb.type, ElementType::f32);
  float values[3];
  std::memcpy(values, rgb.bytes.data(), sizeof(values));
  // Chroma of 128 adds nothing, so only luma counts: 235 - 16 = 219, times 1.164. The comparison
  // is exact, so the kernel must reach the same float as this double product rounded once.
  EXPECT_EQ(values[0], static_cast<float>(219 * 1.164));
  EXPECT_EQ(values[2], values[0]);

  HostArray packed = HostArray::of<std::int16_t>(ElementType::si16, {1, 1, 3}, {1000, 18, 171});
  const HostArray unpacked = runRegistered("korvane::ImagePreProcessV2",
                                           {packed.value(), host::str(skip), host::str(yhuvl), host::int64(1),
                                            host::array(ude::TypeTag::DoubleArray, mean),
                                            host::array(ude::TypeTag::DoubleArray, sd)});
  std::memcpy(values, unpacked.bytes.data(), sizeof(values));
  // The first word only gains 32768: 1000 becomes 33768. The other two are first moved up by 8
  // bits as signed 16-bit values: 18 * 256 + 32768 = 37376, and 171 * 256 = 43776 wraps to -21760,
  // which gives 11008.
  EXPECT_EQ(std::vector<float>(values, values + 3), (std::vector<float>{33768, 37376, 11008}));
}

TEST(RegisteredImageKernels, PlaneConversionsByName) {
  HostArray plane = HostArray::of<std::uint8_t>(ElementType::ui8, {1, 1, 2, 1}, {0, 255});
  const HostArray centred = runRegistered("korvane::Pyramid", {plane.value()});
  // No output type is passed in, so this is the config's si8 default, and it must hold before the
  // bytes are read as int8.
  ASSERT_EQ(centred.type, ElementType::si8);
  EXPECT_EQ(centred.elements<std::int8_t>(), (std::vector<std::int8_t>{-128, 127}));

  HostArray chroma = HostArray::of<std::uint8_t>(ElementType::ui8, {1, 1, 1, 2}, {128, 255});
  const HostArray yuv = runRegistered("korvane::Nv12ToYuv444Sub128", {plane.value(), chroma.value()});
  ASSERT_EQ(yuv.type, ElementType::si8);
  // Both pixels share the single chroma pair, so 128 and 255 appear twice as 0 and 127, after each
  // pixel's own luma less 128.
  EXPECT_EQ(yuv.elements<std::int8_t>(), (std::vector<std::int8_t>{-128, 0, 127, 127, 0, 127}));

  HostArray luma16 = HostArray::of<std::uint16_t>(ElementType::ui16, {1, 1, 2, 1}, {1023, 0});
  HostArray uv = HostArray::of<std::uint8_t>(ElementType::ui8, {1, 1, 1, 2}, {50, 200});
  const HostArray mixed = runRegistered("korvane::MixedPrecisionNv12ToYuv444",
                                        {luma16.value(), uv.value(), host::int64(-10), host::boolean(true)});
  ASSERT_EQ(mixed.type, ElementType::si8);
  ASSERT_EQ(mixed.shape[3], 4);
  // Luma fills two channels, low byte first: 1023 * 64 = 65472, less 32768 is 32704, or 0x7FC0,
  // whose bytes read as -64 and 127. Luma 0 gives 0x8000, hence 0 and -128. The shared chroma
  // follows as 50 - 128 = -78 and 200 - 128 = 72.
  EXPECT_EQ(mixed.elements<std::int8_t>(), (std::vector<std::int8_t>{-64, 127, -78, 72, 0, -128, -78, 72}));
}

} // namespace
} // namespace kxtl::korvane
