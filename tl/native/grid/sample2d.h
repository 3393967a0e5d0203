#pragma once
// The grid-sample and warp kernels: four channel-last image samplers on one
// machinery. Each output pixel takes a source position, from a grid of
// normalised coordinates or from a per-pixel move, blends the 2 x 2
// neighbourhood around it in single precision and stores the blend per
// channel. The nearest kernels run the same blend with weights of 0 or 1.

#include "kxtl/element_type.h"
#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"
#include "ude/array_ref.h"

namespace kxtl::native {

KXTL_EXPORT LogicalResult GridSample2dBilinearNHWC(Tensor &fout, const Tensor &fin, const Tensor &grid,
                                                   bool borderPadding, bool alignCorners, double padValue);
KXTL_EXPORT LogicalResult GridSample2dNearestNHWC(Tensor &fout, const Tensor &fin, const Tensor &grid,
                                                  bool borderPadding, bool alignCorners, double padValue);
KXTL_EXPORT LogicalResult Warp2dBilinear(Tensor &fout, const Tensor &fin, const Tensor &move, bool borderPadding,
                                         double padValue);
KXTL_EXPORT LogicalResult Warp2dNearest(Tensor &fout, const Tensor &fin, const Tensor &move, bool borderPadding,
                                        double padValue);

// The trace point of one kernel call and whether the element being computed
// is the one it names.
struct TraceState {
  ude::ArrayRef<long> point;
  bool matched = false;
};

// tv = (tr - tl) * hDiff + tl, bv = (br - bl) * hDiff + bl, and
// (bv - tv) * vDiff + tv, every step rounded on its own. While
// trace.matched is set it logs the three steps on spdlog's default logger.
KXTL_EXPORT float bilinearInterpF32(const TraceState &trace, float tl, float tr, float bl, float br, float hDiff,
                                    float vDiff);

// The blend without its trace lines; the one arithmetic behind both forms.
inline float blendF32(float tl, float tr, float bl, float br, float hDiff, float vDiff) {
  const float tv = (tr - tl) * hDiff + tl;
  const float bv = (br - bl) * hDiff + bl;
  return (bv - tv) * vDiff + tv;
}

enum class SampleKind { GridBilinear, GridNearest, WarpBilinear, WarpNearest };

constexpr bool isWarp(SampleKind kind) { return kind == SampleKind::WarpBilinear || kind == SampleKind::WarpNearest; }
constexpr bool isNearest(SampleKind kind) { return kind == SampleKind::GridNearest || kind == SampleKind::WarpNearest; }

// What every image sampler of one call reads. `move` is the grid for the
// grid-sample kernels; it and `fin` have dense last dimensions.
struct SampleContext {
  Tensor &fout;
  long foutH;
  long foutW;
  const Tensor &move;
  long finH;
  long finW;
  const Tensor &fin;
  const Tensor &padTensor;
};

// Walks fout's leading coordinates and samples each image, with the traced
// sampler when the library's trace point is set. One instance per kernel
// kind, flag pair, image type T (f32, f16) and coordinate type G (f32, f16,
// si64, si32, si16); the instances are compiled in the family's instance
// files.
template <SampleKind K, bool BorderPadding, bool AlignCorners, ElementType T, ElementType G>
void sampleBatchLoop(const SampleContext &context);

} // namespace kxtl::native
