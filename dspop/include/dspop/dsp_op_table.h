// The DSP op types: op ids, record types and the pools the ops come from.
#pragma once

#include <cstddef>

#include "qvx/utils/msg_pool.h"
#include "dspop/dsp_op.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

using VPResizeDspOp = DspOp<ResizeSpec, 2048>;
using VPCvtColorDspOp = DspOp<CvtColorSpec, 2049>;
using VPThresholdDspOp = DspOp<ThresholdSpec, 2050>;
using VPBilateralFilterDspOp = DspOp<BilateralFilterSpec, 2051>;
using VPBoxFilterDspOp = DspOp<BoxFilterSpec, 2052>;
using VPGaussianBlurDspOp = DspOp<GaussianBlurSpec, 2053>;
using VPMedianBlurDspOp = DspOp<MedianBlurSpec, 2054>;
using VPSobelDspOp = DspOp<SobelSpec, 2055>;
using VPErodeDspOp = DspOp<ErodeSpec, 2056>;
using VPPyrUpDspOp = DspOp<CvtColorSpec, 2057>;
using VPEqualizeHistDspOp = DspOp<CvtColorSpec, 2058>;
using VPFilter2DDspOp = DspOp<Filter2DSpec, 2059>;
using VPSepFilter2DDspOp = DspOp<SepFilter2DSpec, 2060>;
using VPTransposeDspOp = DspOp<CvtColorSpec, 2061>;
using VPPyrDownDspOp = DspOp<PyrDownSpec, 2062>;
using VPWarpAffineDspOp = DspOp<WarpAffineSpec, 2063>;
using VPWarpPerspectiveDspOp = DspOp<WarpPerspectiveSpec, 2064>;
using VPFlipDspOp = DspOp<FlipSpec, 2065>;
using VPDilateDspOp = DspOp<DilateSpec, 2066>;
using VPIntegralDspOp = DspOp<CvtColorSpec, 2067>;
using VPCannyDspOp = DspOp<CannySpec, 2068>;
using VPRotateDspOp = DspOp<RotateSpec, 2069>;
using VPCornerHarrisDspOp = DspOp<CornerHarrisSpec, 2070>;
using VPRoiResizeDspOp = DspOp<RoiResizeSpec, 2071>;
using VPRemapDspOp = DspOp<RemapSpec, 2072>;
using VPLKOFDspOp = DspOp<LKOFSpec, 2073>;
using VPLaplacianFilterDspOp = DspOp<LaplacianFilterSpec, 2074>;
using VPKXDemosaicingDspOp = DspOp<KXDemosaicingSpec, 2075>;
using HPLFFT1DDspOp = DspOp<FFTSpec, 4096>;
using HPLIFFT1DDspOp = DspOp<IFFTSpec, 4097>;
using HPLFFT2DDspOp = DspOp<FFT2DSpec, 4098>;
using HPLIFFT2DDspOp = DspOp<IFFT2DSpec, 4099>;

// The pool of the building functions of a calling process (capacity: the
// configured maximum task number) and the pool the relay service rebuilds
// relayed ops from.
inline constexpr size_t kServicePoolSize = 4096;
template <typename Op>
using ClientOpPool = MsgPoolSingle<Op, 0>;
template <typename Op>
using ServiceOpPool = MsgPoolSingle<Op, kServicePoolSize>;

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
