#pragma once

#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// The point-pillar front end: points grouped into the occupied cells of a
// grid (pillars), then one feature vector per pillar placed into a dense
// channels-last canvas at its cell.
// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::native {

// points [..., F] (F >= 4; si8-si64, f16 or f32): features 0..F-2 are the
// position on the axes cut into cells, of grid size round((max - min) / size)
// (halves away from zero) with pointRange = minima then maxima. Pillars are
// numbered in the order their cell receives its first point, at most
// maxPillars of them, each with maxPoints slots filled in walking order;
// pillars ([1, P, K, F], points' type) receives the points, the features
// that normIndices lists normalised to (x - lo) / (hi - lo) in double when
// normValues (lows, then highs) is not empty. coords ([P, F], si8-si64) row
// q reads (0, c_{F-2}, ..., c_0) for an opened pillar and starts with -1 for
// an unopened one. A point outside the grid, or with a feature that is not
// a number, is dropped.
KXTL_EXPORT LogicalResult PointPillarPreProcess(Tensor &pillars, Tensor &coords, const Tensor &points,
                                                const std::vector<double> &pointRange,
                                                const std::vector<double> &normValues,
                                                const std::vector<long> &normIndices,
                                                const std::vector<double> &voxelSize, const long &maxPillars,
                                                const long &maxPoints);

// fout [N, H, W, C] becomes zero, then receives at [n, h, w] the C first
// values of each pillar's feature row (features [L..., >= C], fout's type),
// with (n, _, h, w) read from components 0, 2 and 3 of its coords row
// ([L..., >= 4], si8-si64); rows that name no cell of fout (component 0
// negative, or outside) are skipped, and of two pillars of one cell the
// later wins. outputShape is read only by the config.
KXTL_EXPORT LogicalResult PointPillarScatter(Tensor &fout, const Tensor &features, const Tensor &coords,
                                             const std::vector<long> &outputShape);

} // namespace kxtl::native
