/*
 * Checks that FilterCopy unpacks a byte buffer, a count followed by padded item rows, into four
 * tensors: max value, max index, cell and values. copyItems lays the rows out by hand from a
 * CopyLayout, and copiedValue supplies both the bytes written and the values expected, so a wrong
 * offset shows as a mismatch. CopyOutputs runs the config first, allocates real storage for the
 * types it chose, then passes the tensors to the kernel, which shrinks the item dimension to the
 * count it found. Refused calls are compared by message and by the state of the outputs, which
 * must not change. The closing test takes the same two steps through the kernel registry.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host_run.h"
#include "kxtl/contiguous.h"
#include "kxtl/korvane/detection.h"
#include "packed_filter_fixture.h"
#include "tensor_test_support.h"

namespace kxtl::korvane {
namespace {

using kxtl::korvane::test::PackedBytes;
using kxtl::test::readElements;

// Where a layout puts its items; every other byte holds the filler.
struct CopyLayout {
  ElementType type;
  // In bytes, also for si16. Header and rows are padded to a multiple of it: at 16, an item of 8 +
  // 5 bytes fills a 16-byte row; at 64, one of 8 + 60 bytes fills 128.
  std::int64_t alignment;
  // Bytes between an item's 8 leading bytes and its values, so valueByte is 8 + dataOffset: an
  // offset of 8 puts the values at 16.
  std::int64_t dataOffset;
  // Counts values, not bytes: 30 si16 channels take 60 bytes of the row.
  std::int64_t channelNum;
  // Byte position in the buffer, past the padded header; it equals the alignment in the layouts
  // used here.
  std::size_t firstItem;
  std::size_t rowBytes;
  // Relative to the start of the item, not of the buffer.
  std::size_t valueByte;
};

// Gives every (r, k) pair of an item row its own neighbours, so that a shifted or repeated read is
// noticed. Item 0 of an si8 layout holds -20, -17, -14, -11, -8 and item 1 starts at 7 - 20 = -13.
std::int16_t copiedValue(const CopyLayout &layout, std::size_t r, std::size_t k) {
  const auto value = static_cast<std::int16_t>(static_cast<int>(r * 7 + k * 3) - 20);
  // Scaling by 300 makes si16 values need both bytes. The largest one used, r = 1 and k = 29, is
  // 74 * 300 = 22200, which still fits in an int16.
  return layout.type == ElementType::si16 ? static_cast<std::int16_t>(value * 300) : value;
}

// Item r: max index 100 + r, max value -7 (item 0) or 0x0180 (item 1),
// cell (r, 2r + 1) and values copiedValue(r, k).
PackedBytes copyItems(const CopyLayout &layout, std::uint32_t count) {
  const std::size_t width = layout.type == ElementType::si16 ? 2 : 1;
  // A count of 0 leaves just the header bytes; two items of the 16-byte layout make 16 + 2 * 16 =
  // 48 bytes.
  PackedBytes packed(layout.firstItem + count * layout.rowBytes, count);
  for (std::size_t r = 0; r < count; ++r) {
    const std::size_t item = layout.firstItem + r * layout.rowBytes;
    packed.put16(item, static_cast<std::int16_t>(100 + r));
    // -7 fits in either element type, while 0x0180 does not fit in si8 and so shows how the kernel
    // narrows it.
    packed.put16(item + 2, r == 0 ? -7 : 0x0180);
    packed.put16(item + 4, static_cast<std::int16_t>(r));
    packed.put16(item + 6, static_cast<std::int16_t>(2 * r + 1));
    for (std::size_t k = 0; k < static_cast<std::size_t>(layout.channelNum); ++k) {
      // valueByte is in bytes, so only k is scaled by the element width.
      if (width == 2)
        packed.put16(item + layout.valueByte + 2 * k, copiedValue(layout, r, k));
      else
        packed.put8(item + layout.valueByte + k, static_cast<std::int8_t>(copiedValue(layout, r, k)));
    }
  }
  return packed;
}

// The four outputs, shaped by the config and allocated for maxItemNum items.
struct CopyOutputs {
  Tensor maxValue, maxIndex, coord, data;

  // The config is asked with dataOffset 0 and alignment 16 whatever layout the later run uses.
  // That is enough because only the element types it picks are kept, but filterOutput must hold a
  // 16-byte header for the expectation to pass.
  CopyOutputs(const Tensor &filterOutput, std::int64_t channelNum, std::int64_t maxItemNum) {
    const std::int64_t zero = 0;
    EXPECT_TRUE(
        FilterCopyConfig(maxValue, maxIndex, coord, data, filterOutput, channelNum, zero, 16, maxItemNum).succeeded);
    // The config reports the item dimension as a negative bound, which cannot be allocated, so the
    // shapes are spelled out again with maxItemNum as a plain extent.
    maxValue = allocateContiguousTensor({maxItemNum}, maxValue.type);
    maxIndex = allocateContiguousTensor({maxItemNum}, maxIndex.type);
    coord = allocateContiguousTensor({maxItemNum, 2}, coord.type);
    data = allocateContiguousTensor({maxItemNum, channelNum}, data.type);
    // A known pattern, so that bytes a refused call should not touch have a defined value to
    // compare with.
    for (Tensor *output : {&maxValue, &maxIndex, &coord, &data})
      std::fill_n(static_cast<unsigned char *>(output->storage->data), output->storage->size, 0x33);
  }
  LogicalResult run(const Tensor &filterOutput, std::int64_t channelNum, std::int64_t dataOffset,
                    std::int64_t alignment) {
    // The final argument sits where the config takes maxItemNum. Passing 0 does not stop two items
    // from being copied; the room for items is judged by the extents of the outputs.
    return FilterCopy(maxValue, maxIndex, coord, data, filterOutput, channelNum, dataOffset, alignment, 0);
  }
};

// Widens si8 elements to int16, so one expected vector type serves layouts of both element types.
std::vector<std::int16_t> wideElements(const Tensor &tensor) {
  if (tensor.type == ElementType::si16)
    return readElements<std::int16_t>(tensor);
  std::vector<std::int16_t> wide;
  for (std::int8_t value : readElements<std::int8_t>(tensor))
    wide.push_back(value);
  return wide;
}

// Each layout moves the header size, the row pitch or the value position, and the same item
// contents must come out of all of them.
TEST(FilterCopy, UnpacksItemsWhereTheLayoutPutsThem) {
  const std::vector<CopyLayout> layouts = {
      {ElementType::si8, 16, 0, 5, 16, 16, 8},
      {ElementType::si8, 64, 8, 5, 64, 64, 16},
      // The header is 32 elements; item r starts at element 32 + 64r.
      {ElementType::si16, 64, 0, 30, 64, 128, 8},
  };
  for (const CopyLayout &layout : layouts) {
    // tensor(type) views the same bytes as si16 elements for the wide layout, where 64 header
    // bytes become 32 elements.
    const Tensor filterOutput = copyItems(layout, 2).tensor(layout.type);
    CopyOutputs outputs(filterOutput, layout.channelNum, 4);
    const LogicalResult result = outputs.run(filterOutput, layout.channelNum, layout.dataOffset, layout.alignment);
    ASSERT_TRUE(result.succeeded) << result.message;
    // Room was made for 4 items, so an extent of 2 proves that the kernel rewrote it from the
    // header's count.
    EXPECT_EQ(outputs.maxIndex.getShape().vec(), (std::vector<long>{2}));
    EXPECT_EQ(outputs.coord.getShape().vec(), (std::vector<long>{2, 2}));
    EXPECT_EQ(outputs.data.getShape().vec(), (std::vector<long>{2, layout.channelNum}));
    EXPECT_EQ(readElements<std::int16_t>(outputs.maxIndex), (std::vector<std::int16_t>{100, 101}));
    // An si8 max value keeps the low byte of 0x0180.
    const std::int16_t second = layout.type == ElementType::si8 ? -128 : 0x0180;
    EXPECT_EQ(wideElements(outputs.maxValue), (std::vector<std::int16_t>{-7, second}));
    // Cells are (r, 2r + 1): (0, 1) for item 0 and (1, 3) for item 1, flattened row by row.
    EXPECT_EQ(readElements<std::int16_t>(outputs.coord), (std::vector<std::int16_t>{0, 1, 1, 3}));
    std::vector<std::int16_t> values;
    for (std::size_t r = 0; r < 2; ++r)
      for (std::size_t k = 0; k < static_cast<std::size_t>(layout.channelNum); ++k)
        values.push_back(copiedValue(layout, r, k));
    EXPECT_EQ(wideElements(outputs.data), values) << "alignment " << layout.alignment;
  }
}

// The item count is known only when the kernel runs, so the config gives each item dimension as
// minus its bound: -4096 for at most 4096 items. Index and cell stay si16, while value and data
// take the input's type.
TEST(FilterCopy, ConfigDeclaresDynamicItems) {
  const Tensor filterOutput = allocateContiguousTensor({64}, ElementType::si8);
  Tensor maxValue, maxIndex, coord, data;
  const std::int64_t channelNum = 16;
  const std::int64_t dataOffset = 0;
  ASSERT_TRUE(FilterCopyConfig(maxValue, maxIndex, coord, data, filterOutput, channelNum, dataOffset, 16, 4096).succeeded);
  EXPECT_EQ(maxValue.getShape().vec(), (std::vector<long>{-4096}));
  EXPECT_EQ(maxIndex.getShape().vec(), (std::vector<long>{-4096}));
  EXPECT_EQ(coord.getShape().vec(), (std::vector<long>{-4096, 2}));
  EXPECT_EQ(data.getShape().vec(), (std::vector<long>{-4096, 16}));
  EXPECT_EQ((std::vector<ElementType>{maxValue.type, maxIndex.type, coord.type, data.type}),
            (std::vector<ElementType>{ElementType::si8, ElementType::si16, ElementType::si16, ElementType::si8}));
}

// What the kernel refuses before it reads the header, on the outputs the
// config would size, the config refuses too, the outputs untouched; an
// extent not known yet may hold up to its bound.
TEST(FilterCopy, ConfigRefusesWhatItsKernelRefusesOnTheOutputsItSizes) {
  struct ConfigCase {
    Tensor filterOutput;
    std::int64_t channelNum;
    std::int64_t dataOffset;
    std::int64_t alignment;
    // Empty when the config should accept the case.
    std::string message;
  };
  // Builds an input with a shape but no storage, since the config has to decide from shape and
  // type alone.
  auto fin = [](std::vector<long> shape, ElementType type = ElementType::si8) {
    return Tensor(shape, getStrides(shape, getElementByteWidth(type)), type, 0, nullptr);
  };
  // Alignment 16 asks for a 16-byte header, which is 16 si8 or 8 si16 elements. An extent of -16
  // may hold that many and passes, -15 cannot, and a tensor of rank 0 counts as 0 elements.
  const std::vector<ConfigCase> cases = {
      {fin({64}), 16, 0, 16, ""},
      {fin({-16}), 16, 0, 16, ""},
      {fin({8}, ElementType::si16), 16, 0, 16, ""},
      {fin({64}, ElementType::f32), 16, 0, 16, "input element type should be si8 or si16."},
      {fin({64}, ElementType::cf8), 16, 0, 16, "input element type should be si8 or si16."},
      {fin({64}), 16, 0, 2, "alignment should be at least 4 and a multiple of the element size, given 2"},
      {fin({64}, ElementType::si16), 16, 0, 5,
       "alignment should be at least 4 and a multiple of the element size, given 5"},
      {fin({64}), -1, 0, 16, "channelNum and dataOffset should not be negative, given -1 and 0"},
      {fin({64}), 16, -2, 16, "channelNum and dataOffset should not be negative, given 16 and -2"},
      {fin({8}), 16, 0, 16, "fin holds 8 elements, fewer than its 16-element header"},
      {fin({-15}), 16, 0, 16, "fin holds 15 elements, fewer than its 16-element header"},
      {fin({0}), 16, 0, 16, "fin holds 0 elements, fewer than its 16-element header"},
      {fin({}), 16, 0, 16, "fin holds 0 elements, fewer than its 16-element header"},
      {fin({7}, ElementType::si16), 16, 0, 16, "fin holds 7 elements, fewer than its 8-element header"},
  };
  for (const ConfigCase &c : cases) {
    Tensor maxValue, maxIndex, coord, data;
    const LogicalResult result =
        FilterCopyConfig(maxValue, maxIndex, coord, data, c.filterOutput, c.channelNum, c.dataOffset, c.alignment, 8);
    EXPECT_EQ(result.message, c.message) << c.filterOutput.getShape().vec().size();
    EXPECT_EQ(result.succeeded, c.message.empty()) << c.message;
    // A default Tensor has rank 0, so rank 0 after a refusal means that the output was not filled
    // in.
    EXPECT_EQ(data.rank, c.message.empty() ? 2 : 0) << c.message;
    EXPECT_EQ(maxValue.rank, c.message.empty() ? 1 : 0) << c.message;
  }
}

// A header with a count of 0 is valid input: the call succeeds and the item dimension goes from 4
// to 0, while the per-item extents 2 and 5 stay.
TEST(FilterCopy, NoItemsGiveEmptyOutputs) {
  const CopyLayout layout{ElementType::si8, 16, 0, 5, 16, 16, 8};
  const Tensor filterOutput = copyItems(layout, 0).tensor();
  CopyOutputs outputs(filterOutput, 5, 4);
  ASSERT_TRUE(outputs.run(filterOutput, 5, 0, 16).succeeded);
  EXPECT_EQ(outputs.maxValue.getShape().vec(), (std::vector<long>{0}));
  EXPECT_EQ(outputs.maxIndex.getShape().vec(), (std::vector<long>{0}));
  EXPECT_EQ(outputs.coord.getShape().vec(), (std::vector<long>{0, 2}));
  EXPECT_EQ(outputs.data.getShape().vec(), (std::vector<long>{0, 5}));
}

// Outputs may be views with gaps. The bases are filled with 9 and read back whole, so a write that
// ignored the strides would land on a 9 that must survive.
TEST(FilterCopy, StridedOutputsReceiveTheirOwnElements) {
  const CopyLayout layout{ElementType::si8, 16, 0, 5, 16, 16, 8};
  const Tensor filterOutput = copyItems(layout, 2).tensor();
  CopyOutputs outputs(filterOutput, 5, 4);
  // maxIndex every other int16, data rows 8 bytes apart.
  const Tensor indexBase = kxtl::test::makeTensor<std::int16_t>({8}, ElementType::si16, std::vector<std::int16_t>(8, 9));
  const Tensor dataBase = kxtl::test::makeTensor<std::int8_t>({4, 8}, ElementType::si8, std::vector<std::int8_t>(32, 9));
  // Strides are in bytes: 4 steps over one int16 between neighbouring elements.
  outputs.maxIndex = kxtl::test::makeView(indexBase, {4}, {4}, 0);
  // Rows of 5 bytes start 8 bytes apart, which leaves 3 bytes per row that must keep their 9.
  outputs.data = kxtl::test::makeView(dataBase, {4, 5}, {8, 1}, 0);
  ASSERT_TRUE(outputs.run(filterOutput, 5, 0, 16).succeeded);
  // Items 0 and 1 land in slots 0 and 2; slots 4 and 6 belong to the view but have no item, so
  // they keep the 9.
  EXPECT_EQ(readElements<std::int16_t>(indexBase), (std::vector<std::int16_t>{100, 9, 101, 9, 9, 9, 9, 9}));
  std::vector<std::int8_t> expected(32, 9);
  for (std::size_t r = 0; r < 2; ++r)
    for (std::size_t k = 0; k < 5; ++k)
      expected[r * 8 + k] = static_cast<std::int8_t>(copiedValue(layout, r, k));
  EXPECT_EQ(readElements<std::int8_t>(dataBase), expected);
  EXPECT_EQ(outputs.data.getShape().vec(), (std::vector<long>{2, 5}));
  // Shrinking the item dimension must leave the strides as they were, or later reads would miss
  // the rows.
  EXPECT_EQ(outputs.data.getStrides().vec(), (std::vector<long>{8, 1}));
}

// All arguments of one call: two items of the 16-byte si8 layout.
struct CopyCall {
  // Members are initialized in declaration order, and filterOutput reads layout while outputs
  // reads filterOutput, so these three must keep their order.
  CopyLayout layout{ElementType::si8, 16, 0, 5, 16, 16, 8};
  Tensor filterOutput = copyItems(layout, 2).tensor();
  CopyOutputs outputs{filterOutput, 5, 4};
  std::int64_t channelNum = 5;
  std::int64_t dataOffset = 0;
  std::int64_t alignment = 16;
};

// Reads the whole storage whatever the shape and type, so a stray write outside the visible
// elements is caught as well.
std::vector<std::uint8_t> copyOutputBytes(const Tensor &tensor) {
  const auto *bytes = static_cast<const std::uint8_t *>(tensor.storage->data);
  return {bytes, bytes + tensor.storage->size};
}

// Replaces an output in a fault case while keeping the fill pattern that CopyOutputs uses.
Tensor filledCopyOutput(std::vector<long> shape, ElementType type) {
  Tensor tensor = allocateContiguousTensor(shape, type);
  std::fill_n(static_cast<unsigned char *>(tensor.storage->data), tensor.storage->size, 0x33);
  return tensor;
}

TEST(FilterCopy, ChecksInOrder) {
  // Case i applies faults i and after (the later ones first, so that fault
  // i stands) and expects fault i's message with every output untouched.
  struct CopyFault {
    std::string message;
    void (*apply)(CopyCall &);
  };
  // The order of the rows is the order of the checks under test: types, then parameters, then the
  // header, then the items, then the shape of each output. A new check belongs at its place in
  // that order.
  const std::vector<CopyFault> faults = {
      {"input element type should be si8 or si16.",
       [](CopyCall &c) { c.filterOutput = allocateContiguousTensor({12}, ElementType::f32); }},
      {"output element type should be si8 or si16.",
       [](CopyCall &c) { c.outputs.maxValue = filledCopyOutput({4}, ElementType::ui8); }},
      {"fout0 and fout3 should have the element type of fin",
       [](CopyCall &c) { c.outputs.data = filledCopyOutput({4, 5}, ElementType::si16); }},
      {"fout1 and fout2 should be si16", [](CopyCall &c) { c.outputs.coord = filledCopyOutput({4, 2}, ElementType::si8); }},
      {"alignment should be at least 4 and a multiple of the element size, given 2", [](CopyCall &c) { c.alignment = 2; }},
      {"channelNum and dataOffset should not be negative, given -1 and 0", [](CopyCall &c) { c.channelNum = -1; }},
      {"fin holds 8 elements, fewer than its 16-element header",
       [](CopyCall &c) { c.filterOutput = PackedBytes(8, 0).tensor(); }},
      {"fin holds 48 elements, too few for 3 items of 5 values",
       [](CopyCall &c) { c.filterOutput.getMutableData<std::int8_t>()[0] = 3; }},
      {"fout0 should have rank 1, 1 values per item and room for 2 items",
       [](CopyCall &c) { c.outputs.maxValue = filledCopyOutput({1}, ElementType::si8); }},
      {"fout1 should have rank 1, 1 values per item and room for 2 items",
       [](CopyCall &c) { c.outputs.maxIndex = filledCopyOutput({4, 1}, ElementType::si16); }},
      {"fout2 should have rank 2, 2 values per item and room for 2 items",
       [](CopyCall &c) { c.outputs.coord = filledCopyOutput({4, 3}, ElementType::si16); }},
      {"fout3 should have rank 2, 5 values per item and room for 2 items",
       [](CopyCall &c) { c.outputs.data = filledCopyOutput({4, 4}, ElementType::si8); }},
  };
  for (std::size_t i = 0; i < faults.size(); ++i) {
    CopyCall call;
    // The test j > i comes before the decrement, so j runs from the last index down to i and the
    // unsigned counter also stops correctly at i = 0. Several faults replace the same tensor, such
    // as both that set maxValue, hence the descending order.
    for (std::size_t j = faults.size(); j-- > i;)
      faults[j].apply(call);
    CopyOutputs &out = call.outputs;
    // Taken after the faults, because those replace some of the outputs.
    std::vector<std::vector<long>> shapes;
    std::vector<std::vector<std::uint8_t>> contents;
    for (const Tensor *output : {&out.maxValue, &out.maxIndex, &out.coord, &out.data}) {
      shapes.push_back(output->getShape().vec());
      contents.push_back(copyOutputBytes(*output));
    }
    const LogicalResult result = out.run(call.filterOutput, call.channelNum, call.dataOffset, call.alignment);
    EXPECT_FALSE(result.succeeded) << faults[i].message;
    EXPECT_EQ(result.message, faults[i].message);
    std::size_t n = 0;
    for (const Tensor *output : {&out.maxValue, &out.maxIndex, &out.coord, &out.data}) {
      EXPECT_EQ(output->getShape().vec(), shapes[n]) << faults[i].message;
      EXPECT_EQ(copyOutputBytes(*output), contents[n]) << faults[i].message;
      ++n;
    }
  }
}

TEST(FilterCopy, AlignmentAndOffsetBounds) {
  struct CopyBound {
    ElementType type;
    std::int64_t alignment;
    std::int64_t dataOffset;
    std::string message;
  };
  // Covers both halves of the rule: 3 is a multiple of the si8 size but below 4, and 5 is large
  // enough but not a multiple of 2, so it passes for si8 and fails for si16.
  const std::vector<CopyBound> bounds = {
      {ElementType::si8, 4, 0, ""},
      {ElementType::si8, 5, 0, ""},
      {ElementType::si16, 6, 0, ""},
      {ElementType::si16, 5, 0, "alignment should be at least 4 and a multiple of the element size, given 5"},
      {ElementType::si8, 3, 0, "alignment should be at least 4 and a multiple of the element size, given 3"},
      {ElementType::si8, 16, -1, "channelNum and dataOffset should not be negative, given 2 and -1"},
  };
  for (const CopyBound &bound : bounds) {
    // No items: only the header is read.
    const Tensor filterOutput = PackedBytes(16, 0).tensor(bound.type);
    CopyOutputs outputs(filterOutput, 2, 1);
    const LogicalResult result = outputs.run(filterOutput, 2, bound.dataOffset, bound.alignment);
    EXPECT_EQ(result.succeeded, bound.message.empty()) << bound.alignment;
    EXPECT_EQ(result.message, bound.message);
  }
}

// Plays the host's part by hand: config on empty descriptors, allocation, then the implementation
// on the same descriptors.
TEST(RegisteredDetectionKernels, FilterCopyByName) {
  const CopyLayout layout{ElementType::si8, 16, 0, 5, 16, 16, 8};
  host::HostArray input = host::HostArray::of<std::uint8_t>(ElementType::si8, {48}, copyItems(layout, 2).bytes);
  const ude::Kernel *kernel = host::findKernel(*kxtl::getSliverCHandle(), "korvane::FilterCopy");
  ASSERT_NE(kernel, nullptr);
  std::vector<host::Value> inputs = {input.value(), host::int64(5), host::int64(0), host::int64(16), host::int64(3)};
  // The pointers are taken once the vector is complete, since a later push_back could move the
  // values.
  std::vector<host::Value *> inputPointers;
  for (host::Value &value : inputs)
    inputPointers.push_back(&value);
  host::HostArray outputs[4];
  std::vector<host::Value> outputValues;
  // Each descriptor is given the array's own shape and strides, and the extent that the config
  // writes is read back from there below.
  for (host::HostArray &output : outputs)
    outputValues.push_back(host::descriptor(ElementType::invalid, 0, output.shape, output.strides, nullptr, 0));
  std::vector<host::Value *> outputPointers;
  for (host::Value &value : outputValues)
    outputPointers.push_back(&value);
  const host::Result config = host::invokeConfig(*kernel, outputPointers, inputPointers);
  ASSERT_TRUE(config.success) << config.message;
  for (std::size_t i = 0; i < 4; ++i) {
    host::HostArray &output = outputs[i];
    // Type and rank come back in the descriptor's payload and have to be set before allocate and
    // value use them.
    output.type = static_cast<ElementType>(outputValues[i].payload[ude::descriptor::elementType]);
    output.rank = static_cast<std::int64_t>(outputValues[i].payload[ude::descriptor::rank]);
    // The dynamic item dimension is allocated at its bound.
    EXPECT_EQ(output.shape[0], -3);
    output.shape[0] = 3;
    output.allocate();
    // Assigned in place, so the pointers in outputPointers stay valid for the second call.
    outputValues[i] = output.value();
  }
  const host::Result impl = host::invokeImpl(*kernel, outputPointers, inputPointers);
  ASSERT_TRUE(impl.success) << impl.message;
  for (host::HostArray &output : outputs)
    EXPECT_EQ(output.shape[0], 2);
  // The extent is now 2, but elements still covers the 3 allocated items, and the one without data
  // reads 0.
  EXPECT_EQ(outputs[1].elements<std::int16_t>(), (std::vector<std::int16_t>{100, 101, 0}));
  EXPECT_EQ(outputs[2].elements<std::int16_t>(), (std::vector<std::int16_t>{0, 1, 1, 3, 0, 0}));
  EXPECT_EQ(outputs[0].elements<std::int8_t>(), (std::vector<std::int8_t>{-7, -128, 0}));
  // Element 5 is the first value of item 1 with 5 values per item: 7 - 20 = -13.
  EXPECT_EQ(outputs[3].elements<std::int8_t>()[5], copiedValue(layout, 1, 0));
}

} // namespace
} // namespace kxtl::korvane
