// NonZero: the coordinates of fin's non-zero elements, in row-major order,
// as the rows of a rank-2 integer fout whose first extent becomes their
// count. One pass counts and writes; it stops before a row beyond fout.
#include "unary/non_zero.h"

#include <type_traits>

#include "common/binary_checks.h"
#include "common/element_types.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/unary.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/strides.h"
#include "unary/unary_frame.h"

namespace kxtl::native {

namespace {

using IndexTypes = ElementTypes<ElementType::si8, ElementType::si16, ElementType::si32, ElementType::si64>;
using NonZeroInputs = ElementTypes<ElementType::bool8, ElementType::si8, ElementType::si16, ElementType::si32,
                                   ElementType::si64, ElementType::f16, ElementType::f32>;

template <typename In>
bool isNonZero(In x) {
  if constexpr (std::is_same_v<In, half>)
    return static_cast<float>(x) != 0.0f; // NaN counts
  else
    return x != 0;
}

bool holdsData(const Tensor &tensor) { return tensor.hasData() && tensor.storage->data != nullptr; }

// One pass over fin: each non-zero element's coordinate goes to row count of
// index (innermost axis dense, at least fin's rank of columns), each value
// truncated to Index. False, with count at rows, when one more row would be
// needed than index has. A rank-0 fin's element has no coordinate: a
// non-zero one counts without a write.
template <typename Index, typename In>
bool NonZeroLoop(const Tensor &fin, const Tensor &index, long &count, long rows) {
  if (fin.rank == 0) {
    const ude::ArrayRef<In> element = fin.getData<In>();
    if (element.empty() || !isNonZero(element[0]))
      return true;
    if (count >= rows)
      return false;
    ++count;
    return true;
  }
  const std::size_t leadingRank = static_cast<std::size_t>(fin.rank - 1);
  bool fits = true;
  forEachLine(fin, [&](ude::ArrayRef<long> coordinate) {
    const Tensor row = toContiguous(fin.getSubTensor(coordinate));
    const ude::ArrayRef<In> elements = row.getData<In>();
    for (std::size_t j = 0; j < elements.size() && fits; ++j) {
      if (!isNonZero(elements[j]))
        continue;
      fits = count < rows;
      if (!fits)
        return;
      const ude::MutableArrayRef<Index> destination = index.getSubTensor(count).getMutableData<Index>();
      for (std::size_t axis = 0; axis < leadingRank; ++axis)
        destination[axis] = static_cast<Index>(coordinate[axis]);
      destination[leadingRank] = static_cast<Index>(j);
      ++count;
    }
  });
  return fits;
}

} // namespace

LogicalResult checkNonZeroTypes(const Tensor &fout, const Tensor &fin) {
  if (!selectElementType(fin.type, NonZeroInputs{}, [](auto) {}))
    return unknownElementType(fin.type);
  if (!selectElementType(fout.type, IndexTypes{}, [](auto) {}))
    return unknownElementType(fout.type);
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult nonZeroApart(Tensor &, const Tensor &);

LogicalResult NonZero(Tensor &fout, const Tensor &fin) {
  return callBesideOutputs<InputReading::elements>(&nonZeroApart, fout, fin);
}

static LogicalResult nonZeroApart(Tensor &fout, const Tensor &fin) {
  if (fout.rank != 2)
    return LogicalResult::failure("fout rank must be 2");
  // A dynamic extent's magnitude is the room the rows are written within.
  Tensor room = roomView(fout);
  if (fin.rank < 0 || fin.rank > Tensor::maxRank)
    return LogicalResult::failure("fin rank out of range");
  std::optional<LogicalResult> result;
  const bool knownInput = selectElementType(fin.type, NonZeroInputs{}, [&](auto inTag) {
    using In = ElementOf<decltype(inTag)::value>;
    const bool knownIndex = selectElementType(fout.type, IndexTypes{}, [&](auto indexTag) {
      using Index = ElementOf<decltype(indexTag)::value>;
      // Each row holds fin's full coordinate.
      if (room.shape[1] < fin.rank) {
        result = LogicalResult::failure(namingDynamicExtent("fout has fewer columns than fin has dimensions", fout, 1));
        return;
      }
      if (hasElements(fin) && !holdsData(fin)) {
        result = LogicalResult::failure("fin has no data");
        return;
      }
      Tensor index = toInnerContiguous(room);
      // Written in a copy where it is fout's own view: a refusal after some
      // rows leaves fout as the caller gave it.
      if (holdsData(index) && index.storage == fout.storage)
        index = makeContiguousCopy(index);
      // Rows without columns (a rank-0 fin) are counted, never written.
      const long rows = holdsData(index) || room.shape[1] == 0 ? room.shape[0] : 0;
      long count = 0;
      if (!NonZeroLoop<Index, In>(fin, index, count, rows)) {
        result =
            LogicalResult::failure(namingDynamicExtent("fout has fewer rows than fin has non-zero elements", fout, 0));
        return;
      }
      fillIfNotSameView(room, index);
      settleDynamicExtents(fout, room);
      fout.shape[0] = count;
      result = LogicalResult::success();
    });
    if (!knownIndex)
      result = unknownElementType(fout.type);
  });
  if (!knownInput)
    return unknownElementType(fin.type);
  return *result;
}

} // namespace kxtl::native
