#pragma once
// The vector unit's warp: fout [N..., Hout, Wout, C] samples fin
// [N..., H, W, C] (f16 or si16, any pair) at one f32 coordinate pair of move
// [N..., Hout, Wout, 2] (x, then y) per output position, by nearest or
// bilinear interpolation. A refused call writes nothing.

#include <string>
#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::m30vpu {

// interp "nearest" or "bilinear"; coordMode "RelativeCoordinate" (move added
// to the output position), "NormAbsoluteCoordinate" (move in [-1, 1],
// alignCorners choosing the mapping) or "AbsoluteCoordinate"; coordOffset
// {x, y} added to every source point. Outside fin a corner is clamped to the
// border (clampToEdge), else it reads padValue, or with padInLastRow the
// first pixel of fin's last row, which is then no row of the image.
// padInvalidTop and padInvalidBottom mark a whole output position whose
// rows leave the image above or below.
KXTL_EXPORT LogicalResult Warp2d(Tensor &fout, const Tensor &fin, const Tensor &move, bool clampToEdge,
                                 double padValue, const std::string &interp, const std::string &coordMode,
                                 const std::vector<double> &coordOffset, bool alignCorners, bool padInvalidTop,
                                 bool padInvalidBottom, bool padInLastRow);
// fout gets fin's rank and type and fin's shape with grid's Hout and Wout.
KXTL_EXPORT LogicalResult Warp2dConfig(Tensor &fout, const Tensor &fin, const Tensor &grid, bool clampToEdge,
                                       double padValue, const std::string &interp, const std::string &coordMode,
                                       const std::vector<double> &coordOffset, bool alignCorners,
                                       bool padInvalidTop, bool padInvalidBottom, bool padInLastRow);

} // namespace kxtl::m30vpu
