#include <cmath>
#include <cstring>
#include <limits>

#include "common/index_rows.h"
#include "kxtl/contiguous.h"
#include "kxtl/half.h"
#include "kxtl/native/gather.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"

namespace kxtl::native {
namespace {

// Values compare as numbers in double, which holds every value of the five
// types exactly; a NaN compares false.
template <typename T>
double numberOf(T value) {
  if constexpr (std::is_same_v<T, half>)
    return halfBitsToDouble(value.bits);
  else
    return static_cast<double>(value);
}

// Truncation toward zero into 32 bits, saturating; a NaN gives 0.
std::int32_t truncateToInt32(double value) {
  if (std::isnan(value))
    return 0;
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(value);
}

// The threshold brought to fin's element type, as a number.
template <typename T>
double thresholdOf(double threshold) {
  if constexpr (std::is_same_v<T, double>)
    return threshold;
  else if constexpr (std::is_same_v<T, float>)
    return static_cast<double>(static_cast<float>(threshold));
  else if constexpr (std::is_same_v<T, half>)
    return halfBitsToDouble(doubleToHalfBits(threshold));
  else
    return static_cast<double>(static_cast<T>(truncateToInt32(threshold))); // low bits, signed
}

struct FilterCall {
  Tensor &maxValue;
  Tensor &maxIndex;
  Tensor &coord;
  Tensor &data;
  const Tensor &fin;
  long channelBegin;
  long channelEnd;
  double threshold;
  long count = 0;
};

template <typename T>
void filterPosition(FilterCall &call, ude::ArrayRef<long> position) {
  // fin's channels are packed (filterApart copied them before any write).
  const Tensor channels = call.fin.getSubTensor(position);
  const auto vector = channels.getData<T>();
  long best = call.channelBegin;
  for (long c = call.channelBegin + 1; c < call.channelEnd; ++c)
    if (numberOf(vector[static_cast<std::size_t>(c)]) > numberOf(vector[static_cast<std::size_t>(best)]))
      best = c;
  const T maximum = vector[static_cast<std::size_t>(best)];
  if (!(numberOf(maximum) >= thresholdOf<T>(call.threshold)))
    return;
  const auto e = static_cast<std::size_t>(call.count);
  call.maxValue.getMutableData<T>()[e] = maximum;
  call.maxIndex.getMutableData<std::int16_t>()[e] = static_cast<std::int16_t>(best);
  const std::size_t r = position.size() + 1;
  auto *coordRow = reinterpret_cast<std::int16_t *>(reinterpret_cast<char *>(call.coord.getMutableData<OpaqueType<sizeof(std::int16_t)>>().data()) +
                                                    call.count * call.coord.strides[0]);
  coordRow[0] = static_cast<std::int16_t>(position[r - 3]);
  coordRow[1] = static_cast<std::int16_t>(position[r - 2]);
  char *dataRow = reinterpret_cast<char *>(call.data.getMutableData<OpaqueType<sizeof(T)>>().data()) + call.count * call.data.strides[0];
  std::memcpy(dataRow, vector.data(), vector.size() * sizeof(T));
  ++call.count;
}

// Calls body with a zero of fin's C++ element type; false for other types.
template <typename Body>
bool withFilterType(ElementType type, Body &&body) {
  switch (type) {
  case ElementType::f64: body(0.0); return true;
  case ElementType::f32: body(0.0f); return true;
  case ElementType::f16: body(half{}); return true;
  case ElementType::si16: body(static_cast<std::int16_t>(0)); return true;
  case ElementType::si8: body(static_cast<std::int8_t>(0)); return true;
  default: return false;
  }
}

LogicalResult checkShapes(const Tensor &maxValue, const Tensor &maxIndex, const Tensor &coord, const Tensor &data,
                          const Tensor &fin) {
  if (maxValue.rank != 1 || maxIndex.rank != 1)
    return LogicalResult::failure("max value and max index of filter output must be rank of 1");
  if (coord.rank != 2 || data.rank != 2)
    return LogicalResult::failure("filter coord and filter data of filter output must be rank of 2");
  bool first = true;
  long reference = 0;
  for (const Tensor *output : std::initializer_list<const Tensor *>{&maxValue, &maxIndex, &coord, &data}) {
    if (output->type == ElementType::invalid)
      continue;
    if (first || reference == -1)
      reference = output->shape[0];
    else if (output->shape[0] != reference)
      return LogicalResult::failure("axis 0 for each output must be identical");
    first = false;
  }
  if (coord.shape[1] != 2)
    return LogicalResult::failure("last dim of filter coord must be 2");
  const bool skipChannels =
      data.type == ElementType::invalid || fin.type == ElementType::invalid || fin.rank == 0 || data.shape[1] == -1;
  if (!skipChannels && data.shape[1] != fin.shape[fin.rank - 1])
    return LogicalResult::failure("last dim for filter input and filter data must be equal");
  return LogicalResult::success();
}

// What the writes need: fin's five types, positions with a row and a
// column, a channel range inside fin, outputs of the entry types with room
// for an entry per position, written densely.
// The outputs are their rooms; given is maxValue as given, whose dynamic
// first extent a refusal of too few rows names.
LogicalResult checkOperands(const Tensor &maxValue, const Tensor &maxIndex, const Tensor &coord, const Tensor &data,
                            const Tensor &fin, long channelBegin, long channelEnd, long positions,
                            const Tensor &given, OperandData operandData) {
  if (!withFilterType(fin.type, [](auto) {}))
    return LogicalResult::failure("filter input must be f64, f32, f16, si16 or si8");
  if (fin.rank < 3)
    return LogicalResult::failure("filter input must have a row, a column and a channel dimension");
  const long channels = fin.shape[fin.rank - 1];
  if (channelBegin < 0 || channelBegin >= channelEnd || channelEnd > channels)
    return LogicalResult::failure("filter channel range must lie inside the input's channels");
  if (maxValue.type != fin.type || data.type != fin.type || maxIndex.type != ElementType::si16 ||
      coord.type != ElementType::si16)
    return LogicalResult::failure("filter max value and data must have the input's type, max index and coord si16");
  if (positions == 0)
    return LogicalResult::success();
  const bool checked = operandData == OperandData::checked;
  for (const Tensor *tensor : std::initializer_list<const Tensor *>{&maxValue, &maxIndex, &coord, &data, &fin})
    if (checked && !tensor->hasData())
      return LogicalResult::failure("filter input and outputs must have data");
  if (maxValue.shape[0] < positions ||
      (checked && (!maxValue.isContiguous(0) || !maxIndex.isContiguous(0) || !coord.isContiguous(1) ||
                   !data.isContiguous(1))))
    return LogicalResult::failure(
        namingDynamicExtent("filter outputs must hold a dense entry for every position", given, 0));
  return LogicalResult::success();
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult filterApart(Tensor &, Tensor &, Tensor &, Tensor &, const Tensor &, long, long, double);

LogicalResult Filter(Tensor &maxValue, Tensor &maxIndex, Tensor &coord, Tensor &data, const Tensor &fin,
                     long channelBegin, long channelEnd, double threshold) {
  return callBesideOutputs<InputReading::elements>(&filterApart, maxValue, maxIndex, coord, data, fin, channelBegin,
                                                   channelEnd, threshold);
}

LogicalResult checkFilterOperands(const Tensor &maxValue, const Tensor &maxIndex, const Tensor &coord,
                                  const Tensor &data, const Tensor &fin, long channelBegin, long channelEnd,
                                  OperandData operandData) {
  if (LogicalResult shapes = checkShapes(maxValue, maxIndex, coord, data, fin); shapes.failed())
    return shapes;
  const ude::ArrayRef<long> shape = fin.getShape();
  const ude::ArrayRef<long> positionShape = fin.rank > 0 ? shape.take_front(shape.size() - 1) : shape;
  const std::optional<std::int64_t> positionCount = checkedElementCount(positionShape);
  if (!positionCount)
    return tooManyElements("fin");
  return checkOperands(roomView(maxValue), roomView(maxIndex), roomView(coord), roomView(data), fin, channelBegin,
                       channelEnd, *positionCount, maxValue, operandData);
}

static LogicalResult filterApart(Tensor &maxValue, Tensor &maxIndex, Tensor &coord, Tensor &data, const Tensor &fin,
                                 long channelBegin, long channelEnd, double threshold) {
  if (LogicalResult operands = checkFilterOperands(maxValue, maxIndex, coord, data, fin, channelBegin, channelEnd,
                                                   OperandData::checked);
      operands.failed())
    return operands;
  // The entries are written within the room of each output's extents, a
  // dynamic one's magnitude; the extents written are set after.
  Tensor rooms[] = {roomView(maxValue), roomView(maxIndex), roomView(coord), roomView(data)};
  const ude::ArrayRef<long> shape = fin.getShape();
  const ude::ArrayRef<long> positionShape = fin.rank > 0 ? shape.take_front(shape.size() - 1) : shape;
  const long positions = checkedElementCount(positionShape).value_or(0);

  // Every allocation before the first entry is written: fin's channels
  // packed once, and the position counted up in place, so that a failure
  // for want of memory leaves the outputs as given.
  const Tensor packed = toContiguous(fin, -1);
  FilterCall call{rooms[0], rooms[1], rooms[2], rooms[3], packed, channelBegin, channelEnd, threshold};
  withFilterType(fin.type, [&](auto zero) {
    long position[Tensor::maxRank] = {};
    for (long k = 0; k < positions; ++k) {
      if (k > 0)
        for (std::size_t d = positionShape.size(); d-- > 0;) {
          if (++position[d] < positionShape[d])
            break;
          position[d] = 0;
        }
      filterPosition<decltype(zero)>(call, ude::ArrayRef<long>(position, positionShape.size()));
    }
  });
  settleDynamicExtents(coord, rooms[2]);
  maxValue.shape[0] = call.count;
  maxIndex.shape[0] = call.count;
  coord.shape[0] = call.count;
  data.shape[0] = call.count;
  data.shape[1] = shape.back();
  return LogicalResult::success();
}

} // namespace kxtl::native
