// The creators through which the relay service rebuilds the DSP ops of a
// relayed task, registered when the library loads. The vision and the
// signal library both carry them; whichever loads first provides them.
#include "qvx/op_manager/qvx_op_factory.h"
#include "dspop/dsp_op_table.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

template <typename Op>
QVXOp* CreateServiceOp() {
    return ServiceOpPool<Op>::Alloc();
}

template <typename Op>
void Register() {
    RegisterDspOpGenFunc(Op::kOpId, &CreateServiceOp<Op>, DspOpName(Op::kOpId));
}

const bool registered = [] {
    Register<VPBilateralFilterDspOp>();
    Register<VPBoxFilterDspOp>();
    Register<VPCannyDspOp>();
    Register<VPCornerHarrisDspOp>();
    Register<VPCvtColorDspOp>();
    Register<VPDilateDspOp>();
    Register<VPEqualizeHistDspOp>();
    Register<VPErodeDspOp>();
    Register<VPFilter2DDspOp>();
    Register<VPFlipDspOp>();
    Register<VPGaussianBlurDspOp>();
    Register<VPIntegralDspOp>();
    Register<VPMedianBlurDspOp>();
    Register<VPPyrDownDspOp>();
    Register<VPPyrUpDspOp>();
    Register<VPRemapDspOp>();
    Register<VPResizeDspOp>();
    Register<VPRoiResizeDspOp>();
    Register<VPRotateDspOp>();
    Register<VPSepFilter2DDspOp>();
    Register<VPSobelDspOp>();
    Register<VPThresholdDspOp>();
    Register<VPTransposeDspOp>();
    Register<VPWarpAffineDspOp>();
    Register<VPWarpPerspectiveDspOp>();
    Register<VPLKOFDspOp>();
    Register<VPLaplacianFilterDspOp>();
    Register<VPKXDemosaicingDspOp>();
    Register<HPLFFT1DDspOp>();
    Register<HPLIFFT1DDspOp>();
    Register<HPLFFT2DDspOp>();
    Register<HPLIFFT2DDspOp>();
    return true;
}();

}  // namespace

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
