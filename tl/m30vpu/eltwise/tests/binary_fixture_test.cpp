// The IEEE and integer members against numpy: f16 Add, Sub and Mul, f32 Add
// and Sub exactly, f32 Mul with the multiplier's flushing, the saturating
// si32 members, and si16 DivSi against truncating division.
#include <gtest/gtest.h>

#include <string>

#include "binary_support.h"

namespace kxtl::m30vpu::test {
namespace {

template <typename Bits> struct FixtureCase {
  const char *op;
  Bits a, b, out;
};

const FixtureCase<std::uint16_t> f16Cases[] = {
#define KXTL_M30VPU_F16_CASES
#include "fixtures/binary_fixture.inc"
#undef KXTL_M30VPU_F16_CASES
};
const FixtureCase<std::uint32_t> f32Cases[] = {
#define KXTL_M30VPU_F32_CASES
#include "fixtures/binary_fixture.inc"
#undef KXTL_M30VPU_F32_CASES
};
const FixtureCase<long> si32Cases[] = {
#define KXTL_M30VPU_SI32_CASES
#include "fixtures/binary_fixture.inc"
#undef KXTL_M30VPU_SI32_CASES
};
struct DivCase {
  int a, b, q;
};
const DivCase si16DivCases[] = {
#define KXTL_M30VPU_SI16_DIV_CASES
#include "fixtures/binary_fixture.inc"
#undef KXTL_M30VPU_SI16_DIV_CASES
};

BinaryKernel byName(const std::string &op, bool integer) {
  if (op == "add")
    return integer ? BinaryEltwiseAddSi : BinaryEltwiseAdd;
  if (op == "sub")
    return integer ? BinaryEltwiseSubSi : BinaryEltwiseSub;
  return integer ? BinaryEltwiseMulSi : BinaryEltwiseMul;
}

// One call per operation over all its cases, so that the row loops and not
// only single elements are exercised.
template <typename Element, typename Bits, typename Case, std::size_t N>
void expectFixture(const Case (&cases)[N], bool integer) {
  for (const std::string op : {"add", "sub", "mul"}) {
    std::vector<Bits> a, b, expected;
    for (const Case &c : cases)
      if (c.op == op) {
        a.push_back(static_cast<Bits>(c.a));
        b.push_back(static_cast<Bits>(c.b));
        expected.push_back(static_cast<Bits>(c.out));
      }
    ASSERT_FALSE(a.empty()) << op;
    const std::vector<Bits> got = runPairs<Element, Bits>(byName(op, integer), a, b);
    for (std::size_t i = 0; i < a.size(); ++i)
      EXPECT_EQ(got[i], expected[i]) << op << std::hex << " (" << +a[i] << ", " << +b[i] << ")";
  }
}

TEST(BinaryFixture, F16AgainstNumpy) { expectFixture<half, std::uint16_t>(f16Cases, false); }
TEST(BinaryFixture, F32AgainstNumpy) { expectFixture<float, std::uint32_t>(f32Cases, false); }
TEST(BinaryFixture, SaturatingSi32AgainstNumpy) { expectFixture<int, int>(si32Cases, true); }

TEST(BinaryFixture, Si16DivisionTruncates) {
  std::vector<short> a, b;
  for (const DivCase &c : si16DivCases) {
    a.push_back(static_cast<short>(c.a));
    b.push_back(static_cast<short>(c.b));
  }
  const std::vector<short> got = runPairs<short, short>(BinaryEltwiseDivSi, a, b);
  for (std::size_t i = 0; i < a.size(); ++i)
    EXPECT_EQ(got[i], si16DivCases[i].q) << si16DivCases[i].a << " / " << si16DivCases[i].b;
}

} // namespace
} // namespace kxtl::m30vpu::test
