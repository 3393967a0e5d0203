// Reference table, rows 213-252 of tests/data/reference_rows.txt:
// "korvane::Correlation" to "quant::BlockQuantize": the Korvane and
// quantization kernels.
// Add a kernel's row here at its place (see UdeRegSilverC.cpp).
#include "UdeRegSilverC/parts.h"
#include "ude/add_kernel.h"

#include "kxtl/korvane/detection.h"
#include "kxtl/korvane/features.h"
#include "kxtl/korvane/image.h"
#include "kxtl/korvane/rcnn_post_process.h"
#include "kxtl/quant/kernels.h"

namespace ude {

// Fills rows 213 to 252 of the reference library, first the korvane names and then the quant ones.
// It is the fourth row function that registerSilverCKernels calls, so its rows follow the unit
// model rows and precede the vector unit rows. Functions are written with their full namespace, as
// the rows draw on both kxtl::korvane and kxtl::quant. Only the FilterPostProcess family passes a
// storage mode; the other rows keep addKernel's default.
void registerSilverCKorvaneQuantRows([[maybe_unused]] Library *library) {
  // The first three rows use the form of addKernel without a config function. Config presence is
  // part of what the registration test compares, so adding one here has to agree with the row
  // list. This Correlation is a different function from the one registered as native::Correlation.
  addKernel(library, "korvane::Correlation", &kxtl::korvane::Correlation);
  addKernel(library, "korvane::Pack4Bit", &kxtl::korvane::Pack4Bit);
  addKernel(library, "korvane::Unpack4Bit", &kxtl::korvane::Unpack4Bit);
  addKernel(library, "korvane::RlePostProcess", &kxtl::korvane::RlePostProcessConfig, &kxtl::korvane::RlePostProcess);
  addKernel(library, "korvane::DetectionPostProcessQuantized", &kxtl::korvane::DetectionPostProcessQuantizedConfig,
            &kxtl::korvane::DetectionPostProcessQuantized);
  addKernel(library, "korvane::DppQuantized1", &kxtl::korvane::DppQuantized1Config, &kxtl::korvane::DppQuantized1);
  addKernel(library, "korvane::DppQuantized2", &kxtl::korvane::DppQuantized2Config, &kxtl::korvane::DppQuantized2);
  addKernel(library, "korvane::DppQuantized3", &kxtl::korvane::DppQuantized3Config, &kxtl::korvane::DppQuantized3);
  addKernel(library, "korvane::DppQuantized4", &kxtl::korvane::DppQuantized4Config, &kxtl::korvane::DppQuantized4);
  addKernel(library, "korvane::DppQuantized5", &kxtl::korvane::DppQuantized5Config, &kxtl::korvane::DppQuantized5);
  // FilterPostProcess and its fixed-arity forms read their header and items
  // from the raw storage bytes: a copy of an input's elements alone would
  // move them.
  constexpr SharedStorage rawBytes = SharedStorage::copyInputs;
  // For example, an input viewing every second byte of its storage has elements at bytes 0, 2, 4
  // and 6. Packing just those elements would put the one from byte 4 at byte 2, and a body that
  // finds its items by byte offset would read the wrong one.
  addKernel<rawBytes>(library, "korvane::FilterPostProcess", &kxtl::korvane::FilterPostProcessConfig,
                      &kxtl::korvane::FilterPostProcess);
  // Output and input counts come from the function type, so each fixed-arity form needs a
  // function, a config and a row of its own. All of them need rawBytes just as the general form
  // does.
  addKernel<rawBytes>(library, "korvane::FPP1", &kxtl::korvane::FPP1Config, &kxtl::korvane::FPP1);
  addKernel<rawBytes>(library, "korvane::FPP2", &kxtl::korvane::FPP2Config, &kxtl::korvane::FPP2);
  addKernel<rawBytes>(library, "korvane::FPP3", &kxtl::korvane::FPP3Config, &kxtl::korvane::FPP3);
  addKernel<rawBytes>(library, "korvane::FPP4", &kxtl::korvane::FPP4Config, &kxtl::korvane::FPP4);
  addKernel<rawBytes>(library, "korvane::FPP5", &kxtl::korvane::FPP5Config, &kxtl::korvane::FPP5);
  // The default mode applies again from here. A gather reads where its indices point: with data
  // [5, 6] and indices [1, 0], writing 6 over the first element would make the second result 6
  // instead of 5.
  addKernel(library, "korvane::KorvaneGatherND", &kxtl::korvane::KorvaneGatherNDConfig,
            &kxtl::korvane::KorvaneGatherND);
  // NV12 keeps one chroma pair for each 2 by 2 block of pixels, while YUV444 has one per pixel. A
  // 4 by 4 image grows from 16 + 8 = 24 samples to 48, so input and output positions do not
  // correspond.
  addKernel(library, "korvane::Nv12ToYuv444Sub128", &kxtl::korvane::Nv12ToYuv444Sub128Config,
            &kxtl::korvane::Nv12ToYuv444Sub128);
  addKernel(library, "korvane::MixedPrecisionNv12ToYuv444", &kxtl::korvane::MixedPrecisionNv12ToYuv444Config,
            &kxtl::korvane::MixedPrecisionNv12ToYuv444);
  addKernel(library, "korvane::Pyramid", &kxtl::korvane::PyramidConfig, &kxtl::korvane::Pyramid);
  addKernel(library, "korvane::RoiAlign", &kxtl::korvane::RoiAlignConfig, &kxtl::korvane::RoiAlign);
  addKernel(library, "korvane::RoiAlign1", &kxtl::korvane::RoiAlign1Config, &kxtl::korvane::RoiAlign1);
  addKernel(library, "korvane::RoiAlign2", &kxtl::korvane::RoiAlign2Config, &kxtl::korvane::RoiAlign2);
  addKernel(library, "korvane::RoiAlign3", &kxtl::korvane::RoiAlign3Config, &kxtl::korvane::RoiAlign3);
  addKernel(library, "korvane::RoiAlign4", &kxtl::korvane::RoiAlign4Config, &kxtl::korvane::RoiAlign4);
  addKernel(library, "korvane::RoiAlign5", &kxtl::korvane::RoiAlign5Config, &kxtl::korvane::RoiAlign5);
  addKernel(library, "korvane::ImagePreProcess", &kxtl::korvane::ImagePreProcessConfig,
            &kxtl::korvane::ImagePreProcess);
  addKernel(library, "korvane::ImagePreProcessV2", &kxtl::korvane::ImagePreProcessV2Config,
            &kxtl::korvane::ImagePreProcessV2);
  addKernel(library, "korvane::RcnnPostProcess", &kxtl::korvane::RcnnPostProcessConfig,
            &kxtl::korvane::RcnnPostProcess);
  addKernel(library, "korvane::RunLengthEncode", &kxtl::korvane::RunLengthEncodeConfig,
            &kxtl::korvane::RunLengthEncode);
  // The registered strings of this group are mostly lower case while the functions are
  // capitalised; the string is the kernel's name in the table and must not be adapted to the
  // function. The QVX library registers quantize, dequantize, qcast and dcast under the same names
  // and with these same config functions, so a change to those configs affects both libraries. The
  // V2 forms have no row there.
  addKernel(library, "quant::quantize", &kxtl::quant::QuantizeConfig, &kxtl::quant::Quantize);
  addKernel(library, "quant::quantizeV2", &kxtl::quant::QuantizeV2Config, &kxtl::quant::QuantizeV2);
  addKernel(library, "quant::dequantize", &kxtl::quant::DequantizeConfig, &kxtl::quant::Dequantize);
  addKernel(library, "quant::dequantizeV2", &kxtl::quant::DequantizeV2Config, &kxtl::quant::DequantizeV2);
  addKernel(library, "quant::qcast", &kxtl::quant::QcastConfig, &kxtl::quant::Qcast);
  addKernel(library, "quant::dcast", &kxtl::quant::DcastConfig, &kxtl::quant::Dcast);
  addKernel(library, "quant::fakequant", &kxtl::quant::FakeQuantConfig, &kxtl::quant::FakeQuant);
  addKernel(library, "quant::fakequantV2", &kxtl::quant::FakeQuantV2Config, &kxtl::quant::FakeQuantV2);
  addKernel(library, "quant::scast", &kxtl::quant::ScastConfig, &kxtl::quant::Scast);
  // This is row 252, the end of this range; a kernel listed after it belongs to the vector unit
  // rows.
  addKernel(library, "quant::BlockQuantize", &kxtl::quant::BlockQuantizeConfig, &kxtl::quant::BlockQuantize);
}

} // namespace ude
