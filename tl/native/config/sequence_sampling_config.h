/*
 * Declares the configuration step of the sort, cumulative, cache, sampling, resize and detection
 * operators. Outputs come first as mutable Tensor references, inputs follow as const references,
 * then the attributes, and the LogicalResult tells whether the outputs were set. Three helpers
 * stand beside the entry points without the export macro: one for grid sampling, one for resizing
 * and one that compares shapes. Many neighbouring parameters share a type, so a call with two of
 * them exchanged still compiles; check the argument order against the declaration.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::native {

// Sequence, sampling and detection outputs: messages unwrapped, each output
// gets rank, shape and element type only (RopeConfig copies fin whole), a
// failing config leaves its outputs untouched.
KXTL_EXPORT LogicalResult SortConfig(Tensor &values, Tensor &indices, const Tensor &fin, const long &dim,
                                     const bool &descending, const bool &stable);
// The attributes are const references, so a literal or a converted int binds to a temporary that
// lives until the call ends. An implementation must not keep the reference beyond that.
KXTL_EXPORT LogicalResult TopKConfig(Tensor &values, Tensor &indices, const Tensor &fin, const long &k,
                                     const long &dim, const bool &largest, const bool &sorted);
// Here dim is taken by value, unlike in SortConfig and TopKConfig, so a function pointer type
// written for those does not fit. The two flags are neighbours of the same type and easy to
// exchange.
KXTL_EXPORT LogicalResult CumSumConfig(Tensor &fout, const Tensor &fin, long dim, bool exclusive, bool reverse);
KXTL_EXPORT LogicalResult RopeConfig(Tensor &fout, const Tensor &fin, const Tensor &positionId);
// The cache passed in is const; its updated descriptor comes back through cachedOut, the second
// output.
KXTL_EXPORT LogicalResult KvCacheUpdateConfig(Tensor &fout, Tensor &cachedOut, const Tensor &cached,
                                              const Tensor &input, long position, long headRepeat);

// The grid-sample and warp outputs: fin's shape with the grid's height and
// width, then the kernels' checks on it (the data left out).
LogicalResult sampleConfig(Tensor &fout, const Tensor &fin, const Tensor &grid, bool borderPadding);
// sampleConfig has no parameter for alignCorners or padValue, so neither value can reach its
// checks.
KXTL_EXPORT LogicalResult GridSample2dBilinearNHWCConfig(Tensor &fout, const Tensor &fin, const Tensor &grid,
                                                         bool borderPadding, bool alignCorners, double padValue);
KXTL_EXPORT LogicalResult GridSample2dNearestNHWCConfig(Tensor &fout, const Tensor &fin, const Tensor &grid,
                                                        bool borderPadding, bool alignCorners, double padValue);
// The warp pair has no alignCorners, so padValue directly follows borderPadding. A grid-sample
// argument list does not carry over unchanged.
KXTL_EXPORT LogicalResult Warp2dBilinearConfig(Tensor &fout, const Tensor &fin, const Tensor &grid,
                                               bool borderPadding, double padValue);
KXTL_EXPORT LogicalResult Warp2dNearestConfig(Tensor &fout, const Tensor &fin, const Tensor &grid,
                                              bool borderPadding, double padValue);

// One and only one of ratio and size gives the new height and width; then
// the kernels' checks on the output so sized (the data left out).
LogicalResult resize2dConfig(Tensor &fout, const Tensor &fin, const std::vector<double> &offset,
                             const std::vector<double> &step, bool clampToBorder, const std::vector<double> &ratio,
                             const std::vector<long> &size);
// step comes before offset here, while resize2dConfig takes offset before step. Both are vectors
// of double, so passing them straight through in the same order would compile and exchange them.
KXTL_EXPORT LogicalResult Resize2dBilinearNHWCConfig(Tensor &fout, const Tensor &fin, const std::vector<double> &step,
                                                     const std::vector<double> &offset, bool alignCorners,
                                                     double padValue, const std::vector<double> &ratio,
                                                     const std::vector<long> &size);
KXTL_EXPORT LogicalResult Resize2dNearestNHWCConfig(Tensor &fout, const Tensor &fin, const std::vector<double> &step,
                                                    const std::vector<double> &offset, bool alignCorners,
                                                    double padValue, const std::vector<double> &ratio,
                                                    const std::vector<long> &size);
// cubicCoefficient sits between padValue and ratio, which moves the last two arguments one place
// compared with the bilinear and nearest forms.
KXTL_EXPORT LogicalResult Resize2dBicubicNHWCConfig(Tensor &fout, const Tensor &fin, const std::vector<double> &step,
                                                    const std::vector<double> &offset, bool alignCorners,
                                                    double padValue, double cubicCoefficient,
                                                    const std::vector<double> &ratio, const std::vector<long> &size);
// padValue is a list of integers here, not one double as in the resize functions above. It shares
// its type with size, and interpolation shares its type with padMode.
KXTL_EXPORT LogicalResult RoiResizeNV12Config(Tensor &fout, const Tensor &y, const Tensor &uv, const Tensor &roi,
                                              const std::vector<long> &padValue, const std::string &interpolation,
                                              const std::string &padMode, const std::vector<long> &size);
// shift stands before padValue, so the arguments after roi are one place later than in
// RoiResizeNV12Config.
KXTL_EXPORT LogicalResult RoiResizeNV12MixedPrecisionConfig(Tensor &fout, const Tensor &y, const Tensor &uv,
                                                            const Tensor &roi, const long &shift,
                                                            const std::vector<long> &padValue,
                                                            const std::string &interpolation,
                                                            const std::string &padMode,
                                                            const std::vector<long> &size);
KXTL_EXPORT LogicalResult RoiResizeYConfig(Tensor &fout, const Tensor &y, const Tensor &roi,
                                           const std::vector<long> &padValue, const std::string &interpolation,
                                           const std::string &padMode, const std::vector<long> &size);
// Five integers stand in a row and bool converts to long implicitly, so the compiler does not
// notice a wrong order.
KXTL_EXPORT LogicalResult CorrelationConfig(Tensor &fout, const Tensor &fin, const Tensor &second, long kernelSize,
                                            long pad, long stride1, long stride2, long maxDisplacement,
                                            bool multiply);

// The shape of the first typed, non-scalar tensor of the three; no value
// when another such tensor differs, empty when none is.
std::optional<std::vector<long>> getCommonShape(const Tensor &a, const Tensor &b, const Tensor &c);

KXTL_EXPORT LogicalResult FilterConfig(Tensor &maxValue, Tensor &maxIndex, Tensor &coord, Tensor &data,
                                       const Tensor &fin, long channelBegin, long channelEnd, double threshold);
// The thresholds are float, while FilterConfig takes a double. A double argument is rounded on the
// way in: 0.7 becomes about 0.69999999.
KXTL_EXPORT LogicalResult NonMaxSuppressionConfig(Tensor &fout, const Tensor &boxes, const Tensor &scores,
                                                  const std::string &boxFormat, float iouThreshold,
                                                  float scoreThreshold, long maxOutputBoxesPerClass);
// Seven input tensors of one type follow each other, so their order is the only thing that tells
// them apart.
KXTL_EXPORT LogicalResult BevPoolV2Config(Tensor &fout, const Tensor &depth, const Tensor &feat,
                                          const Tensor &ranksDepth, const Tensor &ranksFeat, const Tensor &ranksBev,
                                          const Tensor &intervalStarts, const Tensor &intervalLengths,
                                          const std::vector<long> &bevFeatShape);
// coords is an output here and a const input of PointPillarScatterConfig.
KXTL_EXPORT LogicalResult PointPillarPreProcessConfig(Tensor &fout, Tensor &coords, const Tensor &fin,
                                                      const std::vector<double> &pointRange,
                                                      const std::vector<double> &normValues,
                                                      const std::vector<long> &normIndices,
                                                      const std::vector<double> &voxelSize, const long &pillarCount,
                                                      const long &pointsPerPillar);
KXTL_EXPORT LogicalResult PointPillarScatterConfig(Tensor &fout, const Tensor &fin, const Tensor &coords,
                                                   const std::vector<long> &outputShape);

} // namespace kxtl::native
