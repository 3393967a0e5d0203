// NonZero: the coordinates of non-zero elements as rows, the first extent
// set to their count, and no write beyond fout.
#include <gtest/gtest.h>

#include <limits>

#include "common/tests/descriptor.h"
#include "common/tests/integer_tensors.h"
#include "unary_support.h"

namespace kxtl::native::test {
namespace {

using ET = ElementType;

// fout [rows, width] of type, filled with -7 before the call.
Tensor indexTensor(long rows, long width, ET type) {
  // No coordinate expected in these tests is -7, so a -7 found after a call marks a place that was
  // not written.
  std::vector<long> values(static_cast<std::size_t>(rows * width), -7);
  return integerTensor({rows, width}, type, values);
}

// Each fin is run into a fout with room for c.rows rows, one row per element of fin, and the
// elements are read back in the shape NonZero leaves.
TEST(NonZero, WorkedCases) {
  struct Case {
    const char *what;
    Tensor fin;
    ET indexType;
    long rows;
    std::vector<long> expected; // fout's elements after the call, in its new shape
  };
  std::vector<float> allSet(24, 1.0f);
  // Rows follow fin's row-major order: in the first case 5, 7 and 9 sit at (0, 1), (1, 0) and (1,
  // 2). Both zeros of a float type are skipped, while NaN and the subnormals 1e-45f and 0x0001
  // count as non-zero. A bool8 byte counts whenever it is not 0, so 2 and 255 do as well as 1.
  const std::vector<Case> cases = {
      {"si32 matrix", integerTensor({2, 3}, ET::si32, {0, 5, 0, 7, 0, 9}), ET::si64, 6, {0, 1, 1, 0, 1, 2}},
      {"f32 specials", makeTensor<float>({5}, ET::f32, {0, -0.0f, std::nanf(""), 1e-45f, std::numeric_limits<float>::infinity()}),
       ET::si32, 5, {2, 3, 4}},
      {"bool8 bytes", makeTensor<unsigned char>({1, 4}, ET::bool8, {0, 1, 2, 255}), ET::si16, 4, {0, 1, 0, 2, 0, 3}},
      {"f16 zeros", makeTensor<half>({2}, ET::f16, {hbits(0x8000), hbits(0x0001)}), ET::si8, 2, {1}},
      {"all zero", integerTensor({2, 2}, ET::si8, {0, 0, 0, 0}), ET::si64, 4, {}},
      {"si8 index wraps", integerTensor({300}, ET::si8, [] {
         // The only non-zero element has index 200, which si8 cannot hold: the stored coordinate
         // is 200 - 256 = -56, and the call still succeeds.
         std::vector<long> v(300, 0);
         v[200] = 1;
         return v;
       }()), ET::si8, 300, {-56}},
      {"si16 index holds 200", integerTensor({300}, ET::si16, [] {
         // The same input with a wider index type keeps 200 as it is.
         std::vector<long> v(300, 0);
         v[200] = 1;
         return v;
       }()), ET::si16, 300, {200}},
  };
  for (const Case &c : cases) {
    // One column per dimension of fin, so the expected row count is the number of expected
    // elements divided by width: 6 / 2 = 3 for the matrix, 0 / 2 = 0 when nothing is set.
    const long width = c.fin.rank;
    Tensor fout = indexTensor(c.rows, width, c.indexType);
    const LogicalResult result = NonZero(fout, c.fin);
    // ASSERT and not EXPECT: after a failed call the shape and elements below would mean nothing.
    ASSERT_TRUE(result.succeeded) << c.what << ": " << result.message;
    EXPECT_EQ(fout.rank, 2) << c.what;
    EXPECT_EQ(fout.shape[0], static_cast<long>(c.expected.size()) / width) << c.what;
    EXPECT_EQ(fout.shape[1], width) << c.what;
    // Reads just the counted rows, since the call has lowered shape[0]; what lies past them is the
    // subject of LayoutsOfFout.
    EXPECT_EQ(readIntegers(fout), c.expected) << c.what;
  }
}

TEST(NonZero, EveryElementOfARank3Tensor) {
  Tensor fout = indexTensor(24, 3, ET::si32);
  // With no zero in fin the count equals the room in fout, 24 rows of 3 coordinates, so this is
  // also the case of an exactly full fout.
  ASSERT_TRUE(NonZero(fout, makeTensor<float>({2, 3, 4}, ET::f32, std::vector<float>(24, 2.0f))).succeeded);
  const std::vector<long> rows = readIntegers(fout);
  ASSERT_EQ(rows.size(), 72u);
  // Row i must be the coordinate of row-major index i in [2, 3, 4]. For i = 17 that is 17 / 12 =
  // 1, 17 / 4 % 3 = 1 and 17 % 4 = 1, and back again 12 + 4 + 1 = 17.
  for (long i = 0; i < 24; ++i)
    EXPECT_EQ((std::vector<long>{rows[3 * i], rows[3 * i + 1], rows[3 * i + 2]}),
              (std::vector<long>{i / 12, i / 4 % 3, i % 4}));
}

// Rows past the count keep their bytes; a transposed fout gets the rows
// through a copy; a fout of every second row is written through its stride.
TEST(NonZero, LayoutsOfFout) {
  const Tensor fin = integerTensor({2, 3}, ET::si32, {0, 5, 0, 7, 0, 9});
  Tensor plain = indexTensor(6, 2, ET::si64);
  ASSERT_TRUE(NonZero(plain, fin).succeeded);
  // A second descriptor with the first extent set back to 6 makes the rows past the count
  // readable: three rows written, three still -7.
  Tensor whole = plain;
  whole.shape[0] = 6;
  EXPECT_EQ(readIntegers(whole), (std::vector<long>{0, 1, 1, 0, 1, 2, -7, -7, -7, -7, -7, -7}));

  Tensor base = indexTensor(2, 6, ET::si64); // viewed as [6, 2] through strides (8, 48)
  Tensor transposed = kxtl::test::makeView(base, {6, 2}, {8, 48}, 0);
  ASSERT_TRUE(NonZero(transposed, fin).succeeded);
  EXPECT_EQ(transposed.shape[0], 3);
  // Row r, column c of the view lies at byte 8r + 48c, which is base[c][r]. The first coordinates
  // 0, 1, 1 therefore fill the start of base's row 0 and the second ones 1, 0, 2 the start of its
  // row 1.
  EXPECT_EQ(readIntegers(base), (std::vector<long>{0, 1, 1, -7, -7, -7, 1, 0, 2, -7, -7, -7}));

  Tensor tall = indexTensor(12, 2, ET::si64);
  // A stride of 32 bytes is two rows of tall, so the view's row 1 is tall's row 2 and tall's row 1
  // must keep its -7.
  Tensor everySecond = kxtl::test::makeView(tall, {6, 2}, {32, 8}, 0);
  ASSERT_TRUE(NonZero(everySecond, fin).succeeded);
  const std::vector<long> all = readIntegers(tall);
  EXPECT_EQ(std::vector<long>(all.begin(), all.begin() + 6), (std::vector<long>{0, 1, -7, -7, 1, 0}));
}

// Room in fout is checked: a refused call writes no row, inside fout or
// beyond it.
TEST(NonZero, TooSmallFoutFails) {
  const Tensor fin = integerTensor({2, 3}, ET::si32, {0, 5, 0, 7, 0, 9});
  // The view admits two rows but its storage holds four. A third row written past the view would
  // land inside buffer, where the byte comparison finds it.
  Tensor buffer = indexTensor(4, 2, ET::si64);
  const std::vector<unsigned char> given = storageBytes(buffer);
  Tensor shortFout = kxtl::test::makeView(buffer, {2, 2}, {16, 8}, 0);
  const LogicalResult rows = NonZero(shortFout, fin);
  EXPECT_EQ(rows.message, "fout has fewer rows than fin has non-zero elements");
  // A refused call leaves the extent alone too, so the caller's descriptor stays usable.
  EXPECT_EQ(shortFout.shape[0], 2);
  EXPECT_EQ(storageBytes(buffer), given);
  Tensor narrow = indexTensor(6, 1, ET::si64);
  const std::vector<unsigned char> before = storageBytes(narrow);
  EXPECT_EQ(NonZero(narrow, fin).message, "fout has fewer columns than fin has dimensions");
  EXPECT_EQ(storageBytes(narrow), before);
  // A shape with enough room but no storage; only the failure is pinned here, not its message.
  Tensor unallocated = descriptor({6, 2}, ET::si64);
  EXPECT_FALSE(NonZero(unallocated, fin).succeeded);
}

TEST(NonZero, RankZeroFin) {
  // A scalar has no coordinates, so fout has width 0 and holds no numbers. The answer is the row
  // count alone: 1 for the value 3, 0 for the value 0.
  Tensor fout = allocateContiguousTensor({1, 0}, ET::si64);
  ASSERT_TRUE(NonZero(fout, makeTensor<float>({}, ET::f32, {3})).succeeded);
  EXPECT_EQ(fout.shape[0], 1);
  Tensor zero = allocateContiguousTensor({1, 0}, ET::si64);
  ASSERT_TRUE(NonZero(zero, makeTensor<float>({}, ET::f32, {0})).succeeded);
  EXPECT_EQ(zero.shape[0], 0);
}

TEST(NonZero, Refusals) {
  const Tensor si32 = integerTensor({3}, ET::si32, {1, 0, 1});
  struct Case {
    const char *what;
    Tensor fout;
    Tensor fin;
    std::string message;
  };
  // Some cases break two rules to pin the order of the checks: the rank 1 fout comes with a ui8
  // fin and the rank is reported, and in "fin named first" neither type is accepted and fin's is
  // named.
  std::vector<Case> cases = {
      {"rank 1 fout", allocateContiguousTensor({3}, ET::si64), allocateContiguousTensor({3}, ET::ui8),
       "fout rank must be 2"},
      {"rank 3 fout", allocateContiguousTensor({3, 1, 1}, ET::si64), si32, "fout rank must be 2"},
      {"ui8 fin", allocateContiguousTensor({3, 1}, ET::si64), allocateContiguousTensor({3}, ET::ui8),
       "unknown element type: ui8"},
      {"f32 fout", allocateContiguousTensor({3, 1}, ET::f32), si32, "unknown element type: f32"},
      {"fin named first", allocateContiguousTensor({3, 1}, ET::f32), allocateContiguousTensor({3}, ET::f64),
       "unknown element type: f64"},
      {"untyped fin", allocateContiguousTensor({3, 1}, ET::si64), descriptor({3}, ET::invalid),
       "unknown element type: invalid"},
      {"fin without storage", allocateContiguousTensor({3, 1}, ET::si64), descriptor({3}, ET::si32),
       "fin has no data"},
  };
  for (Case &c : cases) {
    // Shape and bytes are taken before the call, since NonZero writes fout's first extent as well
    // as its elements.
    const std::vector<long> shape = c.fout.getShape().vec();
    const std::vector<unsigned char> before = storageBytes(c.fout);
    EXPECT_EQ(NonZero(c.fout, c.fin).message, c.message) << c.what;
    EXPECT_EQ(c.fout.getShape().vec(), shape) << c.what;
    EXPECT_EQ(storageBytes(c.fout), before) << c.what;
  }
  // No trace line, whatever the trace point.
  TracePoint point({0});
  kxtl::test::DefaultLoggerCapture capture;
  // The capture has to be in place before this call. The elements 1, 0, 1 give the rows 0 and 2.
  Tensor fout = indexTensor(3, 1, ET::si64);
  ASSERT_TRUE(NonZero(fout, si32).succeeded);
  EXPECT_EQ(capture.text(), "");
  EXPECT_EQ(readIntegers(fout), (std::vector<long>{0, 2}));
}

} // namespace
} // namespace kxtl::native::test
