// ReduceMean: the divisor and accumulation in binary32, the f16 paths, the
// frame's axes and shapes, the trace lines and the refusals.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "common/tests/descriptor.h"
#include "common/tests/kernel_support.h"
#include "default_logger_capture.h"
#include "host_run.h"
#include "kxtl/native/reduce.h"

namespace kxtl::native::test {
namespace {

using ET = ElementType;

// Rounds each float to a half before it is stored, so the cases can be written as plain floats and
// still reach the kernel as f16 elements.
Tensor halves(std::vector<long> shape, const std::vector<float> &values) {
  std::vector<half> converted;
  for (float value : values)
    converted.push_back(half(value));
  return makeTensor<half>(std::move(shape), ET::f16, converted);
}

// Reduces a rank 1 row over its only axis with the dimension kept, so fout holds a single mean at
// index 0. An f16 mean is widened to float, which is exact, so one binary32 comparison serves both
// output types. A finType other than f16 is built as f32. The check is EXPECT because ASSERT
// cannot be used in a function that returns a value; after a refusal the element is still read and
// returned.
float meanOfRow(ET finType, ET foutType, const std::vector<float> &row) {
  const long n = static_cast<long>(row.size());
  const Tensor fin = finType == ET::f16 ? halves({n}, row) : makeTensor<float>({n}, ET::f32, row);
  Tensor fout = allocateContiguousTensor(std::vector<long>{1}, foutType);
  const LogicalResult result = ReduceMean(fout, fin, {-1}, true);
  EXPECT_TRUE(result.succeeded) << result.message;
  if (foutType == ET::f16)
    return static_cast<float>(readElements<half>(fout)[0]);
  return readElements<float>(fout)[0];
}

TEST(ReduceMean, WorkedMeans) {
  struct Case {
    const char *label;
    ET fin;
    ET fout;
    std::vector<float> row;
    float expected;
  };
  // Each element is multiplied by the binary32 reciprocal of the row length and then added. For 2
  // and 4 that is 2 * 0.5 + 4 * 0.5 = 3. The row 1, 2, 4 gives 2.3333335 in binary32; f16 values
  // between 2 and 4 lie 1/512 apart, so storing it as f16 gives 1195/512 = 2.333984375.
  const std::vector<Case> cases = {
      // The divisor 0.1 rounded up: the sum of its products ends one ulp high.
      {"ten ones", ET::f32, ET::f32, std::vector<float>(10, 1), std::bit_cast<float>(0x3F800001u)},
      {"three ones", ET::f32, ET::f32, {1, 1, 1}, 1.0f},
      {"two and four", ET::f32, ET::f32, {2, 4}, 3.0f},
      // Summed in binary32 and rounded once; an f16 sum would end at 0.99951171875.
      {"six f16 ones", ET::f16, ET::f16, std::vector<float>(6, 1), 1.0f},
      {"f16 into f32", ET::f16, ET::f32, {1, 2, 4}, 2.3333335f},
      {"f16 into f16", ET::f16, ET::f16, {1, 2, 4}, 2.333984375f},
  };
  for (const Case &c : cases) {
    const float mean = meanOfRow(c.fin, c.fout, c.row);
    // Compares bit patterns, so a result one ulp away or a zero of the other sign fails.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(mean), std::bit_cast<std::uint32_t>(c.expected)) << c.label << ": " << mean;
  }
}

TEST(ReduceMean, AxesAndKeptDimensions) {
  // fin [2, 3, 4] = 0 .. 23 over axis 1: the means of three elements scaled
  // by the binary32 1/3, summed in order.
  const Tensor fin = kxtl::test::makeIota<float>({2, 3, 4}, ET::f32);
  // Scaling by the rounded reciprocal is not the same as dividing the finished sum by 3, so the
  // expected values have to be built with this factor too.
  const float third = 1.0f / 3.0f;
  std::vector<float> expected;
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 4; ++k) {
      // Adds the products for j = 0, 1, 2 in that order, since another order could round
      // differently. For i = 0 and k = 1 the elements are 1, 5 and 9.
      float sum = 0;
      for (int j = 0; j < 3; ++j)
        sum = sum + static_cast<float>(i * 12 + j * 4 + k) * third;
      // With i outside and k inside, the eight means come out in row-major order. That order is
      // the same for [2, 4] and [2, 1, 4], so one list checks both outputs.
      expected.push_back(sum);
    }
  Tensor dropped = allocateContiguousTensor(std::vector<long>{2, 4}, ET::f32);
  ASSERT_TRUE(ReduceMean(dropped, fin, {1}, false).succeeded);
  EXPECT_EQ(readElements<float>(dropped), expected);
  Tensor kept = allocateContiguousTensor(std::vector<long>{2, 1, 4}, ET::f32);
  // Axis -2 of a rank 3 fin is axis 1, the same axis as in the call above.
  ASSERT_TRUE(ReduceMean(kept, fin, {-2}, true).succeeded);
  EXPECT_EQ(readElements<float>(kept), expected);
  // A reduced extent of 0: no step, every mean 0.
  Tensor empty = allocateContiguousTensor(std::vector<long>{2, 0}, ET::f32);
  // Filled with 5 beforehand, so the zeros read back must have been written by the kernel.
  Tensor zeros = makeTensor<float>({2, 1}, ET::f32, {5, 5});
  ASSERT_TRUE(ReduceMean(zeros, empty, {1}, true).succeeded);
  EXPECT_EQ(readElements<float>(zeros), (std::vector<float>{0, 0}));
}

TEST(ReduceMean, TraceLines) {
  std::vector<float> values;
  for (int i = 0; i < 24; ++i)
    values.push_back(static_cast<float>(i % 7) * 0.3f - 1.0f);
  // Overwrites the row fin[0,1,*], which starts at flat index 0 * 12 + 1 * 4 = 4, with 1, 2, 3, 4.
  // The divisor is 1/4, so every product and partial sum of this row is exact and the printed
  // numbers are short.
  for (int k = 0; k < 4; ++k)
    values[4 + k] = static_cast<float>(k + 1);
  const Tensor fin = makeTensor<float>({2, 3, 4}, ET::f32, values);
  const std::vector<std::string> expected = {
      "info|fout[0,1,0] = 0",
      "info|fout[0,1,0] += fin[0,1,0] * divisor // 0 += 1 * 0.25 -> 0.25",
      "info|fout[0,1,0] += fin[0,1,1] * divisor // 0.25 += 2 * 0.25 -> 0.75",
      "info|fout[0,1,0] += fin[0,1,2] * divisor // 0.75 += 3 * 0.25 -> 1.5",
      "info|fout[0,1,0] += fin[0,1,3] * divisor // 1.5 += 4 * 0.25 -> 2.5",
  };
  // The reference result is computed before a trace point exists, so it comes from the untraced
  // walk.
  Tensor plain = allocateContiguousTensor(std::vector<long>{2, 3, 1}, ET::f32);
  ASSERT_TRUE(ReduceMean(plain, fin, {-1}, true).succeeded);
  // The first point names the element fout[0,1,0]. The second has one coordinate too few for a
  // rank 3 fout, so it names no element and the captured text must be empty.
  for (const std::vector<long> &point : {std::vector<long>{0, 1, 0}, std::vector<long>{0, 1}}) {
    Tensor fout = allocateContiguousTensor(std::vector<long>{2, 3, 1}, ET::f32);
    kxtl::test::DefaultLoggerCapture capture;
    {
      // Lives only inside this block, so the comparisons below run after the point is gone.
      TracePoint trace(point);
      ASSERT_TRUE(ReduceMean(fout, fin, {-1}, true).succeeded);
    }
    std::string joined;
    if (point.size() == 3)
      for (const std::string &line : expected)
        joined += line + "\n";
    EXPECT_EQ(capture.text(), joined);
    // The traced walk stores what the plain walk stores.
    EXPECT_EQ(readElements<float>(fout), readElements<float>(plain));
    // Flat index 1 of [2, 3, 1] is the traced element: 0.25 + 0.5 + 0.75 + 1 = 2.5.
    EXPECT_EQ(readElements<float>(fout)[1], 2.5f);
  }
}

TEST(ReduceMean, Refusals) {
  struct Case {
    const char *label;
    Tensor fout;
    ET fin;
    std::vector<long> axes;
    bool keepDim;
    std::string message;
  };
  const auto out = [](std::vector<long> shape, ET type) { return allocateContiguousTensor(shape, type); };
  // Each case is reduced from a fin of shape [2, 3, 4]. Axes 1 and -2 are the same axis there, and
  // the message quotes the axis as the caller wrote it. Dropping axis 2 must leave rank 2, so [2,
  // 3, 1] is a shape mismatch when keepDim is false, while with keepDim true the same shape is the
  // right one.
  const std::vector<Case> cases = {
      {"f32 into f16", out({2, 3, 1}, ET::f16), ET::f32, {-1}, true, "fin and fout must be the same type"},
      {"si8 fin", out({2, 3, 1}, ET::si8), ET::si8, {-1}, true, "fin must be f32 or f16"},
      {"f16 into si8", out({2, 3, 1}, ET::si8), ET::f16, {-1}, true, "fout must be f32 or f16 when fin is f16"},
      {"f32 into an untyped fout",
       descriptor({2, 3, 1}, ET::invalid),
       ET::f32,
       {-1},
       true,
       "unknown element type: invalid"},
      {"no axes", out({2, 3, 4}, ET::f32), ET::f32, {}, true, "axes must not be empty"},
      {"repeated axis", out({2}, ET::f32), ET::f32, {1, -2}, false, "repeated reduce axis -2"},
      {"axis out of range", out({2, 3, 1}, ET::f32), ET::f32, {3}, true, "invalid reduce axis 3, finRank 3"},
      {"rank without the axes", out({2, 3, 1}, ET::f32), ET::f32, {2}, false, "shape mismatch"},
      {"kept extent differs", out({2, 2, 1}, ET::f32), ET::f32, {2}, true, "non reduced axis should identical to fin"},
      {"reduced extent not 1", out({2, 3, 2}, ET::f32), ET::f32, {2}, true, "reduced axis should be 1"},
      {"fout without storage", descriptor({2, 3, 1}, ET::f32), ET::f32, {2}, true, "reduce mean fout has no data"},
  };
  for (const Case &c : cases) {
    const Tensor fin = c.fin == ET::f32   ? kxtl::test::makeIota<float>({2, 3, 4}, ET::f32)
                       : c.fin == ET::f16 ? halves({2, 3, 4}, std::vector<float>(24, 1))
                                          : kxtl::test::makeIota<signed char>({2, 3, 4}, ET::si8);
    Tensor fout = c.fout;
    // Snapshot of the output bytes: a refusal must come before the first write, so the bytes have
    // to be equal afterwards.
    const std::vector<unsigned char> before = storageBytes(fout);
    const LogicalResult result = ReduceMean(fout, fin, c.axes, c.keepDim);
    EXPECT_FALSE(result.succeeded) << c.label;
    EXPECT_EQ(result.message, c.message) << c.label;
    EXPECT_EQ(storageBytes(fout), before) << c.label;
  }
}

TEST(ReduceMean, ConfigThenKernelByName) {
  const std::vector<long> axes = {1};
  host::HostArray fin = host::HostArray::of<float>(ET::f32, {2, 4}, {2, 4, 6, 8, 1, 1, 1, 1});
  // No output type is given, so f32 is the config's choice. Axis 1 is dropped, leaving rank 1 with
  // the means (2 + 4 + 6 + 8) / 4 = 5 and 1.
  const host::HostArray out = host::runRegistered(
      "native::ReduceMean", {fin.value(), host::array(host::TypeTag::Int64Array, axes), host::boolean(false)});
  EXPECT_EQ(out.type, ET::f32);
  EXPECT_EQ(out.rank, 1);
  EXPECT_EQ(out.elements<float>(), (std::vector<float>{5, 1}));
}

} // namespace
} // namespace kxtl::native::test
