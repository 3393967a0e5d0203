// PointPillarScatter: one feature row per pillar copied into a zeroed
// channels-last canvas at the cell its coordinate row names. The cell is
// tested against the canvas before it is addressed; rows that name none
// are skipped.
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cstring>

#include "common/binary_checks.h"
#include "common/binary_row.h"
#include "kxtl/context.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/native/point_pillar.h"
#include "kxtl/operand_separation.h"
#include "kxtl/strides.h"
#include "kxtl/trace.h"
#include "scatter/point_pillar_types.h"

namespace kxtl::native {
namespace pillar {

// Returns nothing when the operands pass, otherwise the first failure met. The order matters: the
// ranks are tested before shape[3] and shape[rank - 1] are read from them.
std::optional<LogicalResult> checkScatterArguments(const Tensor &fout, const Tensor &features,
                                                   const Tensor &coords, OperandData data) {
  if (fout.rank != 4)
    return LogicalResult::failure(fmt::format("fout must have rank 4 [N, H, W, C], got {}", fout.rank));
  // The empty body makes this a pure membership test, answered by the returned bool.
  if (!selectValueType(fout.type, [](auto) {}))
    return unknownElementType(fout.type);
  if (!selectCoordType(coords.type, [](auto) {}))
    return unknownElementType(coords.type);
  if (features.type != fout.type)
    return LogicalResult::failure("features must have the element type of fout");
  if (coords.rank < 1)
    return LogicalResult::failure("coords must have rank 1 or more");
  const long components = coords.shape[coords.rank - 1];
  // scatterPillars reads components 0, 2 and 3 of a row, so four is the least it can index. Longer
  // rows pass and their extra components are not read.
  if (components < 4)
    return LogicalResult::failure(fmt::format("coords rows must hold at least 4 components, got {}", components));
  const ude::ArrayRef<long> leading = coords.getShape().take_front(static_cast<std::size_t>(coords.rank - 1));
  // Equal ranks are tested first, so take_front gets a count that fits features. Coords of [2, 5,
  // 4] need features of [2, 5, k].
  if (features.rank != coords.rank || features.getShape().take_front(static_cast<std::size_t>(features.rank - 1)) != leading)
    return LogicalResult::failure("features must have the leading dimensions of coords");
  const long channels = fout.shape[3];
  const long row = features.shape[features.rank - 1];
  // A wider feature row is accepted and only its first channels values are copied.
  if (channels > 0 && row < channels)
    return LogicalResult::failure(fmt::format("feature rows must hold at least {} values, got {}", channels, row));
  if (data == OperandData::unchecked)
    return std::nullopt;
  // A count that cannot be given is taken as 1, so data is still demanded for it.
  const bool haveCanvas = checkedElementCount(fout).value_or(1) > 0;
  const bool havePillars = checkedElementCount(leading).value_or(1) > 0 && channels > 0;
  if ((haveCanvas && !fout.hasData()) || (havePillars && haveCanvas && (!features.hasData() || !coords.hasData())))
    return LogicalResult::failure("fout, features and coords must have data");
  return std::nullopt;
}

// Copies pillar by pillar in ascending order. Cells, coordinates and feature rows are walked by
// raw pointer, so each tensor's last dimension must be dense. Traced is a template argument so
// that an untraced run carries no test in its channel loop.
template <typename F, typename C, bool Traced>
void scatterPillars(Tensor &canvas, const Tensor &features, const Tensor &coords, const std::vector<long> &tracePoint) {
  const long extents[3] = {canvas.shape[0], canvas.shape[1], canvas.shape[2]};
  const long channels = canvas.shape[3];
  const ude::ArrayRef<long> leading = coords.getShape().take_front(static_cast<std::size_t>(coords.rank - 1));
  const std::vector<long> strides = getStrides(leading, 1);
  const std::int64_t pillars = checkedElementCount(leading).value_or(0);
  for (std::int64_t j = 0; j < pillars; ++j) {
    // The flat counter becomes one index per leading dimension, and the same idx picks the
    // coordinate row and its feature row.
    const std::vector<long> idx = getCoord(j, leading, strides);
    const C *row = coords.getSubTensor(idx).getData<C>().data();
    // A row {1, 9, 5, 7} names cell n = 1, h = 5, w = 7; the 9 is ignored.
    const long n = row[0];
    const long h = row[2];
    const long w = row[3];
    // On a canvas of [2, 4, 4, C], h = 4 or w = -1 skips the pillar, as h and w run from 0 to 3.
    if (n < 0 || h < 0 || n >= extents[0] || w < 0 || h >= extents[1] || w >= extents[2])
      continue;
    const std::array<long, 3> at{n, h, w};
    F *cell = canvas.getSubTensor(ude::ArrayRef<long>(at.data(), 3)).getMutableData<F>().data();
    const F *values = features.getSubTensor(idx).getData<F>().data();
    for (long c = 0; c < channels; ++c) {
      if constexpr (Traced) {
        // The trace point is matched against the pillar's index and channel, while the logged
        // position is the cell in fout.
        if (matchesTracePoint(tracePoint, idx, ude::ArrayRef<long>(c)))
          // The default logger, not the context's host callback.
          spdlog::info("fout[{}] = res // {}", formatCoord(ude::ArrayRef<long>(at.data(), 3), ude::ArrayRef<long>(c)),
                       traceText(values[c]));
      }
      // A plain store, not a sum: if two pillars name one cell, the later one replaces the
      // earlier.
      cell[c] = values[c];
    }
  }
}

} // namespace pillar

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult pointPillarScatterApart(Tensor &, const Tensor &, const Tensor &, const std::vector<long> &);

// The kernel zeroes fout before it reads any input, so an input sharing that memory would be lost;
// hence the call through callBesideOutputs.
LogicalResult PointPillarScatter(Tensor &p0, const Tensor &p1, const Tensor &p2, const std::vector<long> &p3) {
  return callBesideOutputs<InputReading::elements>(&pointPillarScatterApart, p0, p1, p2, p3);
}

static LogicalResult pointPillarScatterApart(Tensor &fout, const Tensor &features, const Tensor &coords,
                                             const std::vector<long> &) {
  if (auto refused = pillar::checkScatterArguments(fout, features, coords, OperandData::checked))
    return *refused;
  // An empty canvas ends here, before any data pointer is asked for, since the checks let it
  // through without data.
  if (checkedElementCount(fout).value_or(0) == 0)
    return LogicalResult::success();
  Tensor canvas = toInnerContiguous(fout);
  {
    // The whole canvas is zero before any coordinate is read.
    Tensor dense = toContiguous(canvas);
    // All-zero bytes are the value zero in every type ValueTypes lists. An f32 canvas of [1, 2, 2,
    // 3] clears 12 * 4 = 48 bytes.
    std::memset(dense.getMutableData<unsigned char>().data(), 0,
                static_cast<std::size_t>(*checkedElementCount(dense) * dense.getElementByteWidth()));
    fillIfNotSameView(canvas, dense);
  }
  const Tensor featuresView = toInnerContiguous(features);
  const Tensor coordsView = toInnerContiguous(coords);
  // A copy: another thread may set a new trace point while the loop runs.
  const std::vector<long> tracePoint = Context::get().getTracePoint().vec();
  // Turns the two runtime types into F and C. Both passed the checks, so the returned bools are
  // not looked at.
  pillar::selectValueType(fout.type, [&](auto feature) {
    pillar::selectCoordType(coords.type, [&](auto coord) {
      using F = ElementOf<decltype(feature)::value>;
      using C = ElementOf<decltype(coord)::value>;
      if (tracePoint.empty())
        pillar::scatterPillars<F, C, false>(canvas, featuresView, coordsView, tracePoint);
      else
        pillar::scatterPillars<F, C, true>(canvas, featuresView, coordsView, tracePoint);
    });
  });
  // Where canvas is a separate copy, the result reaches fout only through this step.
  fillIfNotSameView(fout, canvas);
  return LogicalResult::success();
}

} // namespace kxtl::native
