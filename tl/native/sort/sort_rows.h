#pragma once

#include <cstdint>
#include <vector>

#include <spdlog/spdlog.h>

#include "common/binary_row.h"
#include "kxtl/contiguous.h"
#include "kxtl/strides.h"
#include "kxtl/tensor.h"
#include "kxtl/trace.h"
#include "sort/row_sorts.h"
#include "sort/sort_record.h"
#include "sort/sort_types.h"

// The row drivers of Sort: one row along the last axis of the dense work
// views at a time, sorted as records and written back as values and
// positions. The traced twin is the same template with Traced set.
namespace kxtl::native::sort {

struct SortRowArgs {
  long axisSize;
  const Tensor &input;
  bool descending;
  bool stable;
  const Tensor &valuesWork;
  const Tensor &indicesWork;
  TraceRecord &trace;
  Tensor &values;
  Tensor &indices;
};

template <typename R, typename Before>
void sortRecords(R *first, R *last, bool stable, Before before) {
  if (stable)
    stableRowSort(first, last, before);
  else
    unstableRowSort(first, last, before);
}

// records: room for a row's records, taken before the first row is written.
template <typename V, typename I, bool Traced>
void sortRow(const SortRowArgs &args, ude::ArrayRef<long> coord, std::vector<SortRecord<V, I>> &records) {
  using Record = SortRecord<V, I>;
  const auto count = static_cast<std::int32_t>(args.axisSize);
  const V *in = args.input.getSubTensor(coord).getData<V>().data();
  for (std::int32_t p = 0; p < count; ++p)
    records[static_cast<std::size_t>(p)] = Record{in[p], static_cast<I>(p)};
  Record *first = records.data();
  Record *last = first + count;
  if (args.descending)
    sortRecords(first, last, args.stable, DescendingBefore{});
  else
    sortRecords(first, last, args.stable, AscendingBefore{});

  Tensor valuesRow = args.valuesWork.getSubTensor(coord);
  Tensor indicesRow = args.indicesWork.getSubTensor(coord);
  V *outValues = valuesRow.getMutableData<V>().data();
  I *outIndices = indicesRow.getMutableData<I>().data();
  for (std::int32_t p = 0; p < count; ++p) {
    const Record &record = records[static_cast<std::size_t>(p)];
    if constexpr (Traced)
      args.trace.matched = matchesTracePoint(args.trace.point, coord, ude::ArrayRef<long>(static_cast<long>(p)));
    outValues[p] = record.value;
    outIndices[p] = record.index;
    if constexpr (Traced) {
      if (args.trace.matched) {
        spdlog::info("values = values[{}] // {}", formatDims(coord), traceText(record.value));
        spdlog::info("indices = indices[{}] // {}", formatDims(coord), traceText(record.index));
      }
    }
  }
  Tensor callerValues = args.values.getSubTensor(coord);
  fillIfNotSameView(callerValues, valuesRow);
  Tensor callerIndices = args.indices.getSubTensor(coord);
  fillIfNotSameView(callerIndices, indicesRow);
}

// Every row of the call, in row-major order of the leading coordinates.
template <typename V, typename I>
void sortRows(const SortRowArgs &args) {
  const bool traced = args.trace.traced();
  std::vector<SortRecord<V, I>> records(static_cast<std::size_t>(static_cast<std::int32_t>(args.axisSize)));
  forEachRow(args.valuesWork, [&](ude::ArrayRef<long> coord) {
    if (traced)
      sortRow<V, I, true>(args, coord, records);
    else
      sortRow<V, I, false>(args, coord, records);
  });
}

// The rows of one value type, the index type chosen here; each value type's
// instances compile in a unit of their own.
template <typename V>
void sortRowsOfValueType(const SortRowArgs &args, ElementType indexType) {
  // Another index type is refused by the entry.
  withSortIndexType(indexType, [&](auto zero) { sortRows<V, decltype(zero)>(args); });
}

extern template void sortRowsOfValueType<signed char>(const SortRowArgs &, ElementType);
extern template void sortRowsOfValueType<short>(const SortRowArgs &, ElementType);
extern template void sortRowsOfValueType<int>(const SortRowArgs &, ElementType);
extern template void sortRowsOfValueType<long>(const SortRowArgs &, ElementType);
extern template void sortRowsOfValueType<half>(const SortRowArgs &, ElementType);
extern template void sortRowsOfValueType<float>(const SortRowArgs &, ElementType);

} // namespace kxtl::native::sort
