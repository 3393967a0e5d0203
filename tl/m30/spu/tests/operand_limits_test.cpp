// Operands the SPU kernels cannot serve as given: a value output of another
// element type than the one written, layouts that are not dense where blocks
// are copied, extents at their extremes, and broadcast rows. Each is refused
// before anything is written, or served without reaching outside the
// tensors, in time bounded by what the outputs hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "spu/kernels.h"
#include "spu_host.h"

namespace {

using spu::ElemType;
using spuhost::Buffer;

constexpr long int64Min = std::numeric_limits<long>::min();
// Elements behind every output's view, which no call may change.
constexpr std::size_t guardCount = 8;

template <typename T> Buffer<T> guarded(ElemType type, std::vector<long> extents, T fill) {
  std::size_t count = 1;
  for (long extent : extents)
    count *= static_cast<std::size_t>(extent);
  return Buffer<T>(type, extents, std::vector<T>(count + guardCount, fill));
}

// Sort, TopK and STopK write input's elements into value: a value of another
// type is refused, whether narrower (its buffer would be overrun) or not.
template <typename T> void expectValueTypeRefused(ElemType valueType) {
  SCOPED_TRACE(static_cast<std::uint32_t>(valueType));
  Buffer<std::int32_t> rows(ElemType::si32, {2, 3}, {3, 1, 2, 6, 5, 4});
  Buffer<std::int16_t> blocks(ElemType::si16, {2, 3}, {3, 1, 2, 6, 5, 4});
  Buffer<std::int32_t> list(ElemType::si32, {1}, {1});
  struct Call {
    const char *name;
    std::vector<long> extents;
    std::function<int(spu::DynamicTensor &, spu::DynamicTensor &)> run;
  };
  const std::vector<Call> calls = {
      {"Sort", {2, 3}, [&](auto &v, auto &i) { return spu::Sort(v, i, rows.view(), 1, true, false); }},
      {"TopK", {2, 2}, [&](auto &v, auto &i) { return spu::TopK(v, i, rows.view(), 2, 1, true, true); }},
      {"STopK", {2}, [&](auto &v, auto &i) { return spu::STopK(v, i, blocks.view(), list.view(), 2, 0, true, true); }},
  };
  for (const Call &call : calls) {
    if (std::string(call.name) == "STopK" && valueType == ElemType::si16)
      continue;
    if (std::string(call.name) != "STopK" && valueType == ElemType::si32)
      continue;
    Buffer<T> value = guarded<T>(valueType, call.extents, T(7));
    Buffer<std::int32_t> index = guarded<std::int32_t>(ElemType::si32, call.extents, 7);
    const std::vector<T> valueBefore = value.data;
    const std::vector<std::int32_t> indexBefore = index.data;
    auto v = value.view();
    auto i = index.view();
    int result = -1;
    const std::string printed = spuhost::printed([&] { return call.run(v, i); }, result);
    EXPECT_EQ(result, 1) << call.name;
    EXPECT_NE(printed.find("value and input should have same elemType."), std::string::npos) << call.name << printed;
    EXPECT_EQ(value.data, valueBefore) << call.name;
    EXPECT_EQ(index.data, indexBefore) << call.name;
  }
}

TEST(OperandLimits, ValueOfAnotherElementTypeIsRefused) {
  expectValueTypeRefused<std::int8_t>(ElemType::si8);
  expectValueTypeRefused<std::int8_t>(ElemType::ui8);
  expectValueTypeRefused<std::int16_t>(ElemType::si16);
  expectValueTypeRefused<std::int16_t>(ElemType::f16);
  expectValueTypeRefused<float>(ElemType::f32);
  expectValueTypeRefused<std::int32_t>(ElemType::si32);
}

// A row of stride 0 repeats one element however long it is: a row of 2^40
// gives what a dense row of equal elements gives, without being walked; so
// does k = 0 over 2^40 rows.
TEST(OperandLimits, BroadcastRowsAreNotWalkedElementByElement) {
  for (ElemType type : {ElemType::si8, ElemType::si32})
    for (bool largest : {false, true})
      for (bool sorted : {false, true}) {
        SCOPED_TRACE(std::to_string(static_cast<std::uint32_t>(type)) + (largest ? " largest" : "") +
                     (sorted ? " sorted" : ""));
        Buffer<std::int32_t> dense(type, {8}, std::vector<std::int32_t>(8, 0x05050505));
        Buffer<std::int32_t> broadcast(type, {1}, {0x05050505});
        broadcast.shape[0] = 1L << 40;
        broadcast.strides[0] = 0;
        std::vector<std::int64_t> expected;
        for (Buffer<std::int32_t> *input : {&dense, &broadcast}) {
          Buffer<std::int32_t> value = guarded<std::int32_t>(type, {3}, -1);
          Buffer<std::int64_t> index = guarded<std::int64_t>(ElemType::si64, {3}, -1);
          auto v = value.view();
          auto i = index.view();
          ASSERT_EQ(spu::TopK(v, i, input->view(), 3, 0, largest, sorted), 0);
          std::vector<std::int64_t> written(index.data.begin(), index.data.end());
          written.insert(written.end(), value.data.begin(), value.data.end());
          if (input == &dense)
            expected = written;
          else
            EXPECT_EQ(written, expected);
        }
      }
  Buffer<std::int32_t> rows(ElemType::si32, {1, 1}, {5});
  rows.shape[0] = 1L << 40;
  rows.strides[0] = 0;
  Buffer<std::int32_t> value(ElemType::si32, {1, 0}, {7});
  Buffer<std::int32_t> index(ElemType::si32, {1, 0}, {7});
  value.shape[0] = index.shape[0] = 1L << 40;
  value.strides[0] = index.strides[0] = 0;
  auto v = value.view();
  auto i = index.view();
  EXPECT_EQ(spu::TopK(v, i, rows.view(), 0, 1, true, true), 0);
  EXPECT_EQ(value.data, std::vector<std::int32_t>{7});
}

// NonZero over a broadcast row of 2^40 elements: a zero row holds no hit, and
// a non-zero one is refused once it outgrows the output, without either being
// walked to its end, and with no row written.
TEST(OperandLimits, NonZeroOverBroadcastRows) {
  for (std::int32_t element : {0, 3}) {
    Buffer<std::int32_t> input(ElemType::si32, {1}, {element});
    input.shape[0] = 1L << 40;
    input.strides[0] = 0;
    Buffer<std::int32_t> out = guarded<std::int32_t>(ElemType::si32, {4, 1}, -7);
    auto o = out.view();
    int result = -1;
    spuhost::printed([&] { return spu::NonZero(o, input.view()); }, result);
    EXPECT_EQ(result, element == 0 ? 0 : 1);
    EXPECT_EQ(out.shape[0], element == 0 ? 0 : 4);
    EXPECT_EQ(out.data, std::vector<std::int32_t>(4 + guardCount, -7));
  }
}

// STopK's counting path over blocks at stride 0 (each repeats its first
// element): the result of the same blocks written out, and the walk bounded
// by k, not by the blocks' extent.
TEST(OperandLimits, SpecialTopKBroadcastBlocksAreNotWalkedElementByElement) {
  constexpr long wide = 1L << 40;
  for (bool largest : {false, true})
    for (bool sorted : {false, true}) {
      SCOPED_TRACE(std::string(largest ? "largest" : "smallest") + (sorted ? " sorted" : ""));
      Buffer<std::int8_t> dense(ElemType::si8, {2, 8}, {3, 3, 3, 3, 3, 3, 3, 3, 9, 9, 9, 9, 9, 9, 9, 9});
      Buffer<std::int8_t> broadcast(ElemType::si8, {2, 1}, {3, 9});
      broadcast.shape[1] = wide;
      broadcast.strides[1] = 0;
      Buffer<std::int16_t> list(ElemType::si16, {3}, {1, 0, 1});
      std::vector<std::int64_t> expected;
      for (Buffer<std::int8_t> *input : {&dense, &broadcast}) {
        Buffer<std::int8_t> value = guarded<std::int8_t>(ElemType::si8, {3}, -1);
        Buffer<std::int64_t> index = guarded<std::int64_t>(ElemType::si64, {3}, -1);
        auto v = value.view();
        auto i = index.view();
        ASSERT_EQ(spu::STopK(v, i, input->view(), list.view(), 3, 1, largest, sorted), 0);
        std::vector<std::int64_t> written;
        // Flat positions of the dense blocks, as positions of blocks of 2^40.
        for (std::int64_t p : index.data)
          written.push_back(input == &dense && p >= 0 ? p / 8 * wide + p % 8 : p);
        written.insert(written.end(), value.data.begin(), value.data.end());
        if (input == &dense)
          expected = written;
        else
          EXPECT_EQ(written, expected);
      }
    }
}

// STopK: blocks of extent INT64_MIN hold nothing to select (and the count of
// staged blocks is formed without overflow); row lists must cover every batch
// of input before one is read.
TEST(OperandLimits, SpecialTopKExtremeBlocksAndShortRowLists) {
  for (ElemType type : {ElemType::si8, ElemType::si16})
    for (std::int64_t k : {0, 2}) {
      Buffer<std::int16_t> input(type, {2, 1}, {1, 2});
      input.shape[1] = int64Min;
      Buffer<std::int32_t> list(ElemType::si32, {1}, {0});
      Buffer<std::int16_t> value = guarded<std::int16_t>(type, {2}, 7);
      Buffer<std::int32_t> index = guarded<std::int32_t>(ElemType::si32, {2}, 7);
      // k slots, over buffers that would show a write.
      value.shape[0] = index.shape[0] = k;
      const std::vector<std::int16_t> before = value.data;
      auto v = value.view();
      auto i = index.view();
      // Nothing to select: k = 2 is refused, k = 0 writes nothing.
      int result = -1;
      spuhost::printed([&] { return spu::STopK(v, i, input.view(), list.view(), k, 1, true, true); }, result);
      EXPECT_EQ(result, k == 0 ? 0 : 1);
      EXPECT_EQ(value.data, before);
    }
  Buffer<std::int16_t> input(ElemType::si16, {2, 2, 3}, std::vector<std::int16_t>(12, 1));
  Buffer<std::int32_t> list(ElemType::si32, {1, 1}, {0});
  Buffer<std::int16_t> value = guarded<std::int16_t>(ElemType::si16, {2, 2}, 7);
  Buffer<std::int32_t> index = guarded<std::int32_t>(ElemType::si32, {2, 2}, 7);
  const std::vector<std::int16_t> before = value.data;
  auto v = value.view();
  auto i = index.view();
  int result = -1;
  EXPECT_NE(spuhost::printed([&] { return spu::STopK(v, i, input.view(), list.view(), 2, 2, true, true); }, result)
                .find("Special topk inputIndex should have input's batch dims."),
            std::string::npos);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(value.data, before);
}

// STopK writes k results per batch at position 0 of value's and index's
// other dimensions, while it still reads input and the row list: an output
// without that position, or one reaching an input's bytes, is refused before
// anything is written.
TEST(OperandLimits, SpecialTopKOutputsWithoutRoomOrOverAnInput) {
  struct Views {
    spu::DynamicTensor value, index, input, list;
  };
  struct Case {
    const char *name;
    std::function<void(Views &)> change;
    const char *message;
  };
  const char *noRoom = "Special topk outputs have no room for k results per batch.";
  const char *shared = "Special topk outputs must not share bytes with input or inputIndex.";
  const std::vector<Case> cases = {
      {"value extent[0] 0", [](Views &w) { w.value.dims[0] = 0; }, noRoom},
      {"value extent[0] -1", [](Views &w) { w.value.dims[0] = -1; }, noRoom},
      {"value extent[0] INT64_MIN", [](Views &w) { w.value.dims[0] = int64Min; }, noRoom},
      {"index extent[0] 0", [](Views &w) { w.index.dims[0] = 0; }, noRoom},
      {"index extent[0] INT64_MIN", [](Views &w) { w.index.dims[0] = int64Min; }, noRoom},
      {"value over the row list", [](Views &w) { w.value.data = w.list.data; }, shared},
      {"value one byte into the row list", [](Views &w) { w.value.data = static_cast<char *>(w.list.data) + 1; },
       shared},
      {"index over the row list", [](Views &w) { w.index.data = w.list.data; }, shared},
      {"value over input", [](Views &w) { w.value.data = static_cast<char *>(w.input.data) + 2; }, shared},
      {"index ending in input's first byte", [](Views &w) { w.index.data = static_cast<char *>(w.input.data) - 7; },
       shared},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // One buffer behind another, so that an output may be moved over them.
    std::vector<std::int32_t> bytes(32, 0);
    Buffer<std::int8_t> input(ElemType::si8, {2, 3}, {5, 1, 3, 7, 2, 4});
    Buffer<std::int32_t> list(ElemType::si32, {2}, {0, 1});
    // One row of k = 2 results, the shape the config gives.
    Buffer<std::int8_t> value = guarded<std::int8_t>(ElemType::si8, {1, 2}, 9);
    Buffer<std::int32_t> index = guarded<std::int32_t>(ElemType::si32, {1, 2}, 9);
    auto *store = reinterpret_cast<char *>(bytes.data());
    std::copy_n(reinterpret_cast<const char *>(input.data.data()), 6, store + 16);
    std::copy_n(reinterpret_cast<const char *>(list.data.data()), 8, store + 32);
    Views w{value.view(), index.view(), input.view(), list.view()};
    w.input.data = store + 16;
    w.list.data = store + 32;
    c.change(w);
    const std::vector<std::int32_t> bytesBefore = bytes;
    const std::vector<std::int8_t> valueBefore = value.data;
    const std::vector<std::int32_t> indexBefore = index.data;
    int result = -1;
    EXPECT_NE(spuhost::printed([&] { return spu::STopK(w.value, w.index, w.input, w.list, 2, 1, true, true); }, result)
                  .find(c.message),
              std::string::npos);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(bytes, bytesBefore);
    EXPECT_EQ(value.data, valueBefore);
    EXPECT_EQ(index.data, indexBefore);
  }
}

// A row list at stride 0 names one block at every entry, however many the
// extent says: the result is that of the same list written out, and the
// walk is bounded by k, not by the extent.
template <typename T> void expectStrideZeroListAsWrittenOut(ElemType type) {
  constexpr std::int64_t k = 4;
  auto run = [&](Buffer<std::int32_t> &list, bool largest, bool sorted) {
    Buffer<T> input(type, {2, 3}, {5, 1, 3, 7, 7, 4});
    Buffer<T> value = guarded<T>(type, {1, k}, T(-9));
    Buffer<std::int64_t> index = guarded<std::int64_t>(ElemType::si64, {1, k}, -9);
    auto v = value.view();
    auto i = index.view();
    EXPECT_EQ(spu::STopK(v, i, input.view(), list.view(), k, 1, largest, sorted), 0);
    return std::make_pair(value.data, index.data);
  };
  for (long entries : {3L, 5L, 1L << 40})
    for (bool largest : {true, false})
      for (bool sorted : {true, false}) {
        SCOPED_TRACE("entries " + std::to_string(entries) + (largest ? " largest" : " smallest") +
                     (sorted ? " sorted" : ""));
        Buffer<std::int32_t> broadcast(ElemType::si32, {1}, {1});
        broadcast.shape[0] = entries;
        broadcast.strides[0] = 0;
        // k entries or more give every value of the block k times.
        const long written = std::min(entries, 5L);
        Buffer<std::int32_t> dense(ElemType::si32, {written}, std::vector<std::int32_t>(written, 1));
        EXPECT_EQ(run(broadcast, largest, sorted), run(dense, largest, sorted));
      }
}

TEST(OperandLimits, SpecialTopKRowListAtStrideZero) {
  expectStrideZeroListAsWrittenOut<std::int8_t>(ElemType::si8);
  expectStrideZeroListAsWrittenOut<std::int16_t>(ElemType::si16);
  expectStrideZeroListAsWrittenOut<float>(ElemType::f32);
}

// ScatterND copies fin and every slice as blocks of bytes: fout, fin and
// update must be dense. Extents of INT64_MIN mean no elements.
TEST(OperandLimits, ScatterLayouts) {
  struct Case {
    const char *name;
    std::function<void(Buffer<float> &fout, Buffer<float> &fin, Buffer<float> &update)> change;
    const char *message; // null: served
    // ScatterND's own refusal, where InplaceScatterND serves the call.
    const char *separateMessage = nullptr;
  };
  const char *dense = "fout, fin and update should be dense.";
  const std::vector<Case> cases = {
      {"fout stride[1] 0", [](auto &o, auto &, auto &) { o.strides[1] = 0; }, dense},
      {"fout stride[2] 1 byte", [](auto &o, auto &, auto &) { o.strides[2] = 1; }, dense},
      {"fout stride[1] overlapping stride[2]", [](auto &o, auto &, auto &) { o.strides[1] = 4; }, dense},
      {"fin stride[1] 0", [](auto &, auto &i, auto &) { i.strides[1] = 0; }, dense},
      {"update stride[1] INT64_MIN", [](auto &, auto &, auto &u) { u.strides[1] = int64Min; }, dense},
      {"update stride[2] 8", [](auto &, auto &, auto &u) { u.strides[2] = 8; }, dense},
      // fout's bytes no step would write, through either entry.
      {"fin extent[0] INT64_MIN", [](auto &, auto &i, auto &) { i.shape[0] = int64Min; }, "fout is larger than fin."},
      {"update extent[0] INT64_MIN", [](auto &, auto &, auto &u) { u.shape[0] = int64Min; }, nullptr},
  };
  for (const Case &c : cases)
    for (bool inplaceEntry : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (inplaceEntry ? " in place entry" : ""));
      Buffer<float> fin(ElemType::f32, {2, 3, 2}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
      Buffer<float> fout = guarded<float>(ElemType::f32, {2, 3, 2}, -1);
      Buffer<std::int64_t> indices(ElemType::si64, {1, 1}, {1});
      Buffer<float> update(ElemType::f32, {1, 3, 2}, {20, 21, 22, 23, 24, 25, 26, 27});
      c.change(fout, fin, update);
      const std::vector<float> before = fout.data;
      auto o = fout.view();
      int result = -1;
      const std::string printed = spuhost::printed(
          [&] {
            return inplaceEntry ? spu::InplaceScatterND(o, fin.view(), indices.view(), update.view())
                                : spu::ScatterND(o, fin.view(), indices.view(), update.view());
          },
          result);
      const char *message = c.separateMessage != nullptr && !inplaceEntry ? c.separateMessage : c.message;
      if (message != nullptr) {
        EXPECT_EQ(result, 1);
        EXPECT_NE(printed.find(message), std::string::npos) << printed;
        EXPECT_EQ(fout.data, before);
        continue;
      }
      EXPECT_EQ(result, 0) << printed;
      // fin without elements copies nothing; an update without elements
      // has only empty slices.
      std::vector<float> expected = before;
      if (fin.shape[0] > 0)
        std::copy(fin.data.begin(), fin.data.end(), expected.begin());
      if (update.shape[0] > 0)
        std::copy(update.data.begin(), update.data.begin() + 6, expected.begin() + 6);
      EXPECT_EQ(fout.data, expected);
    }
}

// A negative tuple length is refused before the rank rule subtracts it.
TEST(OperandLimits, ScatterTupleLengthOfInt64Min) {
  Buffer<float> fin(ElemType::f32, {4}, {0, 1, 2, 3});
  Buffer<float> fout = guarded<float>(ElemType::f32, {4}, -1);
  Buffer<std::int32_t> indices(ElemType::si32, {1}, {0});
  indices.shape[0] = int64Min;
  Buffer<float> update(ElemType::f32, {1}, {9});
  const std::vector<float> before = fout.data;
  auto o = fout.view();
  int result = -1;
  EXPECT_EQ(spuhost::printed([&] { return spu::ScatterND(o, fin.view(), indices.view(), update.view()); }, result),
            spuhost::checkLine("indices.getShapeRef().back() >= 0", "index tuples should not have a negative length."));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(fout.data, before);
}

} // namespace
