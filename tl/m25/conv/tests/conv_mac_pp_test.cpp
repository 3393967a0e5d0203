// The whole convolution: the stages chained, the packed table, failures of
// each stage, and the kernel found and run by its registered name.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "host_values.h"
#include "kxtl/library_manager.h"
#include "kxtl/m25/intrinsic.h"
#include "m25_test_support.h"

namespace {

using namespace m25test;
using kxtl::m25::intrinsic::ConvMacPP;

// fin [1, 1, 2, 2] and a 1x1 kernel of two output channels: psum
// {3*5 + 4*6, 3*1 - 4*2, 1*5 + 2*6, 1*1 - 2*2} = {39, -5, 17, -3}.
const Tensor fin() { return si8({1, 1, 2, 2}, {3, 4, 1, 2}); }
// Laid out [k, r, s, c], so channel 0 weighs the two inputs by 5 and 6 and channel 1 by 1 and -2.
// The -2 is what makes both sums of channel 1 negative, and the table tests need negative values.
const Tensor weight() { return si8({2, 1, 1, 2}, {5, 6, 1, -2}); }
// Channel 0: bias 1, shift 1 rounded; channel 1: bias 0, no shift.
const Tensor rows() { return si64({2, 6}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}); }

// The packed table: entries 0-31 at byte 0, 32-63 at negTableOffset, range
// words from byte 512. Piece 0 (v <= 0) passes v through, piece 1 (v <= 15)
// reads the table at index v * 1024, piece 2 gives 7000.
std::vector<std::int8_t> packedTable(long negTableOffset, long extraWord = 0) {
  // 512 bytes before the range words plus eight words of 8 bytes make 576. Bytes that no entry
  // covers stay 0.
  std::vector<std::int8_t> bytes(576, 0);
  for (int k = 0; k < 64; ++k) {
    // An entry's value names its index: 1009 can only come from entry 9 and -1059 only from entry
    // 59, so a wrong lookup shows up in the output.
    const auto entry = static_cast<std::int16_t>(k < 32 ? 1000 + k : -1000 - k);
    // negTableOffset is a byte offset and entries are two bytes wide, so entry 59 with offset 256
    // lands at 256 + 2 * 27 = 310. Offset 64 puts the second half straight after the first.
    std::memcpy(bytes.data() + (k < 32 ? 2 * k : negTableOffset + 2 * (k - 32)), &entry, 2);
  }
  // The top 16 bits of a word hold the upper bound of its piece. The factors carry three
  // fractional bits: 8 stands for 1, 8192 for 1024, and the constant 7000 is stored shifted left
  // by 3.
  const std::uint64_t words[8] = {std::uint64_t{0} << 48 | std::uint64_t{8} << 32,
                                  std::uint64_t{15} << 48 | std::uint64_t{8192} << 32,
                                  static_cast<std::uint64_t>(7000 << 3),
                                  static_cast<std::uint64_t>(extraWord), static_cast<std::uint64_t>(extraWord),
                                  static_cast<std::uint64_t>(extraWord), static_cast<std::uint64_t>(extraWord),
                                  static_cast<std::uint64_t>(extraWord)};
  std::memcpy(bytes.data() + 512, words, sizeof(words));
  return bytes;
}

// The extent is taken from the vector, so a shortened vector gives a shortened table.
Tensor lutTensor(const std::vector<std::int8_t> &bytes) {
  return tensorOf<std::int8_t>({static_cast<long>(bytes.size())}, ElementType::si8, bytes);
}

// negTableOffset must match the one given to packedTable, since the tensor itself does not carry
// it. The default 64 fits the default layout.
kxtl::LogicalResult run(Tensor &fout, const Tensor &lut, long negTableOffset = 64, const Tensor &quantInfo = rows(),
                        const Tensor &input = fin()) {
  return ConvMacPP(fout, input, weight(), quantInfo, absent(), lut, 0, {0, 0}, {1, 1}, {1, 1}, 1, negTableOffset,
                   false, true, false);
}

// Four forms of a missing table: an absent tensor, one with zero elements, one with a shape but no
// storage, and one whose type is unset although its bytes are valid. Each must skip the table
// stage. The si32 output confirms it, because the table stage refuses that type.
TEST(ConvMacPP, WithoutTableThePostProcessingWritesTheOutput) {
  Tensor noStorage = si8({576}, {});
  noStorage.storage.reset();
  Tensor unsetType = lutTensor(packedTable(64));
  unsetType.type = ElementType::invalid;
  for (const Tensor &lut : {absent(), si8({0, 576}, {}), noStorage, unsetType}) {
    Tensor fout = si32({1, 1, 2, 2}, {});
    ASSERT_TRUE(run(fout, lut).succeeded);
    // Channel 0 gives (39 + 1) >> 1 = 20 and (17 + 1) >> 1 = 9; channel 1 keeps -5 and -3.
    EXPECT_EQ(valuesOf<std::int32_t>(fout), (std::vector<std::int32_t>{20, -5, 9, -3}));
  }
}

TEST(ConvMacPP, TableStageFollowsThePostProcessing) {
  // Stage two {20, -5, 9, -3}: 20 is above 15 (piece 2), -5 and -3 pass
  // through, 9 reads entry 9.
  for (long negTableOffset : {64L, 256L}) {
    // The output is si16 here, the width of the table entries, where the run without a table
    // writes si32.
    Tensor fout = si16({1, 1, 2, 2}, {});
    ASSERT_TRUE(run(fout, lutTensor(packedTable(negTableOffset)), negTableOffset).succeeded);
    EXPECT_EQ(valuesOf<std::int16_t>(fout), (std::vector<std::int16_t>{7000, -5, 1009, -3})) << negTableOffset;
  }
  // Range words 3 to 7 are not read.
  Tensor fout = si16({1, 1, 2, 2}, {});
  // -1 sets every bit of words 3 to 7, so a unit that took one of them for a range would give
  // other values.
  ASSERT_TRUE(run(fout, lutTensor(packedTable(64, -1))).succeeded);
  EXPECT_EQ(valuesOf<std::int16_t>(fout), (std::vector<std::int16_t>{7000, -5, 1009, -3}));
}

TEST(ConvMacPP, NegativeHalfTableComesFromItsOffset) {
  // Bytes 64-255 are left unread with offset 256: garbage there changes
  // nothing, while entries 32-63 are read from 256.
  std::vector<std::int8_t> bytes = packedTable(256);
  // The garbage covers the place where the second half sits with offset 64. Ignoring the offset
  // would return 0x7777 for the negative inputs.
  for (int i = 64; i < 256; ++i)
    bytes[i] = 0x77;
  // Stage two -5 through piece 1 now: index -5 * 1024 reads entry 59.
  const Tensor quantInfo = si64({2, 6}, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0});
  // Bytes 6 and 7 of word 0 are its top 16 bits in little-endian order, which is the bound of
  // piece 0. At -32768 the piece no longer catches -5 and -3, and they fall to piece 1.
  bytes[512 + 6] = 0;
  bytes[512 + 7] = static_cast<std::int8_t>(0x80); // piece 0 bound -32768
  Tensor fout = si16({1, 1, 2, 2}, {});
  ASSERT_TRUE(run(fout, lutTensor(bytes), 256, quantInfo).succeeded);
  // The index wraps to 16 bits: -5 * 1024 becomes 60416, and 60416 / 1024 is 59. In the same way
  // -3 reads entry 61, while 20 and 9 go the same way as before.
  EXPECT_EQ(valuesOf<std::int16_t>(fout), (std::vector<std::int16_t>{7000, -1059, 1009, -1061}));
}

// Each case is valid up to the stage it names, so the message tells which stage stopped the run.
// The output must keep its 11s in all cases, even when the table stage fails after the first two
// stages have finished.
TEST(ConvMacPP, EachStageFailsWithItsOwnMessage) {
  struct Case {
    const char *name;
    ElementType out;
    bool withTable;
    Tensor quantInfo, input;
    const char *message;
  } const cases[] = {
      {"fin not si8", ElementType::si16, false, rows(), si16({1, 1, 2, 2}, {}), "fin and weight must be si8"},
      {"post-processing before the table", ElementType::si16, true, si32({2, 6}, {}), fin(),
       "decoded quantInfo must be si64"},
      {"table stage rejects si32", ElementType::si32, true, rows(), fin(), "unknown element type: si32"},
  };
  for (const Case &c : cases) {
    Tensor fout = filled<std::int16_t>({1, 1, 2, 2}, ElementType::si16, 11);
    fout.type = c.out;
    // si32 elements are twice as wide as si16, so the buffer is built again; changing only the
    // type would leave it half the needed size.
    if (c.out == ElementType::si32)
      fout = filled<std::int32_t>({1, 1, 2, 2}, ElementType::si32, 11);
    const kxtl::LogicalResult result =
        run(fout, c.withTable ? lutTensor(packedTable(64)) : absent(), 64, c.quantInfo, c.input);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    if (c.out == ElementType::si32)
      EXPECT_EQ(valuesOf<std::int32_t>(fout), std::vector<std::int32_t>(4, 11)) << c.name;
    else
      EXPECT_EQ(valuesOf<std::int16_t>(fout), std::vector<std::int16_t>(4, 11)) << c.name;
  }
  // psum takes fout's shape: the multiply-accumulate checks see fout.
  Tensor rank3 = si32({1, 2, 2}, {});
  // fin has rank 4 and fout rank 3.
  EXPECT_EQ(run(rank3, absent()).message, "rank of conv input and output must be same");
  Tensor threeChannels = si32({1, 1, 2, 3}, {});
  EXPECT_EQ(run(threeChannels, absent()).message, "k of weight and psum must be same");
}

// Covers a table of 500 bytes, a half table that would end at 540 + 64 = 604, past byte 576, and
// one that would start before the table. For the largest long, offset plus 64 does not fit in a
// long, and the call must still be refused.
TEST(ConvMacPP, TableTooShortIsRefused) {
  Tensor fout = si16({1, 1, 2, 2}, {});
  std::vector<std::int8_t> bytes = packedTable(64);
  bytes.resize(500);
  EXPECT_FALSE(run(fout, lutTensor(bytes)).succeeded);
  EXPECT_FALSE(run(fout, lutTensor(packedTable(64)), 540).succeeded);
  EXPECT_FALSE(run(fout, lutTensor(packedTable(64)), -2).succeeded);
  EXPECT_EQ(run(fout, lutTensor(packedTable(64)), std::numeric_limits<long>::max()).message,
            "lut must hold 576 bytes and the negative half table inside it");
}

// A host's call: the kernel found by name in the reference library, its
// arguments as tagged values over the host's memory.
TEST(ConvMacPP, RunsByNameThroughItsRegistration) {
  std::int64_t first = 0, second = 0;
  const ude::Library *library = UDE_LIBRARY_MAIN(&first, &second);
  const ude::Kernel *kernel = host::findKernel(*library, "m25::Conv2d");
  // Has to stop the test, because the lines below read through the pointer.
  ASSERT_NE(kernel, nullptr);
  EXPECT_EQ(kernel->numOutputs, 1u);
  EXPECT_EQ(kernel->numInputs, 14u);
  EXPECT_EQ(kernel->config, nullptr);
  // One tag for each input, in the order in which the inputs array below passes them.
  const std::uint64_t tags[] = {0x1000400, 0x1000400, 0x1000400, 0x1000400, 0x1000400, 0x80105, 0x3080105,
                                0x3080105, 0x3080105, 0x80105,   0x80105,   0x10205,   0x10205, 0x10205};
  for (std::size_t i = 0; i < 14; ++i)
    EXPECT_EQ(static_cast<std::uint64_t>(kernel->inputTags[i]), tags[i]) << i;

  // Strides are in bytes: two si16 channels make 4 per column, and two columns make 8 per row. The
  // quantInfo rows of six 8-byte values therefore have stride 48.
  long outShape[4] = {1, 1, 2, 2}, outStrides[4] = {8, 8, 4, 2};
  std::int16_t out[4] = {};
  long finShape[4] = {1, 1, 2, 2}, finStrides[4] = {4, 4, 2, 1};
  std::int8_t finBytes[4] = {3, 4, 1, 2};
  long weightShape[4] = {2, 1, 1, 2}, weightStrides[4] = {2, 2, 2, 1};
  std::int8_t weightBytes[4] = {5, 6, 1, -2};
  long rowsShape[2] = {2, 6}, rowsStrides[2] = {48, 8};
  std::int64_t rowValues[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  std::vector<std::int8_t> table = packedTable(64);
  long lutShape[1] = {576}, lutStrides[1] = {1};
  // Used with rank 0, a null pointer and size 0 for the optional tensor that run() passes as
  // absent().
  long noShape[1] = {0}, noStrides[1] = {0};
  const std::vector<long> pad{0, 0}, stride{1, 1}, dilation{1, 1};

  // Describes the host's own array, so the results are read from out after the call without any
  // copying back.
  ude::Value output = host::descriptor(ElementType::si16, 4, outShape, outStrides, out, sizeof(out));
  ude::Value inputs[14] = {
      host::descriptor(ElementType::si8, 4, finShape, finStrides, finBytes, sizeof(finBytes)),
      host::descriptor(ElementType::si8, 4, weightShape, weightStrides, weightBytes, sizeof(weightBytes)),
      host::descriptor(ElementType::si64, 2, rowsShape, rowsStrides, rowValues, sizeof(rowValues)),
      host::descriptor(ElementType::invalid, 0, noShape, noStrides, nullptr, 0),
      host::descriptor(ElementType::si8, 1, lutShape, lutStrides, table.data(), table.size()),
      host::int64(0),
      host::array(ude::TypeTag::Int64Array, pad),
      host::array(ude::TypeTag::Int64Array, stride),
      host::array(ude::TypeTag::Int64Array, dilation),
      host::int64(1),
      host::int64(64),
      host::boolean(false),
      host::boolean(true),
      host::boolean(false),
  };
  // Holds pointers into inputs, which must stay in place until the call returns. The loop takes
  // references for that reason: a copy would leave pointers to a dead variable.
  std::vector<ude::Value *> inputList;
  for (ude::Value &value : inputs)
    inputList.push_back(&value);
  const host::Result result = host::invokeImpl(*kernel, {&output}, inputList);
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(std::vector<std::int16_t>(out, out + 4), (std::vector<std::int16_t>{7000, -5, 1009, -3}));
}

} // namespace
