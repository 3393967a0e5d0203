// The 32 drivers against int64 numpy: random calls over every input and
// output type, both modes, rounding forms and border forms, on tensors with
// gaps between pixels and rows, traced and untraced, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "kxtl/context.h"
#include "kxtl/storage.h"
#include "kxtl/tensor.h"
#include "m25_test_support.h"
#include "resize_dispatch.h"

namespace kxtl::m25::dsu {
namespace {

// One recorded call and its numpy result. inType and outType index numpyTypes, and input and
// expected list elements in row-major order without the gaps.
struct ResizeNumpyCase {
  int inType, outType;
  bool round, nearest, clamp, gapped;
  std::vector<long> inShape, outShape, start, step;
  long padValue;
  std::vector<long> point;
  std::vector<long> input, expected;
};

#include "fixtures/resize_fixture.inc"

// The order matters beyond the lookup: numpyCaseName lists its names in the same order, and the
// traced test takes an odd index to mean unsigned output.
const ElementType numpyTypes[4] = {ElementType::si8, ElementType::ui8, ElementType::si16, ElementType::ui16};

// Four output types and three two-way choices make the 32 drivers. The input type is no part of
// the choice and is handed over at the call.
DsuResizeDriver numpyDriver(const ResizeNumpyCase &c) {
  return resizeDriverFor(numpyTypes[c.outType], c.round, c.nearest, c.clamp);
}

constexpr unsigned char numpySentinel = 0xA5;

// A tensor whose elements sit at strided places in a sentinel-filled
// buffer: the channels stay dense, gaps follow every pixel and row when
// gapped, and the first element is not at the buffer's start.
struct NumpyTensor {
  // byteOffsets holds one entry per element in row-major order, counted from the start of the
  // storage, so the leading offset is already included.
  Tensor tensor;
  std::vector<long> byteOffsets;
};

NumpyTensor numpyTensor(const std::vector<long> &shape, ElementType type, bool gapped) {
  const long width = static_cast<long>(getElementByteWidth(type));
  const long rank = static_cast<long>(shape.size());
  std::vector<long> strides(shape.size());
  long stride = width;
  // Strides grow from the last dimension outward, in bytes. For shape 2, 2, 3 with 2-byte elements
  // and gaps they are 2, then 6 + 6 = 12, then 24 + 6 = 30.
  for (long d = rank - 1; d >= 0; --d) {
    strides[d] = stride;
    stride = stride * shape[d] + (gapped ? 3 * width : 0);
  }
  const long offset = gapped ? 5 * width : 0;
  std::vector<long> byteOffsets;
  // A zero extent makes the count 0, so the loop below is skipped and never takes a remainder by
  // zero.
  long count = 1;
  for (long extent : shape)
    count *= extent;
  long end = offset;
  for (long i = 0; i < count; ++i) {
    // Peels the indices off the element number from the last dimension. In the shape above,
    // element 7 is at 1, 0, 1, so its bytes start at 10 + 30 + 0 + 2 = 42.
    long rest = i, bytes = offset;
    for (long d = rank - 1; d >= 0; --d) {
      bytes += rest % shape[d] * strides[d];
      rest /= shape[d];
    }
    byteOffsets.push_back(bytes);
    end = std::max(end, bytes + width);
  }
  // Three spare elements follow the last one even without gaps, so a write just past the end lands
  // in sentinel bytes and is noticed.
  auto storage = Storage::createUninit(static_cast<std::uint64_t>(end + 3 * width), hostDevice, 0);
  std::memset(storage->data, numpySentinel, static_cast<std::size_t>(end + 3 * width));
  return {Tensor(shape, strides, type, offset, std::move(storage)), std::move(byteOffsets)};
}

// Writes through the storage pointer, so the const tensor's elements do change. There must be no
// more values than byteOffsets entries.
void numpyStore(const NumpyTensor &target, const std::vector<long> &values) {
  auto *bytes = static_cast<unsigned char *>(target.tensor.storage->data);
  const bool wide = getElementByteWidth(target.tensor.type) == 2;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (wide) {
      // The conversion keeps the low 16 bits, so one path serves both signs: -1 is stored as
      // 0xFFFF.
      const auto value = static_cast<std::uint16_t>(values[i]);
      std::memcpy(bytes + target.byteOffsets[i], &value, 2);
    } else {
      bytes[target.byteOffsets[i]] = static_cast<unsigned char>(values[i]);
    }
  }
}

std::vector<long> numpyLoad(const NumpyTensor &source) {
  const auto *bytes = static_cast<const unsigned char *>(source.tensor.storage->data);
  std::vector<long> values;
  for (long at : source.byteOffsets) {
    // The element type decides how equal bytes are read back: 0xFF is -1 as si8 and 255 as ui8.
    // The default branch covers both 16-bit types.
    switch (source.tensor.type) {
    case ElementType::si8:
      values.push_back(static_cast<signed char>(bytes[at]));
      break;
    case ElementType::ui8:
      values.push_back(bytes[at]);
      break;
    default: {
      std::uint16_t value;
      std::memcpy(&value, bytes + at, 2);
      values.push_back(source.tensor.type == ElementType::si16 ? static_cast<std::int16_t>(value) : value);
    }
    }
  }
  return values;
}

// The bytes that belong to no element: they must keep the sentinel.
std::size_t numpyTouchedGapBytes(const NumpyTensor &target) {
  const std::size_t width = getElementByteWidth(target.tensor.type);
  // Elements may legitimately hold the sentinel value, so they are marked first and only the other
  // bytes are compared.
  std::vector<bool> element(target.tensor.storage->size, false);
  for (long at : target.byteOffsets)
    for (std::size_t b = 0; b < width; ++b)
      element[static_cast<std::size_t>(at) + b] = true;
  const auto *bytes = static_cast<const unsigned char *>(target.tensor.storage->data);
  std::size_t touched = 0;
  for (std::size_t i = 0; i < element.size(); ++i)
    touched += !element[i] && bytes[i] != numpySentinel;
  return touched;
}

NumpyTensor numpyInput(const ResizeNumpyCase &c) {
  NumpyTensor fin = numpyTensor(c.inShape, numpyTypes[c.inType], c.gapped);
  numpyStore(fin, c.input);
  return fin;
}

// Height and width are the third and second dimensions from the end, with channels last. The
// fraction bits follow the input type even when the output has another width.
LogicalResult numpyRun(const ResizeNumpyCase &c, const NumpyTensor &fin, const NumpyTensor &fout) {
  const ElementType inputType = numpyTypes[c.inType];
  const bool clampBorder = c.clamp;
  const long rank = static_cast<long>(c.inShape.size());
  const std::int64_t inH = c.inShape[rank - 3], inW = c.inShape[rank - 2];
  const std::int64_t padValue = c.padValue;
  const std::int32_t fracBits = 8 * static_cast<std::int32_t>(getElementByteWidth(inputType));
  const std::int32_t mode = c.nearest ? 1 : 2, mask = std::int32_t{1} << fracBits, roundShift = c.round;
  const DsuResizeArgs args{fout.tensor, padValue, fout.tensor, fin.tensor, c.start, c.step,      clampBorder,
                           inH,         fracBits, mode,        mask,       inW,     roundShift};
  // The trace point is read from the context at this moment, so a caller that wants tracing has to
  // set it up before calling numpyRun.
  return numpyDriver(c)(inputType, args, Context::get().getTracePoint().vec());
}

void expectNumpyOutput(const ResizeNumpyCase &c, const NumpyTensor &fout) {
  EXPECT_EQ(numpyLoad(fout), c.expected);
  EXPECT_EQ(numpyTouchedGapBytes(fout), 0u);
}

// The row-major index of the traced element, or -1 when the point lies
// outside the output.
long numpyPointIndex(const ResizeNumpyCase &c) {
  // Each step multiplies by the extent and adds the index. Point 1, 0, 1 in shape 2, 2, 3 gives 1,
  // then 2, then 7. The point needs an entry for each output dimension.
  long index = 0;
  for (std::size_t d = 0; d < c.outShape.size(); ++d) {
    if (c.point[d] >= c.outShape[d])
      return -1;
    index = index * c.outShape[d] + c.point[d];
  }
  return index;
}

std::string numpyCaseName(std::size_t i, const ResizeNumpyCase &c) {
  static const char *const names[4] = {"si8", "ui8", "si16", "ui16"};
  return "case " + std::to_string(i) + " " + names[c.inType] + " to " + names[c.outType] +
         (c.round ? " half up" : " floor") + (c.nearest ? " nearest" : " bilinear") + (c.clamp ? " clamp" : " pad") +
         (c.gapped ? " gapped" : "");
}

TEST(ResizeNumpy, DriversMatchNumpyBitForBit) {
  for (std::size_t i = 0; i < std::size(resizeNumpyCases); ++i) {
    const ResizeNumpyCase &c = resizeNumpyCases[i];
    // Adds the case description to every failure below it in the loop body, since the assertions
    // alone do not say which fixture entry was running.
    SCOPED_TRACE(numpyCaseName(i, c));
    const NumpyTensor fin = numpyInput(c);
    // Each case gets a new output full of sentinels, so nothing written by an earlier case can
    // pass for a result.
    const NumpyTensor fout = numpyTensor(c.outShape, numpyTypes[c.outType], c.gapped);
    const LogicalResult result = numpyRun(c, fin, fout);
    ASSERT_TRUE(result.succeeded) << result.message;
    expectNumpyOutput(c, fout);
  }
}

// Tracing changes no value, and the traced element's line prints the value
// numpy expects.
TEST(ResizeNumpy, TracedDriversMatchNumpyAndPrintTheStoredValue) {
  for (std::size_t i = 0; i < std::size(resizeNumpyCases); ++i) {
    const ResizeNumpyCase &c = resizeNumpyCases[i];
    SCOPED_TRACE(numpyCaseName(i, c));
    const NumpyTensor fin = numpyInput(c);
    const NumpyTensor fout = numpyTensor(c.outShape, numpyTypes[c.outType], c.gapped);
    std::vector<std::string> lines;
    {
      // The trace object lives only in this block, so its lines are copied out before it is
      // destroyed.
      m25test::TraceAt trace(c.point);
      const LogicalResult result = numpyRun(c, fin, fout);
      ASSERT_TRUE(result.succeeded) << result.message;
      lines = trace.lines();
    }
    expectNumpyOutput(c, fout);
    const long index = numpyPointIndex(c);
    // A point outside the output matches no element, so the driver must print nothing, though its
    // output was still checked above.
    if (index < 0) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    // Four neighbours, three products and the shift, the unsigned outputs'
    // corners and offset, then the stored value.
    const bool unsignedOut = c.outType % 2 == 1;
    // The count has to stop the test on failure, because lines.back() below needs a non-empty
    // list.
    ASSERT_EQ(lines.size(), unsignedOut ? 14u : 9u);
    // Built without its closing bracket, which the comparison adds. Point 1, 0, 1 with expected
    // value 7 reads fout[1,0,1] = res // 7.
    std::string coordinate;
    for (long value : c.point)
      coordinate += (coordinate.empty() ? "[" : ",") + std::to_string(value);
    EXPECT_EQ(lines.back(), "fout" + coordinate + "] = res // " + std::to_string(c.expected[index]));
  }
}

} // namespace
} // namespace kxtl::m25::dsu
