#pragma once
// Operands of the scatter tests given as bit patterns, so that one table row
// serves every element type, and their elements read back the same way.

#include <bit>
#include <cstdint>
#include <limits>
#include <cstring>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/tests/kernel_support.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_type.h"
#include "kxtl/half.h"
#include "kxtl/strides.h"

namespace kxtl::native::test {

using ET = ElementType;

inline ET typeNamed(const std::string &name) {
  for (ET type : {ET::si8, ET::ui8, ET::bool8, ET::f16, ET::si16, ET::ui16, ET::f32, ET::si32, ET::ui32, ET::f64,
                  ET::si64, ET::ui64})
    if (name == getElementTypeName(type))
      return type;
  return ET::invalid;
}

// A dense tensor whose elements hold the low bytes of the given values.
inline Tensor makeBits(ET type, std::vector<long> shape, const std::vector<std::uint64_t> &values) {
  Tensor tensor = allocateContiguousTensor(shape, type);
  const std::size_t width = static_cast<std::size_t>(getElementByteWidth(type));
  auto *bytes = tensor.storage ? static_cast<unsigned char *>(tensor.storage->data) : nullptr;
  // The span counts elements of the tensor's own width.
  EXPECT_EQ(tensor.getData<unsigned char>().size(), values.size()) << "fixture values do not match the shape";
  for (std::size_t i = 0; i < values.size() && bytes != nullptr && (i + 1) * width <= tensor.storage->size; ++i)
    std::memcpy(bytes + i * width, &values[i], width);
  return tensor;
}

// Index values as elements of an index type (their low bytes).
inline Tensor makeIndices(ET type, std::vector<long> shape, const std::vector<long> &values) {
  return makeBits(type, std::move(shape), std::vector<std::uint64_t>(values.begin(), values.end()));
}

// The elements in row-major order, zero-extended to 64 bits.
inline std::vector<std::uint64_t> readBits(const Tensor &tensor) {
  const std::size_t width = static_cast<std::size_t>(tensor.getElementByteWidth());
  const Tensor dense = toContiguous(tensor);
  std::vector<std::uint64_t> values;
  if (!dense.hasData())
    return values;
  const auto *bytes = static_cast<const unsigned char *>(dense.storage->data) + dense.offset;
  const std::size_t count = dense.getData<unsigned char>().size();
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t value = 0;
    std::memcpy(&value, bytes + i * width, width);
    values.push_back(value);
  }
  return values;
}

// Bit patterns of values, zero-extended.
constexpr std::uint64_t f32(float value) { return std::bit_cast<std::uint32_t>(value); }
constexpr std::uint64_t f64(double value) { return std::bit_cast<std::uint64_t>(value); }
constexpr std::uint64_t s8(int value) { return static_cast<std::uint8_t>(value); }
constexpr std::uint64_t s16(int value) { return static_cast<std::uint16_t>(value); }
constexpr std::uint64_t s32(long value) { return static_cast<std::uint32_t>(value); }
constexpr std::uint64_t s64(long value) { return static_cast<std::uint64_t>(value); }
inline std::uint64_t f16(double value) { return half(value).bits; }
constexpr std::uint64_t twoTo(int exponent) { return std::uint64_t{1} << exponent; }
constexpr std::uint64_t allOnes = ~std::uint64_t{0};
constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr float quietNan = std::numeric_limits<float>::quiet_NaN();
constexpr std::uint64_t twoTo63 = std::uint64_t{1} << 63;
constexpr std::uint64_t nan32 = f32(quietNan);
constexpr std::uint64_t nan64 = f64(std::numeric_limits<double>::quiet_NaN());

// The small integer v as an element of type: a float of its value, a truth
// value for bool8, else its low bytes.
inline std::uint64_t valueBits(ET type, int v) {
  switch (type) {
  case ET::f16: return f16(v);
  case ET::f32: return f32(static_cast<float>(v));
  case ET::f64: return f64(v);
  case ET::bool8: return v != 0 ? 1 : 0;
  default: return static_cast<std::uint64_t>(v);
  }
}

// One worked example of an element rule: rank-1 data, positions, updates.
struct RuleCase {
  const char *type;
  const char *mode;
  std::vector<std::uint64_t> data;
  std::vector<long> indices;
  std::vector<std::uint64_t> updates;
  std::vector<std::uint64_t> expected;
};

// One call's operands; each refusal case changes one of them.
struct Operands {
  Tensor out = allocateContiguousTensor({2, 3}, ET::f32);
  Tensor data = makeBits(ET::f32, {2, 3}, std::vector<std::uint64_t>(6, f32(1)));
  Tensor indices = makeIndices(ET::si32, {2, 2}, {0, 2, 1, 1});
  Tensor updates = makeBits(ET::f32, {2, 2}, std::vector<std::uint64_t>(4, f32(2)));
  long dim = 1;
  std::string reduce = "add";
};

// The change with reduce "mean", for the mean scatters' refusals.
inline std::function<void(Operands &)> withMean(std::function<void(Operands &)> change) {
  return [change](Operands &o) {
    o.reduce = "mean";
    change(o);
  };
}

// What a record, and so the exported function, answers an out that reaches
// one element from two positions, before the kernel's own checks.
inline const char *const repeatedOut =
    "(Impl invoke) The output params: The 0-th output must not reach one element from two positions";

// out [2^58, 4], its rows one row of storage: a count tensor of 2^60 si64
// elements, or a dense copy of out, is more than any allocation.
inline void makeOutHuge(Operands &o) {
  o.out = Tensor({1L << 58, 4}, {0, 4}, ET::f32, 0, o.out.storage);
  o.data = o.out;
  o.indices = makeIndices(ET::si32, {1, 1}, {0});
  o.updates = makeBits(ET::f32, {1, 1}, {0});
}

template <typename O>
struct RefusalCaseOf {
  const char *what;
  std::function<void(O &)> change;
  const char *message;
};
using RefusalCase = RefusalCaseOf<Operands>;

// Each case changes default operands; the call must fail with its message
// and leave out's bytes as they were.
template <typename O, typename Run>
void expectRefusals(const std::vector<RefusalCaseOf<O>> &cases, Run &&run) {
  for (const RefusalCaseOf<O> &c : cases) {
    O operands;
    c.change(operands);
    const std::vector<unsigned char> before = storageBytes(operands.out);
    const LogicalResult result = run(operands);
    EXPECT_FALSE(result.succeeded) << c.what;
    EXPECT_EQ(result.message, c.message) << c.what;
    EXPECT_EQ(storageBytes(operands.out), before) << c.what << ": out was written";
  }
}

inline Tensor untyped(std::vector<long> shape) {
  Tensor tensor = allocateContiguousTensor(shape, ET::f32);
  tensor.type = ET::invalid;
  return tensor;
}

struct FixtureCase {
  const char *type;
  const char *mode;
  const char *indexType;
  long dim;
  std::vector<long> dataShape;
  std::vector<long> indexShape;
  std::vector<std::uint64_t> data;
  std::vector<long> indices;
  std::vector<std::uint64_t> updates;
  std::vector<std::uint64_t> expected;
};

using ScatterKernel = LogicalResult (*)(Tensor &, const Tensor &, const Tensor &, const Tensor &, long,
                                       const std::string &);

// Every case run without and with a trace point, which changes nothing.
inline void expectFixture(const std::vector<FixtureCase> &cases, ScatterKernel kernel) {
  for (bool traced : {false, true}) {
    if (traced)
      Context::get().setTracePoint(std::vector<long>{0, 0});
    for (const FixtureCase &c : cases) {
      const ET type = typeNamed(c.type);
      Tensor out = allocateContiguousTensor(c.dataShape, type);
      const LogicalResult result =
          kernel(out, makeBits(type, c.dataShape, c.data), makeIndices(typeNamed(c.indexType), c.indexShape, c.indices),
                 makeBits(type, c.indexShape, c.updates), c.dim, c.mode);
      EXPECT_TRUE(result.succeeded) << result.message;
      EXPECT_EQ(readBits(out), c.expected) << c.type << " " << c.mode << " dim " << c.dim << " traced " << traced;
    }
    Context::get().setTracePoint({});
  }
}

// One line of a numpy fixture of the converting scatters, kept as text so
// that several hundred cases compile quickly: "out update index flag dim
// [mode]; data shape; index shape; data bits; indices; update bits; out
// bits", bits in hexadecimal; the mode is "mean" when the line names none.
struct FixtureLine {
  std::string out, update, index, mode = "mean";
  bool inF32 = false;
  long dim = 0;
  std::vector<long> dataShape, indexShape, indices;
  std::vector<std::uint64_t> data, updates, expected;
};

inline FixtureLine parseFixtureLine(const std::string &line) {
  std::vector<std::istringstream> fields;
  std::size_t start = 0;
  for (std::size_t end; (end = line.find(';', start)) != std::string::npos; start = end + 1)
    fields.emplace_back(line.substr(start, end - start));
  fields.emplace_back(line.substr(start));
  EXPECT_EQ(fields.size(), 7U) << line;
  fields.resize(7);
  FixtureLine c;
  int inF32 = 0;
  fields[0] >> c.out >> c.update >> c.index >> inF32 >> c.dim;
  if (std::string mode; fields[0] >> mode)
    c.mode = mode;
  c.inF32 = inF32 != 0;
  const auto longs = [](std::istringstream &in) { return std::vector<long>(std::istream_iterator<long>(in), {}); };
  const auto bits = [](std::istringstream &in) {
    in >> std::hex;
    return std::vector<std::uint64_t>(std::istream_iterator<std::uint64_t>(in), {});
  };
  c.dataShape = longs(fields[1]);
  c.indexShape = longs(fields[2]);
  c.data = bits(fields[3]);
  c.indices = longs(fields[4]);
  c.updates = bits(fields[5]);
  c.expected = bits(fields[6]);
  return c;
}

using ConvertingScatterKernel = LogicalResult (*)(Tensor &, const Tensor &, const Tensor &, const Tensor &, long,
                                                 const std::string &, bool);

// Every line of a numpy fixture run through kernel, without and with a
// trace point, which changes nothing.
template <std::size_t N>
void expectFixtureLines(const char *const (&lines)[N], ConvertingScatterKernel kernel) {
  for (bool traced : {false, true}) {
    const TracePoint tracePoint(traced ? std::vector<long>{0, 0} : std::vector<long>{});
    for (const char *line : lines) {
      const FixtureLine c = parseFixtureLine(line);
      const ET type = typeNamed(c.out);
      Tensor out = allocateContiguousTensor(c.dataShape, type);
      const LogicalResult result =
          kernel(out, makeBits(type, c.dataShape, c.data), makeIndices(typeNamed(c.index), c.indexShape, c.indices),
                 makeBits(typeNamed(c.update), c.indexShape, c.updates), c.dim, c.mode, c.inF32);
      EXPECT_TRUE(result.succeeded) << line << ": " << result.message;
      EXPECT_EQ(readBits(out), c.expected) << line << " traced " << traced;
    }
  }
}

} // namespace kxtl::native::test
