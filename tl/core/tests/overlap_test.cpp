#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "kxtl/byte_sharing.h"
#include "kxtl/opaque_dispatch.h"
#include "kxtl/repeated_elements.h"
#include "tensor_test_support.h"

namespace kxtl {
namespace {

TEST(IsOverlapped, TableOfCases) {
  struct Case {
    std::vector<long> shape, strides;
    bool overlapped;
  };
  const std::vector<Case> cases = {
      {{}, {}, false},
      {{1, 1, 1}, {0, -4, 7}, false},
      {{2, 3}, {12, 4}, false},
      {{3, 2}, {4, 12}, false},
      {{2, 3}, {8, 4}, true},
      {{2, 2}, {4, 4}, true},
      {{4}, {0}, false},
      {{2, 3}, {0, 4}, false},
      {{3}, {-4}, true},
      {{2, 3}, {10, 4}, false},
      {{3, 1, 2}, {8, 100, 4}, false},
      {{2, 3, 4}, {48, 16, 4}, false},
      {{2, 3, 4}, {48, 12, 4}, true},
      // The finer axis reaches (2^62 - 1) * 4 bytes, past 64 bits.
      {{long{1} << 62, 2}, {4, long{1} << 62}, true},
  };
  const Tensor base = test::makeIota<float>({1}, ElementType::f32);
  for (const Case &c : cases)
    EXPECT_EQ(test::makeView(base, c.shape, c.strides, 0).isOverlapped(), c.overlapped)
        << test::makeView(base, c.shape, c.strides, 0);
}

TEST(ReachesAnElementTwice, TableOfCases) {
  struct Case {
    std::vector<long> shape, strides;
    std::int64_t width;
    bool repeats;
  };
  const std::vector<Case> cases = {
      {{}, {}, 4, false},
      {{1, 1, 1}, {0, -4, 7}, 4, false},
      {{2, 3}, {12, 4}, 4, false},
      {{3, 2}, {4, 12}, 4, false},
      // Broadcast outputs, over any axis and of any extent.
      {{4}, {0}, 4, true},
      {{1L << 40, 1}, {0, 0}, 4, true},
      {{2, 3}, {0, 4}, 4, true},
      {{1L << 40, 1, 1}, {0, 2, 2}, 2, true},
      // Rows that run into each other, also past the next finer axis only
      // (3 x 1 bytes, then 2 x 3, then 2 x 4 lands on byte 4 twice).
      {{2, 3}, {8, 4}, 4, true},
      {{2, 2}, {4, 4}, 4, true},
      {{3, 2, 2}, {1, 3, 4}, 1, true},
      // Elements closer than their own width, also across rows (the third
      // of row 0 takes bytes 8-11, the first of row 1 bytes 10-13).
      {{2}, {2}, 4, true},
      {{2, 3}, {10, 4}, 4, true},
      // Reversed and gapped views repeat nothing.
      {{3}, {-4}, 4, false},
      {{2, 3}, {-12, 4}, 4, false},
      {{2, 3}, {16, 4}, 4, false},
      {{3, 1, 2}, {8, 100, 4}, 4, false},
      // Without elements nothing is reached.
      {{0, 5}, {0, 0}, 4, false},
      // A reach past 64 bits cannot be told apart from a repeat.
      {{3, 3}, {1L << 62, 1L << 62}, 1, true},
      {{2}, {std::numeric_limits<long>::min()}, 1, true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(reachesAnElementTwice(c.shape, c.strides, c.width), c.repeats)
        << ::testing::PrintToString(c.shape) << " " << ::testing::PrintToString(c.strides);
  // The tensor form reads its own width.
  const Tensor base = test::makeIota<float>({4}, ElementType::f32);
  EXPECT_TRUE(reachesAnElementTwice(test::makeView(base, {2}, {2}, 0)));
  EXPECT_FALSE(reachesAnElementTwice(test::makeView(base, {2}, {4}, 0)));
}

TEST(MovableElementWidth, OnlyTheOpaqueWidths) {
  for (std::int64_t width = -1; width <= 512; ++width) {
    const bool opaque = width == 1 || width == 2 || width == 4 || width == 8 || width == 16 || width == 32 ||
                        width == 64 || width == 128 || width == 256;
    EXPECT_EQ(movableElementWidth(width), opaque) << width;
  }
  EXPECT_EQ(unmovableElementType(static_cast<ElementType>(0x30003)),
            "The element type code 0x30003 has 3-byte elements, a width no kernel moves");
  EXPECT_EQ(unmovableElementType(static_cast<ElementType>(0x60103)),
            "The element type code 0x60103 has 6-byte elements, a width no kernel moves");
  EXPECT_EQ(unmovableElementType(static_cast<ElementType>(0x3)),
            "The element type code 0x3 has 0-byte elements, a width no kernel moves");
  EXPECT_EQ(unmovableElementType(ElementType::opaque2048), std::nullopt);
  EXPECT_EQ(unmovableElementType(ElementType::si4x2), std::nullopt);
  EXPECT_EQ(unmovableElementType(ElementType::invalid), std::nullopt);
}

TEST(MayShareBytes, TableOfCases) {
  struct Case {
    const char *label;
    std::vector<long> shape, strides;
    std::int64_t offset;
    bool shares;
  };
  // Against the f32 view [2] at byte 16 of a 64-byte storage, bytes 16-23.
  const std::vector<Case> cases = {
      {"the same view", {2}, {4}, 16, true},
      {"ends where it begins", {4}, {4}, 0, false},
      {"its last element's last byte", {5}, {4}, 0, true},
      {"begins where it ends", {2}, {4}, 24, false},
      {"its first byte inside", {1}, {4}, 20, true},
      {"around it, negative stride", {3}, {-12}, 40, true},
      {"broadcast over it", {1000}, {0}, 20, true},
      {"interleaved rows", {2, 2}, {32, 4}, 0, true},
      {"no elements", {0, 2}, {4, 4}, 16, false},
  };
  const Tensor base = test::makeIota<float>({16}, ElementType::f32);
  const Tensor view = test::makeView(base, {2}, {4}, 16);
  for (const Case &c : cases) {
    const Tensor other = test::makeView(base, c.shape, c.strides, c.offset);
    EXPECT_EQ(view.mayShareBytes(other), c.shares) << c.label;
    EXPECT_EQ(other.mayShareBytes(view), c.shares) << c.label;
  }
  // Two storages over one buffer meet; separate buffers, or a view without
  // storage, do not.
  const Tensor wrapped({2}, {4}, ElementType::f32, 20,
                       Storage::createExternal(ude::MutableArrayRef<char>(static_cast<char *>(base.storage->data), 64),
                                               hostDevice, 0));
  EXPECT_TRUE(view.mayShareBytes(wrapped));
  EXPECT_FALSE(view.mayShareBytes(test::makeIota<float>({16}, ElementType::f32)));
  EXPECT_FALSE(view.mayShareBytes(Tensor({2}, {4}, ElementType::f32, 16, nullptr)));
  // A reach past 64 bits is not compared.
  EXPECT_FALSE(view.mayShareBytes(test::makeView(base, {3}, {std::numeric_limits<long>::max()}, 0)));
}

// Byte for byte: views that interleave without sharing a byte are apart,
// which the range comparison above cannot tell.
TEST(SharesBytes, TableOfCases) {
  struct Case {
    const char *label;
    std::vector<long> shape, strides;
    std::int64_t offset;
    bool shares;
  };
  // Against the f32 view [4] with stride 8 from byte 0: bytes 0-3, 8-11,
  // 16-19 and 24-27.
  const std::vector<Case> cases = {
      {"the same view", {4}, {8}, 0, true},
      {"in its gaps", {4}, {8}, 4, false},
      {"in its gaps, rows of one", {4, 1}, {8, 4}, 4, false},
      {"in its gaps, reversed", {4}, {-8}, 28, false},
      {"reversed, over two of its elements", {2}, {-8}, 24, true},
      {"a gap and the element after it", {2, 2}, {16, 4}, 4, true},
      {"broadcast into a gap", {1000}, {0}, 12, false},
      {"broadcast over an element", {1000}, {0}, 16, true},
      {"past its end", {2}, {4}, 28, false},
      {"no elements", {0}, {4}, 0, false},
  };
  const Tensor base = test::makeIota<float>({16}, ElementType::f32);
  const Tensor view = test::makeView(base, {4}, {8}, 0);
  for (const Case &c : cases) {
    const Tensor other = test::makeView(base, c.shape, c.strides, c.offset);
    EXPECT_EQ(view.sharesBytes(other), c.shares) << c.label;
    EXPECT_EQ(other.sharesBytes(view), c.shares) << c.label;
  }
  // Interleaved at any size: the strides keep them apart without a list.
  const Tensor large = test::makeIota<float>({(1L << 21) + 2}, ElementType::f32);
  const Tensor evens = test::makeView(large, {1L << 20}, {8}, 0);
  EXPECT_FALSE(evens.sharesBytes(test::makeView(large, {1L << 20}, {8}, 4)));
  EXPECT_EQ(compareBytes(evens, test::makeView(large, {1L << 20}, {8}, 4)), ByteSharing::none);
  const Tensor fewerEvens = test::makeView(large, {(1L << 20) - 1000}, {8}, 0);
  EXPECT_FALSE(fewerEvens.sharesBytes(test::makeView(large, {1000}, {8}, 4)));
  // Past 2^20 elements together, where the strides cannot tell, the ranges
  // decide and say only that.
  const Tensor thirds = test::makeView(large, {1L << 19}, {12}, 4);
  EXPECT_EQ(compareBytes(evens, thirds), ByteSharing::rangesMeet);
  EXPECT_TRUE(evens.sharesBytes(thirds));
  EXPECT_EQ(compareBytes(fewerEvens, test::makeView(large, {1000}, {12}, 4)), ByteSharing::some);
}

// Views whose byte residues modulo their strides' divisor stay apart, and
// those that do not.
TEST(StridesKeepBytesApart, TableOfCases) {
  struct Case {
    const char *label;
    std::vector<long> shape, strides;
    std::int64_t offset;
    ElementType type;
    bool apart;
  };
  // Against the f32 view [4, 4] with strides {64, 8} from byte 0.
  const std::vector<Case> cases = {
      {"the odd lanes", {4, 4}, {64, 8}, 4, ElementType::f32, true},
      {"the odd lanes, reversed", {4, 4}, {-64, -8}, 220, ElementType::f32, true},
      {"a column of the odd lanes", {4}, {64}, 12, ElementType::f32, true},
      {"a column of the same lanes", {4}, {64}, 16, ElementType::f32, false},
      {"a wider element reaching the next lane", {4}, {64}, 4, ElementType::f64, false},
      {"bytes of the odd lanes", {2, 8}, {64, 8}, 7, ElementType::si8, true},
      {"a byte of an element", {2, 8}, {64, 8}, 3, ElementType::si8, false},
      {"broadcast into a gap", {1000}, {0}, 4, ElementType::f32, true},
      {"rows of 4 bytes", {4}, {4}, 4, ElementType::f32, false},
      {"one element, in a gap", {1}, {4}, 12, ElementType::f32, true},
  };
  const Tensor base = test::makeIota<double>({64}, ElementType::f64);
  const Tensor view({4, 4}, {64, 8}, ElementType::f32, 0, base.storage);
  for (const Case &c : cases) {
    const Tensor other(c.shape, c.strides, c.type, c.offset, base.storage);
    EXPECT_EQ(stridesKeepBytesApart(view, other), c.apart) << c.label;
    EXPECT_EQ(stridesKeepBytesApart(other, view), c.apart) << c.label;
  }
  // Both at one position each: nothing for the strides to tell.
  EXPECT_FALSE(stridesKeepBytesApart(test::makeView(base, {1}, {8}, 0), test::makeView(base, {1}, {8}, 16)));
}

// Random views of one buffer against every byte they take: an answer of
// apart is never wrong, and compareBytes gives the exact answer.
TEST(StridesKeepBytesApart, AgreesWithTheBytesOfRandomViews) {
  constexpr std::int64_t bufferBytes = 512;
  const Tensor base = test::makeIota<double>({bufferBytes / 8}, ElementType::f64);
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&state](std::uint64_t bound) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return (state >> 33) % bound;
  };
  const ElementType types[] = {ElementType::si8, ElementType::si16, ElementType::f32, ElementType::f64};
  // A view of up to three axes that fits the buffer, and its bytes.
  auto randomView = [&](std::vector<bool> &bytes) {
    const ElementType type = types[next(4)];
    const long width = getElementByteWidth(type);
    const long unit = width * static_cast<long>(1 + next(4));
    const std::size_t rank = 1 + next(3);
    std::vector<long> shape(rank), strides(rank);
    for (std::size_t i = 0; i < rank; ++i) {
      shape[i] = static_cast<long>(1 + next(4));
      strides[i] = unit * static_cast<long>(next(7)) * (next(4) == 0 ? -1 : 1);
    }
    std::int64_t low = 0, high = 0;
    for (std::size_t i = 0; i < rank; ++i)
      (strides[i] < 0 ? low : high) += (shape[i] - 1) * strides[i];
    const std::int64_t room = bufferBytes - width - (high - low);
    const std::int64_t offset =
        room > 0 ? -low + static_cast<std::int64_t>(next(static_cast<std::uint64_t>(room))) : -1;
    bytes.assign(bufferBytes, false);
    if (offset < 0)
      return std::optional<Tensor>();
    std::vector<long> index(rank, 0);
    for (;;) {
      std::int64_t at = offset;
      for (std::size_t i = 0; i < rank; ++i)
        at += index[i] * strides[i];
      for (long b = 0; b < width; ++b)
        bytes[static_cast<std::size_t>(at + b)] = true;
      std::size_t axis = rank;
      while (axis > 0 && ++index[axis - 1] == shape[axis - 1])
        index[--axis] = 0;
      if (axis == 0)
        break;
    }
    return std::optional<Tensor>(Tensor(shape, strides, type, offset, base.storage));
  };
  int apart = 0, pairs = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    std::vector<bool> mine, theirs;
    const std::optional<Tensor> a = randomView(mine);
    const std::optional<Tensor> b = randomView(theirs);
    if (!a || !b)
      continue;
    bool shared = false;
    for (std::size_t i = 0; i < mine.size(); ++i)
      shared = shared || (mine[i] && theirs[i]);
    ++pairs;
    if (stridesKeepBytesApart(*a, *b)) {
      ++apart;
      ASSERT_FALSE(shared) << fmt::format("{} at {} and {} at {}", *a, a->offset, *b, b->offset);
    }
    ASSERT_EQ(compareBytes(*a, *b), shared ? ByteSharing::some : ByteSharing::none)
        << fmt::format("{} at {} and {} at {}", *a, a->offset, *b, b->offset);
  }
  // The claim is made often enough to be tried.
  EXPECT_GT(pairs, 10000);
  EXPECT_GT(apart, 500);
}

} // namespace
} // namespace kxtl
