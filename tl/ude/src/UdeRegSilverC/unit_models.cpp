// Reference table, rows 177-212 of tests/data/reference_rows.txt:
// "m25::Conv2d" to "m30::ReduceMaxVNoPsum": the unit models.
// Add a kernel's row here at its place (see UdeRegSilverC.cpp).
#include "UdeRegSilverC/parts.h"
#include "kxtl/m25/codec.h"
#include "kxtl/m25/dsu.h"
#include "kxtl/m25/elt.h"
#include "kxtl/m25/intrinsic.h"
#include "kxtl/m30/aae.h"
#include "kxtl/m30/codec.h"
#include "kxtl/m30/tae.h"
#include "kxtl/m30/sae.h"
#include "kxtl/m30/vae.h"
#include "ude/add_kernel.h"

namespace ude {

// Adds rows 177 to 212 to the library, each pairing a public name with the address of one or two
// kxtl functions; no kernel runs here. The m25 names come first, rows 177 to 188, then the m30
// names, rows 189 to 212. The statement order is the row order, so a row put in or moved renumbers
// what follows: one more row here makes this part 177 to 213 and shifts the next part from 213-252
// to 214-253, and the ranges in parts.h must follow.
void registerSilverCUnitModelRows(Library *library) {
  addKernel(library, "m25::Conv2d", &kxtl::m25::intrinsic::ConvMacPP);
  addKernel(library, "m25::Resize2d", &kxtl::m25::intrinsic::DsuResize);
  addKernel(library, "m25::Warp2d", &kxtl::m25::intrinsic::DsuWarp);
  addKernel(library, "m25::AvgPool2d", &kxtl::m25::intrinsic::DsuEltAvgPool);
  addKernel(library, "m25::MaxPool2d", &kxtl::m25::intrinsic::DsuEltMaxPool);
  addKernel(library, "m25::Lut", &kxtl::m25::intrinsic::EltLut);
  addKernel(library, "m25::LutSimple", &kxtl::m25::intrinsic::EltLutSimple);
  addKernel(library, "m25::Unary", &kxtl::m25::intrinsic::EltUnary);
  addKernel(library, "m25::Binary", &kxtl::m25::intrinsic::EltBinary);
  addKernel(library, "m25::ComplexBinary", &kxtl::m25::intrinsic::EltComplexBinary);
  addKernel(library, "m25::Select", &kxtl::m25::intrinsic::EltSelect);
  // Row 188, the last m25 one. It passes two functions, the Infer one ahead of the one that does
  // the work; the pair is told apart by position.
  addKernel(library, "m25::RunLengthEncode", &kxtl::m25::intrinsic::RunLengthEncodePyBindingInfer,
            &kxtl::m25::intrinsic::RunLengthEncodePyBinding);
  // Row 189. Names such as Conv2d, Lut and Select occur under both prefixes, so the prefix is what
  // keeps the m25 and m30 rows distinct.
  addKernel(library, "m30::Conv2d", &kxtl::m30::intrinsic::TaeConvMacPP);
  addKernel(library, "m30::Conv2dFpp", &kxtl::m30::intrinsic::TaeConvMacFPP);
  addKernel(library, "m30::Resize2d", &kxtl::m30::intrinsic::AaeResize);
  addKernel(library, "m30::Resize2dNearest", &kxtl::m30::intrinsic::AaeResizeNearest);
  addKernel(library, "m30::Warp2d", &kxtl::m30::intrinsic::AaeWarp);
  addKernel(library, "m30::Warp2dNearest", &kxtl::m30::intrinsic::AaeWarpNearest);
  addKernel(library, "m30::Gather2d", &kxtl::m30::intrinsic::AaeGather);
  addKernel(library, "m30::Gather2dMultiType", &kxtl::m30::intrinsic::AaeGatherMultiType);
  addKernel(library, "m30::Scatter2d", &kxtl::m30::intrinsic::SaeScatter);
  addKernel(library, "m30::Scatter2dNoUpdates", &kxtl::m30::intrinsic::SaeScatterNoUpdates);
  addKernel(library, "m30::AvgPool2d", &kxtl::m30::intrinsic::AaeVaeAvgPool);
  addKernel(library, "m30::MaxPool2d", &kxtl::m30::intrinsic::AaeVaeMaxPool);
  addKernel(library, "m30::Lut", &kxtl::m30::intrinsic::VaeLut);
  addKernel(library, "m30::LutSimple", &kxtl::m30::intrinsic::VaeLutSimple);
  addKernel(library, "m30::Unary", &kxtl::m30::intrinsic::VaeUnary);
  addKernel(library, "m30::Binary", &kxtl::m30::intrinsic::VaeBinary);
  addKernel(library, "m30::ComplexBinary", &kxtl::m30::intrinsic::VaeComplexBinary);
  addKernel(library, "m30::Select", &kxtl::m30::intrinsic::VaeSelect);
  // FilterOp reads its base count from the first bytes of its storage.
  addKernel<SharedStorage::copyInputs>(library, "m30::FilterOp", &kxtl::m30::intrinsic::FilterOp);
  addKernel(library, "m30::CompressPacketLane", &kxtl::m30::intrinsic::CompressPacketLanePyBindingInfer,
            &kxtl::m30::intrinsic::CompressPacketLanePyBinding);
  // From here to row 212 the Config function comes first and the kernel second, and both sit
  // directly in kxtl::m30, not in its intrinsic namespace as the rows above do.
  addKernel(library, "m30::ReduceSum", &kxtl::m30::ReduceSumConfig, &kxtl::m30::ReduceSum);
  addKernel(library, "m30::ReduceSumNoPsum", &kxtl::m30::ReduceSumNoPsumConfig, &kxtl::m30::ReduceSumNoPsum);
  addKernel(library, "m30::ReduceMaxV", &kxtl::m30::ReduceMaxVConfig, &kxtl::m30::ReduceMaxV);
  addKernel(library, "m30::ReduceMaxVNoPsum", &kxtl::m30::ReduceMaxVNoPsumConfig, &kxtl::m30::ReduceMaxVNoPsum);
}

} // namespace ude
