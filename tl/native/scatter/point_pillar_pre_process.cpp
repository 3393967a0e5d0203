// PointPillarPreProcess: the points of a cloud grouped into pillars, the
// occupied cells of a grid over the point range, numbered by first arrival.
// Every argument is checked before the outputs are touched: the grid, the
// pillar budget and the coordinate type decide the sizes of the tables the
// pass allocates and the values it stores.
#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "common/binary_checks.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/native/point_pillar.h"
#include "kxtl/operand_separation.h"
#include "kxtl/strides.h"
#include "scatter/point_pillar_types.h"

namespace kxtl::native {
namespace pillar {

// The cell table holds one entry per cell of the first three axes; a grid
// beyond this is refused rather than allocated.
constexpr std::int64_t maxCells = std::int64_t{1} << 28;

// A half has no direct cast here and goes through its bit pattern; every other type is converted
// by a plain cast.
template <typename P>
double featureToDouble(P value) {
  if constexpr (std::is_same_v<P, half>)
    return halfBitsToDouble(value.bits);
  else
    return static_cast<double>(value);
}

// Integers truncate toward zero; a value beyond the type saturates and a
// NaN stores 0, where a plain conversion would be undefined.
template <typename P>
P featureFromDouble(double value) {
  if constexpr (std::is_same_v<P, half>) {
    return half(value);
  } else if constexpr (std::is_floating_point_v<P>) {
    return static_cast<P>(value);
  } else {
    // A NaN compares false with both ends below and would reach the cast, so it is taken out
    // first.
    if (std::isnan(value))
      return 0;
    // With an 8-bit signed P the ends are -128 and 128: 127.9 truncates to 127 and is cast, 128.0
    // meets the upper end and stores 127. The upper end is -lowest because the maximum of a 64-bit
    // type, 2^63 - 1, has no exact double. This relies on P being signed, since an unsigned type
    // would make both ends 0.
    const double truncated = std::trunc(value);
    // Both ends as doubles: -2^(bits-1) and 2^(bits-1), exactly.
    const double lowest = static_cast<double>(std::numeric_limits<P>::min());
    if (truncated <= lowest)
      return std::numeric_limits<P>::min();
    if (truncated >= -lowest)
      return std::numeric_limits<P>::max();
    return static_cast<P>(truncated);
  }
}

// Stays 0 for a type that selectCoordType does not admit, so the caller refuses such types before
// asking.
long coordMaximum(ElementType type) {
  long maximum = 0;
  selectCoordType(type, [&](auto tag) { maximum = std::numeric_limits<ElementOf<decltype(tag)::value>>::max(); });
  return maximum;
}

// Holds references apart from the two limits, so the tensors and vectors it is built from must
// outlive the pass. The pass indexes them without further tests and relies on
// checkPreProcessArguments having accepted them.
struct PreProcessCall {
  const Tensor &points;
  Tensor &pillarsWork;
  Tensor &coordsWork;
  const std::vector<long> &grid;
  const std::vector<double> &pointRange;
  // All lower bounds come first, then all upper bounds, in the order of normIndices; empty turns
  // normalising off. pointRange is laid out the same way, by axis.
  const std::vector<double> &normValues;
  const std::vector<long> &normIndices;
  const std::vector<double> &voxelSize;
  long maxPillars;
  long maxPoints;
};

// The grid size of every cut axis, or the refusal of the call.
std::optional<LogicalResult> gridSizes(const std::vector<double> &pointRange, const std::vector<double> &voxelSize,
                                       std::vector<long> &grid) {
  // Appends to grid, which must arrive empty: the cell product below reads its first three
  // entries. After a refusal grid may be partly filled.
  const std::size_t axes = voxelSize.size();
  for (std::size_t a = 0; a < axes; ++a) {
    // Halves away from zero; a NaN or an infinity fails the range test.
    const double size = std::round((pointRange[axes + a] - pointRange[a]) / voxelSize[a]);
    // Rounding can move the grid's end off the range's end. A range of [0, 7] cut by 3 gives 2
    // cells, so points from 6 on are dropped; [0, 5] cut by 2 gives 3 cells, so a point at 5.5 is
    // still kept.
    if (!(size >= 0 && size <= static_cast<double>(maxCells)))
      return LogicalResult::failure(
          fmt::format("grid size on axis {} must lie in [0, {}], got {}", a, maxCells, size));
    grid.push_back(static_cast<long>(size));
  }
  // Three sizes of up to 2^28 each can overflow 64 bits when multiplied, hence the checked
  // product. Axes past the third are bounded one by one only, as they take no part in the table.
  const std::optional<std::int64_t> cells = checkedProduct(ude::ArrayRef<long>(grid.data(), 3));
  if (!cells || *cells > maxCells)
    return LogicalResult::failure(fmt::format("grid has too many cells, at most {}", maxCells));
  return std::nullopt;
}

// No value means the call is accepted and grid holds one size per axis. The order matters: the
// rank is tested before the last extent is read, and the vector lengths before gridSizes indexes
// them.
std::optional<LogicalResult> checkPreProcessArguments(const Tensor &pillars, const Tensor &coords,
                                                      const Tensor &points, const std::vector<double> &pointRange,
                                                      const std::vector<double> &normValues,
                                                      const std::vector<long> &normIndices,
                                                      const std::vector<double> &voxelSize, long maxPillars,
                                                      long maxPoints, std::vector<long> &grid, OperandData data) {
  if (points.rank < 1)
    return LogicalResult::failure("points must have rank 1 or more");
  const long features = points.shape[points.rank - 1];
  // Four features leave at least the three axes that number the cells.
  if (features < 4)
    return LogicalResult::failure(fmt::format("points must have at least 4 features, got {}", features));
  const long axes = features - 1;
  // Unsigned: twice a host's extent may not fit a long.
  const std::uint64_t rangeSize = 2 * static_cast<std::uint64_t>(axes);
  if (pointRange.size() != rangeSize)
    return LogicalResult::failure(fmt::format("pointRange must hold {} values, got {}", rangeSize, pointRange.size()));
  if (static_cast<long>(voxelSize.size()) != axes)
    return LogicalResult::failure(fmt::format("voxelSize must hold {} values, got {}", axes, voxelSize.size()));
  // Written as a negated comparison so that a NaN is refused as well.
  for (std::size_t a = 0; a < voxelSize.size(); ++a)
    if (!(voxelSize[a] > 0))
      return LogicalResult::failure(
          fmt::format("voxelSize must be greater than zero on axis {}, got {}", a, voxelSize[a]));
  // Keeps the pass's writes through these indices inside one point's slot. Repeats are admitted,
  // and the pass then normalises the same feature again from its previous result.
  for (long index : normIndices)
    if (index < 0 || index >= features)
      return LogicalResult::failure(fmt::format("normIndices must lie in [0, {}), got {}", features, index));
  if (!normValues.empty() && normValues.size() != 2 * normIndices.size())
    return LogicalResult::failure(
        fmt::format("normValues must hold {} values, got {}", 2 * normIndices.size(), normValues.size()));
  if (maxPillars < 0 || maxPoints < 0)
    return LogicalResult::failure("maxPillars and maxPoints must not be negative");
  if (!selectValueType(points.type, [](auto) {}))
    return unknownElementType(points.type);
  if (!selectCoordType(coords.type, [](auto) {}))
    return unknownElementType(coords.type);
  if (pillars.type != points.type)
    return LogicalResult::failure("pillars must have the element type of points");
  const std::vector<long> pillarsShape{1, maxPillars, maxPoints, features};
  const std::vector<long> coordsShape{maxPillars, features};
  if (pillars.getShape().vec() != pillarsShape || coords.getShape().vec() != coordsShape)
    return LogicalResult::failure("pillars must be [1, maxPillars, maxPoints, F] and coords [maxPillars, F]");
  if (auto refused = gridSizes(pointRange, voxelSize, grid))
    return refused;
  // Every value kept in a coordinate: grid sizes, cell numbers, pillar
  // numbers and point counts.
  long largest = std::max(maxPillars, maxPoints);
  for (long size : grid)
    largest = std::max(largest, size);
  // The product fits, being at most maxCells by now, and an empty grid gives -1, which leaves the
  // maximum alone. For a 432 x 496 x 1 grid the last cell is 214271, so a 16-bit signed coordinate
  // type is refused. Since pillar numbers fit too, none can turn into the -1 that marks a free
  // cell.
  largest = std::max(largest, grid[0] * grid[1] * grid[2] - 1);
  if (largest > coordMaximum(coords.type))
    return LogicalResult::failure(fmt::format("coords of element type {} cannot hold {}",
                                              getElementTypeName(coords.type), largest));
  if (data == OperandData::unchecked)
    return std::nullopt;
  // A count that overflows is taken as 1, that is as not empty, so data is still demanded.
  const bool havePoints = checkedElementCount(points).value_or(1) > 0;
  const bool haveSlots = checkedElementCount(pillars).value_or(1) > 0;
  const bool haveRows = checkedElementCount(coords).value_or(1) > 0;
  if ((havePoints && !points.hasData()) || (haveSlots && !pillars.hasData()) || (haveRows && !coords.hasData()))
    return LogicalResult::failure("pillars, coords and points must have data");
  return std::nullopt;
}

// Needs a packed tensor, because it clears one run of bytes. The zeros remain visible in the
// result: slots past a pillar's last point and component 0 of an opened row are not written
// afterwards.
void clearWork(Tensor &work) {
  if (checkedElementCount(work).value_or(0) == 0)
    return;
  std::memset(work.getMutableData<unsigned char>().data(), 0,
              static_cast<std::size_t>(*checkedElementCount(work) * work.getElementByteWidth()));
}

// One pass over the points in row-major order, so the input order decides the pillar numbers and
// which points are kept once a limit is reached.
template <typename P, typename C>
void preProcessPass(const PreProcessCall &call) {
  const long features = call.points.shape[call.points.rank - 1];
  const long axes = features - 1;
  const std::vector<long> &grid = call.grid;
  // Maps a cell to its pillar number, -1 while no point has opened it. If an axis has size 0 the
  // table is empty, but then no point passes the range test and it is not indexed.
  std::vector<C> cellTable(static_cast<std::size_t>(grid[0] * grid[1] * grid[2]), static_cast<C>(-1));
  std::vector<std::int64_t> pointCounts(static_cast<std::size_t>(call.maxPillars), 0);
  std::vector<long> cell(static_cast<std::size_t>(axes));
  std::int64_t opened = 0;
  const bool normalise = !call.normValues.empty();
  const std::size_t normCount = call.normIndices.size();

  const ude::ArrayRef<long> shape = call.points.getShape();
  const ude::ArrayRef<long> leading = shape.take_front(shape.size() - 1);
  const std::vector<long> strides = getStrides(leading, 1);
  const std::int64_t pointCount = checkedElementCount(leading).value_or(0);
  for (std::int64_t i = 0; i < pointCount; ++i) {
    const std::vector<long> coord = getCoord(i, leading, strides);
    // The features are read through a raw pointer, which needs points dense along the last
    // dimension; the other dimensions may have any stride.
    const P *point = call.points.getSubTensor(coord).getData<P>().data();
    bool inside = true;
    for (long a = 0; a < axes && inside; ++a) {
      // With a lower end of -40 and a voxel of 0.5, a coordinate of -39.2 gives 1.6 and so cell 1.
      // Axes past the third are tested too, and a point outside on any axis is dropped.
      const double v = (featureToDouble(point[a]) - call.pointRange[a]) / call.voxelSize[a];
      // Also false for a NaN, which has no cell.
      inside = v >= 0 && v < static_cast<double>(grid[a]);
      if (inside)
        cell[a] = static_cast<long>(std::floor(v));
    }
    if (!inside)
      continue;
    // Axis 0 runs fastest: in a 4 x 3 x 2 grid, cell (1, 2, 1) is (1 * 3 + 2) * 4 + 1 = 21 of 0 to
    // 23. Points that differ only on later axes share a pillar, whose row keeps the first point's
    // cells.
    const long cellNumber = (cell[2] * grid[1] + cell[1]) * grid[0] + cell[0];
    C &owner = cellTable[static_cast<std::size_t>(cellNumber)];
    if (owner == static_cast<C>(-1)) {
      // Skips the point instead of ending the loop, as later points may still belong to pillars
      // already open.
      if (opened == call.maxPillars)
        continue;
      owner = static_cast<C>(opened);
      // The axes are stored in reverse: with four features, cell (x, y, z) becomes the row 0, z,
      // y, x.
      C *row = call.coordsWork.getSubTensor(ude::ArrayRef<long>(opened)).getMutableData<C>().data();
      for (long a = 0; a < axes; ++a)
        row[features - 1 - a] = static_cast<C>(cell[a]);
      ++opened;
    }
    const long q = static_cast<long>(owner);
    std::int64_t &count = pointCounts[static_cast<std::size_t>(q)];
    // A full pillar drops its further points. With maxPoints 0, pillars are still opened and their
    // rows written.
    if (count >= call.maxPoints)
      continue;
    const std::array<long, 3> slotAt{0, q, count};
    P *slot = call.pillarsWork.getSubTensor(ude::ArrayRef<long>(slotAt.data(), 3)).getMutableData<P>().data();
    std::copy(point, point + features, slot);
    // Works on the copy in the slot, so points keeps its values. Bounds of 0 and 255 turn 51 into
    // 0.2, which an integer P stores as 0.
    for (std::size_t r = 0; r < normCount; ++r) {
      P &value = slot[call.normIndices[r]];
      double x = featureToDouble(value);
      if (normalise)
        x = (x - call.normValues[r]) / (call.normValues[normCount + r] - call.normValues[r]);
      value = featureFromDouble<P>(x);
    }
    ++count;
  }
  // Rows of unopened pillars name no cell: the scatter skips a row whose
  // component 0 is negative.
  for (std::int64_t q = opened; q < call.maxPillars; ++q)
    call.coordsWork.getSubTensor(ude::ArrayRef<long>(q)).getMutableData<C>()[0] = static_cast<C>(-1);
}

} // namespace pillar

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult pointPillarPreProcessApart(Tensor &, Tensor &, const Tensor &, const std::vector<double> &,
                                                const std::vector<double> &, const std::vector<long> &,
                                                const std::vector<double> &, const long &, const long &);

// In order: pillars, coords, points, pointRange, normValues, normIndices, voxelSize, maxPillars,
// maxPoints. Three of the vectors share a type and so do the two limits, so swapping them would
// still compile.
LogicalResult PointPillarPreProcess(Tensor &p0, Tensor &p1, const Tensor &p2, const std::vector<double> &p3,
                                    const std::vector<double> &p4, const std::vector<long> &p5,
                                    const std::vector<double> &p6, const long &p7, const long &p8) {
  return callBesideOutputs<InputReading::elements>(&pointPillarPreProcessApart, p0, p1, p2, p3, p4, p5, p6, p7, p8);
}

static LogicalResult
pointPillarPreProcessApart(Tensor &pillars, Tensor &coords, const Tensor &points, const std::vector<double> &pointRange,
                           const std::vector<double> &normValues, const std::vector<long> &normIndices,
                           const std::vector<double> &voxelSize, const long &maxPillars, const long &maxPoints) {
  std::vector<long> grid;
  if (auto refused = pillar::checkPreProcessArguments(pillars, coords, points, pointRange, normValues, normIndices,
                                                      voxelSize, maxPillars, maxPoints, grid, OperandData::checked))
    return *refused;
  Tensor pillarsWork = toContiguous(pillars);
  Tensor coordsWork = toContiguous(coords);
  // Clearing comes before points is read, so points must not share bytes with the outputs; the
  // exported function's detour through callBesideOutputs provides for that.
  pillar::clearWork(pillarsWork);
  pillar::clearWork(coordsWork);
  const Tensor pointsView = toInnerContiguous(points);
  const pillar::PreProcessCall call{pointsView, pillarsWork, coordsWork, grid, pointRange, normValues,
                                    normIndices, voxelSize,   maxPillars, maxPoints};
  // The results of both selections can be ignored, because the argument check has already admitted
  // the two types.
  pillar::selectValueType(points.type, [&](auto point) {
    pillar::selectCoordType(coords.type, [&](auto coord) {
      pillar::preProcessPass<ElementOf<decltype(point)::value>, ElementOf<decltype(coord)::value>>(call);
    });
  });
  // Brings the results back to outputs whose work tensor is a separate dense copy; where it is the
  // same view, they are already in place.
  fillIfNotSameView(pillars, pillarsWork);
  fillIfNotSameView(coords, coordsWork);
  return LogicalResult::success();
}

} // namespace kxtl::native
