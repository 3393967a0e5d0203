#pragma once

#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

// Outputs of the data-movement kernels. Messages are returned as they are,
// unwrapped; a failing config leaves fout untouched. Unless noted, fout takes
// the element type of the first input.
KXTL_EXPORT LogicalResult DummyOutputConfig(Tensor &fout);
KXTL_EXPORT LogicalResult IdenticalConfig(Tensor &fout, const Tensor &fin);
KXTL_EXPORT LogicalResult PadBorderConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &begin,
                                          const std::vector<long> &end);
KXTL_EXPORT LogicalResult PadConstConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &begin,
                                         const std::vector<long> &end, long value);
KXTL_EXPORT LogicalResult PadConstFConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &begin,
                                          const std::vector<long> &end, double value);
KXTL_EXPORT LogicalResult SelectConfig(Tensor &fout, const Tensor &fin, long dim, long index);
// fout becomes a view of fin: shape, strides, offset and storage.
KXTL_EXPORT LogicalResult FlipConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &dims);
KXTL_EXPORT LogicalResult RollConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &shifts,
                                     const std::vector<long> &dims);
KXTL_EXPORT LogicalResult TileConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &multiples);
KXTL_EXPORT LogicalResult SliceConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &begin,
                                      const std::vector<long> &step, const std::vector<long> &end);
// Every output axis is dynamic, bounded by fin's extent.
KXTL_EXPORT LogicalResult DynamicSliceConfig(Tensor &fout, const Tensor &fin, const Tensor &starts,
                                             const Tensor &ends, const Tensor &axes, const Tensor &steps);
KXTL_EXPORT LogicalResult SliceScatterConfig(Tensor &fout, const Tensor &fin, const Tensor &src, long dim,
                                             long start, long end, long step);
KXTL_EXPORT LogicalResult ConcatConfig(Tensor &fout, const std::vector<Tensor> &fins, long axis);
KXTL_EXPORT LogicalResult StackConfig(Tensor &fout, const std::vector<Tensor> &fins, long dim);
KXTL_EXPORT LogicalResult ReshapeConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &shape);
KXTL_EXPORT LogicalResult TransposeConfig(Tensor &fout, const Tensor &fin, const std::vector<long> &permutes);
// Data-dependent lengths come out negative: the largest the data can give.
KXTL_EXPORT LogicalResult NonZeroConfig(Tensor &fout, const Tensor &fin);
KXTL_EXPORT LogicalResult BoolIndexConfig(Tensor &fout, const Tensor &fin, const Tensor &mask);
KXTL_EXPORT LogicalResult MaskedSelectConfig(Tensor &fout, const Tensor &fin, const Tensor &mask);

// The shape functions the pad configs and the dynamic-slice and
// masked-select kernels share.
LogicalResult inferPadShape(Tensor &fout, const Tensor &fin, const std::vector<long> &begin,
                            const std::vector<long> &end);
LogicalResult verifyDynamicSlice(std::vector<long> &outShape, const Tensor &fin, const std::vector<long> &begins,
                                 const std::vector<long> &ends, const std::vector<long> &steps);
LogicalResult inferBroadcastShape(ude::ArrayRef<Tensor> fins, std::vector<long> &outShape);

} // namespace kxtl::native
