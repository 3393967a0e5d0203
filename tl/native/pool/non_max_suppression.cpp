// NonMaxSuppression: greedy per-(batch, class) selection of the boxes whose
// score is clearly above the threshold, from the highest score down, each
// dropped when it overlaps a selected box clearly above the IoU threshold.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/element_types.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/pool.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/strides.h"
#include "kxtl/element_count.h"
#include "pool/pool_types.h"
#include "pool/pool_window.h"

namespace kxtl::native {

namespace {

enum BoxType : int { xyxy = 0, yxyx = 1, xywh = 2, unknownBoxType = 3 };

} // namespace

// The match is exact, so "XYXY" is unknown. The argument check refuses the unknown value, which is
// why extentsOf can take whatever is neither xywh nor xyxy as yxyx.
int parseBoxType(const std::string &boxType) {
  if (boxType == "xyxy")
    return xyxy;
  if (boxType == "yxyx")
    return yxyx;
  if (boxType == "xywh")
    return xywh;
  return unknownBoxType;
}

namespace {

// a - b, rounded to single precision, is at least 2^-23; never for a NaN.
bool clearlyAbove(float a, float b) {
  // The margin is absolute. Above 2 neighbouring floats lie further apart than this, so any larger
  // value passes, while two small values such as 1e-8 and 2e-8 count as equal. Infinity minus
  // infinity is NaN and fails as well.
  const float difference = a - b;
  return difference >= 0x1p-23f;
}

// The minimum can exceed the maximum, for instance with a negative width. Such a box has no clear
// overlap with any other, so it neither suppresses nor is suppressed.
struct Extents {
  float xmin, xmax, ymin, ymax;
};

// A pair in stored order: the second is the maximum only when clearly
// above the first.
void orderPair(float p, float q, float &low, float &high) {
  // Lets a box be given by either pair of opposite corners: 5 and 2 become low 2 and high 5. A
  // pair closer than the margin keeps its stored order, so its width may come out zero or very
  // slightly negative.
  if (clearlyAbove(q, p)) {
    high = q;
    low = p;
  } else {
    high = p;
    low = q;
  }
}

Extents extentsOf(const float (&box)[4], int boxType) {
  Extents e{};
  if (boxType == xywh) {
    // Centre and size to edges: {10, 10, 4, 6} gives x from 8 to 12 and y from 7 to 13.
    const float halfWidth = box[2] * 0.5f;
    const float halfHeight = box[3] * 0.5f;
    e.xmin = box[0] - halfWidth;
    e.xmax = halfWidth + box[0];
    e.ymin = box[1] - halfHeight;
    e.ymax = halfHeight + box[1];
  } else if (boxType == xyxy) {
    orderPair(box[0], box[2], e.xmin, e.xmax);
    orderPair(box[1], box[3], e.ymin, e.ymax);
  } else {
    // Here y is stored first, so the x pair sits at slots 1 and 3.
    orderPair(box[1], box[3], e.xmin, e.xmax);
    orderPair(box[0], box[2], e.ymin, e.ymax);
  }
  return e;
}

// Whether the selected box s suppresses the candidate a.
bool suppresses(const Extents &a, const Extents &s, float iouThreshold) {
  // Intersection over union, left early once any part is not clearly positive. Boxes spanning x 0
  // to 2 and 1 to 3, both with y 0 to 2, share 2 of a union of 4 + 4 - 2 = 6, about 0.33:
  // suppressed at a threshold of 0.3, kept at 0.5.
  const float ixMin = std::max(a.xmin, s.xmin);
  const float ixMax = std::min(a.xmax, s.xmax);
  if (!clearlyAbove(ixMax, ixMin))
    return false;
  const float iyMin = std::max(a.ymin, s.ymin);
  const float iyMax = std::min(a.ymax, s.ymax);
  if (!clearlyAbove(iyMax, iyMin))
    return false;
  const float intersection = (ixMax - ixMin) * (iyMax - iyMin);
  if (!clearlyAbove(intersection, 0.0f))
    return false;
  const float area1 = (a.xmax - a.xmin) * (a.ymax - a.ymin);
  if (!clearlyAbove(area1, 0.0f))
    return false;
  const float area2 = (s.xmax - s.xmin) * (s.ymax - s.ymin);
  if (!clearlyAbove(area2, 0.0f))
    return false;
  const float unionArea = (area1 + area2) - intersection;
  // Also keeps the division below away from a zero or NaN divisor.
  if (!clearlyAbove(unionArea, 0.0f))
    return false;
  // An overlap equal to the threshold does not suppress; it has to exceed it by the margin.
  return clearlyAbove(intersection / unionArea, iouThreshold);
}

template <typename T>
const T &elementAt(const Tensor &tensor, long i0, long i1, long i2) {
  // Offset and strides are in bytes. Indices are not checked, so the caller must have established
  // rank 3, the extents and the presence of data.
  const char *base = static_cast<const char *>(tensor.storage->data) + tensor.offset;
  return *reinterpret_cast<const T *>(base + i0 * tensor.strides[0] + i1 * tensor.strides[1] +
                                      i2 * tensor.strides[2]);
}

// The two-axis counterpart of elementAt for writing; the row must be below the first extent, which
// the selection tests before it writes.
long &indexAt(Tensor &indices, long row, long column) {
  char *base = static_cast<char *>(indices.storage->data) + indices.offset;
  return *reinterpret_cast<long *>(base + row * indices.strides[0] + column * indices.strides[1]);
}

// The order of the sort: the exact stored value, f16 through its float.
template <typename T>
auto sortKey(T value) {
  // Integers are not narrowed to float for the order: 16777217 and 16777216 become the same float
  // but still sort apart here. Only the threshold test works on the float value.
  if constexpr (std::is_same_v<T, half>)
    return static_cast<float>(value);
  else
    return value;
}

struct Selection {
  float iouThreshold;
  float scoreThreshold;
  long maxOutputBoxesPerClass;
  int boxType;
};

} // namespace

// The selection of one (batch, class): appends its rows to indices from
// row `rows` on; false when indices has no row left for a selected box.
template <typename T>
bool NonMaxSuppressionSelect(const Tensor &boxes, const Tensor &scores, Tensor &indices, long boxCount,
                             const Selection &selection, long batch, long cls, long &rows) {
  // Filters by score, sorts, then selects greedily. The row counter is shared by all calls for one
  // output, so each (batch, class) continues where the previous one stopped.
  std::vector<std::pair<T, long>> candidates;
  candidates.reserve(static_cast<std::size_t>(boxCount));
  for (long i = 0; i < boxCount; ++i) {
    const T score = elementAt<T>(scores, batch, cls, i);
    // Also drops NaN scores. The sort depends on that, since a NaN would break the strict ordering
    // its comparison must provide.
    if (clearlyAbove(static_cast<float>(score), selection.scoreThreshold))
      candidates.emplace_back(score, i);
  }
  if (candidates.empty())
    return true;
  // Equal scores are ordered by the lower box number. std::sort is not stable, so without this
  // second key the choice among ties would be unspecified.
  std::sort(candidates.begin(), candidates.end(), [](const auto &a, const auto &b) {
    if (sortKey(a.first) != sortKey(b.first))
      return sortKey(a.first) > sortKey(b.first);
    return a.second < b.second;
  });
  // Extents are worked out when a candidate's turn comes, so boxes beyond the output limit cost no
  // conversion.
  const auto extentsOfBox = [&](long i) {
    float box[4];
    for (long k = 0; k < 4; ++k)
      box[k] = static_cast<float>(elementAt<T>(boxes, batch, i, k));
    return extentsOf(box, selection.boxType);
  };
  std::vector<Extents> selected;
  selected.reserve(static_cast<std::size_t>(std::min(boxCount, selection.maxOutputBoxesPerClass)));
  for (const auto &candidate : candidates) {
    // The limit is tested before the room, so a class that reaches its limit exactly as indices
    // fills up still succeeds.
    if (static_cast<long>(selected.size()) >= selection.maxOutputBoxesPerClass)
      break;
    const Extents top = extentsOfBox(candidate.second);
    // Only selected boxes are compared with. A dropped box suppresses nothing, so a candidate that
    // overlaps it alone can still be selected.
    const bool dropped = std::any_of(selected.begin(), selected.end(), [&](const Extents &s) {
      return suppresses(top, s, selection.iouThreshold);
    });
    if (dropped)
      continue;
    // Tested after the overlap, so a full indices tensor is a failure only when a further box
    // would really be selected.
    if (rows >= indices.shape[0])
      return false;
    selected.push_back(top);
    indexAt(indices, rows, 0) = batch;
    indexAt(indices, rows, 1) = cls;
    indexAt(indices, rows, 2) = candidate.second;
    ++rows;
  }
  return true;
}

namespace {

// Looks at the type alone; the checks that use it test the rank separately, so a typed tensor
// without a shape passes the first round.
bool isSet(const Tensor &tensor) { return tensor.type != ElementType::invalid; }

using BoxTypes = ElementTypes<ElementType::si8, ElementType::si16, ElementType::si32, ElementType::si64,
                              ElementType::f16, ElementType::f32>;

} // namespace

// The first part accepts untyped or unshaped tensors and reports specific faults; the last part
// demands the exact types, ranks and data the selection needs. Order matters to callers, because
// the first rule broken supplies the message.
std::optional<std::string> pool::checkNonMaxSuppressionArguments(const Tensor &indices, const Tensor &boxes,
                                                                 const Tensor &scores, const std::string &boxType,
                                                                 long maxOutputBoxesPerClass, OperandData data) {
  if (isSet(indices)) {
    if (indices.type != ElementType::si64)
      return "indices should be int64";
    if (indices.rank > 0 && indices.rank != 2)
      return "invalid rank. indices should have rank 2";
    if (indices.rank == 2 && indices.shape[1] != 3)
      return "invalid tensor shape. The most inner dimension in indices should be 3";
  }
  const char *rankMessage = "invalid rank. boxes and scores should have rank 3";
  if (isSet(boxes) && boxes.rank > 0 && boxes.rank != 3)
    return rankMessage;
  if (isSet(scores) && scores.rank > 0 && scores.rank != 3)
    return rankMessage;
  if (isSet(boxes) && isSet(scores) && boxes.rank == 3 && scores.rank == 3 && boxes.shape[0] != -1 &&
      boxes.shape[0] != scores.shape[0])
    return "invalid tensor shape. boxes and scores should have same batches";
  if (boxes.shape[1] != scores.shape[2])
    return "invalid tensor shape. boxes and scores should have same spatial dimension";
  if (isSet(boxes) && boxes.rank > 0 && boxes.shape[boxes.rank - 1] != 4)
    return "invalid tensor shape. The most inner dimension in boxes must have 4 data";
  // Stops an unknown name before extentsOf, which has no branch of its own for it.
  if (parseBoxType(boxType) == unknownBoxType)
    return "invalid box type. The box type only support [x1, y1, x2, y2], [y1, x1, y2, x2] and [x_center, "
           "y_center, width, height]";
  // A limit of at least 1 also keeps the size reserved for the selected boxes from going negative.
  if (maxOutputBoxesPerClass < 1)
    return "invalid maxOutputBoxesPerClass. maxOutputBoxesPerClass should greater than 0";
  // What the walk needs beyond the checks above, which let untyped or
  // unshaped tensors through.
  if (scores.type != boxes.type)
    return "invalid tensor type. scores should have the element type of boxes";
  // Unchecked (a config), a room of no rows is as good as none: there is
  // nothing to select into.
  const bool checked = data == OperandData::checked;
  // With operands checked, the question is whether indices has elements to write to; otherwise
  // only its extents count. An element count that cannot be determined is taken as 1, so it is not
  // refused as empty.
  const bool roomless = checked ? !pool::hasElements(indices) : checkedElementCount(indices).value_or(1) == 0;
  if (indices.type != ElementType::si64 || indices.rank != 2 || roomless)
    return "indices should be an int64 tensor of shape [rows, 3] with data";
  // Empty scores need no data on either side, as there is no score to read.
  if (boxes.rank != 3 || scores.rank != 3 || boxes.shape[0] != scores.shape[0] ||
      (checked && !pool::hasEmptyExtent(scores) && (!pool::hasElements(boxes) || !pool::hasElements(scores))))
    return "boxes and scores should have data of shapes [batch, boxes, 4] and [batch, classes, boxes]";
  if (!selectElementType(boxes.type, BoxTypes{}, [](auto) {}))
    return pool::unknownElementType(boxes.type);
  return std::nullopt;
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult nonMaxSuppressionApart(Tensor &, const Tensor &, const Tensor &, const std::string &, float, float,
                                            long);

LogicalResult NonMaxSuppression(Tensor &indices, const Tensor &boxes, const Tensor &scores, const std::string &boxType,
                                float iouThreshold, float scoreThreshold, long maxOutputBoxesPerClass) {
  return callBesideOutputs<InputReading::elements>(&nonMaxSuppressionApart, indices, boxes, scores, boxType,
                                                   iouThreshold, scoreThreshold, maxOutputBoxesPerClass);
}

static LogicalResult nonMaxSuppressionApart(Tensor &indices, const Tensor &boxes, const Tensor &scores,
                                            const std::string &boxType, float iouThreshold, float scoreThreshold,
                                            long maxOutputBoxesPerClass) {
  // The rows are selected within the room of indices' extents, a dynamic
  // one's magnitude.
  Tensor room = roomView(indices);
  // The check sees room rather than indices, so a dynamic extent has already been replaced by the
  // number of rows it stands for.
  if (auto refused =
          pool::checkNonMaxSuppressionArguments(room, boxes, scores, boxType, maxOutputBoxesPerClass,
                                                OperandData::checked))
    return LogicalResult::failure(*refused);
  const long boxCount = boxes.shape[1];
  // Selected into a work tensor and copied to indices on success alone: a
  // refusal leaves indices as the caller gave them.
  Tensor work = allocateContiguousTensor(room.getShape(), room.type);
  // Rows after the last selected one are copied to the caller as well, so they are cleared here to
  // read as zeros.
  for (long row = 0; row < work.shape[0]; ++row)
    for (long column = 0; column < 3; ++column)
      indexAt(work, row, column) = 0;
  const Selection selection{iouThreshold, scoreThreshold, maxOutputBoxesPerClass, parseBoxType(boxType)};
  long rows = 0;
  bool fits = true;
  selectElementType(boxes.type, BoxTypes{}, [&](auto tag) {
    using T = ElementOf<decltype(tag)::value>;
    // One step per (batch, class), with the class moving fastest: for 2 batches of 3 classes, step
    // 4 is batch 1, class 1. The selected rows come out in that order.
    const std::vector<long> outer = {scores.shape[0], scores.shape[1]};
    const std::vector<long> outerStrides = getStrides(outer, 1);
    // Stops at the first class that runs out of rows, since the whole call then fails.
    for (long j = 0; fits && j < outer[0] * outer[1]; ++j) {
      const std::vector<long> coord = getCoord(j, outer, outerStrides);
      fits = NonMaxSuppressionSelect<T>(boxes, scores, work, boxCount, selection, coord[0], coord[1], rows);
    }
  });
  if (!fits)
    return LogicalResult::failure(namingDynamicExtent(
        fmt::format("indices has {} rows, too few for the selected boxes", room.shape[0]), indices, 0));
  // No selected box is a failure, not an empty success; it also covers scores without any batch or
  // class.
  if (rows < 1)
    return LogicalResult::failure("select box num is zero, please check inputs");
  // Copies all rows of the room, not just the selected ones, so the zeros after them reach the
  // caller's buffer too.
  fillIfNotSameView(room, work);
  settleDynamicExtents(indices, room);
  // Set last, so that the number of selected rows has the final say on this axis: with room for
  // 100 rows and 7 boxes selected, the caller reads an extent of 7.
  indices.shape[0] = rows;
  return LogicalResult::success();
}

} // namespace kxtl::native
