// PointPillarPreProcess and PointPillarScatter: the worked grids, dropping,
// normalisation, the scatter against a numpy loop for every type pair, the
// two kernels as a pipeline, refusals in check order, views, trace lines,
// and both run by name.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "common/tests/kernel_support.h"
#include "default_logger_capture.h"
#include "host_run.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/point_pillar.h"
#include "scatter_test_support.h"

namespace kxtl::native {
namespace {

using ET = ElementType;
using test::makeTensor;
using test::readElements;
using Doubles = std::vector<double>;
using Longs = std::vector<long>;

// The usual four-feature grid: G = (440, 500, 1).
const Doubles kittiRange = {0, -40, -3, 70.4, 40, 1};
// The range holds three minimums, then three maximums. The cells per axis are (max - min) / size:
// 70.4 / 0.16 = 440, 80 / 0.16 = 500 and 4 / 4 = 1.
const Doubles kittiVoxel = {0.16, 0.16, 4};

// Every byte of the tensor's storage, where it has any.
void fillBytes(Tensor &tensor, int byte) {
  // A budget of zero pillars or zero slots gives an output without bytes, and memset must not be
  // handed a null pointer even for a length of 0.
  if (tensor.storage && tensor.storage->size > 0)
    std::memset(tensor.storage->data, byte, tensor.storage->size);
}

// Both outputs of one run: pillars is [1, maxPillars, maxPoints, F], coords is [maxPillars, F].
struct PreProcessed {
  Tensor pillars;
  Tensor coords;
};

// The attributes of one run. The defaults let a test pass {} for the usual grid without
// normalisation, or change just the fields it is about. A range covers F - 1 axes, so with four
// features pointRange has 6 values and voxelSize has 3.
struct Grid {
  Doubles pointRange = kittiRange;
  Doubles voxelSize = kittiVoxel;
  Doubles normValues = {};
  Longs normIndices = {};
};

// Allocates outputs that match the budget and the type of points, runs the kernel and hands both
// back. Tests of refusals or of strided outputs call the kernel directly, since this helper
// expects success and makes contiguous tensors.
PreProcessed preProcess(const Tensor &points, const Grid &grid, long maxPillars, long maxPoints,
                        ET coordType = ET::si32) {
  // F is the last dimension whatever the rank of points, so a [2, 3, 4] input is six points of
  // four features.
  const long features = points.shape[points.rank - 1];
  PreProcessed out{allocateContiguousTensor({1, maxPillars, maxPoints, features}, points.type),
                   allocateContiguousTensor({maxPillars, features}, coordType)};
  // Whatever the outputs held before, the kernel starts from zeros.
  fillBytes(out.pillars, 0x33);
  fillBytes(out.coords, 0x33);
  // The kernel takes the normalisation lists before voxelSize, unlike the field order of Grid.
  // Three of these arguments have the same vector type, so a swapped pair would still compile.
  const LogicalResult result = PointPillarPreProcess(out.pillars, out.coords, points, grid.pointRange,
                                                     grid.normValues, grid.normIndices, grid.voxelSize, maxPillars,
                                                     maxPoints);
  // ASSERT_TRUE needs a function returning void, so a failure is only recorded here and the caller
  // goes on to compare the outputs.
  EXPECT_TRUE(result.succeeded) << result.message;
  return out;
}

// coords rows of unopened pillars: -1, then zeros.
std::vector<int> unopenedRows(long count) {
  // Four entries per row, so this fits runs with F = 4 only.
  std::vector<int> rows;
  for (long q = 0; q < count; ++q)
    rows.insert(rows.end(), {-1, 0, 0, 0});
  return rows;
}

TEST(PointPillarPreProcess, FirstPointOpensPillarZero) {
  // First point: x 0.17 / 0.16 = 1.06, y 0.2 / 0.16 = 1.25, z 3 / 4 = 0.75, each cut to a whole
  // cell: (1, 1, 0). The cell number is 1 * 440 + 1 = 441. The coords row puts a 0 first and then
  // the axes in reverse order: (0, z, y, x) = (0, 0, 1, 1).
  const Tensor points = makeTensor<float>({2, 4}, ET::f32, {0.17f, -39.8f, 0, 0.5f, 0.2f, -39.7f, 0.5f, 0.25f});
  const PreProcessed out = preProcess(points, {}, 3, 2);
  // Cell (1, 1, 0), cell number 441, for both points: slots 0 and 1.
  std::vector<int> coords = {0, 0, 1, 1};
  // The budget is three pillars and one was opened, which leaves two rows.
  const std::vector<int> rest = unopenedRows(2);
  coords.insert(coords.end(), rest.begin(), rest.end());
  EXPECT_EQ(readElements<int>(out.coords), coords);
  std::vector<float> pillars = {0.17f, -39.8f, 0, 0.5f, 0.2f, -39.7f, 0.5f, 0.25f};
  // The two points fill both slots of pillar 0. The other 16 floats, pillars 1 and 2, must be zero
  // in spite of the 0x33 bytes put there before the run.
  pillars.resize(3 * 2 * 4, 0.0f);
  EXPECT_EQ(readElements<float>(out.pillars), pillars);
}

TEST(PointPillarPreProcess, PointsAreDroppedOutsideTheGridAndBudget) {
  // Axis 0 of grid (0, 4) in cells of 1; axes 1 and 2 one cell each.
  Grid grid;
  // Only x tells the cells apart here, so the last entry of a coords row is the cell number as
  // well.
  grid.pointRange = {0, 0, 0, 4, 1, 1};
  grid.voxelSize = {1, 1, 1};
  // A NaN compares false with everything, so a test written as "below the minimum or past the
  // maximum" would let it through.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Four floats make one point. The expected pillars hold maxPillars * maxPoints * 4 floats, and
  // the expected coords four entries per pillar of the budget.
  struct Case {
    const char *name;
    std::vector<float> points;
    long maxPillars;
    long maxPoints;
    std::vector<int> coords;
    std::vector<float> pillars;
  };
  // A cell includes its lower face: x = 0 is kept, while x = 4 would be cell 4 of 4 and is
  // dropped. For -0.001 the sign must count before the cut to an integer, because truncation alone
  // would give cell 0. In the budget case the points fall in cells 1, 3 and 1: cell 3 finds no
  // pillar left, yet the third point still joins pillar 0.
  const std::vector<Case> cases = {
      {"at the minimum", {0, 0, 0, 7}, 1, 1, {0, 0, 0, 0}, {0, 0, 0, 7}},
      {"on the far face", {4, 0, 0, 7}, 1, 1, {-1, 0, 0, 0}, {0, 0, 0, 0}},
      {"just below the minimum", {-0.001f, 0, 0, 7}, 1, 1, {-1, 0, 0, 0}, {0, 0, 0, 0}},
      {"far outside", {1e30f, 0, 0, 7}, 1, 1, {-1, 0, 0, 0}, {0, 0, 0, 0}},
      {"not a number", {nan, 0, 0, 7, 1, nan, 0, 7}, 1, 1, {-1, 0, 0, 0}, {0, 0, 0, 0}},
      {"infinite", {2, 0, -inf, 7}, 1, 1, {-1, 0, 0, 0}, {0, 0, 0, 0}},
      // Budget of one pillar: the second cell's point is dropped, the first
      // cell still takes its second point.
      {"budget exhausted", {1, 0, 0, 1, 3, 0, 0, 2, 1.5f, 0, 0, 3}, 1, 2, {0, 0, 0, 1}, {1, 0, 0, 1, 1.5f, 0, 0, 3}},
      {"pillar full", {1, 0, 0, 1, 1.5f, 0, 0, 3}, 1, 1, {0, 0, 0, 1}, {1, 0, 0, 1}},
      // K = 0: the pillar opens, no point is stored.
      {"no slots", {2, 0, 0, 1}, 1, 0, {0, 0, 0, 2}, {}},
      {"no pillars", {2, 0, 0, 1}, 0, 1, {}, {}},
  };
  for (const Case &c : cases) {
    const long count = static_cast<long>(c.points.size()) / 4;
    const PreProcessed out = preProcess(makeTensor<float>({count, 4}, ET::f32, c.points), grid, c.maxPillars,
                                        c.maxPoints);
    EXPECT_EQ(readElements<int>(out.coords), c.coords) << c.name;
    EXPECT_EQ(readElements<float>(out.pillars), c.pillars) << c.name;
  }
}

// The rounded cell count decides what is kept, not the maximum of the range. With 70 cells, x =
// 69.6 is in cell 69 and stays although it is past 69.5. With 69 cells, x = 69.2 is also in cell
// 69 but goes, although it is below 69.49.
TEST(PointPillarPreProcess, GridSizesRoundHalvesAwayFromZero) {
  struct Case {
    double maximum;
    float x;
    bool kept;
  };
  // (max - min) / size = 69.5 gives 70 cells, 69.49 gives 69.
  for (const Case &c : std::vector<Case>{{69.5, 69.6f, true}, {69.49, 69.2f, false}, {69.49, 68.9f, true}}) {
    Grid grid;
    grid.pointRange = {0, 0, 0, c.maximum, 1, 1};
    grid.voxelSize = {1, 1, 1};
    const PreProcessed out = preProcess(makeTensor<float>({1, 4}, ET::f32, {c.x, 0, 0, 1}), grid, 1, 1);
    // The first entry of the only row tells the outcome: 0 for an opened pillar, -1 for none.
    EXPECT_EQ(readElements<int>(out.coords)[0], c.kept ? 0 : -1) << c.maximum << " " << c.x;
  }
  // A grid size of 0 drops every point: -1 starts every coordinate row.
  Grid flat;
  // Axis 2 has 0.4 / 1, which rounds to 0 cells. Both points lie inside the range, with z = 0 and
  // 0.1, and are dropped all the same. An empty grid is therefore a success with no pillars, not a
  // refusal.
  flat.pointRange = {0, 0, 0, 4, 1, 0.4};
  flat.voxelSize = {1, 1, 1};
  const PreProcessed out = preProcess(makeTensor<float>({2, 4}, ET::f32, {1, 0, 0, 1, 2, 0, 0.1f, 1}), flat, 2, 1);
  EXPECT_EQ(readElements<int>(out.coords), unopenedRows(2));
  EXPECT_EQ(readElements<float>(out.pillars), std::vector<float>(8, 0.0f));
}

// A listed feature becomes (value - min) / (max - min), worked out in double and then converted to
// the type of points. The cases cover rounding to float, truncation, saturation, repeated indices
// and the trip through double without any values.
TEST(PointPillarPreProcess, NormalisationInDouble) {
  Grid grid;
  grid.pointRange = {0, 0, 0, 4, 4, 4};
  grid.voxelSize = {1, 1, 1};
  grid.normIndices = {3};
  // 51 / 255 = 0.2, and the stored result must be the float nearest to that.
  grid.normValues = {0, 255};
  const PreProcessed floats = preProcess(makeTensor<float>({1, 4}, ET::f32, {1, 1, 1, 51}), grid, 1, 1);
  EXPECT_EQ(readElements<float>(floats.pillars), (std::vector<float>{1, 1, 1, 0.2f}));
  // si8: 100 / 200 = 0.5 and -100 / 200 = -0.5 both truncate to 0; a value
  // beyond the type saturates instead of wrapping.
  grid.normValues = {0, 200};
  // The first two points share cell (1, 1, 1) and fill pillar 0. The third opens pillar 1, where
  // 127 / 200 = 0.635 also truncates to 0, and its second slot stays zero.
  const Tensor bytes = makeTensor<signed char>({3, 4}, ET::si8, {1, 1, 1, 100, 1, 1, 1, -100, 2, 2, 2, 127});
  const PreProcessed small = preProcess(bytes, grid, 2, 2, ET::si8);
  EXPECT_EQ(readElements<signed char>(small.pillars), (std::vector<signed char>{1, 1, 1, 0, 1, 1, 1, 0, 2, 2, 2, 0, 0, 0, 0, 0}));
  // 100 / 0.5 = 200 is above the si8 maximum of 127 and is stored as 127. Wrapping would have
  // given -56.
  grid.normValues = {0, 0.5};
  const PreProcessed saturated = preProcess(makeTensor<signed char>({1, 4}, ET::si8, {1, 1, 1, 100}), grid, 1, 1);
  EXPECT_EQ(readElements<signed char>(saturated.pillars), (std::vector<signed char>{1, 1, 1, 127}));
  // An index listed twice is applied twice.
  grid.normIndices = {3, 3};
  // normValues lists all minimums first and then all maximums, not pairs. The first pass uses 0
  // and 1: (8 - 0) / 1 = 8. The second uses 2 and 4 on that result: (8 - 2) / 2 = 3. Read as
  // pairs, the same numbers would end at 1.
  grid.normValues = {0, 2, 1, 4};
  const PreProcessed twice = preProcess(makeTensor<float>({1, 4}, ET::f32, {1, 1, 1, 8}), grid, 1, 1);
  EXPECT_EQ(readElements<float>(twice.pillars), (std::vector<float>{1, 1, 1, 3}));
  // Without normValues a listed si64 feature only passes through double:
  // 2^53 + 1 comes back as 2^53.
  grid.normIndices = {3};
  grid.normValues = {};
  // This value lies halfway between the neighbouring doubles 2^53 and 2^53 + 2, and the tie goes
  // to the even one, 2^53. A plain copy of the integer would keep the last 1, so the expected
  // value shows the conversion took place.
  const long big = (1L << 53) + 1;
  const PreProcessed wide = preProcess(makeTensor<long>({1, 4}, ET::si64, {1, 1, 1, big}), grid, 1, 1, ET::si64);
  EXPECT_EQ(readElements<long>(wide.pillars), (std::vector<long>{1, 1, 1, 1L << 53}));
}

TEST(PointPillarPreProcess, PointsWalkInRowMajorOrderForEveryTypePair) {
  Grid grid;
  grid.pointRange = {0, 0, 0, 4, 4, 4};
  grid.voxelSize = {1, 1, 1};
  // [2, 3, 4]: six points of one cell, visited (0, 0) ... (1, 2).
  std::vector<int> values;
  // Each point has x = 3, y = 2, z = 1, which gives the coords row (0, 1, 2, 3). The fourth
  // feature numbers the points, so a different walking order would show up in the slots.
  for (int i = 0; i < 6; ++i)
    values.insert(values.end(), {3, 2, 1, i});
  for (ET pointType : {ET::si8, ET::si16, ET::si32, ET::si64, ET::f16, ET::f32}) {
    std::vector<std::uint64_t> bits;
    // The points are written as raw bits so that one comparison serves all types. The values run
    // from 0 to 5, so the integer bits need no mask to the element width.
    for (int value : values) {
      if (pointType == ET::f16)
        bits.push_back(half(static_cast<double>(value)).bits);
      else if (pointType == ET::f32)
        bits.push_back(std::bit_cast<std::uint32_t>(static_cast<float>(value)));
      else
        bits.push_back(static_cast<std::uint64_t>(value));
    }
    const Tensor points = test::makeBits(pointType, {2, 3, 4}, bits);
    for (ET coordType : {ET::si8, ET::si16, ET::si32, ET::si64}) {
      // Six slots take all six points into pillar 0, and pillar 1 stays unopened to show the -1
      // row in each coords type.
      const PreProcessed out = preProcess(points, grid, 2, 6, coordType);
      std::vector<std::uint64_t> expectedPillars = bits;
      expectedPillars.resize(2 * 6 * 4, 0);
      const std::string name = std::string(getElementTypeName(pointType)) + "/" + getElementTypeName(coordType);
      EXPECT_EQ(test::readBits(out.pillars), expectedPillars) << name;
      // The expected bits are zero-extended to 64, so -1 is all ones over the element's own width
      // and zeros above it.
      const std::uint64_t minusOne = coordType == ET::si8    ? 0xFF
                                     : coordType == ET::si16 ? 0xFFFF
                                     : coordType == ET::si32 ? 0xFFFFFFFF
                                                             : ~std::uint64_t{0};
      EXPECT_EQ(test::readBits(out.coords), (std::vector<std::uint64_t>{0, 1, 2, 3, minusOne, 0, 0, 0})) << name;
    }
  }
}

TEST(PointPillarPreProcess, StridedOutputsGetTheSameValues) {
  // The points fall in cells (1, 1, 0) and (3, 250, 0), so two of the three pillars are opened.
  const Tensor points = makeTensor<float>({2, 4}, ET::f32, {0.17f, -39.8f, 0, 0.5f, 0.5f, 0, 0, 1});
  const PreProcessed dense = preProcess(points, {}, 3, 2);
  // coords as every other element of a [3, 8] storage.
  Tensor base = allocateContiguousTensor({3, 8}, ET::si32);
  for (int &value : base.getMutableData<int>())
    value = 55;
  // Strides are in bytes: 32 is a row of eight si32 and 8 is two elements. The view sees columns
  // 0, 2, 4 and 6 of the base.
  Tensor coords = kxtl::test::makeView(base, {3, 4}, {32, 8}, 0);
  Tensor pillars = allocateContiguousTensor({1, 3, 2, 4}, ET::f32);
  ASSERT_TRUE(
      PointPillarPreProcess(pillars, coords, points, kittiRange, {}, {}, kittiVoxel, 3, 2).succeeded);
  EXPECT_EQ(readElements<int>(coords), readElements<int>(dense.coords));
  // Element 1 lies between two elements of the view. It must keep its 55, so a result may not be
  // written back as one solid block.
  EXPECT_EQ(readElements<int>(base)[1], 55);
  EXPECT_TRUE(Tensor::equal(pillars, dense.pillars));
}

// Each refusal must come with its exact message, which tells which check answered, and before a
// single output byte changes.
TEST(PointPillarPreProcess, RefusalsInCheckOrderLeaveTheOutputsAlone) {
  struct Case {
    const char *name;
    Longs pointsShape;
    ET pointsType;
    ET coordsType;
    Doubles pointRange;
    Doubles voxelSize;
    Doubles normValues;
    Longs normIndices;
    long maxPillars;
    long maxPoints;
    const char *message;
  };
  const Doubles r = {0, 0, 0, 4, 4, 4};
  const Doubles v = {1, 1, 1};
  // A few limits worked out: 1e5 * 1e5 cells is 1e10, over the total limit although each axis
  // alone is within it. si8 ends at 127, so 200 pillars do not fit. The 20 * 20 * 1 grid has cell
  // numbers up to 399, which do not fit either, although no single coordinate goes past 19.
  const std::vector<Case> cases = {
      {"rank 0", {}, ET::f32, ET::si32, r, v, {}, {}, 2, 2, "points must have rank 1 or more"},
      {"three features", {2, 3}, ET::f32, ET::si32, r, v, {}, {}, 2, 2, "points must have at least 4 features, got 3"},
      {"range size", {2, 4}, ET::f32, ET::si32, {0, 0, 4, 4}, v, {}, {}, 2, 2, "pointRange must hold 6 values, got 4"},
      {"voxel size count", {2, 4}, ET::f32, ET::si32, r, {1, 1}, {}, {}, 2, 2, "voxelSize must hold 3 values, got 2"},
      {"voxel of zero", {2, 4}, ET::f32, ET::si32, r, {1, 0, 1}, {}, {}, 2, 2,
       "voxelSize must be greater than zero on axis 1, got 0"},
      {"negative voxel", {2, 4}, ET::f32, ET::si32, r, {-1, 1, 1}, {}, {}, 2, 2,
       "voxelSize must be greater than zero on axis 0, got -1"},
      {"norm index past F", {2, 4}, ET::f32, ET::si32, r, v, {}, {4}, 2, 2, "normIndices must lie in [0, 4), got 4"},
      {"negative norm index", {2, 4}, ET::f32, ET::si32, r, v, {0, 1}, {-1}, 2, 2,
       "normIndices must lie in [0, 4), got -1"},
      {"norm values count", {2, 4}, ET::f32, ET::si32, r, v, {0, 1, 2}, {3}, 2, 2, "normValues must hold 2 values, got 3"},
      {"negative budget", {2, 4}, ET::f32, ET::si32, r, v, {}, {}, -1, 2, "maxPillars and maxPoints must not be negative"},
      {"f64 points", {2, 4}, ET::f64, ET::si32, r, v, {}, {}, 2, 2, "unknown element type: f64"},
      {"ui8 coords", {2, 4}, ET::f32, ET::ui8, r, v, {}, {}, 2, 2, "unknown element type: ui8"},
      {"negative grid", {2, 4}, ET::f32, ET::si32, {0, 0, 0, -4, 4, 4}, v, {}, {}, 2, 2,
       "grid size on axis 0 must lie in [0, 268435456], got -4"},
      {"grid of too many cells", {2, 4}, ET::f32, ET::si32, {0, 0, 0, 1e5, 1e5, 1}, v, {}, {}, 2, 2,
       "grid has too many cells, at most 268435456"},
      {"coords too narrow for P", {2, 4}, ET::f32, ET::si8, r, v, {}, {}, 200, 2, "coords of element type si8 cannot hold 200"},
      {"coords too narrow for cells", {2, 4}, ET::f32, ET::si8, {0, 0, 0, 20, 20, 1}, v, {}, {}, 2, 2,
       "coords of element type si8 cannot hold 399"},
  };
  for (const Case &c : cases) {
    Tensor points = allocateContiguousTensor(c.pointsShape, c.pointsType);
    std::memset(points.storage->data, 0, points.storage->size);
    // The rank 0 case has no last dimension, and back() on an empty vector is undefined, so 4
    // stands in to shape the outputs.
    const long features = c.pointsShape.empty() ? 4 : c.pointsShape.back();
    // A budget of -1 cannot be a dimension. The outputs get zero pillars while the kernel still
    // receives the -1.
    const long slots = std::max(c.maxPillars, 0L);
    Tensor pillars = allocateContiguousTensor({1, slots, c.maxPoints, features}, c.pointsType);
    Tensor coords = allocateContiguousTensor({slots, features}, c.coordsType);
    fillBytes(pillars, 0x5A);
    fillBytes(coords, 0x5A);
    const auto pillarsBefore = test::storageBytes(pillars);
    const auto coordsBefore = test::storageBytes(coords);
    const LogicalResult result = PointPillarPreProcess(pillars, coords, points, c.pointRange, c.normValues,
                                                       c.normIndices, c.voxelSize, c.maxPillars, c.maxPoints);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_EQ(test::storageBytes(pillars), pillarsBefore) << c.name;
    EXPECT_EQ(test::storageBytes(coords), coordsBefore) << c.name;
  }
  // A feature count whose double does not fit a long.
  const long most = std::numeric_limits<long>::max();
  // The range needs 2 * (F - 1) values. With F = 2^63 - 1 that is 2^64 - 4, beyond a long, and the
  // message must still print it exactly. The tensor has no storage, so the refusal has to come
  // from the shape alone.
  const Tensor huge(Longs{1, most}, Longs{0, 4}, ET::f32, 0, nullptr);
  Tensor noPillars, noCoords;
  EXPECT_EQ(PointPillarPreProcess(noPillars, noCoords, huge, kittiRange, {}, {}, kittiVoxel, 2, 2).message,
            "pointRange must hold 18446744073709551612 values, got 6");
  // Outputs that do not match the budget.
  const Tensor points = makeTensor<float>({1, 4}, ET::f32, {1, 1, 1, 1});
  Tensor pillars = allocateContiguousTensor({1, 2, 2, 4}, ET::f32);
  // Three rows against a budget of two pillars. The pillars tensor itself has the right shape, so
  // coords alone causes the refusal.
  Tensor coords = allocateContiguousTensor({3, 4}, ET::si32);
  EXPECT_EQ(PointPillarPreProcess(pillars, coords, points, kittiRange, {}, {}, kittiVoxel, 2, 2).message,
            "pillars must be [1, maxPillars, maxPoints, F] and coords [maxPillars, F]");
  // The coords tensor still has its wrong row count here, so getting the type message shows that
  // the type of pillars is checked before the shapes.
  Tensor halves = allocateContiguousTensor({1, 2, 2, 4}, ET::f16);
  EXPECT_EQ(PointPillarPreProcess(halves, coords, points, kittiRange, {}, {}, kittiVoxel, 2, 2).message,
            "pillars must have the element type of points");
}

// ---- PointPillarScatter ----

struct ScatterCase {
  // The output shape [N, H, W, C].
  Longs canvas;
  // The leading dimensions that coords and features share. Each index into them is one pillar.
  Longs leading;
  // Last dimension of coords, at least 4.
  long components;
  // Last dimension of features. It may be larger than C, and values past C are not written.
  long rowLength;
  std::vector<long> coords;
  std::vector<long> features;
  std::vector<long> expected;
};

// The fixture is included inside the braces, so its entries must be ScatterCase initialisers in
// the order of the fields above.
const std::vector<ScatterCase> scatterCases = {
#include "fixtures/point_pillar_scatter_fixture.inc"
};

// Small integers as elements of a value type's bits.
std::vector<std::uint64_t> featureBits(ET type, const std::vector<long> &values) {
  std::vector<std::uint64_t> bits;
  for (long value : values) {
    // The integer branch masks to the element width, so a negative value does not carry sign bits
    // above it: -3 as si8 is 0xFD. For si64 the shift is 0 and the mask keeps every bit.
    if (type == ET::f16)
      bits.push_back(half(static_cast<double>(value)).bits);
    else if (type == ET::f32)
      bits.push_back(std::bit_cast<std::uint32_t>(static_cast<float>(value)));
    else
      bits.push_back(static_cast<std::uint64_t>(value) & (~std::uint64_t{0} >> (64 - 8 * getElementByteWidth(type))));
  }
  return bits;
}

// The shape is taken by value, so the caller's copy is unchanged: {3} and 4 give {3, 4}.
Longs withLast(Longs shape, long last) {
  shape.push_back(last);
  return shape;
}

TEST(PointPillarScatter, MatchesNumpyForEveryTypePair) {
  for (const ScatterCase &c : scatterCases) {
    for (ET featureType : {ET::si8, ET::si16, ET::si32, ET::si64, ET::f16, ET::f32}) {
      for (ET coordType : {ET::si8, ET::si16, ET::si32, ET::si64}) {
        const Tensor coords = test::makeIndices(coordType, withLast(c.leading, c.components), c.coords);
        const Tensor features =
            test::makeBits(featureType, withLast(c.leading, c.rowLength), featureBits(featureType, c.features));
        Tensor fout = allocateContiguousTensor(c.canvas, featureType);
        // Cells that no row names must come out as zero, which shows only if the canvas starts
        // with something else.
        std::memset(fout.storage->data, 0x77, fout.storage->size);
        const LogicalResult result = PointPillarScatter(fout, features, coords, c.canvas);
        ASSERT_TRUE(result.succeeded) << result.message;
        EXPECT_EQ(test::readBits(fout), featureBits(featureType, c.expected))
            << getElementTypeName(featureType) << "/" << getElementTypeName(coordType);
      }
    }
  }
}

// A coords row is read as (n, unused, h, w). A row with n, h or w outside the canvas is skipped
// without an error, and when rows name the same cell the later one stays.
TEST(PointPillarScatter, RowsThatNameNoCellAndOtherEdges) {
  struct Case {
    const char *name;
    Longs canvas;
    Longs coordsShape;
    std::vector<int> coords;
    Longs featuresShape;
    std::vector<float> features;
    std::vector<float> expected;
  };
  // In "outside" the four rows fail on n = 1, h = 2, w = 2 and h = -1 in turn. In "single pillar
  // of rank 1" the whole coords tensor is one row that names w = 1, and the third feature, 10, is
  // past the two channels. In "batched pillars" the first pillar goes to n = 1 and the second to n
  // = 0, so the output is {4, 3}.
  const std::vector<Case> cases = {
      {"no pillars", {1, 2, 2, 1}, {0, 4}, {}, {0, 1}, {}, {0, 0, 0, 0}},
      // Component 1 is never read; component 0 of -1 skips the row.
      {"component 0 negative", {1, 2, 2, 1}, {2, 4}, {-1, 0, 1, 1, 0, 99, 0, 1}, {2, 1}, {5, 6}, {0, 6, 0, 0}},
      {"outside", {1, 2, 2, 1}, {4, 4}, {1, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, -1, 0}, {4, 1}, {1, 2, 3, 4},
       {0, 0, 0, 0}},
      // Rows of zeros are a cell like any other: the last one wins.
      {"zero rows", {1, 2, 2, 2}, {3, 4}, {0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0}, {3, 2}, {1, 2, 3, 4, 5, 6},
       {5, 6, 0, 0, 0, 0, 3, 4}},
      {"single pillar of rank 1", {1, 1, 2, 2}, {4}, {0, 7, 0, 1}, {3}, {8, 9, 10}, {0, 0, 8, 9}},
      {"batched pillars", {2, 1, 1, 1}, {2, 1, 4}, {1, 0, 0, 0, 0, 0, 0, 0}, {2, 1, 1}, {3, 4}, {4, 3}},
      {"no channels", {1, 1, 1, 0}, {1, 4}, {0, 0, 0, 0}, {1, 1}, {5}, {}},
  };
  for (const Case &c : cases) {
    const Tensor coords = makeTensor<int>(c.coordsShape, ET::si32, c.coords);
    const Tensor features = makeTensor<float>(c.featuresShape, ET::f32, c.features);
    Tensor fout = allocateContiguousTensor(c.canvas, ET::f32);
    // The canvas without channels has no elements, hence the helper with its size check instead of
    // a bare memset.
    fillBytes(fout, 0x77);
    const LogicalResult result = PointPillarScatter(fout, features, coords, c.canvas);
    ASSERT_TRUE(result.succeeded) << c.name << ": " << result.message;
    EXPECT_EQ(readElements<float>(fout), c.expected) << c.name;
  }
}

// Rows of pillars the pre-processing never opened start with -1: they no
// longer overwrite cell (0, 0, 0).
TEST(PointPillarScatter, UnopenedPillarsOfThePreProcessingWriteNothing) {
  Grid grid;
  grid.pointRange = {0, 0, 0, 4, 4, 1};
  grid.voxelSize = {1, 1, 1};
  // Points at cells (x, y) = (0, 0) and (3, 2); four pillars of budget.
  const Tensor points = makeTensor<float>({2, 4}, ET::f32, {0.5f, 0.5f, 0.5f, 1, 3.5f, 2.5f, 0.5f, 1});
  // Two pillars are opened with coords (0, 0, 0, 0) and (0, 0, 2, 3). Rows 2 and 3 start with -1.
  const PreProcessed pre = preProcess(points, grid, 4, 1, ET::si64);
  // One channel per pillar. If the -1 rows were taken as cell (0, 0, 0), the 40 of the last one
  // would replace the 10.
  const Tensor features = makeTensor<float>({4, 1}, ET::f32, {10, 20, 30, 40});
  Tensor fout = allocateContiguousTensor({1, 4, 4, 1}, ET::f32);
  ASSERT_TRUE(PointPillarScatter(fout, features, pre.coords, {1, 4, 4, 1}).succeeded);
  std::vector<float> expected(16, 0.0f);
  expected[0] = 10;          // (h, w) = (0, 0), pillar 0
  expected[2 * 4 + 3] = 20;  // (h, w) = (2, 3), pillar 1
  EXPECT_EQ(readElements<float>(fout), expected);
}

TEST(PointPillarScatter, ViewsOfTheCanvas) {
  // Pillar 0 goes to (h, w) = (0, 1) and pillar 1 to (1, 0). The other two cells of the view must
  // turn from 9 to 0.
  const Tensor coords = makeTensor<int>({2, 4}, ET::si32, {0, 0, 0, 1, 0, 0, 1, 0});
  const Tensor features = makeTensor<short>({2, 2}, ET::si16, {1, 2, 3, 4});
  // Innermost axis strided: through the copy; storage between untouched.
  Tensor base = allocateContiguousTensor({1, 2, 2, 4}, ET::si16);
  for (short &value : base.getMutableData<short>())
    value = 9;
  // The channel stride of 4 bytes is two si16, so the view takes every other element and a feature
  // row cannot be copied as one block.
  Tensor strided = kxtl::test::makeView(base, {1, 2, 2, 2}, {32, 16, 8, 4}, 0);
  ASSERT_TRUE(PointPillarScatter(strided, features, coords, {1, 2, 2, 2}).succeeded);
  EXPECT_EQ(readElements<short>(strided), (std::vector<short>{0, 0, 1, 2, 3, 4, 0, 0}));
  EXPECT_EQ(readElements<short>(base)[1], 9);
  // Outer axes strided, innermost dense: written in place.
  Tensor rows = allocateContiguousTensor({1, 2, 4, 2}, ET::si16);
  for (short &value : rows.getMutableData<short>())
    value = 9;
  // Channels are adjacent at 2 bytes. The row stride of 16 steps over four columns, of which the
  // view shows the first two.
  Tensor inPlace = kxtl::test::makeView(rows, {1, 2, 2, 2}, {32, 16, 4, 2}, 0);
  ASSERT_TRUE(PointPillarScatter(inPlace, features, coords, {1, 2, 2, 2}).succeeded);
  EXPECT_EQ(readElements<short>(inPlace), (std::vector<short>{0, 0, 1, 2, 3, 4, 0, 0}));
  // Element 4 is column 2 of the first row, the first one outside the view. Clearing the canvas
  // must not reach it.
  EXPECT_EQ(readElements<short>(rows)[4], 9);
}

TEST(PointPillarScatter, TraceLineOfTheNamedFeature) {
  // Pillar 0 lands on (n, h, w) = (0, 1, 2), so its channel 0 is element [0, 1, 2, 0] of fout.
  // Pillar 1 starts with -1.
  const Tensor coords = makeTensor<int>({2, 4}, ET::si32, {0, 0, 1, 2, -1, 0, 0, 0});
  struct Case {
    ET type;
    std::vector<std::uint64_t> features;
    const char *line;
  };
  const std::vector<Case> cases = {
      {ET::f16, {0x3E00, 0x3C00, 0x4000, 0x4200}, "info|fout[[0,1,2,0]] = res // 1.5\n"},
      {ET::si8, {0xFD, 0x01, 0x02, 0x03}, "info|fout[[0,1,2,0]] = res // -3\n"},
  };
  for (const Case &c : cases) {
    const Tensor features = test::makeBits(c.type, {2, 2}, c.features);
    // A run without a trace point gives the reference, since tracing may add a line but not change
    // the result. The empty canvas argument is accepted, and the extents then come from fout.
    Tensor plain = allocateContiguousTensor({1, 2, 3, 2}, c.type);
    ASSERT_TRUE(PointPillarScatter(plain, features, coords, {}).succeeded);
    // A point needs one entry per dimension of features, here pillar and channel. {0} and {0, 0,
    // 0} have the wrong count, and {1, 0} names the skipped pillar.
    for (const Longs &point : std::vector<Longs>{{0, 0}, {1, 0}, {0}, {0, 0, 0}}) {
      kxtl::test::DefaultLoggerCapture capture;
      test::TracePoint trace(point);
      Tensor fout = allocateContiguousTensor({1, 2, 3, 2}, c.type);
      ASSERT_TRUE(PointPillarScatter(fout, features, coords, {}).succeeded);
      EXPECT_TRUE(Tensor::equal(fout, plain));
      // Pillar 1 is skipped; other numbers of entries name nothing.
      EXPECT_EQ(capture.text(), point == Longs({0, 0}) ? c.line : "") << point.size();
    }
  }
}

TEST(PointPillarScatter, RefusalsInCheckOrderLeaveTheCanvasAlone) {
  struct Case {
    const char *name;
    Longs canvas;
    ET foutType;
    Longs featuresShape;
    ET featuresType;
    Longs coordsShape;
    ET coordsType;
    const char *message;
  };
  // Where one type is unsupported, the related tensors agree with it: the f64 case has f64
  // features too, so the mismatch check cannot be what answers. Only rows shorter than C are
  // refused; longer ones are accepted.
  const std::vector<Case> cases = {
      {"rank 3", {2, 2, 2}, ET::f32, {3, 2}, ET::f32, {3, 4}, ET::si32, "fout must have rank 4 [N, H, W, C], got 3"},
      {"f64 fout", {1, 2, 2, 2}, ET::f64, {3, 2}, ET::f64, {3, 4}, ET::si32, "unknown element type: f64"},
      {"ui8 coords", {1, 2, 2, 2}, ET::f32, {3, 2}, ET::f32, {3, 4}, ET::ui8, "unknown element type: ui8"},
      {"features of another type", {1, 2, 2, 2}, ET::f32, {3, 2}, ET::si32, {3, 4}, ET::si32,
       "features must have the element type of fout"},
      {"coords of rank 0", {1, 2, 2, 2}, ET::f32, {2}, ET::f32, {}, ET::si32, "coords must have rank 1 or more"},
      {"three components", {1, 2, 2, 2}, ET::f32, {3, 2}, ET::f32, {3, 3}, ET::si32,
       "coords rows must hold at least 4 components, got 3"},
      {"other leading dimensions", {1, 2, 2, 2}, ET::f32, {2, 2}, ET::f32, {3, 4}, ET::si32,
       "features must have the leading dimensions of coords"},
      {"rows shorter than C", {1, 2, 2, 2}, ET::f32, {3, 1}, ET::f32, {3, 4}, ET::si32,
       "feature rows must hold at least 2 values, got 1"},
  };
  for (const Case &c : cases) {
    Tensor features = allocateContiguousTensor(c.featuresShape, c.featuresType);
    Tensor coords = allocateContiguousTensor(c.coordsShape, c.coordsType);
    std::memset(features.storage->data, 0, features.storage->size);
    std::memset(coords.storage->data, 0, coords.storage->size);
    Tensor fout = allocateContiguousTensor(c.canvas, c.foutType);
    std::memset(fout.storage->data, 0x5A, fout.storage->size);
    // The bytes are compared after the call, so a canvas cleared ahead of a failing check would be
    // noticed.
    const auto before = test::storageBytes(fout);
    const LogicalResult result = PointPillarScatter(fout, features, coords, c.canvas);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
    EXPECT_EQ(test::storageBytes(fout), before) << c.name;
  }
}

TEST(PointPillars, RunByName) {
  // The second point has x = 100, past the 70.4 of the range, and is dropped. That leaves pillar 1
  // of the two unopened.
  host::HostArray points = host::HostArray::of<float>(ET::f32, {2, 4}, {0.17f, -39.8f, 0, 0.5f, 100, 0, 0, 1});
  const auto doubles = [](const Doubles &values) { return host::array(host::TypeTag::DoubleArray, values); };
  const auto longs = [](const Longs &values) { return host::array(host::TypeTag::Int64Array, values); };
  const Doubles empty;
  const Longs none;
  // Run by name, the kernel gets its inputs and attributes in the order of the direct call,
  // without the output tensors. Those come back as a list, pillars first. Both output types are
  // requested as invalid, and coords then arrives as si64.
  const std::vector<host::HostArray> pre = host::runRegisteredOutputs(
      "native::PointPillarPreProcess",
      {points.value(), doubles(kittiRange), doubles(empty), longs(none), doubles(kittiVoxel), host::int64(2),
       host::int64(1)},
      {ET::invalid, ET::invalid});
  ASSERT_EQ(pre.size(), 2u);
  EXPECT_EQ(pre[0].elements<float>(), (std::vector<float>{0.17f, -39.8f, 0, 0.5f, 0, 0, 0, 0}));
  ASSERT_EQ(pre[1].type, ET::si64);
  EXPECT_EQ(pre[1].elements<long>(), (std::vector<long>{0, 0, 1, 1, -1, 0, 0, 0}));

  // Row 0 of coords is (0, 0, 1, 1), so the 7 goes to the last cell of the 2 by 2 canvas. The 8
  // belongs to the -1 row and is not written.
  host::HostArray features = host::HostArray::of<float>(ET::f32, {2, 1}, {7, 8});
  host::HostArray coords = pre[1];
  const Longs canvas = {1, 2, 2, 1};
  const host::HostArray out =
      host::runRegistered("native::PointPillarScatter", {features.value(), coords.value(), longs(canvas)});
  EXPECT_EQ(out.elements<float>(), (std::vector<float>{0, 0, 0, 7}));
}

} // namespace
} // namespace kxtl::native
