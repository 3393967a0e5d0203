// Reference table, rows 84-176 of tests/data/reference_rows.txt:
// "native::Einsum" to "debug::PrintCompileInfo": convolution, pooling,
// resize, normalisation, data movement, scatter and the rest of the native
// kernels, with "korvane::FilterCopy" at row 173.
// Add a kernel's row here at its place (see UdeRegSilverC.cpp).
#include "UdeRegSilverC/parts.h"
#include "config/gather_scatter_config.h"
#include "config/sequence_sampling_config.h"
#include "config/stencil_config.h"
#include "grid/sample2d.h"
#include "kxtl/korvane/detection.h"
#include "kxtl/native/conv.h"
#include "kxtl/native/data_movement_config.h"
#include "kxtl/native/gather.h"
#include "kxtl/native/linear.h"
#include "kxtl/native/matmul.h"
#include "kxtl/native/move.h"
#include "kxtl/native/norm.h"
#include "kxtl/native/point_pillar.h"
#include "kxtl/native/pool.h"
#include "kxtl/native/reduction_config.h"
#include "kxtl/native/scatter.h"
#include "kxtl/native/sort.h"
#include "kxtl/native/unary.h"
#include "kxtl/native/unary_config.h"
#include "resize/resize.h"
#include "ude/add_kernel.h"

namespace ude {

// Fills rows 84 to 176 of the reference library, called right after the elementwise rows. Each
// call adds one row in table order, and unqualified function names resolve through the using
// directive to kxtl::native. Most rows keep addKernel's default for shared storage; the softmax
// and scatter rows pass a storage mode, and the View rows pass an output view setting instead. The
// ViewOf aliases exist to pick one overload of View by its number of inputs.
void registerSilverCNativeRows(Library *library) {
  using namespace kxtl::native;
  using ViewOfOne = kxtl::LogicalResult(kxtl::Tensor &, const kxtl::Tensor &);
  using ViewOfTwo = kxtl::LogicalResult(kxtl::Tensor &, const kxtl::Tensor &, const kxtl::Tensor &);
  using ViewOfThree =
      kxtl::LogicalResult(kxtl::Tensor &, const kxtl::Tensor &, const kxtl::Tensor &, const kxtl::Tensor &);
  using ViewOfFour = kxtl::LogicalResult(kxtl::Tensor &, const kxtl::Tensor &, const kxtl::Tensor &,
                                         const kxtl::Tensor &, const kxtl::Tensor &);
  // The data of a scatter stays where it is the output's own view; indices
  // and updates, read at positions of their own, are copied where they meet
  // it. Softmax rows read each element before writing it.
  constexpr SharedStorage firstInPlace = SharedStorage::firstInPlace;
  constexpr SharedStorage inPlace = SharedStorage::identicalViewInPlace;
  // Contractions, convolutions and pools combine several input positions into one output element,
  // so they pass no in-place mode. A centred sum of three over [1, 2, 3] with zero padding starts
  // with 3; written over the input, it would turn the next result from 1 + 2 + 3 = 6 into 3 + 2 +
  // 3 = 8.
  addKernel(library, "native::Einsum", &EinsumConfig, &Einsum);
  addKernel(library, "native::Conv1dTransposeNWC", &Conv1dTransposeNWCConfig, &Conv1dTransposeNWC);
  // The NoBias forms are separate rows because a row's input count follows from its function type,
  // and one function type cannot stand for both counts.
  addKernel(library, "native::Conv1dTransposeNWCNoBias", &Conv1dTransposeNWCNoBiasConfig, &Conv1dTransposeNWCNoBias);
  addKernel(library, "native::Conv2dNHWC", &Conv2dNHWCConfig, &Conv2dNHWC);
  addKernel(library, "native::Conv2dNHWCNoBias", &Conv2dNHWCNoBiasConfig, &Conv2dNHWCNoBias);
  addKernel(library, "native::DeformConv2dNHWC", &DeformConv2dNHWCConfig, &DeformConv2dNHWC);
  addKernel(library, "native::DeformConv2dNHWCNoBias", &DeformConv2dNHWCNoBiasConfig, &DeformConv2dNHWCNoBias);
  addKernel(library, "native::AvgPool", &AvgPoolConfig, &AvgPool);
  addKernel(library, "native::MaxPool", &MaxPoolConfig, &MaxPool);
  addKernel(library, "native::Conv2dTransposeNHWC", &Conv2dTransposeNHWCConfig, &Conv2dTransposeNHWC);
  addKernel(library, "native::Conv2dTransposeNHWCNoBias", &Conv2dTransposeNHWCNoBiasConfig,
            &Conv2dTransposeNHWCNoBias);
  addKernel(library, "native::Conv3dNDHWC", &Conv3dNDHWCConfig, &Conv3dNDHWC);
  addKernel(library, "native::Conv3dNDHWCNoBias", &Conv3dNDHWCNoBiasConfig, &Conv3dNDHWCNoBias);
  addKernel(library, "native::Conv3dTransposeNDHWC", &Conv3dTransposeNDHWCConfig, &Conv3dTransposeNDHWC);
  addKernel(library, "native::Conv3dTransposeNDHWCNoBias", &Conv3dTransposeNDHWCNoBiasConfig,
            &Conv3dTransposeNDHWCNoBias);
  addKernel(library, "native::Conv", &ConvConfig, &Conv);
  addKernel(library, "native::ConvNoBias", &ConvNoBiasConfig, &ConvNoBias);
  addKernel(library, "native::ConvAdd", &ConvAddConfig, &ConvAdd);
  addKernel(library, "native::ConvAddNoBias", &ConvAddNoBiasConfig, &ConvAddNoBias);
  addKernel(library, "native::Linear", &LinearConfig, &Linear);
  addKernel(library, "native::LinearNoBias", &LinearNoBiasConfig, &LinearNoBias);
  // Every element of a matrix product needs a whole row and a whole column, so an operand must
  // stay unchanged until the last element that uses it is written.
  addKernel(library, "native::MatMul", &MatMulConfig, &MatMul);
  addKernel(library, "native::BlockQuantizedTransRhsMatmul", &BlockQuantizedTransRhsMatmulConfig,
            &BlockQuantizedTransRhsMatmul);
  // The resize, sampling and warp rows read the source at computed coordinates, so an output pixel
  // has no matching input position that could be overwritten early.
  addKernel(library, "native::Resize2dBilinearNHWC", &Resize2dBilinearNHWCConfig, &Resize2dBilinearNHWC);
  addKernel(library, "native::Resize2dNearestNHWC", &Resize2dNearestNHWCConfig, &Resize2dNearestNHWC);
  addKernel(library, "native::Resize2dBicubicNHWC", &Resize2dBicubicNHWCConfig, &Resize2dBicubicNHWC);
  addKernel(library, "native::GridSample2dBilinearNHWC", &GridSample2dBilinearNHWCConfig, &GridSample2dBilinearNHWC);
  addKernel(library, "native::GridSample2dNearestNHWC", &GridSample2dNearestNHWCConfig, &GridSample2dNearestNHWC);
  addKernel(library, "native::Warp2dBilinear", &Warp2dBilinearConfig, &Warp2dBilinear);
  addKernel(library, "native::Warp2dNearest", &Warp2dNearestConfig, &Warp2dNearest);
  addKernel(library, "native::RoiResizeNV12", &RoiResizeNV12Config, &RoiResizeNV12);
  addKernel(library, "native::RoiResizeNV12MixedPrecision", &RoiResizeNV12MixedPrecisionConfig,
            &RoiResizeNV12MixedPrecision);
  addKernel(library, "native::RoiResizeY", &RoiResizeYConfig, &RoiResizeY);
  // A softmax divides by a sum over the whole axis, so inPlace is right only for a body that has
  // taken in what it needs before overwriting it: [0, 0] must give [0.5, 0.5], with the sum taken
  // from the original zeros. The QVX table registers its own Softmax body with this config but
  // without the mode.
  addKernel<inPlace>(library, "native::Softmax", &SoftmaxConfig, &Softmax);
  addKernel<inPlace>(library, "native::SoftmaxTail", &SoftmaxTailConfig, &SoftmaxTail);
  addKernel(library, "native::BatchNormChannelLast", &BatchNormChannelLastConfig, &BatchNormChannelLast);
  addKernel(library, "native::BatchNormChannelLastNoAffine", &BatchNormChannelLastNoAffineConfig,
            &BatchNormChannelLastNoAffine);
  addKernel(library, "native::LayerNorm", &LayerNormConfig, &LayerNorm);
  addKernel(library, "native::LayerNormNoAffine", &LayerNormNoAffineConfig, &LayerNormNoAffine);
  addKernel<inPlace>(library, "native::LogSoftmax", &LogSoftmaxConfig, &LogSoftmax);
  // Here too each result depends on a whole axis: with the 2-norm, [3, 4] has norm 5 and gives
  // [0.6, 0.8]. Unlike the softmax rows, this one does not state that its body may work over its
  // input.
  addKernel(library, "native::LpNormalize", &LpNormalizeConfig, &LpNormalize);
  addKernel(library, "native::RmsNorm", &RmsNormConfig, &RmsNorm);
  addKernel(library, "native::RmsNormNoAffine", &RmsNormNoAffineConfig, &RmsNormNoAffine);
  // The data movement rows carry elements to other positions. Concatenating [1, 2] and [3, 4] puts
  // the first element of the second input at position 2, so even an untouched value changes its
  // place.
  addKernel(library, "native::Concat", &ConcatConfig, &Concat);
  addKernel(library, "native::BoolIndex", &BoolIndexConfig, &BoolIndex);
  addKernel(library, "native::MaskedSelect", &MaskedSelectConfig, &MaskedSelect);
  addKernel(library, "native::PadBorder", &PadBorderConfig, &PadBorder);
  addKernel(library, "native::PadConst", &PadConstConfig, &PadConst);
  addKernel(library, "native::PadConstF", &PadConstFConfig, &PadConstF);
  // Reshape is registered as an ordinary kernel with a config function; it does not share the
  // anyView setting of the View rows below.
  addKernel(library, "native::Reshape", &ReshapeConfig, &Reshape);
  addKernel(library, "native::Select", &SelectConfig, &Select);
  addKernel(library, "native::Slice", &SliceConfig, &Slice);
  addKernel(library, "native::DynamicSlice", &DynamicSliceConfig, &DynamicSlice);
  addKernel(library, "native::SliceScatter", &SliceScatterConfig, &SliceScatter);
  addKernel(library, "native::Tile", &TileConfig, &Tile);
  // A transpose shows why these rows pass no in-place mode: for the 2 by 2 matrix [1, 2, 3, 4],
  // writing 3 over the 2 loses the value that position 2 needs next. The QVX library binds its own
  // Transpose body to this config function.
  addKernel(library, "native::Transpose", &TransposeConfig, &Transpose);
  addKernel(library, "native::Stack", &StackConfig, &Stack);
  addKernel(library, "native::Flip", &FlipConfig, &Flip);
  addKernel(library, "native::Roll", &RollConfig, &Roll);
  addKernel(library, "native::IndexSelect", &IndexSelectConfig, &IndexSelect);
  addKernel(library, "native::GatherElements", &GatherElementsConfig, &GatherElements);
  addKernel(library, "native::GatherND", &GatherNDConfig, &GatherND);
  addKernel(library, "native::Identical", &IdenticalConfig, &Identical);
  addKernel(library, "native::Correlation", &CorrelationConfig, &Correlation);
  addKernel(library, "native::LpPoolChannelLast", &LpPoolChannelLastConfig, &LpPoolChannelLast);
  addKernel(library, "native::Rope", &RopeConfig, &Rope);
  // The views write nothing: an output of any strides keeps their success.
  constexpr OutputViews anyView = OutputViews::anyView;
  // View is overloaded, so a plain address would be ambiguous; the cast selects the overload with
  // one input. The four rows share one name and differ in their one to four inputs, and none has a
  // config function. The aliases are function types, hence the asterisk in the cast. addKernel
  // accepts an OutputViews value where other rows pass a SharedStorage value, the enum type
  // telling the two apart.
  addKernel<anyView>(library, "native::View", static_cast<ViewOfOne *>(&View));
  addKernel<anyView>(library, "native::View", static_cast<ViewOfTwo *>(&View));
  addKernel<anyView>(library, "native::View", static_cast<ViewOfThree *>(&View));
  addKernel<anyView>(library, "native::View", static_cast<ViewOfFour *>(&View));
  addKernel(library, "native::BevPoolV2", &BevPoolV2Config, &BevPoolV2);
  // The number of results depends on the data, not just on the shape: [0, 5, 0, 7] has two nonzero
  // positions, 1 and 3, and an all-zero input has none.
  addKernel(library, "native::NonZero", &NonZeroConfig, &NonZero);
  addKernel(library, "native::NanToNum", &NanToNumConfig, &NanToNum);
  addKernel(library, "native::PointPillarScatter", &PointPillarScatterConfig, &PointPillarScatter);
  addKernel(library, "native::PointPillarPreProcess", &PointPillarPreProcessConfig, &PointPillarPreProcess);
  // Scattering 9 to index 2 of [1, 2, 3] gives [1, 2, 9], and the first two elements are already
  // right if the data is the output's own view. Updates cannot share that storage: with updates
  // [7, 8] and indices [1, 0], writing 7 to position 1 would destroy the 8, giving [7, 7] instead
  // of [8, 7].
  addKernel<firstInPlace>(library, "native::ScatterElement", &ScatterElementConfig, &ScatterElement);
  addKernel<firstInPlace>(library, "native::ScatterMean", &ScatterMeanConfig, &ScatterMean);
  addKernel<firstInPlace>(library, "native::ScatterElementV2", &ScatterElementV2Config, &ScatterElementV2);
  addKernel<firstInPlace>(library, "native::ScatterMeanV2", &ScatterMeanV2Config, &ScatterMeanV2);
  addKernel<firstInPlace>(library, "native::ScatterND", &ScatterNDConfig, &ScatterND);
  addKernel<firstInPlace>(library, "native::InplaceScatterND", &InplaceScatterNDConfig, &InplaceScatterND);
  addKernel<firstInPlace>(library, "native::KorvaneScatterND", &KorvaneScatterNDConfig, &KorvaneScatterND);
  addKernel<firstInPlace>(library, "native::KorvaneScatterNDNoUpdate", &KorvaneScatterNDNoUpdateConfig,
            &KorvaneScatterNDNoUpdate);
  // TopK and Sort reorder elements, so a write could land on a value not yet compared. Their
  // output counts come from the function types here, whereas the SPU library spells out two
  // outputs for its kernels of these names.
  addKernel(library, "native::TopK", &TopKConfig, &TopK);
  addKernel(library, "native::Sort", &SortConfig, &Sort);
  addKernel(library, "native::NonMaxSuppression", &NonMaxSuppressionConfig, &NonMaxSuppression);
  addKernel(library, "native::MaxPoolWithIndicesChannelLast", &MaxPoolWithIndicesChannelLastConfig,
            &MaxPoolWithIndicesChannelLast);
  addKernel(library, "native::MaxUnpoolChannelLast", &MaxUnpoolChannelLastConfig, &MaxUnpoolChannelLast);
  addKernel(library, "native::Filter", &FilterConfig, &Filter);
  // The full namespace is needed because the using directive covers kxtl::native alone. The row
  // sits among native names because the row list, not the prefix, decides its place.
  addKernel(library, "korvane::FilterCopy", &kxtl::korvane::FilterCopyConfig, &kxtl::korvane::FilterCopy);
  // This row has no config function, like the View rows above and PrintCompileInfo below, while
  // DummyOutput between them does have one.
  addKernel(library, "native::ShuffleFactor", &ShuffleFactor);
  addKernel(library, "native::DummyOutput", &DummyOutputConfig, &DummyOutput);
  // Row 176 closes this range; the unit model rows are registered next.
  addKernel(library, "debug::PrintCompileInfo", &kxtl::debug::PrintCompileInfo);
}

} // namespace ude
