/*
 * Runs the resize on small images and compares stored bits, untouched storage and refusal messages
 * with values worked out by hand. A ResizeCall carries the attributes; its run method fills an
 * output the test has allocated, while its config method sizes an empty output from the input and
 * the requested size. The first tests cover sampling, borders, rounding and conversion, the next
 * ones memory layout and degenerate extents, and the last ones the refusals of both methods.
 * Expected integers are mostly 16-bit patterns, so a negative si16 appears as its unsigned
 * equivalent.
 */
#include <cmath>

#include "resize_test_support.h"

namespace kxtl::m30vpu::test {
namespace {

// One output pixel of every channel from a small image.
struct PixelCase {
  // Streamed into the assertions, since the loop over the cases gives no other hint of which one
  // failed.
  const char *name;
  ResizeCall call;
  ElementType finType;
  std::vector<long> finShape;
  // Elements in row-major order, given as patterns for f16 and as plain integers for the integer
  // types.
  std::vector<int> fin;
  ElementType foutType;
  std::vector<int> expected; // the output's 16-bit patterns, row-major
  // A case with more than one channel has to override this, because the C of fin and fout must
  // agree.
  std::vector<long> foutShape = {1, 1, 1, 1};
};

// Output row 0 and column 0 multiply the step by zero, so for a single output pixel the offset is
// exactly the sampled source coordinate, whatever the step.
ResizeCall at(double y, double x, const char *mode = "bilinear", bool clamp = true, std::int64_t pad = 0) {
  ResizeCall call;
  call.offset = {y, x};
  call.mode = mode;
  call.clampToEdge = clamp;
  call.padValue = pad;
  return call;
}

TEST(Resize2d, WorkedCases) {
  // The f16 pattern of positive infinity: exponent bits all set, mantissa zero.
  const int inf = 0x7C00;
  // The blend at (0.5, 0.25) weighs the corners 0.375, 0.125, 0.375 and 0.125, so 0.375 + 0.25 +
  // 1.125 + 0.5 = 2.25. Row -0.5 has floor -1 and fraction 0.5, giving 0.5 * 100 + 0.5 * 10 = 55.
  // Column -0.25 has floor -1 and fraction 0.75, giving 0.25 * 100 + 0.75 * 20 = 40. Row 0.75
  // gives 0.25 * 20 + 0.75 * 100 = 80. In the NaN case, row 1 lies below the image, so bl and br
  // are infinite pad values multiplied by weight 0.
  const std::vector<PixelCase> cases = {
      {"blend of 1 2 3 4 at (0.5, 0.25) is 2.25", at(0.5, 0.25), ET::f16, {1, 2, 2, 1},
       {halfBits(1), halfBits(2), halfBits(3), halfBits(4)}, ET::f16, {0x4080}},
      {"nearest fraction 0.4999 takes the upper row", at(0.4999, 0, "nearest"), ET::si16, {1, 2, 1, 1}, {10, 20},
       ET::si16, {10}},
      {"nearest fraction 0.5 takes the lower row", at(0.5, 0, "nearest"), ET::si16, {1, 2, 1, 1}, {10, 20}, ET::si16,
       {20}},
      {"nearest fraction 0.5 takes the right column", at(0, 0.5, "nearest"), ET::ui16, {1, 1, 2, 1}, {10, 20},
       ET::ui16, {20}},
      {"f16 pad 70000 is infinity", at(-5, -5, "bilinear", false, 70000), ET::f16, {1, 1, 1, 1}, {halfBits(1)},
       ET::f16, {inf}},
      {"si16 pad 65537 is 1", at(-5, -5, "bilinear", false, 65537), ET::si16, {1, 1, 1, 1}, {9}, ET::si16, {1}},
      {"ui16 pad -1 is 65535", at(-5, -5, "nearest", false, -1), ET::ui16, {1, 1, 1, 1}, {9}, ET::ui16, {65535}},
      {"pad 2049 rounds once to the f16 2048", at(-5, -5, "bilinear", false, 2049), ET::f16, {1, 1, 1, 1}, {0},
       ET::f16, {halfBits(2048)}},
      {"pad row -1 blends the pad with row 0", at(-0.5, 0, "bilinear", false, 100), ET::si16, {1, 2, 1, 1}, {10, 20},
       ET::si16, {55}},
      {"clamped row -1 reads row 0 twice", at(-0.5, 0), ET::si16, {1, 2, 1, 1}, {10, 20}, ET::si16, {10}},
      {"y -1.5 pads all four corners", at(-1.5, 0, "bilinear", false, 7), ET::si16, {1, 2, 1, 1}, {10, 20}, ET::si16,
       {7}},
      {"y -1.5 clamped reads row 0", at(-1.5, 0), ET::si16, {1, 2, 1, 1}, {10, 20}, ET::si16, {10}},
      {"column -1 pads tl and bl only", at(0, -0.25, "bilinear", false, 100), ET::si16, {1, 1, 1, 1}, {20}, ET::si16,
       {40}},
      {"beyond the last row pads bl and br", at(0.75, 0, "bilinear", false, 100), ET::ui16, {1, 1, 1, 1}, {20},
       ET::ui16, {80}},
      {"tie 2.5 stores 2", at(0, 0.5), ET::f16, {1, 1, 2, 1}, {halfBits(2), halfBits(3)}, ET::si16, {2}},
      {"tie 3.5 stores 4", at(0, 0.5), ET::f16, {1, 1, 2, 1}, {halfBits(3), halfBits(4)}, ET::ui16, {4}},
      {"tie -2.5 stores -2", at(0, 0.5), ET::f16, {1, 1, 2, 1}, {halfBits(-2), halfBits(-3)}, ET::si16,
       {0xFFFE}},
      {"40000 saturates in si16", at(0, 0), ET::f16, {1, 1, 1, 1}, {halfBits(40000)}, ET::si16, {32767}},
      {"40000 fits in ui16", at(0, 0), ET::f16, {1, 1, 1, 1}, {halfBits(40000)}, ET::ui16, {40000}},
      {"a negative blend stores 0 in ui16", at(0, 0), ET::si16, {1, 1, 1, 1}, {0xFFFF}, ET::ui16, {0}},
      {"ui16 40000 into si16 saturates", at(0, 0, "nearest"), ET::ui16, {1, 1, 1, 1}, {40000}, ET::si16, {32767}},
      {"a NaN corner counts as infinity", at(0, 0), ET::f16, {1, 1, 2, 1}, {0x7E00, halfBits(1)}, ET::si16, {32767}},
      {"a NaN corner saturates ui16", at(0, 0), ET::f16, {1, 1, 2, 1}, {0x7E00, halfBits(1)}, ET::ui16, {65535}},
      {"an infinite pad corner of weight 0 makes NaN", at(0, 0.25, "nearest", false, 70000), ET::f16, {1, 1, 2, 1},
       {halfBits(1), halfBits(2)}, ET::si16, {32767}},
      {"65520 stores infinity", at(0, 0), ET::ui16, {1, 1, 1, 1}, {65520}, ET::f16, {inf}},
      {"channels share one position", at(0, 0.5), ET::si16, {1, 1, 2, 3}, {0, 10, 100, 4, 20, 300}, ET::si16,
       {2, 15, 200}, {1, 1, 1, 3}},
  };
  for (const PixelCase &c : cases) {
    const Tensor fin = image(c.finShape, c.finType, c.fin);
    Tensor fout = poisoned(c.foutShape, c.foutType);
    const LogicalResult result = c.call.run(fout, fin);
    // A failed call ends the whole test, as its output means nothing; a wrong value below still
    // lets the remaining cases run.
    ASSERT_TRUE(result.succeeded) << c.name << ": " << result.message;
    EXPECT_EQ(patterns(fout), c.expected) << c.name;
  }
}

// The smallest normal f16 is 2^-14, pattern 0x0400, and the largest subnormal is 2^-14 - 2^-24,
// pattern 0x03FF. The value 2^-14 - 2^-25 lies halfway between them and ties to the even 0x0400.
// With the flag set, that value becomes zero although it would round up to a normal number, while
// the exact subnormal 0x03FF is kept.
TEST(Resize2d, SubnormalFlagDecidesOnlyTheTopBinade) {
  // 0 and 1 blended at x: the sum is x itself.
  struct Case {
    double x;
    bool flush;
    int expected;
  };
  const Case cases[] = {
      {0x1p-14 - 0x1p-25, false, 0x0400},
      {0x1p-14 - 0x1p-25, true, 0x0000},
      {0x1p-14 - 0x1p-24, false, 0x03FF},
      {0x1p-14 - 0x1p-24, true, 0x03FF},
  };
  // Both sources are integers that f32 holds exactly, so x reaches the final conversion to f16
  // without an earlier rounding.
  const Tensor fin = image({1, 1, 2, 1}, ET::si16, {0, 1});
  for (const Case &c : cases) {
    ResizeCall call = at(0, c.x);
    call.flushSubnormalOutput = c.flush;
    Tensor fout = poisoned({1, 1, 1, 1}, ET::f16);
    ASSERT_TRUE(call.run(fout, fin).succeeded);
    EXPECT_EQ(patterns(fout), std::vector<int>{c.expected}) << c.x << " flush " << c.flush;
  }
}

TEST(Resize2d, NearestRowsFollowStartAndStep) {
  // Rows at 0.25, 0.75, 1.25, 1.75 take source rows 0, 1, 1, 2.
  const Tensor fin = image({1, 3, 1, 1}, ET::si16, {10, 20, 30});
  ResizeCall call = at(0.25, 0, "nearest");
  // Row 3 samples 0.25 + 3 * 0.5 = 1.75: floor 1 and fraction 0.75, which takes row 2. The column
  // step has no effect on an output one column wide.
  call.step = {0.5, 1.0};
  Tensor fout = poisoned({1, 4, 1, 1}, ET::si16);
  ASSERT_TRUE(call.run(fout, fin).succeeded);
  EXPECT_EQ(patterns(fout), (std::vector<int>{10, 20, 20, 30}));
}

TEST(Resize2d, VisitsEveryPositionInRowMajorOrder) {
  // An identity resize of [2, 3, 4, 5] puts every element back in place.
  std::vector<int> values(120);
  // The values run from -300 to 533 without repeats, so an element stored at the wrong position
  // cannot go unnoticed.
  for (int i = 0; i < 120; ++i)
    values[i] = i * 7 - 300;
  for (const char *mode : {"nearest", "bilinear"}) {
    const Tensor fin = image({2, 3, 4, 5}, ET::si16, values);
    Tensor fout = poisoned({2, 3, 4, 5}, ET::si16);
    // The default offset and step sample source pixel i for output pixel i. The fractions are then
    // zero, and bilinear puts weight 1 on the top-left corner.
    ResizeCall call;
    call.mode = mode;
    ASSERT_TRUE(call.run(fout, fin).succeeded) << mode;
    EXPECT_EQ(patterns(fout), patterns(fin)) << mode;
  }
}

// The dimensions before H, W and C pick the image. The position passed to the element body drops
// the channel, and its entries before the last two index that image.
TEST(Resize2d, LeadingDimensionsSelectTheirImage) {
  // [2, 2, 1, 1, 1]: each output pixel comes from its own image.
  const Tensor fin = image({2, 2, 1, 1, 1}, ET::ui16, {1, 2, 3, 4});
  Tensor fout = poisoned({2, 2, 1, 1, 1}, ET::ui16);
  ASSERT_TRUE(ResizeCall().run(fout, fin).succeeded);
  EXPECT_EQ(patterns(fout), (std::vector<int>{1, 2, 3, 4}));
}

// The element body reads the channels of fin as one packed run, so strided input has to be packed
// before the walk. On the output side it computes into a contiguous tensor and copies back through
// the strided view.
TEST(Resize2d, StridedChannelsInAndOut) {
  // fin and fout whose channels are every other element of their storage.
  auto everyOther = [](ElementType type, std::vector<int> values) {
    std::vector<int> spread;
    for (int v : values) {
      spread.push_back(v);
      spread.push_back(0x5A5A);
    }
    Tensor wide = image({1, 1, 2, 4}, type, spread);
    const long shape[] = {1, 1, 2, 2};
    // Strides count bytes: 4 skips one 16-bit element between channels, 8 moves one column on and
    // 16 spans the row.
    const long strides[] = {16, 16, 8, 4};
    return Tensor(shape, strides, type, 0, wide.storage);
  };
  const Tensor fin = everyOther(ET::si16, {2, 3, 4, 5});
  Tensor fout = everyOther(ET::si16, {0, 0, 0, 0});
  ResizeCall call = at(0, 0.5);
  ASSERT_TRUE(call.run(fout, fin).succeeded);
  // Column 0 is the blend (3, 4), column 1 the clamped last column (4, 5).
  EXPECT_EQ(patterns(fout), (std::vector<int>{3, 4, 4, 5}));
  // The elements between the channels are untouched.
  const auto *raw = static_cast<const std::uint16_t *>(fout.storage->data);
  // Slots 1 and 7 are the first and last fillers. A copy back that ignored the stride would
  // overwrite slot 1.
  EXPECT_EQ(raw[1], 0x5A5A);
  EXPECT_EQ(raw[7], 0x5A5A);
}

// An extent of -1 is neither refused as a mismatch with fin nor walked: the call succeeds and the
// storage keeps its bytes.
TEST(Resize2d, OpenExtentsVisitNothing) {
  const Tensor fin = image({1, 2, 2, 3}, ET::si16, std::vector<int>(12, 1));
  for (std::vector<long> shape : {std::vector<long>{1, 2, 2, -1}, std::vector<long>{1, -1, 2, 3}}) {
    Tensor fout = poisoned({1, 2, 2, 3}, ET::si16);
    const std::vector<unsigned char> before = storageBytes(fout);
    // The extents change after allocation, so the storage still has its full size and a stray
    // write would show in the byte comparison.
    for (std::size_t i = 0; i < shape.size(); ++i)
      fout.shape[i] = shape[i];
    const LogicalResult result = ResizeCall().run(fout, fin);
    EXPECT_TRUE(result.succeeded) << result.message;
    EXPECT_EQ(storageBytes(fout), before);
  }
}

// With height 0 every row index fails the bounds test, so all four corners read the pad value and
// the weights add up to 1. Clamping has no valid index to fall back on here and is refused
// instead.
TEST(Resize2d, EmptyImageIsPaddingWithoutClamp) {
  const Tensor fin = poisoned({1, 0, 2, 1}, ET::si16);
  Tensor fout = poisoned({1, 2, 2, 1}, ET::si16);
  ResizeCall call = at(0, 0, "bilinear", false, -4);
  ASSERT_TRUE(call.run(fout, fin).succeeded);
  EXPECT_EQ(signedValues(fout), (std::vector<int>{-4, -4, -4, -4}));
}

// Each case must fail with its exact message and leave the bytes of the output alone. The first
// case has both a bad offset and a bad step, which fixes that the offset is checked first.
TEST(Resize2d, MessagesInCheckOrder) {
  struct Case {
    const char *name;
    ResizeCall call;
    Tensor fout;
    Tensor fin;
    std::string message;
  };
  // Starts from the default attributes, so a case differs from a working call only in what its
  // lambda changes.
  auto with = [](auto change) {
    ResizeCall call;
    change(call);
    return call;
  };
  const Tensor fin = image({1, 2, 2, 3}, ET::si16, std::vector<int>(12, 1));
  Tensor untypedFin = fin;
  // Changes the copy alone; fin itself stays valid for the other cases.
  untypedFin.type = ET::invalid;
  Tensor dataless = fin;
  dataless.storage = nullptr;
  // Outputs that reach one element from two positions: 2^40 columns over
  // stride 0 (a walk of them would not end), and rows running into each other.
  Tensor broadcastOut = poisoned({1, 2, 2, 3}, ET::si16);
  broadcastOut.shape[2] = 1L << 40;
  // With stride 0 all columns share the same storage, so the huge extent needs no memory. The
  // check has to reach its answer from shape and strides, without visiting positions.
  broadcastOut.strides[2] = 0;
  Tensor overlappingOut = poisoned({1, 2, 2, 3}, ET::si16);
  // With equal row and column strides, row 1 column 0 is the same element as row 0 column 1.
  overlappingOut.strides[1] = overlappingOut.strides[2];
  const std::vector<Case> cases = {
      {"offset first", with([](ResizeCall &c) {
         c.offset = {0, 0, 0};
         c.step = {1};
       }),
       poisoned({1, 2, 2, 3}, ET::si16), fin, "invalid offset info. Should contain 2 elements: startH and startW"},
      {"step", with([](ResizeCall &c) { c.step = {1}; }), poisoned({1, 2, 2, 3}, ET::si16), fin,
       "invalid step info. Should contain 2 elements: stepH and stepW"},
      {"rank", ResizeCall(), poisoned({2, 2, 3}, ET::si16), fin, "invalid rank. Fin and Fout should have same rank"},
      {"channels", ResizeCall(), poisoned({1, 2, 2, 4}, ET::si16), fin,
       "invalid tensor shape. The C dims of pad, fin and fout must be same"},
      {"batch", ResizeCall(), poisoned({2, 2, 2, 3}, ET::si16), fin,
       "invalid batch. Fin and Fout should have same batch"},
      {"outer batch", ResizeCall(), poisoned({3, 1, 2, 2, 3}, ET::si16),
       image({1, 1, 2, 2, 3}, ET::si16, std::vector<int>(12, 1)), "invalid batch. Fin and Fout should have same batch"},
      {"rank below 3", ResizeCall(), poisoned({2, 3}, ET::si16), image({2, 3}, ET::si16, std::vector<int>(6, 1)),
       "fin rank should be larger than 2"},
      {"mode", with([](ResizeCall &c) { c.mode = "bicubic"; }), poisoned({1, 2, 2, 3}, ET::si16), fin,
       "Unexpected value"},
      {"fout type", ResizeCall(), poisoned({1, 2, 2, 3}, ET::f32), fin, "unknown element type: f32"},
      {"fin type, integer out", ResizeCall(), poisoned({1, 2, 2, 3}, ET::si16), poisoned({1, 2, 2, 3}, ET::f32),
       "unknown element type: f32"},
      {"fin type, f16 out", ResizeCall(), poisoned({1, 2, 2, 3}, ET::f16), untypedFin, "unknown element type: invalid"},
      {"clamp into an empty image", ResizeCall(), poisoned({1, 2, 2, 3}, ET::si16), poisoned({1, 2, 0, 3}, ET::si16),
       "invalid tensor shape. Fin height 2 and width 0 must be positive to clamp to edge"},
      {"fin without data", ResizeCall(), poisoned({1, 2, 2, 3}, ET::si16), dataless,
       "invalid tensor. Fin and Fout should hold data"},
      {"fout over stride 0", ResizeCall(), broadcastOut, fin,
       "(Impl invoke) The output params: The 0-th output must not reach one element from two positions"},
      {"fout rows overlap", ResizeCall(), overlappingOut, fin,
       "(Impl invoke) The output params: The 0-th output must not reach one element from two positions"},
  };
  for (const Case &c : cases) {
    Tensor fout = c.fout;
    const std::vector<unsigned char> before = storageBytes(fout);
    const LogicalResult result = c.call.run(fout, c.fin);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    // The refusal has to come before the first write, so a failed call leaves no partial output.
    EXPECT_EQ(storageBytes(fout), before) << c.name;
  }
}

// The output keeps the leading dimensions and C of fin and takes H and W from size: [2, 3, 4, 6,
// 1] with size (5, 7) gives [2, 3, 5, 7, 1].
TEST(Resize2dConfig, ShapesAndMessages) {
  struct Case {
    std::vector<long> finShape;
    std::vector<long> size;
    std::vector<long> expected;
    std::string message;
  };
  // The last case is wrong in rank, in the number of sizes and in the size itself, yet reports the
  // rank, so that check comes first.
  const Case cases[] = {
      {{1, 4, 6, 3}, {8, 12}, {1, 8, 12, 3}, ""},
      {{4, 6, 2}, {1, 1}, {1, 1, 2}, ""},
      {{2, 3, 4, 6, 1}, {5, 7}, {2, 3, 5, 7, 1}, ""},
      {{1, 4, 6, 3}, {0, 12}, {}, "size should be positive, but got 0"},
      {{1, 4, 6, 3}, {8, -3}, {}, "size should be positive, but got -3"},
      {{1, 4, 6, 3}, {8}, {}, "size should contain 2 elements"},
      {{1, 4, 6, 3}, {8, 12, 1}, {}, "size should contain 2 elements"},
      {{4, 6}, {0}, {}, "fin rank should be larger than 2"},
  };
  for (const Case &c : cases) {
    const Tensor fin = poisoned(c.finShape, ET::ui16);
    ResizeCall call;
    call.size = c.size;
    Tensor fout;
    // Deliberately differs from the ui16 of fin: success must replace it, and a refusal must leave
    // it as it was.
    fout.type = ET::si16;
    const LogicalResult result = call.config(fout, fin);
    EXPECT_EQ(result.message, c.message);
    if (c.message.empty()) {
      EXPECT_EQ(fout.getShape().vec(), c.expected);
      EXPECT_EQ(fout.type, ET::ui16);
    } else {
      // Rank 0 is how the output started, so a refused config has set no shape.
      EXPECT_EQ(fout.rank, 0);
      EXPECT_EQ(fout.type, ET::si16);
    }
  }
}

// The kernel's refusals of its attributes and types, made on the output the
// config sizes.
TEST(Resize2dConfig, RefusesWhatTheKernelRefuses) {
  struct Case {
    const char *label;
    ResizeCall call;
    std::vector<long> finShape;
    ET type;
    std::string message;
  };
  ResizeCall unknownMode;
  unknownMode.mode = "bicubic";
  ResizeCall oneOffset;
  oneOffset.offset = {0.0};
  ResizeCall padded;
  // Without clamping, an image with no rows is acceptable, since each corner can come from the pad
  // value.
  padded.clampToEdge = false;
  const Case cases[] = {
      {"served", ResizeCall(), {1, 4, 6, 3}, ET::f16, ""},
      {"an unknown mode", unknownMode, {1, 4, 6, 3}, ET::f16, "Unexpected value"},
      {"one offset", oneOffset, {1, 4, 6, 3}, ET::f16, "invalid offset info. Should contain 2 elements: startH and startW"},
      {"f32", ResizeCall(), {1, 4, 6, 3}, ET::f32, "unknown element type: f32"},
      {"clamped into no rows", ResizeCall(), {1, 0, 6, 3}, ET::f16,
       "invalid tensor shape. Fin height 0 and width 6 must be positive to clamp to edge"},
      {"padded from no rows", padded, {1, 0, 6, 3}, ET::f16, ""},
  };
  for (const Case &c : cases) {
    Tensor fout;
    EXPECT_EQ(c.call.config(fout, poisoned(c.finShape, c.type)).message, c.message) << c.label;
    // The message alone would not show whether the output was sized: a served case must reach rank
    // 4, a refused one must stay at 0.
    EXPECT_EQ(fout.rank, c.message.empty() ? 4 : 0) << c.label;
  }
}

} // namespace
} // namespace kxtl::m30vpu::test
