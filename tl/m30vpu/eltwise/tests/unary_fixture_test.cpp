// LeakyReLU, Clip, Abs, Neg and Round against numpy's IEEE arithmetic, one
// call per attribute set and operation over all its cases.
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "unary_chain_support.h"

namespace kxtl::m30vpu::test::unary_fixture {
namespace {

// The fixture rows initialise these fields by position, so their order must match the rows.
struct LeakyCase {
  double alpha;
  std::uint16_t x, out;
};
// Every array includes the same .inc file with a different macro defined. The #undef keeps one
// array's selection from carrying over into the next include.
const LeakyCase leakyCases[] = {
#define KXTL_M30VPU_LEAKY_RELU_CASES
#include "fixtures/unary_fixture.inc"
#undef KXTL_M30VPU_LEAKY_RELU_CASES
};

template <typename Bits> struct ClipCase {
  double min, max;
  Bits x, out;
};
const ClipCase<std::uint16_t> clipF16Cases[] = {
#define KXTL_M30VPU_CLIP_F16_CASES
#include "fixtures/unary_fixture.inc"
#undef KXTL_M30VPU_CLIP_F16_CASES
};
const ClipCase<std::uint32_t> clipF32Cases[] = {
#define KXTL_M30VPU_CLIP_F32_CASES
#include "fixtures/unary_fixture.inc"
#undef KXTL_M30VPU_CLIP_F32_CASES
};

// op is the operation's name as expectSign compares it: "abs", "neg", or anything else for Round.
template <typename Bits> struct SignCase {
  const char *op;
  Bits x, out;
};
const SignCase<std::uint16_t> signF16Cases[] = {
#define KXTL_M30VPU_SIGN_F16_CASES
#include "fixtures/unary_fixture.inc"
#undef KXTL_M30VPU_SIGN_F16_CASES
};
const SignCase<std::uint32_t> signF32Cases[] = {
#define KXTL_M30VPU_SIGN_F32_CASES
#include "fixtures/unary_fixture.inc"
#undef KXTL_M30VPU_SIGN_F32_CASES
};
struct NegCase {
  int x, out;
};
const NegCase negCases[] = {
#define KXTL_M30VPU_NEG_SI32_CASES
#include "fixtures/unary_fixture.inc"
#undef KXTL_M30VPU_NEG_SI32_CASES
};

// The cases grouped by key, inputs and expected outputs in file order.
template <typename Key, typename Bits> using Groups = std::map<Key, std::pair<std::vector<Bits>, std::vector<Bits>>>;

// kernelOf turns a group's key into the kernel to run, which is then called once on all the inputs
// of that group.
template <typename Key, typename Bits, typename Kernel>
void expectGroups(const Groups<Key, Bits> &groups, Kernel &&kernelOf) {
  for (const auto &[key, cases] : groups) {
    // The width of the pattern picks the element type: two bytes run as half, otherwise float.
    const std::vector<Bits> got =
        runPatterns<std::conditional_t<sizeof(Bits) == 2, half, float>>(kernelOf(key), cases.first);
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_EQ(got[i], cases.second[i]) << std::hex << "input 0x" << cases.first[i];
  }
}

TEST(UnaryFixture, LeakyReLUAgainstNumpy) {
  Groups<double, std::uint16_t> groups;
  for (const LeakyCase &c : leakyCases) {
    // The alpha is a map key, so it must not be NaN, which has no place in the map's ordering. 0.0
    // and -0.0 compare equal and would share one group.
    groups[c.alpha].first.push_back(c.x);
    groups[c.alpha].second.push_back(c.out);
  }
  // Stops the test if the fixture supplies too few distinct alphas to mean much.
  ASSERT_GE(groups.size(), 5u);
  expectGroups(groups, [](double alpha) { return leakyReLU(alpha); });
}

// Taking the array by reference lets N be deduced, so the loop covers the whole table. The minimum
// of four bound pairs applies to the f16 and f32 tables separately.
template <typename Bits, std::size_t N> void expectClip(const ClipCase<Bits> (&cases)[N]) {
  Groups<std::pair<double, double>, Bits> groups;
  for (const ClipCase<Bits> &c : cases) {
    groups[{c.min, c.max}].first.push_back(c.x);
    groups[{c.min, c.max}].second.push_back(c.out);
  }
  ASSERT_GE(groups.size(), 4u);
  expectGroups(groups, [](const std::pair<double, double> &bounds) { return clip(bounds.first, bounds.second); });
}

TEST(UnaryFixture, ClipAgainstNumpy) {
  expectClip(clipF16Cases);
  expectClip(clipF32Cases);
}

template <typename Bits, std::size_t N> void expectSign(const SignCase<Bits> (&cases)[N]) {
  Groups<std::string, Bits> groups;
  for (const SignCase<Bits> &c : cases) {
    // The key is a std::string, so rows are grouped by the text of op and not by its pointer.
    groups[c.op].first.push_back(c.x);
    groups[c.op].second.push_back(c.out);
  }
  expectGroups(groups, [](const std::string &op) -> UnaryKernel {
    if (op == "abs")
      return UnaryEltwiseAbs;
    // Every name but "abs" and "neg" runs Round, so a new operation needs its own branch here.
    return op == "neg" ? UnaryEltwiseNeg : UnaryEltwiseRound;
  });
}

TEST(UnaryFixture, AbsNegRoundAgainstNumpy) {
  expectSign(signF16Cases);
  expectSign(signF32Cases);
  // The si32 cases bypass expectGroups, which runs only half and float elements, and go through
  // Neg as one rank-1 tensor.
  std::vector<int> in, expected;
  for (const NegCase &c : negCases) {
    in.push_back(c.x);
    expected.push_back(c.out);
  }
  Tensor fout = allocateContiguousTensor({static_cast<long>(in.size())}, ET::si32);
  ASSERT_TRUE(UnaryEltwiseNeg(fout, makeTensor<int>({static_cast<long>(in.size())}, ET::si32, in)).succeeded);
  EXPECT_EQ(readElements<int>(fout), expected);
}

} // namespace
} // namespace kxtl::m30vpu::test::unary_fixture
