// Unpacking of the hardware filter stage's packed output into separate
// per-item tensors, and its config.
#include <cstdint>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "common/binary_checks.h"
#include "kxtl/contiguous.h"
#include "kxtl/korvane/detection.h"
#include "kxtl/native/move.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/rank_check.h"
#include "packed_filter_output.h"

namespace kxtl::korvane {

namespace {

using native::OperandData;

// An output holds items along its first dimension and valuesPerItem values
// in its second (rank 2), with room for count items: room is its view with
// a dynamic extent's magnitude, output as given, whose dynamic first extent
// a refusal names.
LogicalResult checkItemOutput(const Tensor &room, const Tensor &output, int position, std::int64_t rank,
                              std::int64_t valuesPerItem, std::uint32_t count) {
  const bool shaped = room.rank == rank && room.shape[0] >= count && (rank == 1 || room.shape[1] == valuesPerItem);
  const bool stored = count == 0 || valuesPerItem == 0 || (room.hasData() && room.storage->data != nullptr);
  if (shaped && stored)
    return LogicalResult::success();
  return LogicalResult::failure(
      namingDynamicExtent(fmt::format("fout{} should have rank {}, {} values per item and room for {} items", position,
                                      rank, valuesPerItem, count),
                          output, 0));
}

const unsigned char *viewBytes(const Tensor &tensor) {
  return static_cast<const unsigned char *>(tensor.storage->data) + tensor.offset;
}

// Writes the first count items of an output through a dense copy, so that
// a strided output receives them at its own element positions.
template <typename T, typename Fill>
void writeItems(const Tensor &output, std::uint32_t count, std::int64_t valuesPerItem, Fill fill) {
  if (count == 0 || valuesPerItem == 0)
    return;
  Tensor rows = native::sliceAxisView(output, 0, 0, count);
  Tensor dense = toContiguous(rows);
  auto *values = reinterpret_cast<unsigned char *>(dense.storage->data) + dense.offset;
  for (std::uint32_t r = 0; r < count; ++r)
    for (std::int64_t k = 0; k < valuesPerItem; ++k) {
      const T value = fill(r, k);
      std::memcpy(values + (r * valuesPerItem + k) * static_cast<std::int64_t>(sizeof(T)), &value, sizeof(T));
    }
  fillIfNotSameView(rows, dense);
}

template <typename T>
void unpackItems(const Tensor &maxValue, const Tensor &maxIndex, const Tensor &coord, const Tensor &data,
                 const unsigned char *items,
                 std::uint32_t count, std::int64_t rowBytes, std::int64_t valueStart, std::int64_t channelNum) {
  auto item = [&](std::uint32_t r) { return items + r * rowBytes; };
  writeItems<std::int16_t>(maxIndex, count, 1,
                           [&](std::uint32_t r, std::int64_t) { return packedItemField(item(r), 0); });
  // An si8 output keeps the low byte of the 16-bit max value.
  writeItems<T>(maxValue, count, 1,
                [&](std::uint32_t r, std::int64_t) { return static_cast<T>(packedItemField(item(r), 2)); });
  writeItems<std::int16_t>(coord, count, 2,
                           [&](std::uint32_t r, std::int64_t k) { return packedItemField(item(r), 4 + 2 * k); });
  writeItems<T>(data, count, channelNum, [&](std::uint32_t r, std::int64_t k) {
    T value;
    std::memcpy(&value, item(r) + valueStart + k * static_cast<std::int64_t>(sizeof(T)), sizeof(T));
    return value;
  });
}

// The kernel's checks before it reads the header: the types, the layout's
// values and the header's elements. Unchecked (the config's), an extent not
// known yet counts as its bound and the data is not asked for.
LogicalResult checkFilterCopy(const Tensor &maxValue, const Tensor &maxIndex, const Tensor &coord, const Tensor &data,
                              const Tensor &filterOutput, std::int64_t channelNum, std::int64_t dataOffset,
                              std::int64_t alignment, OperandData given) {
  const ElementType type = filterOutput.type;
  if (type != ElementType::si8 && type != ElementType::si16)
    return LogicalResult::failure("input element type should be si8 or si16.");
  if (maxValue.type != ElementType::si8 && maxValue.type != ElementType::si16)
    return LogicalResult::failure("output element type should be si8 or si16.");
  if (data.type != type || maxValue.type != type)
    return LogicalResult::failure("fout0 and fout3 should have the element type of fin");
  if (maxIndex.type != ElementType::si16 || coord.type != ElementType::si16)
    return LogicalResult::failure("fout1 and fout2 should be si16");
  const std::int64_t width = type == ElementType::si16 ? 2 : 1;
  // The header holds the 4-byte count and item rows are whole elements.
  if (alignment < 4 || alignment % width != 0)
    return LogicalResult::failure(
        fmt::format("alignment should be at least 4 and a multiple of the element size, given {}", alignment));
  if (channelNum < 0 || dataOffset < 0)
    return LogicalResult::failure(
        fmt::format("channelNum and dataOffset should not be negative, given {} and {}", channelNum, dataOffset));

  const std::int64_t headerElements = alignment / width;
  const bool readable = filterOutput.rank >= 1 && (given == OperandData::unchecked ||
                                                   (filterOutput.hasData() && filterOutput.storage->data != nullptr));
  const std::int64_t available =
      !readable ? 0 : given == OperandData::unchecked ? extentMagnitude(filterOutput.shape[0]) : filterOutput.shape[0];
  if (available < headerElements)
    return LogicalResult::failure(fmt::format("fin holds {} elements, fewer than its {}-element header",
                                              available, headerElements));
  return LogicalResult::success();
}

} // namespace

LogicalResult FilterCopyConfig(Tensor &maxValue, Tensor &maxIndex, Tensor &coord, Tensor &data,
                               const Tensor &filterOutput, const std::int64_t &channelNum,
                               const std::int64_t &dataOffset, std::int64_t alignment, std::int64_t maxItemNum) {
  if (LogicalResult refused = refuseConfigRanksNoTensorHas({{0, filterOutput}}); refused.failed())
    return refused;
  // A negative dimension is a dynamic one of at most its magnitude.
  const auto dynamicItems = static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(maxItemNum));
  Tensor sized[4] = {maxValue, maxIndex, coord, data};
  sized[0].rank = 1;
  sized[0].shape[0] = dynamicItems;
  sized[0].type = filterOutput.type;
  sized[1].rank = 1;
  sized[1].shape[0] = dynamicItems;
  sized[1].type = ElementType::si16;
  sized[2].rank = 2;
  sized[2].shape[0] = dynamicItems;
  sized[2].shape[1] = 2;
  sized[2].type = ElementType::si16;
  sized[3].rank = 2;
  sized[3].shape[0] = dynamicItems;
  sized[3].shape[1] = channelNum;
  sized[3].type = filterOutput.type;
  // The kernel's checks on the outputs so sized.
  if (LogicalResult checked = checkFilterCopy(sized[0], sized[1], sized[2], sized[3], filterOutput, channelNum,
                                              dataOffset, alignment, OperandData::unchecked);
      checked.failed())
    return checked;
  maxValue = sized[0];
  maxIndex = sized[1];
  coord = sized[2];
  data = sized[3];
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult filterCopyApart(Tensor &, Tensor &, Tensor &, Tensor &, const Tensor &, const std::int64_t &,
                                     const std::int64_t &, std::int64_t, std::int64_t);

LogicalResult FilterCopy(Tensor &maxValue, Tensor &maxIndex, Tensor &coord, Tensor &data, const Tensor &filterOutput,
                         const std::int64_t &channelNum, const std::int64_t &dataOffset, std::int64_t alignment,
                         std::int64_t ignored) {
  return callBesideOutputs<InputReading::elements>(&filterCopyApart, maxValue, maxIndex, coord, data, filterOutput,
                                                   channelNum, dataOffset, alignment, ignored);
}

static LogicalResult filterCopyApart(Tensor &maxValue, Tensor &maxIndex, Tensor &coord, Tensor &data,
                                     const Tensor &filterOutput, const std::int64_t &channelNum,
                                     const std::int64_t &dataOffset, std::int64_t alignment, std::int64_t) {
  if (LogicalResult checked =
          checkFilterCopy(maxValue, maxIndex, coord, data, filterOutput, channelNum, dataOffset, alignment,
                          OperandData::checked);
      checked.failed())
    return checked;
  const ElementType type = filterOutput.type;
  const std::int64_t width = type == ElementType::si16 ? 2 : 1;
  const std::int64_t headerElements = alignment / width;
  const std::int64_t available = filterOutput.shape[0];
  const Tensor header = toContiguous(native::sliceAxisView(filterOutput, 0, 0, headerElements));
  const std::uint32_t count = packedItemCount(viewBytes(header));
  // Values of 2 bytes count twice: the row holds channelNum elements.
  const std::optional<std::int64_t> rowBytes =
      channelNum <= INT64_MAX / width ? packedItemRowBytes(channelNum * width, dataOffset, alignment) : std::nullopt;
  const std::int64_t rowElements = rowBytes ? *rowBytes / width : 0;
  if (count > 0 && (!rowBytes || !packedItemsFit(headerElements, count, rowElements, available)))
    return LogicalResult::failure(fmt::format("fin holds {} elements, too few for {} items of {} values",
                                              available, count, channelNum));
  // Written within each output's room, a dynamic extent's magnitude.
  const Tensor rooms[] = {roomView(maxValue), roomView(maxIndex), roomView(coord), roomView(data)};
  for (const LogicalResult &checked :
       {checkItemOutput(rooms[0], maxValue, 0, 1, 1, count), checkItemOutput(rooms[1], maxIndex, 1, 1, 1, count),
        checkItemOutput(rooms[2], coord, 2, 2, 2, count), checkItemOutput(rooms[3], data, 3, 2, channelNum, count)})
    if (checked.failed())
      return checked;

  if (count > 0) {
    const Tensor items = toContiguous(
        native::sliceAxisView(filterOutput, 0, headerElements, headerElements + rowElements * count));
    const std::int64_t valueStart = packedItemHeadBytes + dataOffset;
    if (type == ElementType::si8)
      unpackItems<std::int8_t>(rooms[0], rooms[1], rooms[2], rooms[3], viewBytes(items), count, *rowBytes, valueStart,
                               channelNum);
    else
      unpackItems<std::int16_t>(rooms[0], rooms[1], rooms[2], rooms[3], viewBytes(items), count, *rowBytes, valueStart,
                                channelNum);
  }
  settleDynamicExtents(coord, rooms[2]);
  settleDynamicExtents(data, rooms[3]);
  maxValue.shape[0] = count;
  maxIndex.shape[0] = count;
  coord.shape[0] = count;
  data.shape[0] = count;
  return LogicalResult::success();
}

} // namespace kxtl::korvane
