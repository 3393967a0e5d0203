/*
 * Runs the pre-processing functions and their config functions on small tensors and compares
 * output floats, refusal messages and trace lines with expected ones. Numeric tests mostly go
 * through one helper that allocates an f32 output, runs the kernel and hands back the elements.
 * Fixture records pass through a typed-tensor builder and are compared as bit patterns, once
 * untraced and once traced. Tables of faulty inputs pin which check answers first and that a
 * refusal leaves the output alone. The trace point is shared context state, so a Tracing object
 * has to be alive around the call whose lines are read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image_test_support.h"
#include "kxtl/korvane/image.h"

namespace kxtl::korvane {
namespace {

using namespace test;

// Mean 0 with sd 1 leaves the divided samples unchanged, so tests using this pair see the earlier
// stages alone.
const std::vector<double> zeros3 = {0, 0, 0};
const std::vector<double> ones3 = {1, 1, 1};

// The output takes the shape of fin and type f32, the only set type the kernel accepts for it. A
// refusal is recorded by EXPECT, which does not stop the test, so the elements are still returned
// and the caller's comparison runs as well.
std::vector<float> preProcess(const Tensor &fin, const std::string &mode, long divisor,
                              const std::vector<double> &mean, const std::vector<double> &sd) {
  Tensor fout = allocateContiguousTensor(fin.getShape(), ElementType::f32);
  const LogicalResult result = ImagePreProcess(fout, fin, mode, divisor, mean, sd);
  EXPECT_TRUE(result.succeeded) << result.message;
  return readElements<float>(fout);
}

// Each pixel runs with divisor 1, mean 0 and sd 1, so the expected numbers are the colour
// conversion alone. Results are not clamped to 255: the last YUV case expects about 433.
TEST(ImagePreProcess, WorkedColourValues) {
  struct Case {
    std::string mode;
    std::vector<std::uint8_t> pixel;
    std::vector<float> expected;
  };
  // Computed in double and narrowed to float once, because the table comparison below is exact:
  // 219 * 1.164 = 254.916.
  const float video = static_cast<float>((235.0 - 16) * 1.164);
  // 127 is the distance of the third sample, 255, from 128: 127 * 1.4017 + 255 = 433.0159.
  const float red = static_cast<float>(127.0 * 1.4017 + 255);
  const std::vector<Case> cases = {
      {"YUVBT601FULL2RGB", {128, 128, 128}, {128, 128, 128}},
      {"YUVBT601VIDEO2RGB", {16, 128, 128}, {0, 0, 0}},
      {"YUVBT601VIDEO2BGR", {235, 128, 128}, {video, video, video}},
      {"YUVBT601FULL2BGR", {255, 128, 255}, {255, static_cast<float>(255.0 - 127.0 * 0.7142), red}},
      {"RGB2BGR", {10, 20, 30}, {30, 20, 10}},
      {"BGR2RGB", {10, 20, 30}, {30, 20, 10}},
  };
  // Pins the two computed constants to literal values, so a slip in their formulas cannot quietly
  // move the expectation along with it. The tolerance of EXPECT_FLOAT_EQ is needed only here.
  EXPECT_FLOAT_EQ(video, 254.916f);
  EXPECT_FLOAT_EQ(red, 433.0159f);
  for (const Case &c : cases) {
    const Tensor fin = makeTensor<std::uint8_t>({1, 1, 3}, ElementType::ui8, c.pixel);
    EXPECT_EQ(preProcess(fin, c.mode, 1, zeros3, ones3), c.expected) << c.mode;
  }
}

// The exchange case runs through all stages: 10, 20, 30 becomes 30, 20, 10, then 15, 10, 5 after
// the divisor 2, then 10, 10, 4 after subtracting the means, and 5, 10, 1 after dividing by the
// sds.
TEST(ImagePreProcess, SamplesLiftedDividedAndNormalisedPerChannel) {
  // Lifts onto the unsigned range, unchanged unsigned samples.
  EXPECT_EQ(preProcess(makeTensor<std::int8_t>({1, 2}, ElementType::si8, {-128, 127}), "SKIP", 1, {0, 0}, {1, 1}),
            (std::vector<float>{0, 255}));
  // The last dimension is the channel, so a (2, 1) tensor is two pixels of one channel and takes a
  // mean and sd of size 1. Adding 32768 sends -32768 to 0 and 32767 to 65535.
  EXPECT_EQ(preProcess(makeTensor<std::int16_t>({2, 1}, ElementType::si16, {-32768, 32767}), "SKIP", 1, {0}, {1}),
            (std::vector<float>{0, 65535}));
  EXPECT_EQ(preProcess(makeTensor<std::uint16_t>({1, 1}, ElementType::ui16, {65535}), "SKIP", 1, {0}, {1}),
            (std::vector<float>{65535}));
  // mean and sd follow the exchanged channels.
  EXPECT_EQ(preProcess(makeTensor<std::uint8_t>({1, 1, 3}, ElementType::ui8, {10, 20, 30}), "RGB2BGR", 2,
                       {5, 0, 1}, {2, 1, 4}),
            (std::vector<float>{5, 10, 1}));
  // A zero divisor or sd is IEEE arithmetic, not an error.
  const std::vector<float> inf =
      preProcess(makeTensor<std::uint8_t>({1, 2}, ElementType::ui8, {1, 0}), "SKIP", 0, {0, 0}, {1, 1});
  // 1 / 0 is infinity and 0 / 0 is NaN; subtracting 0 and dividing by 1 afterwards keep both as
  // they are.
  EXPECT_TRUE(std::isinf(inf[0]));
  EXPECT_TRUE(std::isnan(inf[1]));
}

// One record of the included table. The initialisers there fill these fields by position, so
// reordering them changes what each entry means.
struct FixtureCase {
  const char *mode;
  const char *type;
  std::vector<long> shape;
  long divisor;
  std::vector<double> mean;
  std::vector<double> sd;
  // Held as long so that one record type can carry signed and unsigned samples of 8 and 16 bits;
  // sampleTensor narrows them.
  std::vector<long> samples;
  // The f32 results as raw 32-bit patterns, compared with what bitsOf returns.
  std::vector<std::uint32_t> expected;
};

// The included text is pasted between the braces, so it has to be a comma-separated list of
// FixtureCase initialisers and nothing else.
const std::vector<FixtureCase> fixtureCases = {
#include "fixtures/image_pre_process_fixture.inc"
};

// T and type have to describe the same element, which the calls in fixtureInput keep by pairing
// them. Each sample is cast to T, so it should already lie within the range of T.
template <typename T>
Tensor sampleTensor(const FixtureCase &c, ElementType type) {
  std::vector<T> values;
  for (long sample : c.samples)
    values.push_back(static_cast<T>(sample));
  return makeTensor<T>(c.shape, type, values);
}

// The name is copied into a std::string so that == compares text; comparing the const char
// pointers would compare addresses. A name other than the three tested is taken as ui16.
Tensor fixtureInput(const FixtureCase &c) {
  const std::string type = c.type;
  if (type == "si8")
    return sampleTensor<std::int8_t>(c, ElementType::si8);
  if (type == "si16")
    return sampleTensor<std::int16_t>(c, ElementType::si16);
  if (type == "ui8")
    return sampleTensor<std::uint8_t>(c, ElementType::ui8);
  return sampleTensor<std::uint16_t>(c, ElementType::ui16);
}

// Comparing bits is stricter than comparing floats: 0 and -0 differ, and a NaN equals itself when
// its pattern is the same. memcpy reads the representation without breaking the aliasing rules.
std::vector<std::uint32_t> bitsOf(const std::vector<float> &values) {
  std::vector<std::uint32_t> bits(values.size());
  std::memcpy(bits.data(), values.data(), values.size() * sizeof(float));
  return bits;
}

// The count is asserted first because an empty or shortened table would otherwise let the loop
// pass with little or nothing checked.
TEST(ImagePreProcess, RandomCasesMatchNumpyBitForBit) {
  ASSERT_EQ(fixtureCases.size(), 24u);
  for (const FixtureCase &c : fixtureCases) {
    const Tensor fin = fixtureInput(c);
    Tensor fout;
    // The config is only asked whether it accepts the case. The output it sizes is not used, since
    // preProcess allocates its own.
    ASSERT_TRUE(ImagePreProcessConfig(fout, fin, c.mode, c.divisor, c.mean, c.sd).succeeded);
    EXPECT_EQ(bitsOf(preProcess(fin, c.mode, c.divisor, c.mean, c.sd)), c.expected) << c.mode << " " << c.type;
  }
}

// Repeats the fixtures with a trace point set, so a difference from the untraced test would mean
// that logging disturbs the arithmetic.
TEST(ImagePreProcess, TracedRunComputesTheSameBits) {
  for (const FixtureCase &c : fixtureCases) {
    const Tensor fin = fixtureInput(c);
    // One zero for each dimension names the first pixel; the length has to equal the rank for a
    // point to match.
    std::vector<long> point(c.shape.size(), 0);
    Tracing tracing(point);
    EXPECT_EQ(bitsOf(preProcess(fin, c.mode, c.divisor, c.mean, c.sd)), c.expected) << c.mode << " " << c.type;
  }
}

// The view has gaps between its pixels, so writing the output as if it were packed would put
// values into the gaps and misplace the rest.
TEST(ImagePreProcess, StridedOutputWrittenThroughItsViewOnly) {
  const Tensor fin = makeTensor<std::uint8_t>({2, 2, 3}, ElementType::ui8, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  // Every second pixel of a (2, 4, 3) buffer that holds -1 everywhere.
  Tensor whole = makeTensor<float>({2, 4, 3}, ElementType::f32, std::vector<float>(24, -1));
  // Strides are in bytes: a row of four pixels of three floats is 48, two pixels are 24 and one
  // float is 4.
  Tensor fout = kxtl::test::makeView(whole, {2, 2, 3}, {48, 24, 4}, 0);
  ASSERT_TRUE(ImagePreProcess(fout, fin, "BGR2RGB", 1, zeros3, ones3).succeeded);
  EXPECT_EQ(readElements<float>(fout), (std::vector<float>{3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10}));
  const std::vector<float> all = readElements<float>(whole);
  // Odd pixels of the buffer lie between those of the view, so they must still hold the -1 they
  // were filled with.
  for (long pixel = 1; pixel < 8; pixel += 2)
    for (long k = 0; k < 3; ++k)
      EXPECT_EQ(all[pixel * 3 + k], -1) << pixel;
}

// Both the preset shape and the preset type si8 are replaced. The divisor 0 is accepted, and fin
// has a shape and type but no data.
TEST(ImagePreProcess, ConfigGivesFoutF32AndTheShapeOfFin) {
  Tensor fout = shapeOnly({7}, ElementType::si8);
  const Tensor fin = shapeOnly({1, 4, 8, 3}, ElementType::ui8);
  ASSERT_TRUE(ImagePreProcessConfig(fout, fin, "YUVBT601FULL2RGB", 0, zeros3, ones3).succeeded);
  EXPECT_EQ(fout.type, ElementType::f32);
  EXPECT_EQ(fout.getShape().vec(), (std::vector<long>{1, 4, 8, 3}));
}

// One refused config call. The output is not part of the record, because each call starts from a
// default-built one.
struct MessageCase {
  const char *label;
  Tensor fin;
  std::string mode;
  std::vector<double> mean;
  std::vector<double> sd;
  std::string message;
};

// Several entries carry more than one fault, and the expected text shows which check comes first.
// For example, the first has both a dynamic dimension and an unsupported mode, and the shape is
// reported.
TEST(ImagePreProcess, ConfigMessagesInCheckOrder) {
  const std::vector<MessageCase> cases = {
      {"dynamic before mode", shapeOnly({1, -4, 3}, ElementType::ui8), "bad", zeros3, ones3,
       "ImagePreProcess input should not have dynamic shape"},
      {"lower-case skip", shapeOnly({1, 4, 3}, ElementType::ui8), "skip", zeros3, ones3,
       "csc mode skip not supported"},
      {"skip c dim", shapeOnly({1, 4, 2}, ElementType::ui8), "SKIP", zeros3, {1, 1},
       "fin c dim not match mean and sd size, c dim 2, mean size 3, sd size 2"},
      {"skip sizes differ", shapeOnly({1, 4, 3}, ElementType::si16), "SKIP", {0, 0}, ones3,
       "fin c dim not match mean and sd size, c dim 3, mean size 2, sd size 3"},
      {"i16 before rank", shapeOnly({1, 1, 1, 1, 3}, ElementType::si16), "RGB2BGR", zeros3, ones3,
       "i16 type not support color conversion"},
      {"rank 5", shapeOnly({1, 1, 1, 1, 3}, ElementType::si8), "RGB2BGR", zeros3, ones3, "rank should be 3 or 4"},
      {"rank 2", shapeOnly({4, 3}, ElementType::ui8), "RGB2BGR", zeros3, ones3, "rank should be 3 or 4"},
      {"colour c dim", shapeOnly({1, 4, 4}, ElementType::ui8), "YUVBT601FULL2RGB", zeros3, ones3,
       "fin c dim must be size 3"},
      {"colour mean", shapeOnly({1, 4, 3}, ElementType::ui8), "YUVBT601FULL2RGB", {0, 0}, {1, 1},
       "mean and sd must be size 3"},
      // The kernel's checks on the output so sized.
      {"1-d fin", shapeOnly({3}, ElementType::ui8), "SKIP", zeros3, ones3, "fin and fout must be at least 2d"},
      {"f32 fin", shapeOnly({1, 4, 3}, ElementType::f32), "SKIP", zeros3, ones3, "unknown element type: f32"},
  };
  for (const MessageCase &c : cases) {
    Tensor fout;
    const LogicalResult result = ImagePreProcessConfig(fout, c.fin, c.mode, 1, c.mean, c.sd);
    EXPECT_FALSE(result.succeeded) << c.label;
    EXPECT_EQ(result.message, c.message) << c.label;
    // The output starts without a type, so finding it still invalid shows that the refused config
    // did not assign its result.
    EXPECT_EQ(fout.type, ElementType::invalid) << c.label;
  }
}

// Unlike MessageCase, this brings its own output, since the kernel also checks the shape, type and
// storage of fout.
struct KernelMessageCase {
  const char *label;
  Tensor fout;
  Tensor fin;
  std::string mode;
  std::vector<double> mean;
  std::vector<double> sd;
  std::string message;
};

// Output buffers are filled with 7.5 and compared after the refusal, so a kernel that wrote before
// finishing its checks would be caught.
TEST(ImagePreProcess, KernelMessagesInCheckOrderNothingWritten) {
  auto f32 = [](std::vector<long> shape) {
    long count = 1;
    for (long size : shape)
      count *= size;
    return makeTensor<float>(shape, ElementType::f32, std::vector<float>(static_cast<std::size_t>(count), 7.5f));
  };
  auto ui8 = [](std::vector<long> shape) { return test::filledBytes(shape, ElementType::ui8, 9); };
  Tensor noStorage = shapeOnly({1, 2, 3}, ElementType::f32);
  // A fout of type invalid gets past the f32 check: "colour c dim of fin only" is then stopped by
  // the channel check, and "unset fout" only by the later element type check. The storage checks
  // come last, with all else in order.
  const std::vector<KernelMessageCase> cases = {
      {"shape before dtype", shapeOnly({1, 2, 3}, ElementType::si8), ui8({1, 3, 3}), "bad", zeros3, ones3,
       "fout and fin shape must be same"},
      {"dtype", shapeOnly({1, 2, 3}, ElementType::si8), ui8({1, 2, 3}), "bad", zeros3, ones3,
       "fout dtype must be f32"},
      {"sizes before mode", f32({1, 2, 3}), ui8({1, 2, 3}), "bad", zeros3, {1, 1},
       "mean and sd size must be same as fin c dim, fin c 3, mean size 3, sd size 2"},
      {"c dim", f32({1, 2, 2}), ui8({1, 2, 2}), "SKIP", zeros3, ones3,
       "mean and sd size must be same as fin c dim, fin c 2, mean size 3, sd size 3"},
      {"mode", f32({1, 2, 3}), ui8({1, 2, 3}), "skip", zeros3, ones3, "csc mode skip not supported"},
      {"i16 colour", f32({1, 2, 3}), test::filledBytes({1, 2, 3}, ElementType::si16, 0), "YUVBT601FULL2RGB", zeros3,
       ones3, "i16 type not support color conversion"},
      {"colour c dim", f32({1, 2, 4}), ui8({1, 2, 4}), "RGB2BGR", {0, 0, 0, 0}, {1, 1, 1, 1},
       "fout and fin c dim must be size 3"},
      {"colour c dim of fin only", shapeOnly({}, ElementType::invalid), ui8({1, 2, 2}), "RGB2BGR", {0, 0}, {1, 1},
       "fout and fin c dim must be size 3"},
      {"colour mean", shapeOnly({}, ElementType::f32), shapeOnly({}, ElementType::ui8), "RGB2BGR", {}, {},
       "mean and sd size, must be size 3, got 0"},
      // What the loops need, refused before any write.
      {"rank 1", f32({3}), ui8({3}), "SKIP", zeros3, ones3, "fin and fout must be at least 2d"},
      {"fin type without loop", f32({1, 2, 3}), shapeOnly({1, 2, 3}, ElementType::f32), "SKIP", zeros3, ones3,
       "unknown element type: f32"},
      {"bool8 colour", f32({1, 2, 3}), test::filledBytes({1, 2, 3}, ElementType::bool8, 0), "RGB2BGR", zeros3, ones3,
       "unknown element type: bool8"},
      {"unset fout", shapeOnly({1, 2, 3}, ElementType::invalid), ui8({1, 2, 3}), "SKIP", zeros3, ones3,
       "unknown element type: invalid"},
      {"fin without storage", f32({1, 2, 3}), shapeOnly({1, 2, 3}, ElementType::ui8), "SKIP", zeros3, ones3,
       "fin has no storage for its shape"},
      {"fout without storage", noStorage, ui8({1, 2, 3}), "SKIP", zeros3, ones3,
       "fout has no storage for its shape"},
  };
  for (const KernelMessageCase &c : cases) {
    Tensor fout = c.fout;
    const std::vector<float> before = readElements<float>(fout);
    const LogicalResult result = ImagePreProcess(fout, c.fin, c.mode, 1, c.mean, c.sd);
    EXPECT_FALSE(result.succeeded) << c.label;
    EXPECT_EQ(result.message, c.message) << c.label;
    // Outputs of other types in this table are made by shapeOnly and have no storage, so there is
    // nothing to compare for them.
    if (fout.type == ElementType::f32) {
      EXPECT_EQ(readElements<float>(fout), before) << c.label;
    }
  }
}

// fin is a proper packed (8, 3) tensor, so the refusal can only come from the output.
TEST(ImagePreProcess, OutputSmallerThanItsShapeIsRefused) {
  // An (8, 3) f32 view needs 96 bytes; its storage holds 8.
  Tensor fout = makeTensor<float>({1, 2}, ElementType::f32, {0, 0});
  // Shape and stride are changed in place after allocation, while the storage remains that of two
  // floats. The row stride of 12 bytes is three floats.
  fout.shape[0] = 8;
  fout.shape[1] = 3;
  fout.strides[0] = 12;
  const Tensor fin = makeTensor<std::uint8_t>({8, 3}, ElementType::ui8, std::vector<std::uint8_t>(24, 1));
  const LogicalResult result = ImagePreProcess(fout, fin, "SKIP", 1, zeros3, ones3);
  // Refused as a record refuses a view past its bytes.
  EXPECT_EQ(result.message, "(Impl invoke) The output params: The 0-th parameter fails to convert. The tensor's 8 "
                            "bytes do not hold the elements its shape and strides address");
}

// The log follows the stages: lift, colour conversion and divisor each finish all three channels
// before the next begins, while subtracting the mean and dividing by sd alternate within each
// channel.
TEST(ImagePreProcess, TraceLinesOfOnePixelInOrder) {
  // Pixel (0, 2, 5) of a (1, 4, 8, 3) si8 image; the channel entry 9 is not compared.
  std::vector<std::int8_t> samples(96, 0);
  // The flat index is (row * width + column) * channels + channel, here (2 * 8 + 5) * 3 = 63 for
  // the first channel.
  samples[(2 * 8 + 5) * 3 + 0] = -128;
  samples[(2 * 8 + 5) * 3 + 1] = 0;
  samples[(2 * 8 + 5) * 3 + 2] = 127;
  const Tensor fin = makeTensor<std::int8_t>({1, 4, 8, 3}, ElementType::si8, samples);
  Tracing tracing({0, 2, 5, 9});
  preProcess(fin, "RGB2BGR", 2, {1, 0.5, 0}, {2, 1, 4});
  const std::vector<std::string> expected = {
      "fout[0,2,5,0] = fin -128 + 128 -> 0",
      "fout[0,2,5,1] = fin 0 + 128 -> 128",
      "fout[0,2,5,2] = fin 127 + 128 -> 255",
      "fout[0,2,5,0] cscTransform -> 255",
      "fout[0,2,5,1] cscTransform -> 128",
      "fout[0,2,5,2] cscTransform -> 0",
      "fout[0,2,5,0] = fout 255 / 2 -> 127.5",
      "fout[0,2,5,1] = fout 128 / 2 -> 64",
      "fout[0,2,5,2] = fout 0 / 2 -> 0",
      "fout[0,2,5,0] = fout 127.5 - 1 -> 126.5",
      "fout[0,2,5,0] = fout 126.5 / 2 -> 63.25",
      "fout[0,2,5,1] = fout 64 - 0.5 -> 63.5",
      "fout[0,2,5,1] = fout 63.5 / 1 -> 63.5",
      "fout[0,2,5,2] = fout 0 - 0 -> 0",
      "fout[0,2,5,2] = fout 0 / 4 -> 0",
  };
  EXPECT_EQ(tracing.lines(), expected);
}

// The first part uses the pixel in row 1, whose sample is 10. Intermediate values are printed with
// double precision, and only the last line shows the value as stored in f32.
TEST(ImagePreProcess, TraceNamesWholePixelsOnly) {
  const Tensor fin = makeTensor<std::uint16_t>({2, 1}, ElementType::ui16, {3, 10});
  {
    // Unsigned samples have no load line; the f32 result prints as f32.
    Tracing tracing({1, 0});
    preProcess(fin, "SKIP", 3, {0}, {1});
    EXPECT_EQ(tracing.lines(), (std::vector<std::string>{"fout[1,0] = fout 10 / 3 -> 3.3333333333333335",
                                                         "fout[1,0] = fout 3.3333333333333335 - 0 -> "
                                                         "3.3333333333333335",
                                                         "fout[1,0] = fout 3.3333333333333335 / 1 -> 3.3333333"}));
  }
  // One point is an entry too short, one an entry too long, and the last has the right length but
  // names row 2 of a two-row tensor. None of them may log anything.
  for (const std::vector<long> &point : {std::vector<long>{1}, std::vector<long>{0, 1, 0}, std::vector<long>{2, 0}}) {
    Tracing tracing(point);
    preProcess(fin, "SKIP", 3, {0}, {1});
    EXPECT_TRUE(tracing.lines().empty()) << point.size();
  }
}

// In YHUVL mode the first channel is kept and the other two are shifted left by 8 within 16 bits
// before the usual lift. So 18 gives 4608 + 32768 = 37376, while 171 wraps to -21760 and gives
// 11008.
TEST(ImagePreProcessV2, YhuvlUnpacksChromaIntoTheHighByte) {
  const Tensor fin = makeTensor<std::int16_t>({1, 2, 3}, ElementType::si16, {1000, 18, 171, -1, 4660, 0x12FF});
  Tensor fout = allocateContiguousTensor(fin.getShape(), ElementType::f32);
  ASSERT_TRUE(ImagePreProcessV2(fout, fin, "SKIP", "YHUVL", 1, zeros3, ones3).succeeded);
  // 4660 keeps its low byte 52 only; 0x12FF becomes -256.
  EXPECT_EQ(readElements<float>(fout), (std::vector<float>{33768, 37376, 11008, 32767, 32768 + 13312, 32768 - 256}));
  // fin itself is left alone.
  EXPECT_EQ(readElements<std::int16_t>(fin), (std::vector<std::int16_t>{1000, 18, 171, -1, 4660, 0x12FF}));
}

// The mode name has to match in full and in case; an empty, lower-case or shortened name leaves
// the samples packed. With divisor 2, 171 becomes (171 + 32768) / 2 = 16469.5.
TEST(ImagePreProcessV2, OtherInputModesArePlainPreProcessing) {
  const Tensor fin = makeTensor<std::int16_t>({1, 1, 3}, ElementType::si16, {1000, 18, 171});
  for (const std::string mode : {"", "yhuvl", "YHUV"}) {
    Tensor fout = allocateContiguousTensor(fin.getShape(), ElementType::f32);
    ASSERT_TRUE(ImagePreProcessV2(fout, fin, "SKIP", mode, 2, zeros3, ones3).succeeded) << mode;
    EXPECT_EQ(readElements<float>(fout), (std::vector<float>{16884, 16393, 16469.5})) << mode;
    Tensor other = fout;
    EXPECT_EQ(ImagePreProcessV2(other, fin, "RGB2BGR", mode, 1, zeros3, ones3).message,
              "i16 type not support color conversion");
  }
}

// Each table entry must be refused with the same text by the config and by the kernel. The outputs
// carry no storage, so these checks have to answer before storage is asked for.
TEST(ImagePreProcessV2, MessagesOfConfigAndKernel) {
  struct Case {
    const char *label;
    Tensor fout;
    Tensor fin;
    std::string cscMode;
    std::string message;
  };
  const Tensor si16 = test::filledBytes({1, 2, 3}, ElementType::si16, 1);
  const std::vector<Case> cases = {
      {"fin c dim", shapeOnly({1, 2, 3}, ElementType::f32), test::filledBytes({1, 2, 4}, ElementType::si16, 1),
       "SKIP", "fout and fin c dim must be size 3 in YHUVL mode"},
      {"fout c dim", shapeOnly({1, 2, 4}, ElementType::f32), si16, "SKIP",
       "fout and fin c dim must be size 3 in YHUVL mode"},
      {"fin dtype", shapeOnly({1, 2, 3}, ElementType::f32), test::filledBytes({1, 2, 3}, ElementType::ui16, 1),
       "SKIP", "fin dtype must be si16 in YHUVL mode"},
      {"colour", shapeOnly({1, 2, 3}, ElementType::f32), si16, "YUVBT601FULL2RGB",
       "i16 type not support color conversion"},
      // Nothing to unpack: a fin of no type, or of one dimension.
      {"unset fin", shapeOnly({1, 2, 3}, ElementType::f32), shapeOnly({1, 2, 3}, ElementType::invalid), "SKIP",
       "unknown element type: invalid"},
      {"1-d fin", shapeOnly({3}, ElementType::f32), test::filledBytes({3}, ElementType::si16, 0), "SKIP",
       "fin and fout must be at least 2d"},
  };
  for (const Case &c : cases) {
    Tensor fout = c.fout;
    EXPECT_EQ(ImagePreProcessV2Config(fout, c.fin, c.cscMode, "YHUVL", 1, zeros3, ones3).message, c.message)
        << c.label;
    // Restores the case's output, so the kernel starts from the same tensor that the config was
    // given.
    fout = c.fout;
    EXPECT_EQ(ImagePreProcessV2(fout, c.fin, c.cscMode, "YHUVL", 1, zeros3, ones3).message, c.message) << c.label;
  }
  // Kept out of the table because its entries expect the same text from both functions, and this
  // message is asked of the kernel alone.
  Tensor out2 = allocateContiguousTensor({1, 2, 3}, ElementType::f32);
  EXPECT_EQ(ImagePreProcessV2(out2, shapeOnly({1, 2, 3}, ElementType::si16), "SKIP", "YHUVL", 1, zeros3, ones3)
                .message,
            "fin has no storage for its shape");
}

// The channel entry of the point matters for the unpack line, which is logged for element 1 alone,
// but not for the later lines, which cover all three channels.
TEST(ImagePreProcessV2, TraceOfTheUnpackedElementThenThePixel) {
  std::vector<std::int16_t> samples(24, 0);
  samples[(1 * 4 + 2) * 3 + 0] = 5;
  samples[(1 * 4 + 2) * 3 + 1] = 4660;
  samples[(1 * 4 + 2) * 3 + 2] = 1;
  const Tensor fin = makeTensor<std::int16_t>({1, 2, 4, 3}, ElementType::si16, samples);
  Tensor fout = allocateContiguousTensor(fin.getShape(), ElementType::f32);
  Tracing tracing({0, 1, 2, 1});
  ASSERT_TRUE(ImagePreProcessV2(fout, fin, "SKIP", "YHUVL", 1, zeros3, ones3).succeeded);
  const std::vector<std::string> lines = tracing.lines();
  // One unpack line, three lifts, three divisions by the divisor, and a subtraction and a division
  // by sd for each of the three channels. SKIP adds no colour lines, so the last index is 12.
  ASSERT_EQ(lines.size(), 1u + 3 + 3 + 6);
  EXPECT_EQ(lines[0], "fin[0,1,2,1] = 4660, leftShift 8 -> 13312");
  EXPECT_EQ(lines[1], "fout[0,1,2,0] = fin 5 + 32768 -> 32773");
  EXPECT_EQ(lines[2], "fout[0,1,2,1] = fin 13312 + 32768 -> 46080");
  EXPECT_EQ(lines[3], "fout[0,1,2,2] = fin 256 + 32768 -> 33024");
  EXPECT_EQ(lines[12], "fout[0,1,2,2] = fout 33024 / 1 -> 33024");
}

} // namespace
} // namespace kxtl::korvane
