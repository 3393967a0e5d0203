#pragma once

#include <string>
#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// Feature-map and data kernels of the Korvane library. A config function
// checks the operands and gives fout its rank, shape and element type; a
// kernel checks what it reads and writes, or fails and writes nothing.
// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::korvane {

// Whole innermost rows of fin at the positions of index tuples (si8 to
// si64), with leading batch dimensions shared by fin, indices and fout.
KXTL_EXPORT LogicalResult KorvaneGatherNDConfig(Tensor &fout, const Tensor &fin, const Tensor &indices);
KXTL_EXPORT LogicalResult KorvaneGatherND(Tensor &fout, const Tensor &fin, const Tensor &indices);

// si8 patches pooled per box of an si16 RoI tensor (quarter-pixel corners)
// from the pyramid level its area selects, by fixed-point bilinear sampling.
// features holds the RoI tensor, then the levels.
KXTL_EXPORT LogicalResult RoiAlignConfig(Tensor &fout, const std::vector<Tensor> &features, const std::vector<long> &shape,
                             const std::vector<long> &featureStrides, long samplingRatio,
                             const std::string &interpolateMode, long canonicalBoxSize, long canonicalLevel,
                             const std::vector<double> &boxClipRatio);
KXTL_EXPORT LogicalResult RoiAlign(Tensor &fout, const std::vector<Tensor> &features, const std::vector<long> &shape,
                       const std::vector<long> &featureStrides, long samplingRatio, const std::string &interpolateMode,
                       long canonicalBoxSize, long canonicalLevel, const std::vector<double> &boxClipRatio);

#define KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES                                                                     \
  const std::vector<long> &shape, const std::vector<long> &featureStrides, long samplingRatio,               \
      const std::string &interpolateMode, long canonicalBoxSize, long canonicalLevel,                         \
      const std::vector<double> &boxClipRatio

// The list form with the levels passed one by one.
KXTL_EXPORT LogicalResult RoiAlign1Config(Tensor &fout, const Tensor &rois, const Tensor &f0, KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES);
KXTL_EXPORT LogicalResult RoiAlign1(Tensor &fout, const Tensor &rois, const Tensor &f0, KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES);
KXTL_EXPORT LogicalResult RoiAlign2Config(Tensor &fout, const Tensor &rois, const Tensor &f0, const Tensor &f1,
                              KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES);
KXTL_EXPORT LogicalResult RoiAlign2(Tensor &fout, const Tensor &rois, const Tensor &f0, const Tensor &f1,
                        KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES);
KXTL_EXPORT LogicalResult RoiAlign3Config(Tensor &fout, const Tensor &rois, const Tensor &f0, const Tensor &f1, const Tensor &f2,
                              KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES);
KXTL_EXPORT LogicalResult RoiAlign3(Tensor &fout, const Tensor &rois, const Tensor &f0, const Tensor &f1, const Tensor &f2,
                        KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES);
KXTL_EXPORT LogicalResult RoiAlign4Config(Tensor &fout, const Tensor &rois, const Tensor &f0, const Tensor &f1, const Tensor &f2,
                              const Tensor &f3, KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES);
KXTL_EXPORT LogicalResult RoiAlign4(Tensor &fout, const Tensor &rois, const Tensor &f0, const Tensor &f1, const Tensor &f2,
                        const Tensor &f3, KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES);
KXTL_EXPORT LogicalResult RoiAlign5Config(Tensor &fout, const Tensor &rois, const Tensor &f0, const Tensor &f1, const Tensor &f2,
                              const Tensor &f3, const Tensor &f4, KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES);
KXTL_EXPORT LogicalResult RoiAlign5(Tensor &fout, const Tensor &rois, const Tensor &f0, const Tensor &f1, const Tensor &f2,
                        const Tensor &f3, const Tensor &f4, KXTL_KORVANE_ROI_ALIGN_ATTRIBUTES);

// Fixed-point correlation of two si8 maps into si8 or si16: mode 0 patches
// over a centred displacement grid, mode 1 pixels over a forward grid, mode
// 2 pixels at a column offset.
KXTL_EXPORT LogicalResult Correlation(Tensor &fout, const Tensor &lhs, const Tensor &rhs, long kernelSize, long padSize,
                          long stride1, long stride2, long maxDisplacement, bool isMultiply, long shift, long offset,
                          long mode);

// (value, count) rows of a rank-1 si8 or si16 tensor; fout's row count is
// set to the rows written.
KXTL_EXPORT LogicalResult RunLengthEncodeConfig(Tensor &fout, const Tensor &fin);
KXTL_EXPORT LogicalResult RunLengthEncode(Tensor &fout, const Tensor &fin);

// The pair rows of a raw encoder buffer (32-bit pair count, pairs from
// element pair_offset), the last zero-valued run adjusted to data_len.
KXTL_EXPORT LogicalResult RlePostProcessConfig(Tensor &fout, const Tensor &fin, long data_len, long pair_offset);
KXTL_EXPORT LogicalResult RlePostProcess(Tensor &fout, const Tensor &fin, long data_len, long pair_offset);

// Pairs of si8 values along axis into one byte each, even position in the
// low four bits.
KXTL_EXPORT LogicalResult Pack4Bit(Tensor &fout, const Tensor &fin, long axis);
// Every packed byte of opaque elements into two bytes: "LSB", "MSB" or
// "SYMBOL".
KXTL_EXPORT LogicalResult Unpack4Bit(Tensor &fout, const Tensor &fin, const std::string &mode);

} // namespace kxtl::korvane
