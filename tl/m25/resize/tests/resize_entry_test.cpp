// The resize entry as callers reach it: its refusals in check order, the
// unit's edge cases bit for bit, numpy's cases on views that are not dense,
// the trace lines of one element, and the kernel run by name.
#include <gtest/gtest.h>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host_run.h"
#include "kxtl/context.h"
#include "kxtl/library_manager.h"
#include "kxtl/m25/dsu.h"
#include "kxtl/storage.h"
#include "kxtl/strides.h"
#include "m25_test_support.h"

namespace {

using kxtl::ElementType;
using kxtl::LogicalResult;
using kxtl::Tensor;
using kxtl::m25::intrinsic::DsuResize;

constexpr long unit = 65536;
constexpr unsigned char sentinel = 0xA5;

struct ResizeEntryCase {
  int inType, outType;
  const char *mode;
  bool round, clamp;
  long spreadIn, spreadOut;
  std::vector<long> inShape, outShape, start, step;
  long padValue;
  std::vector<long> input, expected;
};

#include "fixtures/resize_entry_fixture.inc"

const ElementType entryTypes[4] = {ElementType::si8, ElementType::ui8, ElementType::si16, ElementType::ui16};

// A view whose channels lie spread elements apart in a sentinel-filled
// buffer, pixels and rows packed after them.
Tensor spreadView(const std::vector<long> &shape, ElementType type, long spread) {
  const long width = static_cast<long>(kxtl::getElementByteWidth(type));
  std::vector<long> strides(shape.size());
  long stride = width * spread, bytes = width;
  for (std::size_t d = shape.size(); d-- > 0;) {
    strides[d] = stride;
    bytes += (shape[d] > 0 ? shape[d] - 1 : 0) * stride;
    stride *= shape[d] > 0 ? shape[d] : 1;
  }
  auto storage = kxtl::Storage::createUninit(static_cast<std::uint64_t>(bytes + width * spread), kxtl::hostDevice, 0);
  std::memset(storage->data, sentinel, storage->size);
  return Tensor(shape, strides, type, 0, std::move(storage));
}

// The elements of a tensor of any of the four types, row-major.
std::vector<long> elementsOf(const Tensor &tensor) {
  std::vector<long> values;
  switch (tensor.type) {
  case ElementType::si8:
    for (auto v : m25test::valuesOf<std::int8_t>(tensor))
      values.push_back(v);
    break;
  case ElementType::ui8:
    for (auto v : m25test::valuesOf<std::uint8_t>(tensor))
      values.push_back(v);
    break;
  case ElementType::si16:
    for (auto v : m25test::valuesOf<std::int16_t>(tensor))
      values.push_back(v);
    break;
  default:
    for (auto v : m25test::valuesOf<std::uint16_t>(tensor))
      values.push_back(v);
  }
  return values;
}

// Stores row-major values into a view of any of the four types.
void store(const Tensor &tensor, const std::vector<long> &values) {
  const long width = tensor.getElementByteWidth();
  std::vector<long> coord(static_cast<std::size_t>(tensor.rank), 0);
  for (long value : values) {
    long at = tensor.offset;
    for (std::size_t d = 0; d < coord.size(); ++d)
      at += coord[d] * tensor.strides[d];
    const auto bits = static_cast<std::uint16_t>(value);
    std::memcpy(static_cast<char *>(tensor.storage->data) + at, &bits, static_cast<std::size_t>(width));
    for (std::size_t d = coord.size(); d-- > 0;) {
      if (++coord[d] < tensor.shape[d])
        break;
      coord[d] = 0;
    }
  }
}

Tensor valuesTensor(const std::vector<long> &shape, ElementType type, const std::vector<long> &values) {
  Tensor tensor = spreadView(shape, type, 1);
  store(tensor, values);
  return tensor;
}

// Bytes of the storage outside the elements that differ from the sentinel.
std::size_t changedGapBytes(const Tensor &tensor) {
  std::vector<bool> element(tensor.storage->size, false);
  const long width = tensor.getElementByteWidth();
  std::vector<long> coord(static_cast<std::size_t>(tensor.rank), 0);
  long count = 1;
  for (long d = 0; d < tensor.rank; ++d)
    count *= tensor.shape[d];
  for (long i = 0; i < count; ++i) {
    long at = tensor.offset;
    for (std::size_t d = 0; d < coord.size(); ++d)
      at += coord[d] * tensor.strides[d];
    for (long b = 0; b < width; ++b)
      element[static_cast<std::size_t>(at + b)] = true;
    for (std::size_t d = coord.size(); d-- > 0;) {
      if (++coord[d] < tensor.shape[d])
        break;
      coord[d] = 0;
    }
  }
  std::size_t changed = 0;
  const auto *bytes = static_cast<const unsigned char *>(tensor.storage->data);
  for (std::size_t i = 0; i < element.size(); ++i)
    changed += !element[i] && bytes[i] != sentinel;
  return changed;
}

struct RefusalCase {
  const char *name;
  std::vector<long> inShape, outShape;
  ElementType inType, outType;
  std::vector<long> start, step;
  std::string mode;
  bool clamp;
  bool finStored, foutStored;
  std::string message;
};

Tensor operand(const std::vector<long> &shape, ElementType type, bool stored) {
  if (stored)
    return spreadView(shape, type, 1);
  std::vector<long> strides = kxtl::getStrides(shape, static_cast<long>(kxtl::getElementByteWidth(type)));
  return Tensor(shape, strides, type, 0, nullptr);
}

TEST(ResizeEntry, RefusalsInCheckOrderWriteNothing) {
  const std::vector<long> two = {0, 0}, unitSteps = {unit, unit};
  const std::string startMessage = "invalid start info. Should contain 2 elements: startH and startW";
  const std::string stepMessage = "invalid step info. Should contain 2 elements: stepH and stepW";
  const std::string rankMessage = "invalid rank. Fin and Fout should have same rank";
  const std::string lowRankMessage = "invalid rank. Fin and Fout should have rank 3 or more";
  const std::string leadingMessage = "invalid batch. Fin and Fout should have same leading dims";
  const std::string storageMessage = "invalid tensor. Fin and Fout should hold their elements";
  const std::string clampMessage = "invalid tensor shape. Fin should have a row and a column to clamp to";
  const ElementType u8 = ElementType::ui8, s16 = ElementType::si16;
  // clang-format off
  const std::vector<RefusalCase> cases = {
      {"start before step", {1, 2, 2, 1}, {1, 2, 2, 1}, u8, u8, {0}, {0, 0, 0}, "nearest", false, true, true,
       startMessage},
      {"step", {1, 2, 2, 1}, {1, 2, 2, 1}, u8, u8, two, {0}, "nearest", false, true, true, stepMessage},
      {"step before rank", {2, 2, 1}, {1, 2, 2, 1}, u8, u8, two, {}, "nearest", false, true, true, stepMessage},
      {"rank", {2, 2, 1}, {1, 2, 2, 1}, u8, u8, two, unitSteps, "nearest", false, true, true, rankMessage},
      {"channels", {1, 2, 2, 2}, {1, 2, 2, 3}, u8, u8, two, unitSteps, "nearest", false, true, true,
       "invalid tensor shape. The C dims of pad, fin and fout must be same"},
      {"batch", {2, 2, 2, 1}, {1, 2, 2, 1}, u8, u8, two, unitSteps, "nearest", false, true, true,
       "invalid batch. Fin and Fout should have same batch"},
      {"rank 2", {2, 1}, {2, 1}, u8, u8, two, unitSteps, "nearest", false, true, true, lowRankMessage},
      {"rank 2 before the mode", {2, 1}, {2, 1}, u8, u8, two, unitSteps, "Nearest", false, true, true, lowRankMessage},
      {"rank 0 output", {1, 1, 1}, {}, u8, u8, two, unitSteps, "nearest", false, true, true, lowRankMessage},
      {"dimension ahead of the batch", {2, 1, 2, 2, 1}, {1, 1, 2, 2, 1}, u8, u8, two, unitSteps, "nearest", false, true,
       true, leadingMessage},
      {"input without storage", {1, 2, 2, 1}, {1, 2, 2, 1}, u8, u8, two, unitSteps, "bilinear", false, false, true,
       storageMessage},
      {"output without storage", {1, 2, 2, 1}, {1, 2, 2, 1}, s16, u8, two, unitSteps, "bilinear", false, true, false,
       storageMessage},
      {"clamp over no rows", {1, 0, 2, 1}, {1, 2, 2, 1}, u8, u8, two, unitSteps, "nearest", true, true, true,
       clampMessage},
      {"clamp over no columns", {1, 2, 0, 1}, {1, 2, 2, 1}, u8, u8, two, unitSteps, "bilinear", true, true, true,
       clampMessage},
      {"mode with a capital", {1, 2, 2, 1}, {1, 2, 2, 1}, u8, u8, two, unitSteps, "Nearest", false, true, true,
       "Unexpected value"},
      {"empty mode before the output type", {1, 2, 2, 1}, {1, 2, 2, 1}, u8, ElementType::f32, two, unitSteps, "", false,
       true, true, "Unexpected value"},
      {"output type", {1, 2, 2, 1}, {1, 2, 2, 1}, u8, ElementType::f32, two, unitSteps, "bilinear", false, true, true,
       "unknown element type: f32"},
      {"input type", {1, 2, 2, 1}, {1, 2, 2, 1}, ElementType::f16, u8, two, unitSteps, "nearest", false, true, true,
       "unknown element type: f16"},
  };
  // clang-format on
  for (const RefusalCase &c : cases) {
    const Tensor fin = operand(c.inShape, c.inType, c.finStored);
    Tensor fout = operand(c.outShape, c.outType, c.foutStored);
    const LogicalResult result = DsuResize(fout, fin, c.start, c.step, c.mode, false, c.clamp, 0);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    if (c.foutStored && fout.storage->size > 0) {
      const auto *bytes = static_cast<const unsigned char *>(fout.storage->data);
      for (std::size_t i = 0; i < fout.storage->size; ++i)
        ASSERT_EQ(bytes[i], sentinel) << c.name;
    }
  }
}

// An fout that reaches one element from two coordinates holds no result:
// refused before the working copies and the walk. Over stride 0 the old walk
// wrote 2^40 pixels.
TEST(ResizeEntry, OutputsReachingAnElementTwiceAreRefused) {
  struct Case {
    const char *name;
    long axis, extent, stride;
  };
  const Case cases[] = {
      {"rows broadcast", 1, 1L << 40, 0},
      {"columns broadcast", 2, 1L << 40, 0},
      {"rows run into the next", 1, 3, 1},
  };
  const Tensor fin = valuesTensor({1, 2, 2, 1}, ElementType::ui8, {1, 2, 3, 4});
  for (const Case &c : cases) {
    Tensor fout = spreadView({1, 3, 3, 1}, ElementType::ui8, 1);
    fout.shape[c.axis] = c.extent;
    fout.strides[c.axis] = c.stride;
    for (const char *mode : {"nearest", "bilinear"}) {
      const LogicalResult result = DsuResize(fout, fin, {0, 0}, {unit, unit}, mode, true, true, 0);
      EXPECT_FALSE(result.succeeded) << c.name;
      EXPECT_EQ(result.message,
                "(Impl invoke) The output params: The 0-th output must not reach one element from two positions")
          << c.name;
    }
    const auto *bytes = static_cast<const unsigned char *>(fout.storage->data);
    for (std::size_t i = 0; i < fout.storage->size; ++i)
      ASSERT_EQ(bytes[i], sentinel) << c.name;
  }
  // Without elements nothing is reached twice.
  Tensor empty = spreadView({1, 3, 3, 1}, ElementType::ui8, 1);
  empty.shape[1] = 0;
  empty.shape[2] = 1L << 40;
  empty.strides[2] = 0;
  EXPECT_TRUE(DsuResize(empty, fin, {0, 0}, {unit, unit}, "nearest", true, true, 0).succeeded);
}

TEST(ResizeEntry, EmptyOutputsSucceedUnwritten) {
  const std::vector<long> start = {0, 0}, step = {unit, unit};
  // No batch, and no output rows: no row is computed and nothing needs storage.
  for (const auto &shapes : std::vector<std::pair<std::vector<long>, std::vector<long>>>{
           {{0, 2, 2, 1}, {0, 3, 3, 1}}, {{1, 2, 2, 1}, {1, 0, 3, 1}}}) {
    const Tensor fin = operand(shapes.first, ElementType::ui8, shapes.first[0] > 0);
    Tensor fout = operand(shapes.second, ElementType::ui8, false);
    EXPECT_TRUE(DsuResize(fout, fin, start, step, "bilinear", true, true, 0).succeeded);
  }
}

// An input without rows or columns gives the pad element everywhere when
// padding, whether or not it has storage.
TEST(ResizeEntry, EmptyInputUnderPaddingIsThePadElement) {
  for (const std::vector<long> &inShape : {std::vector<long>{1, 0, 2, 1}, std::vector<long>{1, 2, 0, 1}}) {
    for (bool stored : {true, false}) {
      const Tensor fin = operand(inShape, ElementType::ui8, stored);
      Tensor fout = spreadView({1, 2, 2, 1}, ElementType::ui8, 1);
      ASSERT_TRUE(DsuResize(fout, fin, {0, 0}, {unit, unit}, "bilinear", false, false, 300).succeeded);
      EXPECT_EQ(elementsOf(fout), (std::vector<long>{44, 44, 44, 44}));
    }
  }
}

struct EdgeCase {
  const char *name;
  ElementType inType, outType;
  std::vector<long> inShape, input;
  std::vector<long> start, step;
  const char *mode;
  bool round, clamp;
  long padValue;
  std::vector<long> outShape, expected;
};

TEST(ResizeEntry, EdgeCasesBitForBit) {
  const ElementType s8 = ElementType::si8, u8 = ElementType::ui8, s16 = ElementType::si16, u16 = ElementType::ui16;
  const std::vector<long> origin = {0, 0}, identity = {unit, unit};
  // clang-format off
  const std::vector<EdgeCase> cases = {
      {"si8 -128 into ui16", s8, u16, {1, 1, 1}, {-128}, origin, identity, "nearest", false, true, 0, {1, 1, 1},
       {32640}},
      {"si8 -128 into ui8", s8, u8, {1, 1, 1}, {-128}, origin, identity, "bilinear", true, false, 0, {1, 1, 1}, {0}},
      {"ui16 40000 into ui8", u16, u8, {1, 1, 1}, {40000}, origin, identity, "nearest", true, false, 0, {1, 1, 1},
       {192}},
      {"si16 -1 into ui8 and the low byte", s16, u8, {1, 2, 1}, {-1, 300}, origin, identity, "bilinear", false, true, 0,
       {1, 2, 1}, {127, 172}},
      {"ui8 0 and 255 into ui16", u8, u16, {1, 2, 1}, {0, 255}, origin, identity, "nearest", false, true, 0, {1, 2, 1},
       {32640, 32895}},
      {"pad 300 into ui8", u8, u8, {1, 1, 1}, {9}, {-3 * unit, 0}, identity, "nearest", false, false, 300, {1, 1, 1},
       {44}},
      {"pad -1 from si8 into ui8", s8, u8, {1, 1, 1}, {9}, {0, -3 * unit}, identity, "bilinear", true, false, -1,
       {1, 1, 1}, {127}},
      {"pad 0x1FF from si8", s8, s8, {1, 1, 1}, {9}, {0, 5 * unit}, identity, "nearest", false, false, 0x1FF, {1, 1, 1},
       {-1}},
      // A fraction of one half takes the next column, one below it the
      // current one.
      {"nearest tie goes up", u8, u8, {1, 2, 1}, {10, 20}, {0, 32768}, identity, "nearest", false, true, 0, {1, 1, 1},
       {20}},
      {"nearest below the tie stays", u8, u8, {1, 2, 1}, {10, 20}, {0, 32767}, identity, "nearest", false, true, 0,
       {1, 1, 1}, {10}},
      {"half a pixel before the input pads the top row", u8, u8, {1, 1, 1}, {200}, {-32768, 0}, identity, "nearest",
       false, false, 7, {1, 1, 1}, {200}},
      {"just beyond half a pixel before is the pad", u8, u8, {1, 1, 1}, {200}, {-32769, 0}, identity, "nearest", false,
       false, 7, {1, 1, 1}, {7}},
      // rv = 32768 and -32768: half way, rounded up or floored.
      {"rv +32768 rounded", s8, u8, {1, 2, 1}, {0, 1}, {0, 32768}, identity, "bilinear", true, false, 0, {1, 1, 1},
       {129}},
      {"rv +32768 truncated", s8, u8, {1, 2, 1}, {0, 1}, {0, 32768}, identity, "bilinear", false, false, 0, {1, 1, 1},
       {128}},
      {"rv -32768 rounded", s8, u8, {1, 2, 1}, {-1, 0}, {0, 32768}, identity, "bilinear", true, false, 0, {1, 1, 1},
       {128}},
      {"rv -32768 truncated", s8, u8, {1, 2, 1}, {-1, 0}, {0, 32768}, identity, "bilinear", false, false, 0, {1, 1, 1},
       {127}},
      {"rv -32768 into si8 rounded", s8, s8, {1, 2, 1}, {-1, 0}, {0, 32768}, identity, "bilinear", true, true, 0,
       {1, 1, 1}, {0}},
      {"rv -32768 into si8 truncated", s8, s8, {1, 2, 1}, {-1, 0}, {0, 32768}, identity, "bilinear", false, true, 0,
       {1, 1, 1}, {-1}},
      {"step 0 repeats one row", u8, u8, {2, 1, 1}, {5, 6}, {unit, 0}, {0, unit}, "nearest", false, false, 0, {3, 1, 1},
       {6, 6, 6}},
      {"negative step walks backwards", u8, u8, {1, 3, 1}, {1, 2, 3}, {0, 2 * unit}, {unit, -unit}, "nearest", true,
       true, 0, {1, 3, 1}, {3, 2, 1}},
      // index * step wraps: column 2 is back at position 0.
      {"positions wrap in 64 bits", u8, u8, {1, 2, 1}, {11, 22}, origin, {unit, std::numeric_limits<long>::min()},
       "nearest", false, false, 99, {1, 3, 1}, {11, 99, 11}},
      {"wrapping with clamping", u16, u16, {1, 2, 1}, {11, 22}, {0, unit}, {unit, std::numeric_limits<long>::min()},
       "bilinear", true, true, 0, {1, 3, 1}, {22, 11, 22}},
  };
  // clang-format on
  for (const EdgeCase &c : cases) {
    const Tensor fin = valuesTensor(c.inShape, c.inType, c.input);
    Tensor fout = spreadView(c.outShape, c.outType, 1);
    const LogicalResult result = DsuResize(fout, fin, c.start, c.step, c.mode, c.round, c.clamp, c.padValue);
    ASSERT_TRUE(result.succeeded) << c.name << ": " << result.message;
    EXPECT_EQ(elementsOf(fout), c.expected) << c.name;
  }
}

std::string entryCaseName(std::size_t i, const ResizeEntryCase &c) {
  static const char *const names[4] = {"si8", "ui8", "si16", "ui16"};
  return "entry case " + std::to_string(i) + " " + names[c.inType] + " to " + names[c.outType] + " " + c.mode +
         (c.round ? " half up" : " floor") + (c.clamp ? " clamp" : " pad");
}

// numpy's int64 model through the entry, on channel views that are not
// dense; tracing the last element changes no value.
TEST(ResizeEntry, MatchesNumpyOnViews) {
  for (std::size_t i = 0; i < std::size(resizeEntryCases); ++i) {
    const ResizeEntryCase &c = resizeEntryCases[i];
    SCOPED_TRACE(entryCaseName(i, c));
    const Tensor fin = spreadView(c.inShape, entryTypes[c.inType], c.spreadIn);
    store(fin, c.input);
    for (bool traced : {false, true}) {
      Tensor fout = spreadView(c.outShape, entryTypes[c.outType], c.spreadOut);
      std::vector<long> last;
      for (long extent : c.outShape)
        last.push_back(extent - 1);
      m25test::TraceAt trace(traced ? last : std::vector<long>{});
      const LogicalResult result = DsuResize(fout, fin, c.start, c.step, c.mode, c.round, c.clamp, c.padValue);
      ASSERT_TRUE(result.succeeded) << result.message;
      EXPECT_EQ(elementsOf(fout), c.expected);
      EXPECT_EQ(changedGapBytes(fout), 0u);
      EXPECT_EQ(trace.lines().empty(), !traced);
    }
  }
}

// The worked example of the padded nearest resize: ui8 into ui8, element
// (0, 1, 1, 0).
struct TracedExample {
  Tensor fin = valuesTensor({1, 4, 4, 2}, ElementType::ui8, exampleInput());
  Tensor fout = spreadView({1, 2, 2, 2}, ElementType::ui8, 1);

  static std::vector<long> exampleInput() {
    std::vector<long> values(32, 0);
    auto at = [&](long h, long w) -> long & { return values[static_cast<std::size_t>((h * 4 + w) * 2)]; };
    at(2, 2) = 200;
    at(2, 3) = 10;
    at(3, 2) = 30;
    at(3, 3) = 40;
    return values;
  }
  LogicalResult run() { return DsuResize(fout, fin, {0, 32768}, {131072, 131072}, "nearest", false, false, 0); }
};

const std::vector<std::string> exampleLines = {
    "tl = fin[0,2,2] // 200",
    "tr = fin[0,2,3] // 10",
    "bl = fin[0,3,2] // 30",
    "br = fin[0,3,3] // 40",
    " tl = tl(200) + (-128) -> 72",
    " tr = tr(10) + (-128) -> -118",
    " bl = bl(30) + (-128) -> -98",
    " br = br(40) + (-128) -> -88",
    "tv = tl(72) * mask(256) + ( tr(-118) - tl(72) ) * hDiff(256) -> -30208",
    "bv = bl(-98) * mask(256) + ( br(-88) - bl(-98) ) * hDiff(256) -> -22528",
    "rv = tv(-30208) * mask(256) + ( bv(-22528) - tv(-30208) ) * vDiff(0) -> -7733248",
    "res = rv >> 16 -> -118",
    "res = res(-118) - (-128) -> 10",
    "fout[0,1,1,0] = res // 10",
};

TEST(ResizeEntry, TracedExampleGoldenLines) {
  TracedExample example;
  std::vector<std::string> lines;
  {
    m25test::TraceAt trace({0, 1, 1, 0});
    ASSERT_TRUE(example.run().succeeded);
    lines = trace.lines();
  }
  EXPECT_EQ(lines, exampleLines);
  TracedExample plain;
  ASSERT_TRUE(plain.run().succeeded);
  EXPECT_EQ(elementsOf(example.fout), elementsOf(plain.fout));
}

// A default-logger sink that sets another trace point at the first line it
// receives, as a host's sink may.
class RetracingSink : public spdlog::sinks::base_sink<std::mutex> {
public:
  explicit RetracingSink(std::vector<long> next) : next(std::move(next)) {}
  std::vector<std::string> lines;

protected:
  void sink_it_(const spdlog::details::log_msg &message) override {
    lines.emplace_back(message.payload.data(), message.payload.size());
    if (lines.size() == 1)
      kxtl::Context::get().setTracePoint(next);
  }
  void flush_() override {}

private:
  std::vector<long> next;
};

TEST(ResizeEntry, TracePointSetDuringTheCallChangesNothing) {
  // The same length naming the next element, and one long enough to move
  // the context's copy.
  const std::vector<std::vector<long>> nextPoints = {{0, 1, 1, 1}, std::vector<long>(64, 0)};
  for (const std::vector<long> &next : nextPoints) {
    auto sink = std::make_shared<RetracingSink>(next);
    const auto previous = spdlog::default_logger();
    auto logger = std::make_shared<spdlog::logger>("retrace", sink);
    logger->set_level(spdlog::level::info);
    spdlog::set_default_logger(logger);
    kxtl::Context::get().setTracePoint(std::vector<long>{0, 1, 1, 0});
    TracedExample example;
    const LogicalResult result = example.run();
    kxtl::Context::get().setTracePoint({});
    spdlog::set_default_logger(previous);
    ASSERT_TRUE(result.succeeded);
    EXPECT_EQ(sink->lines, exampleLines) << next.size();
  }
}

TEST(ResizeEntry, RunsByName) {
  const ude::Kernel *kernel = host::findKernel(*kxtl::getSliverCHandle(), "m25::Resize2d");
  ASSERT_NE(kernel, nullptr);
  EXPECT_EQ(kernel->config, nullptr);
  host::HostArray fin = host::HostArray::of<std::uint8_t>(ElementType::ui8, {1, 2, 2, 1}, {10, 20, 30, 40});
  host::HostArray fout = host::HostArray::of<std::uint8_t>(ElementType::ui8, {1, 1, 1, 1}, {0});
  const std::vector<long> start = {32768, 32768}, step = {unit, unit};
  auto run = [&](const std::string &mode) {
    std::vector<ude::Value> inputs = {fin.value(),
                                      host::array(ude::TypeTag::Int64Array, start),
                                      host::array(ude::TypeTag::Int64Array, step),
                                      host::str(mode),
                                      host::boolean(true),
                                      host::boolean(true),
                                      host::int64(0)};
    std::vector<ude::Value *> pointers;
    for (ude::Value &input : inputs)
      pointers.push_back(&input);
    ude::Value output = fout.value();
    return host::invokeImpl(*kernel, {&output}, pointers);
  };
  const std::string bilinear = "bilinear", cubic = "cubic";
  const host::Result result = run(bilinear);
  ASSERT_TRUE(result.success) << result.message;
  EXPECT_EQ(fout.elements<std::uint8_t>(), (std::vector<std::uint8_t>{25}));
  const host::Result refused = run(cubic);
  EXPECT_FALSE(refused.success);
  EXPECT_NE(refused.message.find("Unexpected value"), std::string::npos) << refused.message;
}

} // namespace
