/*
 * Exercises cropping, filling and zero-expanding tensors on small buffers whose elements count up
 * from 0, so each expected value also names the place it was read from. Crops and hand-made views
 * share the base's storage and differ in byte offset and byte strides. A fill then scatters a
 * source over a box of the destination, and the result is compared element by element or over the
 * whole buffer. The death tests pin the trap messages for boxes out of range and for a source and
 * destination whose bytes conflict. Whether two views conflict depends on their byte ranges, their
 * layouts and whether they share one Storage object.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "kxtl/opaque_dispatch.h"
#include "tensor_test_support.h"

namespace kxtl {
namespace {

using test::makeIota;
using test::makeView;
using test::readElements;

TEST(Crop, BoxesOfBeginAndStep) {
  // Begin 1 and step 2 pick coordinates 1 and 3. The result is a view of the same storage: offset
  // 1 * 4 = 4 bytes, stride 2 * 4 = 8 bytes.
  const Tensor base = makeIota<float>({4}, ElementType::f32);
  const Tensor odd = base.crop({2}, {1}, {2});
  EXPECT_EQ(readElements<float>(odd), (std::vector<float>{1, 3}));
  EXPECT_EQ(odd.storage, base.storage);
  EXPECT_EQ(odd.offset, 4);
  EXPECT_EQ(odd.getStrides().vec(), (std::vector<long>{8}));

  const Tensor matrix = makeIota<float>({3, 4}, ElementType::f32);
  // An empty begin means 0 and an empty step means 1 in each dimension, so this is the top left
  // 2x2 corner.
  const Tensor leading = matrix.crop({2, 2}, {}, {});
  EXPECT_EQ(readElements<float>(leading), (std::vector<float>{0, 1, 4, 5}));
  // A box of size 0 may begin at the dimension's size.
  EXPECT_EQ(matrix.crop({0, 4}, {3, 0}, {}).getShape().vec(), (std::vector<long>{0, 4}));
  // The exclusive end may lie past the size while the last element is inside.
  EXPECT_EQ(readElements<float>(base.crop({2}, {0}, {3})), (std::vector<float>{0, 3}));
}

TEST(CropDeathTest, BoxesOutsideTheTensorTrap) {
  const Tensor base = makeIota<float>({4}, ElementType::f32);
  // The last element would sit at 2 + (2 - 1) * 2 = 4, one past the last valid coordinate, 3.
  EXPECT_KXTL_TRAP(base.crop({2}, {2}, {2}), "illegal exclusive end when cropping tensor");
  EXPECT_KXTL_TRAP(base.crop({2}, {-1}, {1}), "illegal begin when cropping tensor");
  // An empty array stands for the defaults, but one with entries must cover the whole rank: here
  // begin has one entry for two dimensions.
  EXPECT_KXTL_TRAP(makeIota<float>({2, 2}, ElementType::f32).crop({1, 1}, {0}, {}),
                   "box arrays shorter than the tensor's rank when cropping tensor");
}

// Positions past 64 bits lie outside every tensor: the same trap, never a
// wrapped coordinate.
TEST(CropDeathTest, BoxesOfExtremeValuesTrap) {
  constexpr long big = std::numeric_limits<long>::max();
  constexpr long least = std::numeric_limits<long>::min();
  struct Box {
    std::vector<long> shape, begin, step;
    const char *message;
  };
  const char *const end = "illegal exclusive end when cropping tensor";
  // Plain 64-bit arithmetic could turn some of these into valid coordinates. For shape 3 and step
  // INT64_MIN the reach is 2 * -2^63 = -2^64, which wraps to 0 and would look like an element
  // inside the tensor.
  const Box boxes[] = {
      {{2}, {1}, {big}, end},                                   // the exclusive end wraps
      {{1}, {big}, {1}, end},                                   // the last element at INT64_MAX, its end past it
      {{least}, {0}, {1}, end},                                 // the last element's index wraps
      {{3}, {0}, {least}, end},                                 // the last element's reach wraps
      {{2}, {0}, {least}, "illegal begin when cropping tensor"}, // the end wraps below the last at INT64_MIN
  };
  const Tensor base = makeIota<float>({4}, ElementType::f32);
  for (const Box &box : boxes)
    EXPECT_KXTL_TRAP(base.crop(box.shape, box.begin, box.step), box.message);
}

TEST(Fill, WritesTheBoxInRowMajorOrder) {
  Tensor dst = test::makeTensor<float>({4, 6}, ElementType::f32, std::vector<float>(24, -1));
  const Tensor src = makeIota<float>({2, 3}, ElementType::f32);
  // Source element (r, c) goes to destination (1 + 2r, 2c). Source value 5 at (1, 2) lands at (3,
  // 4), flat index 3 * 6 + 4 = 22.
  dst.fill(src, {1, 0}, {2, 2});
  std::vector<float> expected(24, -1);
  const int positions[][2] = {{1, 0}, {1, 2}, {1, 4}, {3, 0}, {3, 2}, {3, 4}};
  for (int i = 0; i < 6; ++i)
    expected[positions[i][0] * 6 + positions[i][1]] = static_cast<float>(i);
  // Comparing all 24 elements also shows that the ones between the steps keep their -1.
  EXPECT_EQ(readElements<float>(dst), expected);
}

TEST(Fill, StepZeroKeepsTheLastVisitedElement) {
  Tensor dst = test::makeTensor<int>({2}, ElementType::si32, {0, 0});
  const Tensor src = test::makeTensor<int>({3}, ElementType::si32, {7, 8, 9});
  // All three source elements land on coordinate 1, so the result depends on the write order: 7, 8
  // and then 9, which stays. Coordinate 0 is not touched.
  dst.fill(src, {1}, {0});
  EXPECT_EQ(readElements<int>(dst), (std::vector<int>{0, 9}));
}

TEST(Fill, CopiesBitPatternsAcrossKindsOfOneWidth) {
  Tensor dst = test::makeTensor<int>({2}, ElementType::si32, {0, 0});
  const Tensor src = test::makeTensor<float>({2}, ElementType::f32, {1.0f, -2.5f});
  // No value is converted: 1.0f arrives in the si32 tensor as the integer 0x3F800000. The element
  // types may differ as long as their widths are equal.
  dst.fill(src, {}, {});
  std::vector<int> expected(2);
  std::memcpy(expected.data(), src.storage->data, 8);
  EXPECT_EQ(readElements<int>(dst), expected);
}

TEST(Fill, EveryElementWidthMovesWholeElements) {
  for (long width : {1L, 2L, 4L, 8L, 16L, 32L, 64L, 128L, 256L}) {
    const ElementType type = getOpaqueElementType(width);
    // Reinterpreting divides the last dimension by the width: 3 rows of 2 * width bytes become 3
    // rows of 2 elements. Starting from bytes lets one pattern serve every width.
    const Tensor src = makeIota<unsigned char>({3, width * 2}, ElementType::ui8).reinterpret(type);
    ASSERT_EQ(src.getShape().vec(), (std::vector<long>{3, 2})) << width;
    Tensor dst = allocateContiguousTensor({3, 2}, type);
    // A transposed source takes the element loop, not the packed copy.
    Tensor transposedDst = allocateContiguousTensor({2, 3}, type);
    dst.fill(src, {}, {});
    transposedDst.fill(src.permute({1, 0}), {}, {});
    EXPECT_EQ(std::memcmp(dst.storage->data, src.storage->data, static_cast<std::size_t>(6 * width)), 0) << width;
    const auto *in = static_cast<const unsigned char *>(src.storage->data);
    const auto *out = static_cast<const unsigned char *>(transposedDst.storage->data);
    // Destination rows have 3 elements and source rows have 2, so destination (row, column) at
    // element row * 3 + column must hold source element column * 2 + row. For row 1, column 2 that
    // is destination element 5 from source element 5, and for row 0, column 1 it is element 1 from
    // element 2.
    for (long row = 0; row < 2; ++row)
      for (long column = 0; column < 3; ++column)
        EXPECT_EQ(std::memcmp(out + (row * 3 + column) * width, in + (column * 2 + row) * width,
                              static_cast<std::size_t>(width)),
                  0)
            << width;
  }
}

// An alignment-1 type (every opaque width) may have strides and offsets
// off its width: each element is the width bytes at its own byte offset,
// read and written, on the packed path and the element loop alike.
struct OffWidthView {
  const char *label;
  long width;
  // Strides are in bytes, so a stride of 12 with width 8 leaves 4 unused bytes after each element.
  std::vector<long> shape, strides;
  // Byte position of the element at coordinate 0, which is not the lowest byte when a stride is
  // negative. The reversed row starts at 52 and visits 52, 28 and 4.
  long offset;
};

// Each view must stay inside the 160 bytes the test allocates. The highest reach here is the
// three-dimensional row's: 3 + 60 + 20 + 10 + 8 = 101. The last row is packed but starts one and a
// half elements in, so it tests the offset on its own.
const OffWidthView offWidthViews[] = {
    {"opaque64 [4] every 12 bytes", 8, {4}, {12}, 0},
    {"opaque128 [3] every 24 bytes", 16, {3}, {24}, 0},
    {"opaque128 [3] every 24 bytes, reversed", 16, {3}, {-24}, 52},
    {"opaque64 [2, 3] rows of 40, columns of 12", 8, {2, 3}, {40, 12}, 4},
    {"opaque64 [2, 2, 2] all off", 8, {2, 2, 2}, {60, 20, 10}, 3},
    {"opaque64 [4] packed from byte 12", 8, {4}, {8}, 12},
};

TEST(Fill, AlignmentOneViewsOffTheirWidthMoveTheBytesAtEachOffset) {
  for (const OffWidthView &v : offWidthViews) {
    SCOPED_TRACE(v.label);
    const ElementType type = getOpaqueElementType(v.width);
    const Tensor bytes = makeIota<unsigned char>({160}, ElementType::ui8);
    const Tensor view(v.shape, v.strides, type, v.offset, bytes.storage);
    // OpaqueType needs the width as a template argument, so the dispatch passes it to the lambda
    // as a compile-time constant in the type of size.
    dispatchOpaqueWidth(v.width, [&](auto size) {
      using Element = OpaqueType<decltype(size)::value>;
      const std::vector<Element> expected = readElements<Element>(view);
      // From the view into a packed tensor.
      Tensor packed = allocateContiguousTensor(v.shape, type);
      packed.fill(view, {}, {});
      EXPECT_EQ(readElements<Element>(packed), expected);
      // And back, into the same view over other storage.
      const Tensor target = makeIota<unsigned char>({160}, ElementType::ui8);
      // This fill is checked by reading back through the same view, so only the viewed bytes are
      // compared, not the gaps between them.
      Tensor into(v.shape, v.strides, type, v.offset, target.storage);
      into.fill(packed, {}, {});
      EXPECT_EQ(readElements<Element>(into), expected);
      // Equality must follow each tensor's own strides, since the two sides have the same elements
      // at different byte positions.
      EXPECT_TRUE(Tensor::equal(packed, view));
    });
  }
}

TEST(Fill, PackedSourceOverlappingThePackedDestinationIsCopiedIntact) {
  // Both views are packed, same shape: the one-run copy must behave as if
  // the source was read before anything was written.
  for (long shift : {1L, -1L, 3L, -3L}) {
    Tensor base = makeIota<int>({10}, ElementType::si32);
    // The lower of the two views starts at element 0 and the other at |shift|, so the highest
    // element touched is 3 + 5 = 8, inside the 10. Both signs are needed: an ascending element
    // copy would overwrite unread source elements for a positive shift, a descending one for a
    // negative shift.
    const long dstStart = shift > 0 ? shift : 0;
    const long srcStart = shift > 0 ? 0 : -shift;
    Tensor dst = makeView(base, {6}, {4}, dstStart * 4);
    const Tensor src = makeView(base, {6}, {4}, srcStart * 4);
    dst.fill(src, {}, {});
    std::vector<int> expected = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // For shift 1, elements 1 to 6 receive 0 to 5, which gives 0, 0, 1, 2, 3, 4, 5, 7, 8, 9.
    for (long i = 0; i < 6; ++i)
      expected[dstStart + i] = static_cast<int>(srcStart + i);
    EXPECT_EQ(readElements<int>(base), expected) << shift;
  }
}

TEST(Fill, SourceApartFromTheBoxBySomeBytesProceeds) {
  Tensor base = makeIota<float>({12}, ElementType::f32);
  // Box [0, 3) elements with step 2 reaches bytes [0, 20); source from 24.
  Tensor dst = makeView(base, {5}, {4}, 0);
  // The source is elements 6, 7 and 8, bytes [24, 36). They go to elements 0, 2 and 4, so elements
  // 1 and 3 keep their values.
  const Tensor src = makeView(base, {3}, {4}, 24);
  dst.fill(src, {0}, {2});
  EXPECT_EQ(readElements<float>(base), (std::vector<float>{6, 1, 7, 3, 8, 5, 6, 7, 8, 9, 10, 11}));
}

TEST(Fill, SourceWithoutElementsWritesNothing) {
  Tensor dst = test::makeTensor<int>({2}, ElementType::si32, {4, 5});
  // The shape says two elements but there is no storage behind them, so the fill must return
  // before reading anything.
  const Tensor typeOnly({2}, {4}, ElementType::si32, 0, nullptr);
  dst.fill(typeOnly, {}, {});
  // A view of size 0 over the destination's own storage has no bytes to conflict with, so it
  // neither traps nor writes.
  dst.fill(makeView(dst, {0}, {4}, 0), {}, {});
  EXPECT_EQ(readElements<int>(dst), (std::vector<int>{4, 5}));
}

TEST(FillDeathTest, PreconditionsTrap) {
  Tensor dst = makeIota<float>({4, 6}, ElementType::f32);
  const Tensor src = makeIota<float>({2, 3}, ElementType::f32);
  // The source has 2 rows, so the last one would land on row 3 + 1 = 4 of 4. In the next check the
  // last column would be 4 + 2 = 6 of 6.
  EXPECT_KXTL_TRAP(dst.fill(src, {3, 0}, {1, 1}), "end position out of bound when filling tensor");
  EXPECT_KXTL_TRAP(dst.fill(src, {0, 4}, {1, 1}), "end position out of bound when filling tensor");
  EXPECT_KXTL_TRAP(dst.fill(src, {-1, 0}, {1, 1}), "end position out of bound when filling tensor");
  // A negative step is checked at the far end too: the second row would land at 1 - 2 = -1.
  EXPECT_KXTL_TRAP(dst.fill(src, {1, 0}, {-2, 1}), "end position out of bound when filling tensor");
  // Bounds are checked even though this destination has no storage: the last column would be 0 + 2
  // * 2 = 4 of 3.
  Tensor typeOnly({2, 3}, {12, 4}, ElementType::f32, 0, nullptr);
  EXPECT_KXTL_TRAP(typeOnly.fill(src, {0, 0}, {1, 2}), "end position out of bound when filling tensor");
  EXPECT_KXTL_TRAP(dst.fill(makeIota<double>({2, 3}, ElementType::f64), {}, {}),
                   "element widths differ when filling tensor");
  // Both sides have the same 3-byte width, so the width check passes and the trap comes from
  // looking for an opaque type of that size.
  Tensor odd({2}, {3}, static_cast<ElementType>(0x30001), 0, Storage::createUninit(8, 0, 0));
  Tensor oddSource({2}, {3}, static_cast<ElementType>(0x30001), 0, Storage::createUninit(8, 0, 0));
  EXPECT_KXTL_TRAP(odd.fill(oddSource, {}, {}), "no opaque type for byte size 3");
  EXPECT_KXTL_TRAP(dst.fill(src, {1}, {}), "box arrays shorter than the source's rank when filling tensor");
  // Positions past 64 bits.
  constexpr long big = std::numeric_limits<long>::max();
  constexpr long least = std::numeric_limits<long>::min();
  // 1 + INT64_MAX wraps to a negative row and INT64_MIN - 1 wraps to a large positive one. In the
  // third check INT64_MIN is representable, but lies below row 0.
  EXPECT_KXTL_TRAP(dst.fill(src, {1, 0}, {big, 1}), "end position out of bound when filling tensor");
  EXPECT_KXTL_TRAP(dst.fill(src, {least, 0}, {-1, 1}), "end position out of bound when filling tensor");
  EXPECT_KXTL_TRAP(dst.fill(src, {0, 0}, {least, 1}), "end position out of bound when filling tensor");
}

// One byte storage: the destination view starts at byte 4; the box of three
// elements with step 2 from coordinate 2 covers bytes [6, 11).
struct SharedStorageFill {
  Tensor base = makeIota<signed char>({16}, ElementType::si8);
  Tensor dst = makeView(base, {8}, {1}, 4);
  // The byte counts from the start of the base, not from the destination view, so it can be
  // compared directly with the box's range [6, 11).
  Tensor sourceAt(long byte) const { return makeView(base, {3}, {1}, byte); }
};

TEST(FillDeathTest, OverlappingOrTouchingRangesOfOneStorageTrap) {
  // The source covers [byte, byte + 3). At 3 it ends exactly where the box begins, and at 11 it
  // begins exactly where the box ends: over one Storage touching is refused like overlapping. The
  // values between these really overlap the box's range.
  for (long byte : {3L, 5L, 6L, 8L, 9L, 11L}) {
    // Each round builds its own fixture, so no round depends on bytes left by another.
    SharedStorageFill fixture;
    EXPECT_KXTL_TRAP(fixture.dst.fill(fixture.sourceAt(byte), {2}, {2}), "overlapped fill may cause conflict")
        << byte;
  }
}

TEST(Fill, RangesApartByAByteProceed) {
  // These are the nearest positions accepted: source [2, 5) leaves byte 5 free before the box, and
  // [12, 15) leaves byte 11 free after it.
  for (long byte : {2L, 12L}) {
    SharedStorageFill fixture;
    fixture.dst.fill(fixture.sourceAt(byte), {2}, {2});
    std::vector<signed char> expected;
    for (int i = 0; i < 16; ++i)
      expected.push_back(static_cast<signed char>(i));
    // The box's elements are bytes 6, 8 and 10. With the source at byte 12 they become 12, 13 and
    // 14.
    for (int i = 0; i < 3; ++i)
      expected[6 + 2 * i] = static_cast<signed char>(byte + i);
    EXPECT_EQ(readElements<signed char>(fixture.base), expected) << byte;
  }
}

// Views of one 128-byte storage of opaque64 elements 0 .. 15, reversed
// along some axis: a view's bytes reach below its first element there.
struct ReversedView {
  std::vector<long> shape;
  std::vector<long> strides;
  // Byte of the element at coordinate 0. Four elements of stride -8 from byte 24 cover [0, 32).
  long offset;
};
struct ReversedFillCase {
  const char *label;
  ReversedView source;
  ReversedView destination;
};

// Element k sits at byte 8k and holds k, so the source at byte 64 with stride -8 reads 8, 7, 6, 5.
Tensor opaqueStorage() { return makeIota<std::uint64_t>({16}, ElementType::opaque64); }
Tensor viewOf(const Tensor &base, const ReversedView &view) {
  return makeView(base, view.shape, view.strides, view.offset);
}

TEST(FillDeathTest, ReversedViewsWhoseBytesMeetAreRefused) {
  // The ranges must take negative strides into account. The first source covers [0, 32) against
  // the destination's [16, 48). With the inner axis reversed, the source covers [0, 48) and the
  // destination starts at 40. Two reversed views one element apart are refused even though their
  // shapes and strides are equal.
  const ReversedFillCase cases[] = {
      {"reversed source below the destination", {{4}, {-8}, 24}, {{4}, {8}, 16}},
      {"flip in place", {{4}, {8}, 8}, {{4}, {-8}, 32}},
      {"both reversed, one element apart", {{4}, {-8}, 32}, {{4}, {-8}, 24}},
      {"inner axis reversed", {{2, 3}, {24, -8}, 16}, {{2, 3}, {24, 8}, 40}},
      {"outer axis reversed", {{2, 3}, {-24, 8}, 56}, {{2, 3}, {24, 8}, 48}},
  };
  for (const ReversedFillCase &c : cases) {
    const Tensor base = opaqueStorage();
    Tensor destination = viewOf(base, c.destination);
    EXPECT_KXTL_TRAP(destination.fill(viewOf(base, c.source), {}, {}), "overlapped fill may cause conflict")
        << c.label;
  }
}

TEST(Fill, ReversedViewsApartGiveTheSeparateBufferResult) {
  // Each pair leaves 8 bytes free between the views. In the first, the source covers [40, 72) and
  // the destination [0, 32).
  const ReversedFillCase cases[] = {
      {"reversed source past the destination", {{4}, {-8}, 64}, {{4}, {8}, 0}},
      {"reversed destination past the source", {{4}, {8}, 0}, {{4}, {-8}, 64}},
      {"inner axis reversed", {{2, 3}, {24, -8}, 16}, {{2, 3}, {24, 8}, 56}},
  };
  for (const ReversedFillCase &c : cases) {
    const Tensor base = opaqueStorage();
    // The source values are read out before any fill and then filled into a second buffer, where
    // nothing can conflict. That buffer is the reference result.
    const std::vector<std::uint64_t> source = readElements<std::uint64_t>(viewOf(base, c.source));
    Tensor separate = opaqueStorage();
    Tensor separateDestination = viewOf(separate, c.destination);
    separateDestination.fill(test::makeTensor<std::uint64_t>(c.source.shape, ElementType::opaque64, source), {}, {});
    Tensor destination = viewOf(base, c.destination);
    destination.fill(viewOf(base, c.source), {}, {});
    // Comparing the whole buffers, not just the destination view, also catches writes outside it.
    EXPECT_EQ(readElements<std::uint64_t>(base), readElements<std::uint64_t>(separate)) << c.label;
  }
}

// The same views with the destination over a Storage of its own over the
// buffer, as a second host descriptor of it gets: judged by address, those
// whose bytes meet trap, the others give the separate-buffer result.
TEST(FillDeathTest, ViewsOfTwoStoragesOverOneBufferWhoseBytesMeetAreRefused) {
  const ReversedFillCase cases[] = {
      {"reversed source below the destination", {{4}, {-8}, 24}, {{4}, {8}, 16}},
      {"flip in place", {{4}, {8}, 8}, {{4}, {-8}, 32}},
      {"inner axis reversed", {{2, 3}, {24, -8}, 16}, {{2, 3}, {24, 8}, 40}},
      {"outer axis reversed", {{2, 3}, {-24, 8}, 56}, {{2, 3}, {24, 8}, 48}},
  };
  for (const ReversedFillCase &c : cases) {
    const Tensor base = opaqueStorage();
    // The two views now have different Storage objects, so comparing Storage pointers would miss
    // the conflict. In the flip, both cover the same bytes [8, 40).
    Tensor destination = test::overOwnStorage(viewOf(base, c.destination));
    EXPECT_KXTL_TRAP(destination.fill(viewOf(base, c.source), {}, {}), "overlapped fill may cause conflict") << c.label;
  }
}

TEST(Fill, ViewsOfOneBufferApartOrInterleavedGiveTheSeparateBufferResult) {
  // In the third and fourth rows the byte ranges overlap but no byte belongs to both views:
  // elements 0, 2, 4, 6 go to 1, 3, 5, 7. In the last row the views do share bytes, and the packed
  // copy must still give the result of reading the source first.
  const ReversedFillCase cases[] = {
      {"reversed source past the destination", {{4}, {-8}, 64}, {{4}, {8}, 0}},
      {"reversed destination past the source", {{4}, {8}, 0}, {{4}, {-8}, 64}},
      {"destination in the source's gaps", {{4}, {16}, 0}, {{4}, {16}, 8}},
      {"columns of one matrix", {{4, 1}, {32, 8}, 0}, {{4, 1}, {32, 8}, 8}},
      {"packed, one element on", {{4}, {8}, 0}, {{4}, {8}, 8}},
  };
  for (const ReversedFillCase &c : cases) {
    for (bool ownStorage : {false, true}) {
      const Tensor base = opaqueStorage();
      const std::vector<std::uint64_t> source = readElements<std::uint64_t>(viewOf(base, c.source));
      Tensor separate = opaqueStorage();
      Tensor separateDestination = viewOf(separate, c.destination);
      separateDestination.fill(test::makeTensor<std::uint64_t>(c.source.shape, ElementType::opaque64, source), {}, {});
      Tensor destination = viewOf(base, c.destination);
      // The second round repeats the fill with the destination behind another Storage object over
      // the same buffer. The outcome must not depend on that.
      if (ownStorage)
        destination = test::overOwnStorage(destination);
      destination.fill(viewOf(base, c.source), {}, {});
      EXPECT_EQ(readElements<std::uint64_t>(base), readElements<std::uint64_t>(separate))
          << c.label << (ownStorage ? " two storages" : " one storage");
    }
  }
}

// Views whose byte ranges only touch (no byte is both's), over two Storage
// objects of one buffer: the same bytes are copied whether the two Storages
// start at the same byte or apart; over one Storage object they trap.
TEST(Fill, TouchingViewsOfTwoStoragesAreCopiedWhereverTheStoragesStart) {
  // The first source covers [0, 40) and its destination [40, 64), so elements 0, 2, 4 go to 5, 6,
  // 7. The last pair meets at byte 56, the lowest byte of the reversed source.
  const ReversedFillCase cases[] = {
      {"destination right after the source", {{3}, {16}, 0}, {{3}, {8}, 40}},
      {"source right after the destination", {{3}, {8}, 48}, {{3}, {16}, 8}},
      {"reversed source right after the destination", {{2, 2}, {-32, 8}, 88}, {{2, 2}, {32, 8}, 8}},
  };
  for (const ReversedFillCase &c : cases) {
    const Tensor expectedBase = opaqueStorage();
    Tensor separateDestination = viewOf(expectedBase, c.destination);
    const std::vector<std::uint64_t> source = readElements<std::uint64_t>(viewOf(expectedBase, c.source));
    separateDestination.fill(test::makeTensor<std::uint64_t>(c.source.shape, ElementType::opaque64, source), {}, {});
    const std::vector<std::uint64_t> expected = readElements<std::uint64_t>(expectedBase);
    // The destination's Storage from the buffer's first byte, then from its
    // eighth, the view moved back by as much.
    for (long storageStart : {0L, 8L}) {
      const Tensor base = opaqueStorage();
      char *const bytes = static_cast<char *>(base.storage->data);
      // The new Storage refers to bytes that belong to base, so base has to outlive the
      // destination.
      std::shared_ptr<Storage> own = Storage::createExternal(
          ude::MutableArrayRef<char>(bytes + storageStart, base.storage->size - static_cast<std::size_t>(storageStart)),
          hostDevice, 0);
      // Taking the storage's start off the offset keeps the view on the same bytes: 40 - 8 = 32
      // from byte 8 is byte 40 again. The smallest offset in the table is 8, so the result never
      // becomes negative.
      Tensor destination(c.destination.shape, c.destination.strides, ElementType::opaque64,
                         c.destination.offset - storageStart, own);
      destination.fill(viewOf(base, c.source), {}, {});
      EXPECT_EQ(readElements<std::uint64_t>(base), expected) << c.label << ", Storage from byte " << storageStart;
    }
  }
}

TEST(FillDeathTest, TouchingViewsOfOneStorageTrap) {
  const Tensor base = opaqueStorage();
  // The same pair as the first case of the test above, [0, 40) and [40, 64), but both views share
  // one Storage object.
  Tensor destination = viewOf(base, {{3}, {8}, 40});
  EXPECT_KXTL_TRAP(destination.fill(viewOf(base, {{3}, {16}, 0}), {}, {}), "overlapped fill may cause conflict");
}

TEST(ExpandZeros, SameShapeIsTheViewLargerIsZeroPadded) {
  const Tensor small = makeIota<short>({2, 3}, ElementType::si16);
  const Tensor same = small.expandZeros({2, 3});
  EXPECT_EQ(same.storage, small.storage);
  // The transposed 3x2 matrix gains a zero column on the right and a zero row at the bottom: its
  // rows 0 3, 1 4 and 2 5 become 0 3 0, 1 4 0 and 2 5 0. The padded result is a packed tensor with
  // storage of its own, since the zeros have no place in the source's.
  const Tensor large = small.permute({1, 0}).expandZeros({4, 3});
  EXPECT_NE(large.storage, small.storage);
  EXPECT_EQ(large.offset, 0);
  EXPECT_EQ(large.getStrides().vec(), (std::vector<long>{6, 2}));
  EXPECT_EQ(readElements<short>(large), (std::vector<short>{0, 3, 0, 1, 4, 0, 2, 5, 0, 0, 0, 0}));
}

TEST(ExpandZerosDeathTest, SmallerShapeTraps) {
  const Tensor tensor = makeIota<float>({2, 4}, ElementType::f32);
  // One smaller dimension is enough to trap: the first stays 2, the last would shrink from 4 to 3.
  EXPECT_KXTL_TRAP(tensor.expandZeros({2, 3}), "invalid largeTensorShape\n");
}

} // namespace
} // namespace kxtl
