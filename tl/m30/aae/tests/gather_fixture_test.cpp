// Every key of the gather (fout, fin and move type, rounding or not)
// against numpy's indexing of the clamped positions, traced and untraced.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "aae_test_values.h"
#include "kxtl/contiguous.h"
#include "kxtl/m30/aae.h"
#include "m25_test_support.h"

namespace {

using aaetest::tensorOfValues;
using kxtl::ElementType;
using kxtl::Tensor;

// The fixture lists fill these fields by position, so the order here must match the order in the
// included file. Values are held as long, which represents each element type used here without
// loss.
struct FixtureCase {
  ElementType fout, fin, move;
  bool round, swap, clamp, top, bottom, is1D, clamp24;
  long pad;
  std::vector<long> start;
  std::vector<long> finShape, moveShape, foutShape;
  std::vector<long> finValues, moveValues, expected;
};

const std::vector<FixtureCase> fixtureCases = {
#include "fixtures/gather_fixture.inc"
};

// Widens the elements to long with their sign, for comparison with the expected lists. Packing
// first makes the result independent of strides. Types other than the three named are read as
// ui16.
std::vector<long> signedValues(const Tensor &tensor) {
  std::vector<long> values;
  const Tensor packed = kxtl::makeContiguousCopy(tensor);
  switch (tensor.type) {
  case ElementType::si8:
    for (std::int8_t v : packed.getData<std::int8_t>())
      values.push_back(v);
    break;
  case ElementType::ui8:
    for (std::uint8_t v : packed.getData<std::uint8_t>())
      values.push_back(v);
    break;
  case ElementType::si16:
    for (std::int16_t v : packed.getData<std::int16_t>())
      values.push_back(v);
    break;
  default:
    for (std::uint16_t v : packed.getData<std::uint16_t>())
      values.push_back(v);
  }
  return values;
}

std::vector<long> run(const FixtureCase &c, const Tensor &fin, const Tensor &move) {
  // Each run gets a new fout, so a traced run cannot pass on values left by the untraced one.
  Tensor fout = kxtl::allocateContiguousTensor(c.foutShape, c.fout);
  const kxtl::LogicalResult result = kxtl::m30::intrinsic::AaeGather(fout, fin, move, c.pad, c.start, c.round, c.swap,
                                                                     c.clamp, c.top, c.bottom, c.is1D, c.clamp24);
  EXPECT_TRUE(result.succeeded) << result.message;
  return signedValues(fout);
}

TEST(AaeGatherFixture, EveryKeyAgainstNumpy) {
  // Stops at once if the fixture does not have the expected number of cases; otherwise a shortened
  // file would pass with fewer keys tested.
  ASSERT_EQ(fixtureCases.size(), 64u);
  for (std::size_t i = 0; i < fixtureCases.size(); ++i) {
    const FixtureCase &c = fixtureCases[i];
    const Tensor fin = tensorOfValues(c.finShape, c.fin, c.finValues);
    const Tensor move = tensorOfValues(c.moveShape, c.move, c.moveValues);
    // Names the failing case by its index and its key, since the values alone do not tell which
    // types were involved.
    const std::string key = std::to_string(i) + ": " + kxtl::getElementTypeName(c.fout) + " from " +
                            kxtl::getElementTypeName(c.fin) + " by " + kxtl::getElementTypeName(c.move) +
                            (c.round ? ", rounding" : ", truncating");
    const std::vector<long> untraced = run(c, fin, move);
    EXPECT_EQ(untraced, c.expected) << key;
    // Traced, with a point inside fout and one of no element: the same bits.
    for (const std::vector<long> &point : std::vector<std::vector<long>>{{1, 2, 1, 1}, {9}}) {
      // The trace object lives for one turn of the loop, so each point is set for a single run.
      // The result is compared with the untraced one, which separates a fault of tracing from a
      // wrong gather.
      m25test::TraceAt trace(point);
      EXPECT_EQ(run(c, fin, move), untraced) << key;
    }
  }
}

} // namespace
