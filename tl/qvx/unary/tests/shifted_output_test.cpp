// The exported unary functions, fast and reference, with fout a few
// elements before or after fin in one buffer: the output holds what a call
// into a separate buffer gives, and no other byte of the buffer changes.
#include <gtest/gtest.h>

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
};

// si16 takes the fast functions' hand-over to the reference kernel.
const Row rows[] = {
    {"qvx::Abs", qvx::Abs, ElementType::f32},          {"native::Abs", native::Abs, ElementType::f32},
    {"qvx::ReLU", qvx::ReLU, ElementType::f32},        {"native::ReLU", native::ReLU, ElementType::f32},
    {"qvx::Exp", qvx::Exp, ElementType::f32},          {"native::Exp", native::Exp, ElementType::f32},
    {"qvx::Sigmoid", qvx::Sigmoid, ElementType::f32},  {"native::Sigmoid", native::Sigmoid, ElementType::f32},
    {"qvx::Abs", qvx::Abs, ElementType::si16},         {"native::Abs", native::Abs, ElementType::si16},
    {"qvx::ReLU", qvx::ReLU, ElementType::si16},       {"native::ReLU", native::ReLU, ElementType::si16},
};

// Element i of a buffer: signs that alternate irregularly, so that every
// element a wrong read takes gives another result (Exp and Sigmoid of a
// result differ from those of the input; ReLU and Abs of a neighbour do).
void storeElement(ElementType type, unsigned char *at, long i) {
  const long mixed = (i * 7919 + 13) % 211 - 105;
  if (type == ElementType::f32) {
    const float value = static_cast<float>(mixed) / 17.0f;
    std::memcpy(at, &value, sizeof value);
  } else {
    const auto value = static_cast<std::int16_t>(mixed * 301);
    std::memcpy(at, &value, sizeof value);
  }
}

std::vector<unsigned char> bytesOf(const Tensor &tensor) {
  const auto *first = static_cast<const unsigned char *>(tensor.storage->data);
  return {first, first + tensor.storage->size};
}

// One call with fout shift elements from fin (n elements, room on both
// sides) against the same call into a separate buffer.
void expectSeparateResult(const Row &row, long n, long shift) {
  constexpr long room = 3;
  const long width = getElementByteWidth(row.type);
  Tensor buffer = zeros({n + 2 * room}, row.type);
  auto *bytes = static_cast<unsigned char *>(buffer.storage->data);
  for (long i = 0; i < n + 2 * room; ++i)
    storeElement(row.type, bytes + i * width, i - room);

  const Tensor in = makeView(buffer, {n}, {width}, room * width);
  const Tensor apartIn = makeContiguousCopy(in);
  Tensor apartOut = zeros({n}, row.type);
  ASSERT_TRUE(row.function(apartOut, apartIn).succeeded);

  std::vector<unsigned char> expected = bytesOf(buffer);
  std::memcpy(expected.data() + (room + shift) * width, apartOut.storage->data, static_cast<std::size_t>(n * width));
  Tensor out = makeView(buffer, {n}, {width}, (room + shift) * width);
  const LogicalResult result = row.function(out, in);
  ASSERT_TRUE(result.succeeded) << result.message;
  const std::vector<unsigned char> got = bytesOf(buffer);
  for (std::size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(got[i], expected[i]) << "byte " << i << " (element " << static_cast<long>(i) / width - room
                                   << " of fin)";
}

TEST(ExportedUnaryShiftedOutput, GivesTheSeparateBufferResultAtEveryShift) {
  for (const Row &row : rows)
    for (long n = 1; n <= 67; ++n)
      for (long shift : {-3L, -1L, 1L, 3L}) {
        SCOPED_TRACE(std::string(row.name) + " " + getElementTypeName(row.type) + ", n " + std::to_string(n) +
                     ", fout " + std::to_string(shift) + " elements from fin");
        expectSeparateResult(row, n, shift);
      }
}

// fout over rows of fin shifted by one element, through strided views: the
// working views of both families meet without being one.
TEST(ExportedUnaryShiftedOutput, StridedRowsOneElementOn) {
  const Row strided[] = {rows[0], rows[1], rows[4], rows[5]};
  for (const Row &row : strided) {
    SCOPED_TRACE(row.name);
    constexpr long rowsCount = 5, columns = 6, pitch = 9;
    Tensor buffer = zeros({rowsCount * pitch + 1}, ElementType::f32);
    auto *bytes = static_cast<unsigned char *>(buffer.storage->data);
    for (long i = 0; i < rowsCount * pitch + 1; ++i)
      storeElement(ElementType::f32, bytes + i * 4, i);
    const Tensor in = makeView(buffer, {rowsCount, columns}, {pitch * 4, 4}, 0);
    const Tensor apartIn = makeContiguousCopy(in);
    Tensor apartOut = zeros({rowsCount, columns}, ElementType::f32);
    ASSERT_TRUE(row.function(apartOut, apartIn).succeeded);
    Tensor out = makeView(buffer, {rowsCount, columns}, {pitch * 4, 4}, 4);
    ASSERT_TRUE(row.function(out, in).succeeded);
    EXPECT_EQ(readElements<float>(out), readElements<float>(apartOut));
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

      std::vector<unsigned char> expected = bytesOf(buffer);
      std::memcpy(expected.data() + (room + shift) * 4, apartOut.storage->data,
                  static_cast<std::size_t>(rowsCount * columns * 4));
      Tensor out = makeView(buffer, {rowsCount, columns}, {columns * 4, 4}, (room + shift) * 4);
      const LogicalResult result = qvx::Softmax(out, in, -1);
      ASSERT_TRUE(result.succeeded) << result.message;
      const std::vector<unsigned char> got = bytesOf(buffer);
      for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], expected[i]) << "byte " << i << " (element " << static_cast<long>(i) / 4 - room << " of fin)";
    }
}

} // namespace shifted_output_cases
} // namespace kxtl::qvx::test
