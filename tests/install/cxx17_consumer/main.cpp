/*
 * Proves that an application can link against the kernels the library exports and use its headers.
 * Taking the address of a kernel makes the program refer to its symbol, so a kernel that is
 * declared but not exported stops the build at the link step. The addresses go through entry()
 * into one table, which main() walks to count them; no kernel in the table is called. The printed
 * text is the result: the install test runs the program and searches its output for the version
 * line and the count.
 */
#include <cstdio>

#include "kx_qvx.h"
#include "kxtl/half.h"
#include "kxtl/korvane/detection.h"
#include "kxtl/korvane/detection_float.h"
#include "kxtl/korvane/features.h"
#include "kxtl/korvane/image.h"
#include "kxtl/korvane/rcnn_post_process.h"
#include "kxtl/native/half_bits.h"
#include "kxtl/quant/kernels.h"
#include "qvx/task/qvx_task.h"

namespace {

// Function is deduced from the pointer, so kernels of different signatures fit one table.
// Deduction needs a single candidate: a second overload of a listed name would make its row
// ambiguous and fail to compile.
template <typename Function>
const void *entry(Function *function) {
    // static_cast cannot turn a function pointer into an object pointer, hence reinterpret_cast.
    // The result is only compared with null, never called or read through.
    return reinterpret_cast<const void *>(function);
}

// The kernels a host calls directly: the program links only when the
// library exports every one of them.
const void *const volatile exportedKernels[] = {
    entry(&kxtl::korvane::DetectionPostProcessQuantizedConfig),
    entry(&kxtl::korvane::DetectionPostProcessQuantized),
    entry(&kxtl::korvane::DppQuantized1Config),
    entry(&kxtl::korvane::DppQuantized1),
    entry(&kxtl::korvane::DppQuantized2Config),
    entry(&kxtl::korvane::DppQuantized2),
    entry(&kxtl::korvane::DppQuantized3Config),
    entry(&kxtl::korvane::DppQuantized3),
    entry(&kxtl::korvane::DppQuantized4Config),
    entry(&kxtl::korvane::DppQuantized4),
    entry(&kxtl::korvane::DppQuantized5Config),
    entry(&kxtl::korvane::DppQuantized5),
    entry(&kxtl::korvane::FilterPostProcessConfig),
    entry(&kxtl::korvane::FilterPostProcess),
    entry(&kxtl::korvane::FPP1Config),
    entry(&kxtl::korvane::FPP1),
    entry(&kxtl::korvane::FPP2Config),
    entry(&kxtl::korvane::FPP2),
    entry(&kxtl::korvane::FPP3Config),
    entry(&kxtl::korvane::FPP3),
    entry(&kxtl::korvane::FPP4Config),
    entry(&kxtl::korvane::FPP4),
    entry(&kxtl::korvane::FPP5Config),
    entry(&kxtl::korvane::FPP5),
    entry(&kxtl::korvane::FilterCopyConfig),
    entry(&kxtl::korvane::FilterCopy),
    entry(&kxtl::korvane::DetectionPostProcessFloat),
    entry(&kxtl::korvane::RcnnPostProcessConfig),
    entry(&kxtl::korvane::RcnnPostProcess),
    entry(&kxtl::korvane::KorvaneGatherNDConfig),
    entry(&kxtl::korvane::KorvaneGatherND),
    entry(&kxtl::korvane::RoiAlignConfig),
    entry(&kxtl::korvane::RoiAlign),
    entry(&kxtl::korvane::RoiAlign1Config),
    entry(&kxtl::korvane::RoiAlign1),
    entry(&kxtl::korvane::RoiAlign2Config),
    entry(&kxtl::korvane::RoiAlign2),
    entry(&kxtl::korvane::RoiAlign3Config),
    entry(&kxtl::korvane::RoiAlign3),
    entry(&kxtl::korvane::RoiAlign4Config),
    entry(&kxtl::korvane::RoiAlign4),
    entry(&kxtl::korvane::RoiAlign5Config),
    entry(&kxtl::korvane::RoiAlign5),
    entry(&kxtl::korvane::Correlation),
    entry(&kxtl::korvane::RunLengthEncodeConfig),
    entry(&kxtl::korvane::RunLengthEncode),
    entry(&kxtl::korvane::RlePostProcessConfig),
    entry(&kxtl::korvane::RlePostProcess),
    entry(&kxtl::korvane::Pack4Bit),
    entry(&kxtl::korvane::Unpack4Bit),
    entry(&kxtl::korvane::ImagePreProcessConfig),
    entry(&kxtl::korvane::ImagePreProcess),
    entry(&kxtl::korvane::ImagePreProcessV2Config),
    entry(&kxtl::korvane::ImagePreProcessV2),
    entry(&kxtl::korvane::PyramidConfig),
    entry(&kxtl::korvane::Pyramid),
    entry(&kxtl::korvane::Nv12ToYuv444Sub128Config),
    entry(&kxtl::korvane::Nv12ToYuv444Sub128),
    entry(&kxtl::korvane::MixedPrecisionNv12ToYuv444Config),
    entry(&kxtl::korvane::MixedPrecisionNv12ToYuv444),
    entry(&kxtl::quant::QuantizeConfig),
    entry(&kxtl::quant::QuantizeV2Config),
    entry(&kxtl::quant::QcastConfig),
    entry(&kxtl::quant::DequantizeConfig),
    entry(&kxtl::quant::DequantizeV2Config),
    entry(&kxtl::quant::DcastConfig),
    entry(&kxtl::quant::FakeQuantConfig),
    entry(&kxtl::quant::FakeQuantV2Config),
    entry(&kxtl::quant::ScastConfig),
    entry(&kxtl::quant::Scast),
    entry(&kxtl::quant::DequantizeV2),
    entry(&kxtl::quant::QuantizeV2),
    entry(&kxtl::quant::Qcast),
    entry(&kxtl::quant::Quantize),
    entry(&kxtl::quant::Dcast),
    entry(&kxtl::quant::Dequantize),
    entry(&kxtl::quant::BlockQuantizeConfig),
    entry(&kxtl::quant::BlockQuantize),
    entry(&kxtl::quant::FuseDynamicDequantize),
    entry(&kxtl::quant::FakeQuant),
    entry(&kxtl::quant::FakeQuantV2),
    entry(&kxtl::quant::MaxCalibrate),
    entry(&kxtl::native::halfAbsBits),
    entry(&kxtl::native::halfLessEqual),
};

}  // namespace

int main() {
    std::size_t linked = 0;
    // The elements are volatile, so each pointer must really be loaded here; otherwise the
    // compiler could work out the count itself and drop the table, and with it the references that
    // make the link a test.
    for (const void *const volatile &kernel : exportedKernels) linked += kernel != nullptr ? 1 : 0;
    // 1.0 in half precision has sign 0, biased exponent 15 and fraction 0: 15 << 10 = 0x3c00,
    // printed as "3c00". The test looks for this right after the version and one space.
    std::printf("%s %04x\n", kxQVXGetVersion(), static_cast<unsigned>(kxtl::doubleToHalfBits(1.0)));
    // The table has 84 rows, and the install test expects "84 exported kernels", so adding or
    // removing a row means changing that text too.
    std::printf("%zu exported kernels\n", linked);
    // The status is 0 whatever the count was; a different count shows only in the printed line.
    return 0;
}
