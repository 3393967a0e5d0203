// The resize kernels as a host reaches them: by name through the reference
// library, config first, then the kernel.
#include <gtest/gtest.h>

#include "host_run.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using host::HostArray;
using ude::TypeTag;

TEST(RegisteredResizeKernels, NhwcResizesByName) {
  // fin [1, 2, 2, 1] = {1, 2, 3, 4} resized to 2 x 3 with step 0.5 along
  // the width, clamped.
  const std::vector<double> offset = {0, 0};
  // Output column j samples input column 0.5 * j, so the three columns lie at 0, 0.5 and 1.
  // Nearest takes column 1 for the tie at 0.5; bilinear and bicubic give the mean there, 1.5 in
  // the first row.
  const std::vector<double> step = {1, 0.5};
  // Ratio stays empty in each case, and size gives the 2 x 3 output.
  const std::vector<double> ratio = {};
  const std::vector<long> size = {2, 3};
  struct Case {
    const char *name;
    bool bicubic;
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      {"native::Resize2dNearestNHWC", false, {1, 2, 2, 3, 4, 4}},
      {"native::Resize2dBilinearNHWC", false, {1, 1.5f, 2, 3, 3.5f, 4}},
      // A = 0 makes the cubic weights at t = 0.5 {0, 0.5, 0.5, 0}.
      {"native::Resize2dBicubicNHWC", true, {1, 1.5f, 2, 3, 3.5f, 4}},
  };
  for (const Case &c : cases) {
    HostArray fin = HostArray::of<float>(ET::f32, {1, 2, 2, 1}, {1, 2, 3, 4});
    std::vector<host::Value> inputs = {fin.value(), host::array(TypeTag::DoubleArray, offset),
                                       host::array(TypeTag::DoubleArray, step), host::boolean(true),
                                       host::float64(0)};
    // The bicubic kernel takes one more number, A, ahead of ratio and size. Inputs are matched by
    // position, so it has to be pushed at this point.
    if (c.bicubic)
      inputs.push_back(host::float64(0.0));
    inputs.push_back(host::array(TypeTag::DoubleArray, ratio));
    inputs.push_back(host::array(TypeTag::Int64Array, size));
    const HostArray out = host::runRegistered(c.name, inputs);
    // No result type is passed to the run, and the output comes back as f32 like the input.
    EXPECT_EQ(out.type, ET::f32) << c.name;
    EXPECT_EQ(out.elements<float>(), c.expected) << c.name;
  }
}

TEST(RegisteredResizeKernels, RegionResizesByName) {
  // One 2 x 2 image, region (0, 0, 1, 1) resized 1:1.
  const std::vector<long> pad = {0, 0};
  const std::vector<long> size = {2, 2};
  const std::string mode = "bilinear";
  const std::string padMode = "constant";
  // A region is x0, y0, x1, y1 with both corners included, so (0, 0, 1, 1) spans 2 x 2 pixels.
  HostArray roi = HostArray::of<int>(ET::si32, {1, 4}, {0, 0, 1, 1});
  {
    HostArray y = HostArray::of<unsigned char>(ET::ui8, {1, 2, 2, 1}, {10, 20, 30, 40});
    HostArray uv = HostArray::of<unsigned char>(ET::ui8, {1, 1, 1, 2}, {100, 200});
    const HostArray out = host::runRegistered(
        "native::RoiResizeNV12",
        {y.value(), uv.value(), roi.value(), host::array(TypeTag::Int64Array, pad), host::str(mode),
         host::str(padMode), host::array(TypeTag::Int64Array, size)},
        ET::ui8);
    // The single chroma pair serves all four pixels, since i / 2 and j / 2 are 0 throughout. A ui8
    // output keeps the sample values without an offset.
    EXPECT_EQ(out.elements<unsigned char>(),
              (std::vector<unsigned char>{10, 100, 200, 20, 100, 200, 30, 100, 200, 40, 100, 200}));
  }
  {
    HostArray y = HostArray::of<unsigned short>(ET::ui16, {1, 2, 2, 1}, {1000, 2000, 3000, 4000});
    HostArray uv = HostArray::of<unsigned char>(ET::ui8, {1, 1, 1, 2}, {100, 200});
    const HostArray out = host::runRegistered(
        "native::RoiResizeNV12MixedPrecision",
        {y.value(), uv.value(), roi.value(), host::int64(16), host::array(TypeTag::Int64Array, pad),
         host::str(mode), host::str(padMode), host::array(TypeTag::Int64Array, size)});
    EXPECT_EQ(out.type, ET::si16);
    // Luma minus 32768, chroma minus 128.
    EXPECT_EQ(out.elements<short>(), (std::vector<short>{-31768, -28, 72, -30768, -28, 72, -29768, -28, 72, -28768,
                                                         -28, 72}));
  }
  {
    HostArray y = HostArray::of<unsigned char>(ET::ui8, {1, 2, 2, 1}, {10, 20, 30, 40});
    const HostArray out = host::runRegistered("native::RoiResizeY",
                                              {y.value(), roi.value(), host::array(TypeTag::Int64Array, pad),
                                               host::str(mode), host::str(padMode),
                                               host::array(TypeTag::Int64Array, size)});
    EXPECT_EQ(out.type, ET::si8);
    // A si8 output is the sample minus 128: 10 becomes -118 and 40 becomes -88.
    EXPECT_EQ(out.elements<signed char>(), (std::vector<signed char>{-118, -108, -98, -88}));
  }
}

// The ui8 outputs, preset before the config: a two-sample row widened to
// three, the luma's high byte with yBits -8.
TEST(RegisteredResizeKernels, RegionResizesIntoUi8ByName) {
  const std::vector<long> pad = {0, 7};
  const std::vector<long> size = {1, 3};
  // Two columns spread over three put the output columns at 0, 2/3 and 4/3. The last one has its
  // right neighbour at column 2, outside the region: constant mode blends in the luma pad 0 (255 *
  // 2/3 = 170), edge mode repeats 255.
  HostArray roi = HostArray::of<long>(ET::si64, {1, 4}, {0, 0, 1, 0});
  struct RegisteredUi8Case {
    const char *mode;
    const char *padMode;
    // With 16 fraction bits the middle column is 255 * 43690 / 65536 = 169.998, expected as 170;
    // with 8 bits it is 255 * 170 / 256 = 169.3, expected as 169.
    std::vector<unsigned char> luma;
    // 8 fraction bits: 43690 / 65536 becomes 170 / 256.
    std::vector<unsigned char> planeLuma;
  };
  const std::vector<RegisteredUi8Case> cases = {
      {"bilinear", "edge", {0, 170, 255}, {0, 169, 255}},
      {"bilinear", "constant", {0, 170, 170}, {0, 169, 170}},
      {"nearest", "constant", {0, 255, 255}, {0, 255, 255}},
  };
  for (const RegisteredUi8Case &c : cases) {
    // A yBits of -8 shifts right by 8 and takes 65280 to 255, so both kernels blend the same two
    // samples, 0 and 255.
    HostArray y16 = HostArray::of<unsigned short>(ET::ui16, {1, 1, 2, 1}, {0, 65280});
    HostArray uv = HostArray::of<unsigned char>(ET::ui8, {1, 1, 1, 2}, {90, 210});
    const HostArray mixed = host::runRegistered(
        "native::RoiResizeNV12MixedPrecision",
        {y16.value(), uv.value(), roi.value(), host::int64(-8), host::array(TypeTag::Int64Array, pad),
         host::str(c.mode), host::str(c.padMode), host::array(TypeTag::Int64Array, size)},
        ET::ui8);
    EXPECT_EQ(mixed.type, ET::ui8);
    const std::vector<unsigned char> channels = mixed.elements<unsigned char>();
    // This has to be an assertion, since the next check indexes channels up to 6.
    ASSERT_EQ(channels.size(), 9u);
    // Channels 0, 3 and 6 are the luma of the three pixels; the chroma is not compared here.
    EXPECT_EQ((std::vector<unsigned char>{channels[0], channels[3], channels[6]}), c.luma) << c.mode << c.padMode;

    // Plane bytes labelled si8 are still read as 0 to 255: the second sample comes out as 255, not
    // as -1.
    HostArray y8 = HostArray::of<unsigned char>(ET::si8, {1, 1, 2, 1}, {0, 255});
    const HostArray plane = host::runRegistered(
        "native::RoiResizeY",
        {y8.value(), roi.value(), host::array(TypeTag::Int64Array, pad), host::str(c.mode), host::str(c.padMode),
         host::array(TypeTag::Int64Array, size)},
        ET::ui8);
    EXPECT_EQ(plane.type, ET::ui8);
    EXPECT_EQ(plane.elements<unsigned char>(), c.planeLuma) << c.mode << c.padMode;
  }
}

} // namespace
} // namespace kxtl::native
