// The current unit's average pooling is the older unit's, results and
// refusals alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kxtl/m25/dsu.h"
#include "kxtl/m30/aae.h"
#include "m25_test_support.h"
#include "tensor_test_support.h"

namespace {

using kxtl::LogicalResult;
using kxtl::RoundMode;
using kxtl::Tensor;
namespace m25 = kxtl::m25::intrinsic;
namespace m30 = kxtl::m30::intrinsic;

// One pooling run given to both units. outShape is stated by each case and not derived from
// kernel, stride and pad, which lets a case ask for an output that does not fit the input, as
// "channels differ" does with 3 channels against the input's 2.
struct AvgCase {
  const char *name;
  std::vector<long> kernel, stride, pad;
  long padValue;
  bool clamp;
  std::vector<long> outShape;
};

// Nine positions of two channels with mixed signs, read by both tests. It is const, so the runs of
// one case cannot change what the next case reads.
const Tensor input = m25test::si8({1, 3, 3, 2}, {1, -2, 3, -4, 5, -6, 7, -8, 9, 10, -11, 12, 13, -14, 15, 16, 17, 18});

TEST(AaeAvgPool, SameAsTheOlderUnit) {
  const std::vector<AvgCase> cases = {
      {"padded 2x2", {2, 2}, {1, 1}, {1, 1}, -3, false, {1, 3, 3, 2}},
      {"clamped 3x2 strided", {3, 2}, {2, 1}, {1, 0, 1, 0}, 0, true, {1, 2, 3, 2}},
      {"kernel of three values", {1, 2, 3}, {1, 1}, {0, 0}, 0, false, {1, 3, 3, 2}},
      {"channels differ", {1, 1}, {1, 1}, {0, 0}, 0, false, {1, 3, 3, 3}},
  };
  for (const AvgCase &c : cases) {
    // Each unit gets an output of its own, built alike, so the tensors compare equal after a
    // shared refusal only if both units left them in the same state.
    Tensor current = m25test::si8(c.outShape, {});
    Tensor older = m25test::si8(c.outShape, {});
    const LogicalResult a =
        m30::AaeVaeAvgPool(current, input, c.kernel, c.stride, c.pad, c.padValue, c.clamp, 1, 3, 2, "ROUND", true);
    const LogicalResult b =
        m25::DsuEltAvgPool(older, input, c.kernel, c.stride, c.pad, c.padValue, c.clamp, 1, 3, 2, "ROUND", true);
    // Success and message are compared between the units and not with fixed values, so a case may
    // be one that both refuse.
    EXPECT_EQ(a.succeeded, b.succeeded) << c.name;
    EXPECT_EQ(a.message, b.message) << c.name;
    EXPECT_TRUE(Tensor::equal(current, older)) << c.name;

    // The same case again as two stages: the sums in si32 first, then the step that turns the sums
    // into si8.
    Tensor currentSums = m25test::si32(c.outShape, {});
    Tensor olderSums = m25test::si32(c.outShape, {});
    const LogicalResult accA =
        m30::AaeVaeAvgPoolAcc(currentSums, input, c.kernel, c.stride, c.pad, c.padValue, c.clamp);
    const LogicalResult accB = m25::DsuEltAvgPoolAcc(olderSums, input, c.kernel, c.stride, c.pad, c.padValue, c.clamp);
    EXPECT_EQ(accA.message, accB.message) << c.name;
    EXPECT_TRUE(Tensor::equal(currentSums, olderSums)) << c.name;
    // Refused sums are nothing to convert; the messages compared above already settle such a case.
    if (!accA.succeeded)
      continue;
    Tensor currentOut = m25test::si8(c.outShape, {});
    Tensor olderOut = m25test::si8(c.outShape, {});
    // Each unit converts its own sums. They were just compared, so a difference here comes from
    // this stage.
    const LogicalResult ppA = m30::AaeVaeAvgPoolPP(currentOut, currentSums, 0, 5, 3, RoundMode::CEIL, false);
    const LogicalResult ppB = m25::DsuEltAvgPoolPP(olderOut, olderSums, 0, 5, 3, RoundMode::CEIL, false);
    EXPECT_EQ(ppA.succeeded, ppB.succeeded) << c.name;
    EXPECT_TRUE(Tensor::equal(currentOut, olderOut)) << c.name;
  }
}

// psum one element before the input in a second Storage of its buffer: the
// older unit's sums over separate buffers holding the same bytes.
TEST(AaeAvgPool, PartialSumsOverTheInputAsTheOlderUnitApart) {
  const std::vector<long> kernel{2, 2}, stride{1, 1}, pad{1, 1};
  Tensor buffer = m25test::si32({1, 3, 3, 2}, {});
  // The 18 si8 values land on bytes 4 to 21 of the 72-byte buffer, under the si32 elements 1 to 5
  // of psum. Sums stored early therefore overwrite input values that later windows still need.
  std::memcpy(static_cast<char *>(buffer.storage->data) + 4, input.storage->data, input.storage->size);
  const Tensor fin(input.getShape(), input.getStrides(), input.type, 4, buffer.storage);
  Tensor psum = kxtl::test::overOwnStorage(buffer);
  // Both copies, of psum here and of fin in the next line, must be taken before the current unit
  // runs, because that run writes over the bytes fin reads.
  Tensor older = kxtl::makeContiguousCopy(psum);
  ASSERT_TRUE(m25::DsuEltAvgPoolAcc(older, kxtl::makeContiguousCopy(fin), kernel, stride, pad, -3, false).succeeded);
  const LogicalResult result = m30::AaeVaeAvgPoolAcc(psum, fin, kernel, stride, pad, -3, false);
  ASSERT_TRUE(result.succeeded) << result.message;
  EXPECT_TRUE(Tensor::equal(psum, older));
}

} // namespace
