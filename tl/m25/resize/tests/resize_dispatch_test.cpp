#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "default_logger_capture.h"
#include "kxtl/context.h"
#include "kxtl/storage.h"
#include "kxtl/tensor.h"
#include "resize_dispatch.h"

namespace kxtl::m25::dsu {
namespace {

constexpr long driverUnit = 65536;

// The record the entry would fill, over working tensors that are the
// caller's own.
template <typename Out, bool Round, bool Nearest, bool Clamp>
LogicalResult runDriver(const Tensor &fin, const Tensor &fout, std::vector<long> start, std::vector<long> step,
                        std::int64_t padValue, ElementType inputType) {
  const bool clampBorder = Clamp;
  const std::int64_t inH = fin.rank >= 3 ? fin.shape[fin.rank - 3] : 0;
  const std::int64_t inW = fin.rank >= 3 ? fin.shape[fin.rank - 2] : 0;
  const std::int32_t fracBits = 8 * static_cast<std::int32_t>(getElementByteWidth(inputType));
  const std::int32_t mode = Nearest ? 1 : 2, mask = std::int32_t{1} << (fracBits % 31), roundShift = Round;
  const DsuResizeArgs args{fout, padValue, fout, fin, start, step, clampBorder, inH, fracBits, mode, mask, inW,
                           roundShift};
  return DsuResizeDispatch<Out, Round, Nearest, Clamp>(inputType, args, Context::get().getTracePoint().vec());
}

template <typename T>
std::vector<long> valuesOf(const Tensor &tensor) {
  std::vector<long> values;
  for (T value : tensor.getData<T>())
    values.push_back(value);
  return values;
}

template <typename T>
Tensor tensorOf(std::vector<long> shape, const std::vector<long> &values) {
  Tensor tensor = Tensor::full<T>(shape, T{0});
  auto data = tensor.getMutableData<T>();
  for (std::size_t i = 0; i < values.size() && i < data.size(); ++i)
    data[i] = static_cast<T>(values[i]);
  return tensor;
}

TEST(ResizeDispatch, RankThreeCopiesInEveryForm) {
  const Tensor fin = tensorOf<unsigned char>({2, 2, 1}, {0, 100, 200, 255});
  const std::vector<long> expected = {0, 100, 200, 255};
  const std::vector<long> start = {0, 0}, step = {driverUnit, driverUnit};
  auto check = [&](LogicalResult (*driver)(const Tensor &, const Tensor &, std::vector<long>, std::vector<long>,
                                           std::int64_t, ElementType),
                   const char *name) {
    const Tensor fout = Tensor::full<unsigned char>({2, 2, 1}, 7);
    ASSERT_TRUE(driver(fin, fout, start, step, 3, ElementType::ui8).succeeded) << name;
    EXPECT_EQ(valuesOf<unsigned char>(fout), expected) << name;
  };
  check(runDriver<unsigned char, false, false, false>, "floor bilinear pad");
  check(runDriver<unsigned char, true, false, true>, "half up bilinear clamp");
  check(runDriver<unsigned char, false, true, true>, "floor nearest clamp");
  check(runDriver<unsigned char, true, true, false>, "half up nearest pad");
}

TEST(ResizeDispatch, BatchesOfRankFiveReadTheirOwnImage) {
  const Tensor fin = tensorOf<short>({2, 2, 1, 1, 1}, {1, 2, 3, 4});
  const Tensor fout = Tensor::full<short>({2, 2, 1, 1, 1}, 0);
  ASSERT_TRUE((runDriver<short, true, false, false>(fin, fout, {0, 0}, {driverUnit, driverUnit}, 0,
                                                     ElementType::si16))
                  .succeeded);
  EXPECT_EQ(valuesOf<short>(fout), (std::vector<long>{1, 2, 3, 4}));
}

TEST(ResizeDispatch, PadValueKeepsTheLowBitsOfTheInputType) {
  // Both source rows lie above the input: the pixel is the pad value.
  const Tensor bytes = tensorOf<unsigned char>({1, 1, 1}, {9});
  const Tensor bytesOut = Tensor::full<unsigned char>({1, 1, 1}, 0);
  ASSERT_TRUE((runDriver<unsigned char, false, true, false>(bytes, bytesOut, {-3 * driverUnit, 0},
                                                             {driverUnit, driverUnit}, 300, ElementType::ui8))
                  .succeeded);
  EXPECT_EQ(valuesOf<unsigned char>(bytesOut), std::vector<long>{44});
  const Tensor shorts = tensorOf<short>({1, 1, 1}, {9});
  const Tensor shortsOut = Tensor::full<short>({1, 1, 1}, 0);
  ASSERT_TRUE((runDriver<short, true, false, false>(shorts, shortsOut, {-3 * driverUnit, 0},
                                                     {driverUnit, driverUnit}, 40000, ElementType::si16))
                  .succeeded);
  EXPECT_EQ(valuesOf<short>(shortsOut), std::vector<long>{-25536});
}

TEST(ResizeDispatch, ClampIgnoresThePadValue) {
  const Tensor fin = tensorOf<signed char>({2, 2, 1}, {-5, 6, 7, 8});
  for (std::int64_t padValue : {0L, 99L, -128L}) {
    const Tensor fout = Tensor::full<signed char>({1, 1, 1}, 0);
    ASSERT_TRUE((runDriver<signed char, true, false, true>(fin, fout, {-32768, -32768}, {driverUnit, driverUnit},
                                                            padValue, ElementType::si8))
                    .succeeded);
    EXPECT_EQ(valuesOf<signed char>(fout), std::vector<long>{-5}) << padValue;
  }
}

// Half a pixel before the input on both axes, clamped: all four neighbours
// are the first pixel, whatever the weights.
template <typename T, bool Round, bool Nearest>
long clampedFirstPixel(const std::vector<long> &values, ElementType type) {
  const Tensor fin = tensorOf<T>({2, 2, 1}, values);
  const Tensor fout = Tensor::full<T>({1, 1, 1}, 0);
  EXPECT_TRUE((runDriver<T, Round, Nearest, true>(fin, fout, {-32768, -32768}, {driverUnit, driverUnit}, 77, type))
                  .succeeded);
  return valuesOf<T>(fout)[0];
}

template <typename T>
void expectClampedFirstPixel(const std::vector<long> &values, ElementType type) {
  EXPECT_EQ((clampedFirstPixel<T, false, false>(values, type)), values[0]) << getElementTypeName(type);
  EXPECT_EQ((clampedFirstPixel<T, true, false>(values, type)), values[0]) << getElementTypeName(type);
  EXPECT_EQ((clampedFirstPixel<T, false, true>(values, type)), values[0]) << getElementTypeName(type);
  EXPECT_EQ((clampedFirstPixel<T, true, true>(values, type)), values[0]) << getElementTypeName(type);
}

TEST(ResizeDispatch, ClampHalfBeforeTheInputGivesTheFirstPixel) {
  expectClampedFirstPixel<signed char>({-100, 50, 20, 127}, ElementType::si8);
  expectClampedFirstPixel<unsigned char>({201, 3, 90, 255}, ElementType::ui8);
  expectClampedFirstPixel<short>({-30001, 1234, 5, 32767}, ElementType::si16);
  expectClampedFirstPixel<unsigned short>({65533, 0, 40000, 7}, ElementType::ui16);
}

TEST(ResizeDispatch, EmptyLeadingDimensionWritesNothing) {
  const Tensor fin = tensorOf<unsigned char>({0, 2, 2, 1}, {});
  const Tensor fout({0, 2, 2, 1}, {4, 2, 1, 1}, ElementType::ui8, 0, nullptr);
  EXPECT_TRUE((runDriver<unsigned char, false, false, false>(fin, fout, {0, 0}, {driverUnit, driverUnit}, 0,
                                                              ElementType::ui8))
                  .succeeded);
}

struct ResizeRefusalCase {
  const char *name;
  std::vector<long> inShape, outShape;
  ElementType inputType;
  std::vector<long> start;
  bool clamp;
  std::string message;
};

TEST(ResizeDispatch, RefusalsWriteNothing) {
  const std::vector<ResizeRefusalCase> cases = {
      {"f32 input", {1, 1, 1}, {1, 1, 1}, ElementType::f32, {0, 0}, false, "unknown element type: f32"},
      {"rank two", {2, 1}, {2, 1}, ElementType::si8, {0, 0}, false, "at least 3"},
      {"batch extents differ", {2, 1, 1, 1}, {1, 1, 1, 1}, ElementType::si8, {0, 0}, false, "batch dimension 0"},
      {"channels differ", {1, 1, 2}, {1, 1, 1}, ElementType::si8, {0, 0}, false, "channels"},
      {"one start value", {1, 1, 1}, {1, 1, 1}, ElementType::si8, {0}, false, "two values"},
      {"clamp without rows", {0, 1, 1}, {1, 1, 1}, ElementType::si8, {0, 0}, true, "empty input"},
      {"clamp without columns", {1, 0, 1}, {1, 1, 1}, ElementType::si8, {0, 0}, true, "empty input"},
  };
  for (const ResizeRefusalCase &c : cases) {
    const Tensor fin = Tensor::full<signed char>(c.inShape, 1);
    const Tensor fout = Tensor::full<signed char>(c.outShape, 42);
    const LogicalResult result =
        c.clamp ? runDriver<signed char, false, false, true>(fin, fout, c.start, {driverUnit, driverUnit}, 0,
                                                             c.inputType)
                : runDriver<signed char, false, false, false>(fin, fout, c.start, {driverUnit, driverUnit}, 0,
                                                              c.inputType);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_NE(result.message.find(c.message), std::string::npos) << c.name << ": " << result.message;
    for (long value : valuesOf<signed char>(fout))
      EXPECT_EQ(value, 42) << c.name;
  }
}

struct ResizeTensorRefusalCase {
  const char *name;
  Tensor fin, fout;
  std::string message;
};

// A tensor record over a new buffer of the given size (none for 0).
Tensor resizeRecord(std::vector<long> shape, std::vector<long> strides, ElementType type, std::uint64_t bytes) {
  return Tensor(shape, strides, type, 0, bytes ? Storage::createUninit(bytes, hostDevice, 0) : nullptr);
}

// Tensors the rows would read or write out of place: refused before any
// element is touched (a read or write would fault or be flagged).
TEST(ResizeDispatch, RefusesTensorsTheRowsCannotWalk) {
  const Tensor good = Tensor::full<signed char>({1, 2, 2}, 42);
  const std::vector<ResizeTensorRefusalCase> cases = {
      {"si16 input read as si8", Tensor::full<short>({1, 2, 2}, 1), good, "element width"},
      {"si16 output written as si8", good, Tensor::full<short>({1, 2, 2}, 1), "element width"},
      {"input channels apart", resizeRecord({1, 2, 2}, {8, 4, 2}, ElementType::si8, 8), good, "dense channels"},
      {"output channels apart", good, resizeRecord({1, 2, 2}, {8, 4, 2}, ElementType::si8, 8), "dense channels"},
      {"input without storage", resizeRecord({1, 2, 2}, {4, 2, 1}, ElementType::si8, 0), good, "no storage"},
      {"output without storage", good, resizeRecord({1, 2, 2}, {4, 2, 1}, ElementType::si8, 0), "no storage"},
      // 2^40 rows over one: a walk of minutes before the refusal.
      {"output rows broadcast", good, resizeRecord({1L << 40, 2, 2}, {0, 2, 1}, ElementType::si8, 4), "two positions"},
      {"output rows run into each other", good, resizeRecord({2, 2, 2}, {1, 2, 1}, ElementType::si8, 5),
       "two positions"},
  };
  for (const ResizeTensorRefusalCase &c : cases) {
    const Tensor fout = c.fout;
    for (bool clamp : {false, true}) {
      const LogicalResult result =
          clamp ? runDriver<signed char, true, false, true>(c.fin, fout, {0, 0}, {driverUnit, driverUnit}, 0,
                                                            ElementType::si8)
                : runDriver<signed char, true, false, false>(c.fin, fout, {0, 0}, {driverUnit, driverUnit}, 0,
                                                             ElementType::si8);
      EXPECT_FALSE(result.succeeded) << c.name;
      EXPECT_NE(result.message.find(c.message), std::string::npos) << c.name << ": " << result.message;
    }
    if (fout.hasData() && fout.type == ElementType::si8 && fout.strides[2] == 1 && fout.shape[0] == 1) {
      EXPECT_EQ(valuesOf<signed char>(fout), (std::vector<long>{42, 42, 42, 42})) << c.name;
    }
  }
  // A single channel is read at its pixel whatever its stride.
  const Tensor oneChannel = tensorOf<signed char>({1, 2, 1}, {3, 4});
  const Tensor spreadOut = resizeRecord({1, 2, 1}, {16, 8, 8}, ElementType::si8, 16);
  ASSERT_TRUE((runDriver<signed char, false, true, true>(oneChannel, spreadOut, {0, 0}, {driverUnit, driverUnit}, 0,
                                                           ElementType::si8))
                  .succeeded);
  const auto *bytes = static_cast<const signed char *>(spreadOut.storage->data);
  EXPECT_EQ(bytes[0], 3);
  EXPECT_EQ(bytes[8], 4);
}

// The pad vector of a channel count no buffer can hold: the pad members
// refuse the call instead of reading through a missing buffer.
TEST(ResizeDispatch, PadVectorWithoutStorageIsRefused) {
  const long channels = (long{1} << 62) - 1;
  // Records that claim the channels over a small buffer: any element read
  // past the first would be flagged.
  const Tensor fin = resizeRecord({1, 1, channels}, {0, 0, 2}, ElementType::ui16, 64);
  const Tensor fout = resizeRecord({1, 1, channels}, {0, 0, 2}, ElementType::ui16, 64);
  const LogicalResult result =
      runDriver<unsigned short, false, false, false>(fin, fout, {0, 0}, {driverUnit, driverUnit}, 9,
                                                     ElementType::ui16);
  EXPECT_FALSE(result.succeeded);
  EXPECT_EQ(result.message, "cannot allocate the resize pad vector");
}

// Eleven dimensions: the output line names the first ten values and
// ",...", the neighbour lines their ten values whole.
TEST(ResizeDispatch, TraceOfTheLargestRank) {
  std::vector<long> inShape(8, 1), outShape(8, 1);
  inShape.insert(inShape.end(), {2, 2, 1});
  outShape.insert(outShape.end(), {1, 1, 1});
  const Tensor fin = tensorOf<signed char>(inShape, {7, 8, 9, 10});
  const Tensor fout = Tensor::full<signed char>(outShape, 0);
  test::DefaultLoggerCapture capture;
  const std::vector<long> point(11, 0);
  Context::get().setTracePoint(point);
  const LogicalResult result =
      runDriver<signed char, false, false, false>(fin, fout, {0, 0}, {driverUnit, driverUnit}, 0, ElementType::si8);
  Context::get().setTracePoint({});
  ASSERT_TRUE(result.succeeded);
  const std::string text = capture.text();
  EXPECT_EQ(text.rfind("info|tl = fin[0,0,0,0,0,0,0,0,0,0] // 7\n"
                       "info|tr = fin[0,0,0,0,0,0,0,0,0,1] // 8\n"
                       "info|bl = fin[0,0,0,0,0,0,0,0,1,0] // 9\n"
                       "info|br = fin[0,0,0,0,0,0,0,0,1,1] // 10\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("info|fout[0,0,0,0,0,0,0,0,0,0,...] = res // 7\n"), std::string::npos) << text;
  EXPECT_EQ(valuesOf<signed char>(fout), std::vector<long>{7});
}

TEST(ResizeDispatch, TracingChangesNoOutput) {
  std::vector<long> values;
  for (long i = 0; i < 3 * 4 * 2; ++i)
    values.push_back((i * 5779 + 11) % 65536);
  const Tensor fin = tensorOf<unsigned short>({1, 3, 4, 2}, values);
  const Tensor plain = Tensor::full<unsigned char>({1, 4, 5, 2}, 0);
  const Tensor traced = Tensor::full<unsigned char>({1, 4, 5, 2}, 0);
  const std::vector<long> start = {-20000, -30000}, step = {45000, 50000};
  ASSERT_TRUE(
      (runDriver<unsigned char, true, false, false>(fin, plain, start, step, 1234, ElementType::ui16)).succeeded);
  test::DefaultLoggerCapture capture;
  const long point[4] = {0, 2, 3, 1};
  Context::get().setTracePoint(ude::ArrayRef<long>(point, 4));
  const LogicalResult result =
      runDriver<unsigned char, true, false, false>(fin, traced, start, step, 1234, ElementType::ui16);
  Context::get().setTracePoint({});
  ASSERT_TRUE(result.succeeded);
  EXPECT_EQ(valuesOf<unsigned char>(traced), valuesOf<unsigned char>(plain));
  EXPECT_NE(capture.text().find("fout[0,2,3,1] = res // "), std::string::npos) << capture.text();
}

} // namespace
} // namespace kxtl::m25::dsu
