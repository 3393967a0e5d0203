#include <cmath>
#include <cstdint>
#include <limits>

#include "gather/index_rows.h"
#include "kxtl/element_count.h"
#include "kxtl/native/scatter.h"
#include "kxtl/strides.h"
#include "scatter/element_scatter_frame.h"
#include "scatter/scatter_rules.h"

namespace kxtl::native {
namespace {

using scatter::ValueOf;

using MeanValueTypes = ElementTypes<ElementType::si8, ElementType::ui8, ElementType::f16, ElementType::si16,
                                    ElementType::ui16, ElementType::f32, ElementType::si32, ElementType::ui32,
                                    ElementType::f64, ElementType::si64, ElementType::ui64>;

// The quotient truncated toward zero into Int, saturating at its limits.
template <typename Int>
Int truncateSaturating(float quotient) {
  // The largest value rounds up to the power of two just above it.
  const float above = static_cast<float>(std::numeric_limits<Int>::max());
  if (quotient >= above)
    return std::numeric_limits<Int>::max();
  if (quotient < static_cast<float>(std::numeric_limits<Int>::min()))
    return std::numeric_limits<Int>::min();
  return static_cast<Int>(std::trunc(quotient));
}

// sum / count in the value's type. The quotient is single precision but for
// f64, which divides in double; integers go through a 32-bit integer of
// their signedness (64-bit for si64 and ui64) and keep its low bits.
template <ElementType V>
ValueOf<V> divide(ValueOf<V> sum, long count) {
  using T = ValueOf<V>;
  if constexpr (V == ElementType::f64) {
    return sum / static_cast<double>(count);
  } else if constexpr (V == ElementType::f16) {
    return half(static_cast<float>(sum) / static_cast<float>(count));
  } else if constexpr (V == ElementType::f32) {
    return sum / static_cast<float>(count);
  } else {
    const float quotient = static_cast<float>(sum) / static_cast<float>(count);
    using Wide = std::conditional_t<sizeof(T) == 8, T, std::conditional_t<std::is_signed_v<T>, int, unsigned int>>;
    return static_cast<T>(truncateSaturating<Wide>(quotient));
  }
}

// Adds every update of indices' rows into its target of out, counting each
// hit, then divides the elements that updates reached by their counts.
// Only rows within indices' leading extents are visited, and an element no
// update reached is left as it was.
template <typename Index, ElementType V>
void scatterMeanRows(const Tensor &indices, const Tensor &updates, Tensor &out, Tensor &count) {
  using T = ValueOf<V>;
  gather::forEachIndexRow<Index>(indices, [&](ude::ArrayRef<long> coord, ude::ArrayRef<Index> positions) {
    if (positions.empty())
      return true;
    const T *upd = updates.getSubTensor(coord).getData<T>().data();
    T *row = out.getSubTensor(coord).getMutableData<T>().data();
    long *hits = count.getSubTensor(coord).getMutableData<long>().data();
    for (std::size_t j = 0; j < positions.size(); ++j) {
      const long k = static_cast<long>(positions[j]);
      row[k] = scatter::combine<V, ScatterReduceMode::add>(row[k], upd[j]);
      hits[k] += 1;
    }
    return true;
  });
  gather::forEachIndexRow<Index>(indices, [&](ude::ArrayRef<long> coord, ude::ArrayRef<Index>) {
    const auto row = out.getSubTensor(coord).getMutableData<T>();
    const long *hits = count.getSubTensor(coord).getData<long>().data();
    for (std::size_t j = 0; j < row.size(); ++j)
      if (hits[j] != 1)
        row[j] = divide<V>(row[j], hits[j]);
    return true;
  });
}

// A dense si64 tensor of out's shape, every element 1: the data element is
// the first sample of every mean. No value when it cannot be allocated.
std::optional<Tensor> onesLike(const Tensor &out) {
  const std::optional<std::int64_t> elements = checkedElementCount(out);
  const std::optional<std::int64_t> bytes = elements ? checkedMultiply(*elements, 8) : std::nullopt;
  if (!bytes)
    return std::nullopt;
  auto storage = Storage::createUninit(static_cast<std::uint64_t>(*bytes), hostDevice, 0);
  if (!storage)
    return std::nullopt;
  Tensor count(out.getShape(), getStrides(out.getShape(), 8), ElementType::si64, 0, std::move(storage));
  for (long &element : count.getMutableData<long>())
    element = 1;
  return count;
}

} // namespace

LogicalResult ScatterMean(Tensor &out, const Tensor &data, const Tensor &indices, const Tensor &updates, long dim,
                          const std::string &reduce) {
  if (auto refused = scatter::checkArguments(out, data, indices, updates, dim))
    return *refused;
  if (reduce != "mean")
    return LogicalResult::failure("the kernel only support mean mode");
  if (!scatter::isIndexType(indices.type))
    return scatter::unknownElementType(indices.type);
  if (!selectElementType(out.type, MeanValueTypes{}, [](auto) {}))
    return scatter::unknownElementType(out.type);
  const long r = data.rank;
  const long axis = dim < 0 ? dim + r : dim;
  if (auto refused = scatter::checkOperands(out, data, indices, updates, axis))
    return *refused;

  if (axis != r - 1)
    return scatter::scatterWithAxisLast(&ScatterMean, out, data, indices, updates, axis, reduce);
  std::optional<scatter::WorkingTensors> work = scatter::makeWorkingTensors(out, indices, updates);
  std::optional<Tensor> count = onesLike(out);
  if (!work || !count)
    return scatter::noRoomForWorkingCopies();
  fillIfNotSameView(work->out, data);
  selectElementType(indices.type, scatter::IndexTypes{}, [&](auto index) {
    using Index = ElementOf<decltype(index)::value>;
    selectElementType(out.type, MeanValueTypes{}, [&](auto value) {
      scatterMeanRows<Index, decltype(value)::value>(work->indices, work->updates, work->out, *count);
    });
  });
  fillIfNotSameView(out, work->out);
  return LogicalResult::success();
}

} // namespace kxtl::native
