// The exported unary functions, fast and reference, with fout a few
// elements before or after fin in one buffer: the output holds what a call
// into a separate buffer gives, and no other byte of the buffer changes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kxtl/native/unary.h"
#include "kxtl/qvx/unary.h"
#include "qvx_unary_support.h"

namespace kxtl::qvx::test {
namespace shifted_output_cases {

using Function = LogicalResult (*)(Tensor &, const Tensor &);

struct Row {
  const char *name;
  Function function;
  ElementType type;
  ElementType resultType;
};

// The tensor's elements as a packed view of another shape.
Tensor viewAs(const Tensor &tensor, std::vector<long> shape) {
  return Tensor(shape, getStrides(shape, tensor.getElementByteWidth()), tensor.type, tensor.offset, tensor.storage);
}

// Each of the three loops of Transpose over a rank-1 call, by a permutation
// that moves only axes of extent 1: fout takes fin's elements in order.
LogicalResult transposeChannelsLastToFirst(Tensor &fout, const Tensor &fin) {
  Tensor out = viewAs(fout, {1, fout.shape[0], 1, 1});
  return qvx::Transpose(out, viewAs(fin, {1, 1, 1, fin.shape[0]}), {0, 3, 1, 2});
}
LogicalResult transposeChannelsFirstToLast(Tensor &fout, const Tensor &fin) {
  Tensor out = viewAs(fout, {1, 1, 1, fout.shape[0]});
  return qvx::Transpose(out, viewAs(fin, {1, fin.shape[0], 1, 1}), {0, 2, 3, 1});
}
LogicalResult transposeGather(Tensor &fout, const Tensor &fin) {
  Tensor out = viewAs(fout, {1, fout.shape[0]});
  return qvx::Transpose(out, viewAs(fin, {fin.shape[0], 1}), {1, 0});
}

using enum ElementType;

// si16 takes the fast functions' hand-over to the reference kernel (but for
// Clamp); the clamps' bounds lie inside the range storeElement gives. The
// conversions write results of another width than the elements they read.
const Row rows[] = {
    {"qvx::Abs", qvx::Abs, f32, f32},
    {"native::Abs", native::Abs, f32, f32},
    {"qvx::ReLU", qvx::ReLU, f32, f32},
    {"native::ReLU", native::ReLU, f32, f32},
    {"qvx::Exp", qvx::Exp, f32, f32},
    {"native::Exp", native::Exp, f32, f32},
    {"qvx::Sigmoid", qvx::Sigmoid, f32, f32},
    {"native::Sigmoid", native::Sigmoid, f32, f32},
    {"qvx::Abs", qvx::Abs, si16, si16},
    {"native::Abs", native::Abs, si16, si16},
    {"qvx::ReLU", qvx::ReLU, si16, si16},
    {"native::ReLU", native::ReLU, si16, si16},
    {"native::Abs", native::Abs, ui16, ui16},
    {"native::Abs", native::Abs, bool8, bool8},
    {"qvx::Tanh", qvx::Tanh, f32, f32},
    {"qvx::LeakyReLU", [](Tensor &fout, const Tensor &fin) { return qvx::LeakyReLU(fout, fin, 0.125); }, f32, f32},
    {"qvx::Clamp", [](Tensor &fout, const Tensor &fin) { return qvx::Clamp(fout, fin, -9000, 12000); }, si16, si16},
    {"qvx::ClampF", [](Tensor &fout, const Tensor &fin) { return qvx::ClampF(fout, fin, -2.5, 4.0); }, f32, f32},
    {"qvx::Transpose channels last to first", transposeChannelsLastToFirst, f32, f32},
    {"qvx::Transpose channels first to last", transposeChannelsFirstToLast, si32, si32},
    {"qvx::Transpose gather", transposeGather, si8, si8},
    {"qvx::Quantize",
     [](Tensor &fout, const Tensor &fin) { return qvx::Quantize(fout, fin, {0.05}, {3}, false, 0, false); }, f32, si8},
    {"qvx::Qcast",
     [](Tensor &fout, const Tensor &fin) { return qvx::Qcast(fout, fin, {0.001}, {-7}, false, 0, false, false); }, f32,
     si16},
    {"qvx::Dequantize",
     [](Tensor &fout, const Tensor &fin) { return qvx::Dequantize(fout, fin, {0.03125}, {5}, false, 0); }, si8, f32},
    {"qvx::Dcast", [](Tensor &fout, const Tensor &fin) { return qvx::Dcast(fout, fin, {0.5}, {-9}, false, 0); }, si16,
     f32},
    {"qvx::Dequantize",
     [](Tensor &fout, const Tensor &fin) { return qvx::Dequantize(fout, fin, {0.25}, {11}, false, 0); }, si32, f32},
};

// Element i of a buffer: signs that alternate irregularly, so that every
// element a wrong read takes gives another result (Exp and Sigmoid of a
// result differ from those of the input; ReLU and Abs of a neighbour do).
void storeElement(ElementType type, unsigned char *at, long i) {
  const long mixed = (i * 7919 + 13) % 211 - 105;
  const auto store = [at](auto value) { std::memcpy(at, &value, sizeof value); };
  switch (type) {
  case f32:
    return store(static_cast<float>(mixed) / 17.0f);
  case si8:
    return store(static_cast<std::int8_t>(mixed));
  case bool8:
    return store(static_cast<std::uint8_t>(mixed > 0));
  case ui16:
    return store(static_cast<std::uint16_t>((mixed + 105) * 301));
  case si32:
    return store(static_cast<std::int32_t>(mixed * 20011));
  default:
    return store(static_cast<std::int16_t>(mixed * 301));
  }
}

// One call with fout shift elements from fin (n elements, room on both
// sides), elements of the wider of their two types, against the same call
// into a separate buffer.
void expectSeparateResult(const Row &row, long n, long shift) {
  constexpr long room = 3;
  const long inWidth = getElementByteWidth(row.type);
  const long outWidth = getElementByteWidth(row.resultType);
  const long step = std::max(inWidth, outWidth);
  const long first = room * step;
  Tensor buffer = zeros({(2 * first + n * step) / inWidth}, row.type);
  auto *bytes = static_cast<unsigned char *>(buffer.storage->data);
  for (long i = 0; i < buffer.shape[0]; ++i)
    storeElement(row.type, bytes + i * inWidth, i - first / inWidth);

  const Tensor in = makeView(buffer, {n}, {inWidth}, first);
  const Tensor apartIn = makeContiguousCopy(in);
  Tensor apartOut = zeros({n}, row.resultType);
  ASSERT_TRUE(row.function(apartOut, apartIn).succeeded);

  std::vector<unsigned char> expected = storageBytes(buffer);
  std::memcpy(expected.data() + first + shift * step, apartOut.storage->data, static_cast<std::size_t>(n * outWidth));
  Tensor out(std::vector<long>{n}, std::vector<long>{outWidth}, row.resultType, first + shift * step, buffer.storage);
  const LogicalResult result = row.function(out, in);
  ASSERT_TRUE(result.succeeded) << result.message;
  const std::vector<unsigned char> got = storageBytes(buffer);
  for (std::size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(got[i], expected[i]) << "byte " << i << " (element " << (static_cast<long>(i) - first) / inWidth
                                   << " of fin)";
}

TEST(ExportedUnaryShiftedOutput, GivesTheSeparateBufferResultAtEveryShift) {
  for (const Row &row : rows)
    for (long n = 1; n <= 67; ++n)
      for (long shift : {-3L, -1L, 1L, 3L}) {
        SCOPED_TRACE(std::string(row.name) + " " + getElementTypeName(row.type) + " into " +
                     getElementTypeName(row.resultType) + ", n " + std::to_string(n) + ", fout " +
                     std::to_string(shift) + " elements from fin");
        expectSeparateResult(row, n, shift);
      }
}

// fout over rows of fin through strided views, one element on: packed rows,
// whose working views of both families meet without being one, and every
// second column, fout's between fin's (no shared byte, ranges that meet).
TEST(ExportedUnaryShiftedOutput, StridedRowsOneElementOn) {
  struct Layout {
    const char *name;
    long pitch;
    long columnStep;
  };
  const Layout layouts[] = {{"packed rows", 9, 1}, {"every second column", 14, 2}};
  const Row strided[] = {
      {"qvx::Abs", qvx::Abs, f32, f32},         {"native::Abs", native::Abs, f32, f32},
      {"qvx::Exp", qvx::Exp, f32, f32},         {"native::Exp", native::Exp, f32, f32},
      {"native::Abs", native::Abs, ui16, ui16}, {"native::Abs", native::Abs, bool8, bool8},
  };
  constexpr long rowsCount = 5, columns = 6;
  for (const Layout &layout : layouts)
    for (const Row &row : strided) {
      SCOPED_TRACE(std::string(row.name) + " " + getElementTypeName(row.type) + ", " + layout.name);
      const long width = getElementByteWidth(row.type);
      Tensor buffer = zeros({rowsCount * layout.pitch + 1}, row.type);
      auto *bytes = static_cast<unsigned char *>(buffer.storage->data);
      for (long i = 0; i < buffer.shape[0]; ++i)
        storeElement(row.type, bytes + i * width, i);
      const std::vector<long> strides = {layout.pitch * width, layout.columnStep * width};
      const Tensor in = makeView(buffer, {rowsCount, columns}, strides, 0);
      const Tensor apartIn = makeContiguousCopy(in);
      Tensor apartOut = zeros({rowsCount, columns}, row.type);
      ASSERT_TRUE(row.function(apartOut, apartIn).succeeded);
      Tensor expected = cloneOf(buffer);
      makeView(expected, {rowsCount, columns}, strides, width).fill(apartOut, {}, {});

      // fout one element on from fin.
      Tensor out = makeView(buffer, {rowsCount, columns}, strides, width);
      ASSERT_TRUE(row.function(out, in).succeeded);
      EXPECT_EQ(storageBytes(buffer), storageBytes(expected));
    }
}

// The fast Softmax over rows of fin with fout shifted within the same
// buffer, by part of a row or by whole rows (0: in place): a row's output
// may land on a row not yet read (one row on, one element on), so
// separating each row from its own output is not enough.
TEST(ExportedUnaryShiftedOutput, SoftmaxRowsGiveTheSeparateBufferResult) {
  constexpr long rowsCount = 4;
  for (const long columns : {1L, 5L, 8L})
    for (const long shift : {-columns - 1, -columns, -1L, 0L, 1L, columns - 1, columns, columns + 1, 2 * columns}) {
      SCOPED_TRACE(std::to_string(columns) + " columns, fout " + std::to_string(shift) + " elements from fin");
      const long room = 2 * columns + 1, total = rowsCount * columns + 2 * room;
      Tensor buffer = zeros({total}, ElementType::f32);
      auto *bytes = static_cast<unsigned char *>(buffer.storage->data);
      for (long i = 0; i < total; ++i)
        storeElement(ElementType::f32, bytes + i * 4, i - room);
      const Tensor in = makeView(buffer, {rowsCount, columns}, {columns * 4, 4}, room * 4);
      const Tensor apartIn = makeContiguousCopy(in);
      Tensor apartOut = zeros({rowsCount, columns}, ElementType::f32);
      ASSERT_TRUE(qvx::Softmax(apartOut, apartIn, -1).succeeded);

      std::vector<unsigned char> expected = storageBytes(buffer);
      std::memcpy(expected.data() + (room + shift) * 4, apartOut.storage->data,
                  static_cast<std::size_t>(rowsCount * columns * 4));
      Tensor out = makeView(buffer, {rowsCount, columns}, {columns * 4, 4}, (room + shift) * 4);
      const LogicalResult result = qvx::Softmax(out, in, -1);
      ASSERT_TRUE(result.succeeded) << result.message;
      const std::vector<unsigned char> got = storageBytes(buffer);
      for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], expected[i]) << "byte " << i << " (element " << static_cast<long>(i) / 4 - room << " of fin)";
    }
}

// Transpose of a square matrix into fin's very view (in place) and into
// fin's gaps (every second element, fout one element on), for each loop's
// element types and si16, which only the reference serves: the matrix of
// separate buffers, the gaps' neighbours untouched.
TEST(ExportedUnaryShiftedOutput, TransposeInPlaceAndInTheGaps) {
  struct Layout {
    const char *name;
    long step;
    long outOffset;
  };
  const Layout layouts[] = {{"in place", 1, 0}, {"in the gaps", 2, 1}};
  const std::pair<std::vector<long>, std::vector<long>> calls[] = {
      {{3, 3}, {1, 0}}, {{1, 3, 3, 1}, {0, 2, 1, 3}}, {{1, 1, 3, 3}, {0, 1, 3, 2}}};
  for (ElementType type : {f32, si8, si32, si16})
    for (const Layout &layout : layouts)
      for (const auto &[shape, permutes] : calls) {
        SCOPED_TRACE(std::string(getElementTypeName(type)) + " " + layout.name + " rank " +
                     std::to_string(shape.size()));
        const long width = getElementByteWidth(type);
        Tensor buffer = zeros({9 * layout.step + 1}, type);
        auto *bytes = static_cast<unsigned char *>(buffer.storage->data);
        for (long i = 0; i < buffer.shape[0]; ++i)
          storeElement(type, bytes + i * width, i);
        std::vector<long> strides = getStrides(shape, width * layout.step);
        const Tensor in = makeView(buffer, shape, strides, 0);
        const Tensor apartIn = makeContiguousCopy(in);
        Tensor apartOut = zeros(shape, type);
        ASSERT_TRUE(qvx::Transpose(apartOut, apartIn, permutes).succeeded);
        Tensor expected = cloneOf(buffer);
        makeView(expected, shape, strides, layout.outOffset * width).fill(apartOut, {}, {});
        Tensor out = makeView(buffer, shape, strides, layout.outOffset * width);
        const LogicalResult result = qvx::Transpose(out, in, permutes);
        ASSERT_TRUE(result.succeeded) << result.message;
        EXPECT_EQ(storageBytes(buffer), storageBytes(expected));
      }
}

} // namespace shifted_output_cases
} // namespace kxtl::qvx::test
