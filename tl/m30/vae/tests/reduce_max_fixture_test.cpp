// The channel max reduction against the numpy oracle of
// fixtures/make_reduce_max_fixture.py, for every admitted combination of
// output, input, psum kind and function; each case runs untraced, traced at
// its last position and traced at no position, with the same bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kxtl/m30/vae.h"
#include "vae_test_support.h"

namespace {

using kxtl::ElementType;
using kxtl::Tensor;
using kxtl::m30::intrinsic::ReduceMaxFunc;
using kxtl::m30::intrinsic::VaeReduceMax;

struct FixtureCase {
  const char *name;
  ElementType out, fin, psum;
  int func;
  long startC;
  std::vector<long> leading;
  long channels, foutLast, psumLast;
  std::vector<std::uint32_t> finBits, psumWords, expected;
};

const FixtureCase fixtureCases[] = {
#include "fixtures/reduce_max_fixture.inc"
};

std::vector<long> withLast(std::vector<long> leading, long last) {
  leading.push_back(last);
  return leading;
}

// Runs one case with the trace point given and returns fout's bits.
std::vector<std::uint32_t> run(const FixtureCase &c, std::vector<long> tracePoint, std::string *lines) {
  const Tensor fin = vaetest::fromBits(withLast(c.leading, c.channels), c.fin, c.finBits);
  const Tensor psum = c.psum == ElementType::invalid
                          ? Tensor()
                          : vaetest::fromBits(withLast(c.leading, c.psumLast), c.psum, c.psumWords);
  Tensor fout = vaetest::sentinel(withLast(c.leading, c.foutLast), c.out);
  const vaetest::TracePointScope scope(std::move(tracePoint));
  const kxtl::test::DefaultLoggerCapture capture;
  const auto result = VaeReduceMax(fout, psum, fin, static_cast<ReduceMaxFunc>(c.func), c.startC);
  EXPECT_TRUE(result.succeeded) << result.message;
  if (lines != nullptr)
    *lines = capture.text();
  return vaetest::bitsOf(fout);
}

TEST(VaeReduceMaxFixture, EveryCombinationMatchesNumpyTracedOrNot) {
  ASSERT_EQ(std::size(fixtureCases), 156u);
  for (const FixtureCase &c : fixtureCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c, {}, nullptr), c.expected);
    // The last position: its leading coordinate, its row and channel 0.
    std::vector<long> last;
    for (std::size_t d = 0; d + 1 < c.leading.size(); ++d)
      last.push_back(c.leading[d] - 1);
    last.push_back(c.leading.empty() ? 0 : c.leading.back() - 1);
    last.push_back(0);
    std::string traced;
    EXPECT_EQ(run(c, last, &traced), c.expected);
    EXPECT_NE(traced, "");
    std::string silent;
    EXPECT_EQ(run(c, std::vector<long>(last.size() + 1, 0), &silent), c.expected);
    EXPECT_EQ(silent, "");
  }
}

} // namespace
