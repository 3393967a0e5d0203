// Rope: rotation by position (any id has its angle), in place and through
// strided views, and the refusals of the forms it does not compute.
#include <cmath>
#include <limits>

#include "config/sequence_sampling_config.h"
#include "matmul_support.h"

namespace kxtl::native::test {
namespace {

// The rotation of one pair by the angle of position p and pair index k.
std::pair<float, float> rotated(float a, float b, long p, long k, long dim) {
  const float invFreq = 1.0f / powf(10000.0f, static_cast<float>(2 * k) / static_cast<float>(dim));
  float s, c;
  sincosf(static_cast<float>(p) * invFreq, &s, &c);
  const float ac = a * c, bs = b * s, as = a * s, bc = b * c;
  return {ac - bs, as + bc};
}

std::vector<float> values(long count) {
  std::vector<float> v;
  for (long i = 0; i < count; ++i)
    v.push_back(0.25f * static_cast<float>(i) - 1.0f);
  return v;
}

TEST(Rope, RotatesEveryPairByItsTokensPosition) {
  const long heads = 2, tokens = 6, dim = 4;
  const std::vector<float> x = values(heads * tokens * dim);
  // A negative id and ids far past any table of positions have their angles.
  const std::vector<long> ids = {0, 7, 5000, -3, std::numeric_limits<long>::max(), std::numeric_limits<long>::min()};
  const Tensor fin = tensorOf<float>({heads, tokens, dim}, ET::f32, x);
  const Tensor position = tensorOf<long>({tokens}, ET::si64, ids);
  Tensor fout = filled({heads, tokens, dim}, ET::f32);
  ASSERT_TRUE(Rope(fout, fin, position).succeeded);
  std::vector<float> expected;
  for (long h = 0; h < heads; ++h)
    for (long t = 0; t < tokens; ++t)
      for (long k = 0; k < dim / 2; ++k) {
        const long at = (h * tokens + t) * dim + 2 * k;
        const auto [a, b] = rotated(x[at], x[at + 1], ids[t], k, dim);
        expected.push_back(a);
        expected.push_back(b);
      }
  EXPECT_EQ(readElements<float>(fout), expected);
  // Position 0 leaves a token's values as they were.
  const std::vector<float> out = readElements<float>(fout);
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + dim), std::vector<float>(x.begin(), x.begin() + dim));
}

TEST(Rope, InPlaceAndStridedViewsGiveTheSameResult) {
  const std::vector<float> x = values(2 * 2 * 2);
  const Tensor position = tensorOf<long>({2}, ET::si64, std::vector<long>{3, 1});
  Tensor separate = filled({2, 2, 2}, ET::f32);
  ASSERT_TRUE(Rope(separate, tensorOf<float>({2, 2, 2}, ET::f32, x), position).succeeded);
  // fout as RopeConfig leaves it: fin's own view.
  Tensor shared = tensorOf<float>({2, 2, 2}, ET::f32, x);
  Tensor config;
  ASSERT_TRUE(RopeConfig(config, shared, position).succeeded);
  ASSERT_TRUE(Rope(config, shared, position).succeeded);
  EXPECT_EQ(readElements<float>(shared), readElements<float>(separate));
  // A strided fout inside a larger buffer: the gaps stay untouched.
  Tensor buffer = filled({16}, ET::f32);
  Tensor strided = makeView(buffer, {2, 2, 2}, {32, 16, 4}, 0);
  ASSERT_TRUE(Rope(strided, tensorOf<float>({2, 2, 2}, ET::f32, x), position).succeeded);
  EXPECT_EQ(readElements<float>(strided), readElements<float>(separate));
  EXPECT_EQ(storageBytes(buffer)[8], 0x5A);
}

TEST(Rope, EmptyHeadsWriteNothing) {
  Tensor fout = filled({0, 2, 4}, ET::f32);
  EXPECT_TRUE(Rope(fout, filled({0, 2, 4}, ET::f32), tensorOf<long>({2}, ET::si64, std::vector<long>{0, 1})).succeeded);
}

struct Refusal {
  const char *what;
  Tensor fin, position;
  std::string message;
};

TEST(Rope, RefusalsLeaveFoutUntouched) {
  const Tensor ids = tensorOf<long>({2}, ET::si64, std::vector<long>{0, 1});
  const std::vector<Refusal> cases = {
      {"batched", filled({1, 1, 2, 4}, ET::f32, 0), tensorOf<long>({1, 2}, ET::si64, std::vector<long>{0, 1}),
       "ERROR: support for batch Rope is not implemented for now"},
      {"half", filled({1, 2, 4}, ET::f16, 0), ids, "ERROR: Rope logit for float16 is not implemented for now"},
      {"odd dim", filled({1, 2, 3}, ET::f32, 0), ids, "ERROR: Rope needs an even last dimension, got 3"},
      {"short ids", filled({1, 2, 4}, ET::f32, 0), tensorOf<long>({1}, ET::si64, std::vector<long>{0}),
       "ERROR: Rope position_id must be si64 of shape [seq_len]"},
  };
  for (const Refusal &c : cases)
    expectRefused(c.what, filled(c.fin.getShape().vec(), ET::f32),
                  [&](Tensor &fout) { return Rope(fout, c.fin, c.position); }, c.message);
}

} // namespace
} // namespace kxtl::native::test
