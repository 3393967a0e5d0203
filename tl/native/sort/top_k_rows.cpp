#include <spdlog/spdlog.h>

#include "common/binary_row.h"
#include "kxtl/contiguous.h"
#include "kxtl/trace.h"
#include "sort/row_sorts.h"
#include "sort/sort_types.h"
#include "sort/top_k_rows.h"

namespace kxtl::native::topk {
namespace {

template <typename V>
using TopKRecord = sort::SortRecord<V, long>;

// records: room for a row's records, taken before the first row is written.
template <typename V, typename I, bool Traced>
void topKRow(const TopKRowArgs &args, ude::ArrayRef<long> coord, std::vector<TopKRecord<V>> &records) {
  using Record = TopKRecord<V>;
  const V *in = args.input.getSubTensor(coord).getData<V>().data();
  for (long p = 0; p < args.n; ++p)
    records[static_cast<std::size_t>(p)] = Record{in[p], p};
  // The order is total, so any sort gives the one arrangement.
  Record *first = records.data();
  Record *last = first + args.n;
  if (args.largest)
    sort::unstableRowSort(first, last, LargestFirst{});
  else
    sort::unstableRowSort(first, last, SmallestFirst{});

  Tensor valuesRow = args.valuesWork.getSubTensor(coord);
  Tensor indicesRow = args.indicesWork.getSubTensor(coord);
  V *outValues = valuesRow.getMutableData<V>().data();
  I *outIndices = indicesRow.getMutableData<I>().data();
  for (long j = 0; j < args.k; ++j) {
    const Record &record = records[static_cast<std::size_t>(j)];
    outValues[j] = record.value;
    // The low bits of the position, as the index type holds it.
    outIndices[j] = static_cast<I>(record.index);
    if constexpr (Traced) {
      if (matchesTracePoint(args.tracePoint, coord, ude::ArrayRef<long>(j))) {
        spdlog::info("values = values[{}] // {}", formatDims(coord), traceText(outValues[j]));
        spdlog::info("indices = indices[{}] // {}", formatDims(coord), traceText(outIndices[j]));
      }
    }
  }
  Tensor callerValues = args.values.getSubTensor(coord);
  fillIfNotSameView(callerValues, valuesRow);
  Tensor callerIndices = args.indices.getSubTensor(coord);
  fillIfNotSameView(callerIndices, indicesRow);
}

template <typename V, typename I>
void topKRows(const TopKRowArgs &args) {
  const bool traced = !args.tracePoint.empty();
  std::vector<TopKRecord<V>> records(static_cast<std::size_t>(args.n));
  sort::forEachRow(args.valuesWork, [&](ude::ArrayRef<long> coord) {
    if (traced)
      topKRow<V, I, true>(args, coord, records);
    else
      topKRow<V, I, false>(args, coord, records);
  });
}

} // namespace

template <typename V>
void topKRowsOfValueType(const TopKRowArgs &args, ElementType indexType) {
  // Another index type is refused by the entry.
  sort::withSortIndexType(indexType, [&](auto zero) { topKRows<V, decltype(zero)>(args); });
}

template void topKRowsOfValueType<signed char>(const TopKRowArgs &, ElementType);
template void topKRowsOfValueType<short>(const TopKRowArgs &, ElementType);
template void topKRowsOfValueType<int>(const TopKRowArgs &, ElementType);
template void topKRowsOfValueType<long>(const TopKRowArgs &, ElementType);
template void topKRowsOfValueType<half>(const TopKRowArgs &, ElementType);
template void topKRowsOfValueType<float>(const TopKRowArgs &, ElementType);

} // namespace kxtl::native::topk
