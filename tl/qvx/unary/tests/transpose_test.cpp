// Transpose: the two rank-4 layout changes and the gather against the
// reference, element for element; the refusals and what they log.
#include <gtest/gtest.h>

#include <numeric>

#include "kxtl/context.h"
#include "kxtl/native/move.h"
#include "kxtl/qvx/unary.h"
#include "log_capture.h"
#include "qvx_unary_support.h"
#include "unary_bodies.h"

namespace kxtl::qvx::test {
namespace transpose_cases {

// A packed tensor of the type whose bytes count up from 1.
Tensor counting(ElementType type, std::vector<long> shape) {
  Tensor t = zeros(shape, type);
  auto bytes = t.getMutableData<unsigned char>();
  const long width = getElementByteWidth(type);
  // Byte i holds (7i + 1) modulo 256: 1, 8, 15 and so on. As 7 is odd, 256 consecutive bytes hold
  // 256 different values, so an element taken from the wrong place shows up when the bytes are
  // compared.
  for (std::size_t i = 0; i < t.storage->size && i < bytes.size() * static_cast<std::size_t>(width); ++i)
    static_cast<unsigned char *>(t.storage->data)[i] = static_cast<unsigned char>(i * 7 + 1);
  return t;
}

// Output axis i takes the extent of input axis permutes[i], a negative entry counting from the
// end: {2, 3, 4, 5} by {0, -1, 1, 2} gives {2, 5, 3, 4}. Entries must lie in -rank .. rank - 1;
// nothing here checks them.
std::vector<long> permutedShape(const Tensor &in, const std::vector<long> &permutes) {
  std::vector<long> shape;
  for (long p : permutes)
    shape.push_back(in.shape[p < 0 ? p + in.rank : p]);
  return shape;
}

// The body succeeds and writes exactly what the reference kernel writes.
void expectLikeReference(const Tensor &in, const std::vector<long> &permutes) {
  Tensor fast = zeros(permutedShape(in, permutes), in.type);
  Tensor reference = zeros(permutedShape(in, permutes), in.type);
  // The body is called directly, not through Transpose, which also has the reference kernel at
  // hand. A refusal therefore fails the case here.
  const LogicalResult result = TransposeImpl(fast, in, permutes);
  // ASSERT leaves this helper alone, so the table loop that calls it goes on to the next case.
  ASSERT_TRUE(result.succeeded) << result.message;
  EXPECT_EQ(result.message, "");
  ASSERT_TRUE(native::Transpose(reference, in, permutes).succeeded);
  // Compared as bytes, because the counting pattern makes arbitrary floats and a NaN is unequal to
  // itself under ==.
  EXPECT_EQ(storageBytes(fast), storageBytes(reference));
}

TEST(QvxTranspose, EveryPathAgreesWithTheReference) {
  struct Case {
    const char *label;
    ElementType type;
    std::vector<long> shape;
    std::vector<long> permutes;
  };
  // The extents are picked by tile size. The first case has 6 channels over 35 positions in tiles
  // of 4: channels 0 to 3 go in tiles and 4 to 5 singly, while the positions split into 8 full
  // tiles (32), a half tile (2) and one left over. In the rank 5 gather the last axis is the
  // block, 2 elements long, and the other four axes make 12 blocks, although axis 2 stays in
  // place.
  const Case cases[] = {
      {"f32 NCHW to NHWC: group, remainder, main, half and tail", ElementType::f32, {1, 6, 5, 7}, {0, 2, 3, 1}},
      {"si8 17 channels over 30 positions", ElementType::si8, {2, 17, 5, 6}, {0, 2, 3, 1}},
      {"ui16 9 channels over 13 positions", ElementType::ui16, {2, 9, 13, 1}, {0, 2, 3, 1}},
      {"ui8 and si32 tiles", ElementType::ui8, {1, 32, 4, 5}, {0, 2, 3, 1}},
      {"si32 tiles", ElementType::si32, {3, 4, 2, 2}, {0, 2, 3, 1}},
      {"NHWC to NCHW, negative entry", ElementType::f32, {2, 3, 4, 5}, {0, -1, 1, 2}},
      {"NHWC to NCHW bool8", ElementType::bool8, {1, 2, 3, 4}, {0, 3, 1, 2}},
      {"NHWC to NCHW f64", ElementType::f64, {2, 2, 3, 3}, {0, 3, 1, 2}},
      {"NHWC to NCHW si16", ElementType::si16, {1, 3, 3, 2}, {0, 3, 1, 2}},
      {"identity is one block", ElementType::si32, {2, 3, 4}, {0, 1, 2}},
      {"blocks of four", ElementType::f32, {2, 3, 4}, {1, 0, 2}},
      {"element by element", ElementType::si32, {2, 3, 4}, {2, 1, 0}},
      {"si8 gather rank 5", ElementType::si8, {2, 1, 3, 2, 2}, {3, 0, 2, 1, 4}},
      {"size-1 axes moved: one block", ElementType::f32, {1, 5, 1}, {2, 0, 1}},
  };
  for (const Case &c : cases) {
    // Names the row in a failure message, since the rows share the same assertions.
    SCOPED_TRACE(c.label);
    expectLikeReference(counting(c.type, c.shape), c.permutes);
  }
}

TEST(QvxTranspose, GatherReadsTheBlocksInOdometerOrder) {
  // [2, 3, 4] by {1, 0, 2}: six blocks of four from elements 0, 12, 4, 16, 8, 20.
  std::vector<float> values(24);
  // Each element's value is its own index, so a value read back tells where it came from.
  std::iota(values.begin(), values.end(), 0.0f);
  Tensor out = zeros({3, 2, 4}, ElementType::f32);
  ASSERT_TRUE(TransposeImpl(out, f32({2, 3, 4}, values), {1, 0, 2}).succeeded);
  const std::vector<float> got = readElements<float>(out);
  // Output axes 0 and 1 step 4 and 12 elements through the input. Axis 1, of extent 2, turns
  // fastest, which gives 0, 12, then 4, 16, then 8, 20.
  const float starts[] = {0, 12, 4, 16, 8, 20};
  for (int b = 0; b < 6; ++b)
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(got[b * 4 + k], starts[b] + k);
}

TEST(QvxTranspose, ViewsRankZeroAndEmptyTensors) {
  // A strided input gives what its dense copy gives; a strided output is
  // written at its own elements only.
  const Tensor buffer = counting(ElementType::f32, {2, 3, 8});
  // The buffer's rows are 8 floats (32 bytes) long; a step of 8 bytes takes every other float, 4
  // from each row.
  const Tensor strided = makeView(buffer, {2, 3, 4}, {96, 32, 8}, 0);
  const Tensor dense = makeContiguousCopy(strided);
  Tensor fromStrided = zeros({3, 2, 4}, ElementType::f32);
  Tensor fromDense = zeros({3, 2, 4}, ElementType::f32);
  ASSERT_TRUE(TransposeImpl(fromStrided, strided, {1, 0, 2}).succeeded);
  ASSERT_TRUE(TransposeImpl(fromDense, dense, {1, 0, 2}).succeeded);
  EXPECT_EQ(storageBytes(fromStrided), storageBytes(fromDense));
  Tensor outBuffer = f32({4, 3}, std::vector<float>(12, -1.0f));
  // Element (i, j) lies at float i + 4j of the buffer, so the view covers floats 0 to 2 and 4 to
  // 6. Float 3, a gap inside the view, and floats 7 to 11 behind it must keep their -1.
  Tensor outView = makeView(outBuffer, {3, 2}, {4, 16}, 0); // first two rows' columns, transposed
  ASSERT_TRUE(TransposeImpl(outView, f32({2, 3}, {1, 2, 3, 4, 5, 6}), {1, 0}).succeeded);
  EXPECT_EQ(readElements<float>(outView), (std::vector<float>{1, 4, 2, 5, 3, 6}));
  EXPECT_EQ(readElements<float>(outBuffer), (std::vector<float>{1, 2, 3, -1, 4, 5, 6, -1, -1, -1, -1, -1}));

  Tensor scalar = zeros({}, ElementType::f32);
  // With no axes the permutation is empty and the gather copies one block of one element.
  ASSERT_TRUE(TransposeImpl(scalar, f32({}, {3.5f}), {}).succeeded);
  EXPECT_EQ(readElements<float>(scalar), std::vector<float>{3.5f});
  // One permutation for each of the three paths: channels first to last, channels last to first,
  // and the gather.
  for (const std::vector<long> &permutes :
       {std::vector<long>{0, 2, 3, 1}, std::vector<long>{0, 3, 1, 2}, std::vector<long>{1, 0, 2, 3}}) {
    // The zero extent stands in a different output position under each permutation, so the loops
    // must end at once wherever it lands.
    const Tensor empty = zeros({2, 0, 3, 4}, ElementType::f32);
    Tensor out = zeros(permutedShape(empty, permutes), ElementType::f32);
    EXPECT_TRUE(TransposeImpl(out, empty, permutes).succeeded);
  }
}

// Each row is refused for its own reason, and the exact message tells which check answered.
// Reordering the checks in TransposeImpl can change the message for arguments that fail more than
// one of them.
TEST(QvxTranspose, RefusalsInCheckOrder) {
  struct Case {
    const char *label;
    Tensor out;
    Tensor in;
    std::vector<long> permutes;
    std::string message;
    const char *logged; // at error level, or null
  };
  const ElementType f32t = ElementType::f32;
  // In the repeated-axis row, {1, -1} becomes {1, 1} after normalising, yet the message prints the
  // entries as the caller gave them. The type rows differ by path: bool8 is refused from channels
  // first to last but accepted the other way, and f16 from channels last to first is the one
  // refusal here that also logs.
  std::vector<Case> cases = {
      {"types disagree",
       zeros({3, 2}, ElementType::si32),
       zeros({2, 3}, f32t),
       {1, 0},
       "element type disagrees",
       nullptr},
      {"too short",
       zeros({3, 2}, f32t),
       zeros({2, 3}, f32t),
       {1},
       "permutes [1] are no permutation of the 2 axes of "
       "the input",
       nullptr},
      {"repeated axis",
       zeros({2, 2}, f32t),
       zeros({2, 2}, f32t),
       {1, -1},
       "permutes [1, -1] are no permutation of the 2 axes of the input",
       nullptr},
      {"axis beyond",
       zeros({3, 2}, f32t),
       zeros({2, 3}, f32t),
       {2, 0},
       "permutes [2, 0] are no permutation of the 2 axes of the input",
       nullptr},
      {"untyped output",
       withoutStorage({3, 2}, ElementType::invalid),
       zeros({2, 3}, f32t),
       {1, 0},
       "output element type is invalid",
       nullptr},
      {"output without storage",
       withoutStorage({3, 2}, f32t),
       zeros({2, 3}, f32t),
       {1, 0},
       "output has no storage",
       nullptr},
      {"unpermuted output shape",
       zeros({2, 3}, f32t),
       zeros({2, 3}, f32t),
       {1, 0},
       "output shape is not the permuted input shape",
       nullptr},
      {"f16 channels last to first",
       zeros({1, 4, 2, 3}, ElementType::f16),
       zeros({1, 2, 3, 4}, ElementType::f16),
       {0, 3, 1, 2},
       "",
       "Unsupport type enum!"},
      {"bool8 channels first to last",
       zeros({1, 3, 4, 2}, ElementType::bool8),
       zeros({1, 2, 3, 4}, ElementType::bool8),
       {0, 2, 3, 1},
       "",
       nullptr},
      {"f64 channels first to last",
       zeros({1, 3, 4, 2}, ElementType::f64),
       zeros({1, 2, 3, 4}, ElementType::f64),
       {0, 2, 3, 1},
       "",
       nullptr},
      {"ui8 identity",
       zeros({2, 3}, ElementType::ui8),
       zeros({2, 3}, ElementType::ui8),
       {0, 1},
       "Transpose only support float32, int8_t and int32_t Dtype",
       nullptr},
      {"2^31 elements",
       hugeView({1L << 31}, f32t),
       hugeView({1L << 31}, f32t),
       {0},
       "input has too many elements",
       nullptr},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.label);
    // Made anew for each case and before the call, so the lines it holds belong to this case.
    host::LogCapture log;
    // Taken before the call to show that a refusal leaves the output's bytes as they were.
    const std::vector<unsigned char> before = storageBytes(c.out);
    const LogicalResult result = TransposeImpl(c.out, c.in, c.permutes);
    EXPECT_FALSE(result.succeeded);
    EXPECT_EQ(result.message, c.message);
    EXPECT_EQ(storageBytes(c.out), before);
    // A refusal without an expected log line must log nothing at all, not merely nothing at error
    // level.
    if (c.logged != nullptr)
      EXPECT_TRUE(log.has(LogLevel::error, c.logged));
    else
      EXPECT_TRUE(log.lines.empty());
  }
  // The refused rank-4 cases are the reference kernel's.
  expectReferenceAnswer(qvx::Transpose, native::Transpose, zeros({1, 3, 4, 2}, ElementType::f64),
                        counting(ElementType::f64, {1, 2, 3, 4}), std::vector<long>{0, 2, 3, 1});
  expectReferenceAnswer(qvx::Transpose, native::Transpose, zeros({1, 4, 2, 3}, ElementType::f16),
                        counting(ElementType::f16, {1, 2, 3, 4}), std::vector<long>{0, 3, 1, 2});
}

} // namespace transpose_cases
} // namespace kxtl::qvx::test
