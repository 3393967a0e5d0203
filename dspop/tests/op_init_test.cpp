// The resize and threshold ops: their records filled from typed model
// variables, and the checks of those records.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "kx_qvx.h"
#include "dspop/dsp_op_table.h"
#include "dsp_test_util.h"

namespace {

using namespace vantor::qvx;

class Platform : public ::testing::Environment {
public:
    void SetUp() override { dsp_test::ConfigureDspCores(); }
};
[[maybe_unused]] const auto* const kPlatform = ::testing::AddGlobalTestEnvironment(new Platform);

// A rank-4 tensor over a buffer of its own, dense rows of one byte.
struct Tensor {
    std::vector<int64_t> shape;
    std::vector<int64_t> strides;
    std::vector<uint8_t> data;

    Tensor(int64_t rows, int64_t cols, int64_t row_stride = 0)
        : shape{1, rows, cols, 1},
          strides{rows * (row_stride != 0 ? row_stride : cols), row_stride != 0 ? row_stride : cols, 1, 1},
          data(static_cast<size_t>(rows * (row_stride != 0 ? row_stride : cols))) {}

    OpInitVariable Var() const {
        OpInitVariable v{};
        v.tag = kOpInitTensor;
        v.rank = 4;
        v.shape = shape.data();
        v.strides = strides.data();
        v.data = const_cast<uint8_t*>(data.data());
        return v;
    }
};

OpInitVariable S64(int64_t value) {
    OpInitVariable v{};
    v.tag = kOpInitS64;
    v.value.s64 = value;
    return v;
}

OpInitVariable F64(double value) {
    OpInitVariable v{};
    v.tag = kOpInitF64;
    v.value.f64 = value;
    return v;
}

struct ResizeVars {
    Tensor fout_y{16, 32, 48}, fout_uv{8, 32, 40}, fin_y{32, 64}, fin_uv{16, 64, 72};
    std::vector<OpInitVariable> vars;

    explicit ResizeVars(int64_t format) {
        vars = {fout_y.Var(), fout_uv.Var(), fin_y.Var(), fin_uv.Var(), S64(0), S64(0), S64(format), S64(0),
                S64(0x101)};
    }
};

TEST(ResizeInit, FillsBothImagesAndThePlanesTheFormatHas) {
    for (int64_t format : {0, 1}) {
        ResizeVars v(format);
        VPResizeDspOp op;
        std::memset(op.spec(), 0x5a, sizeof(ResizeSpec));
        ASSERT_EQ(op.Init(v.vars), 0) << format;
        const ResizeSpec& spec = *op.spec();
        EXPECT_EQ(spec.dst.imageFormat, format);
        EXPECT_EQ(spec.dst.width, 32);
        EXPECT_EQ(spec.dst.height, 16);
        EXPECT_EQ(spec.dst.stride, 48);
        EXPECT_EQ(spec.dst.dataVirAddr, v.fout_y.data.data());
        EXPECT_EQ(spec.dst.dataPhyAddr, reinterpret_cast<uint64_t>(v.fout_y.data.data()));
        EXPECT_EQ(spec.src.width, 64);
        EXPECT_EQ(spec.src.height, 32);
        EXPECT_EQ(spec.src.stride, 64);
        EXPECT_EQ(spec.interp_type, 1);  // the low 8 bits
        if (format == 1) {
            EXPECT_EQ(spec.dst.uvVirAddr, v.fout_uv.data.data());
            EXPECT_EQ(spec.dst.uvStride, 40);
            EXPECT_EQ(spec.src.uvStride, 72);
        } else {
            EXPECT_EQ(spec.dst.uvVirAddr, nullptr);
            EXPECT_EQ(spec.dst.uvPhyAddr, 0U);
            EXPECT_EQ(spec.src.uvStride, 0);
        }
    }
}

TEST(ResizeInit, RefusesListsOfTheWrongShape) {
    struct Case {
        const char* name;
        std::function<void(std::vector<OpInitVariable>&)> spoil;
    } cases[] = {
        {"eight entries", [](auto& vars) { vars.pop_back(); }},
        {"ten entries", [](auto& vars) { vars.push_back(S64(0)); }},
        {"entry 5 a float", [](auto& vars) { vars[5] = F64(1); }},
        {"entry 2 a scalar", [](auto& vars) { vars[2] = S64(1); }},
        {"entry 0 a scalar", [](auto& vars) { vars[0] = S64(1); }},
        {"fin_uv of rank 3", [](auto& vars) { vars[3].rank = 3; }},
    };
    for (const Case& c : cases) {
        ResizeVars v(0);
        c.spoil(v.vars);
        VPResizeDspOp op;
        std::memset(op.spec(), 0x5a, sizeof(ResizeSpec));
        EXPECT_EQ(op.Init(v.vars), -1) << c.name;
        // Nothing is written before every check passed.
        EXPECT_EQ(op.spec()->interp_type, 0x5a) << c.name;
    }
}

TEST(OpInit, AnOpWithoutRecordRefusesInsteadOfWritingThroughNull) {
    kxmem_stub_fail(KXMEM_CALL_ALLOC, -12);
    VPResizeDspOp resize;
    VPThresholdDspOp threshold;
    kxmem_stub_fail(KXMEM_CALL_ALLOC, 0);
    ASSERT_EQ(resize.mem_.virAddr, nullptr);
    ResizeVars v(0);
    EXPECT_EQ(resize.Init(v.vars), -1);
    Tensor image(64, 128);
    std::vector<OpInitVariable> vars{image.Var(), image.Var(), S64(0), S64(0), F64(10), F64(255), S64(0)};
    EXPECT_EQ(threshold.Init(vars), -1);
}

TEST(ThresholdInit, FillsTheRecordAndEndsWithTheOpCheck) {
    struct Case {
        const char* name;
        int64_t rows, cols, format;
        double thresh;
        int32_t result;
        int32_t height;
        int64_t uv_offset;  // -1: no second plane
    } cases[] = {
        {"valid", 64, 128, 0, 100, 0, 64, -1},
        {"thresh out of range", 64, 128, 0, 300, KX_QVX_ERR_INVALID_ARGUMENT, 64, -1},
        {"nv12 is not thresholded", 720, 640, 1, 100, KX_QVX_ERR_INVALID_ARGUMENT, 480, 480 * 640},
    };
    for (const Case& c : cases) {
        Tensor fout(c.rows, c.cols), fin(c.rows, c.cols);
        std::vector<OpInitVariable> vars{fout.Var(), fin.Var(), S64(c.format), S64(0), F64(c.thresh), F64(200),
                                         S64(3)};
        VPThresholdDspOp op;
        EXPECT_EQ(op.Init(vars), c.result) << c.name;
        const ThresholdSpec& spec = *op.spec();
        EXPECT_EQ(spec.dst.width, c.cols) << c.name;
        EXPECT_EQ(spec.dst.stride, c.cols) << c.name;
        EXPECT_EQ(spec.dst.height, c.height) << c.name;
        EXPECT_EQ(spec.src.dataVirAddr, fin.data.data()) << c.name;
        EXPECT_EQ(spec.thresh, c.thresh);
        EXPECT_EQ(spec.maxVal, 200);
        EXPECT_EQ(spec.type, 3);
        if (c.uv_offset >= 0) {
            EXPECT_EQ(spec.dst.uvVirAddr, fout.data.data() + c.uv_offset) << c.name;
            EXPECT_EQ(spec.dst.uvStride, c.cols) << c.name;
        } else {
            EXPECT_EQ(spec.dst.uvVirAddr, nullptr) << c.name;
        }
    }
}

TEST(ThresholdInit, RefusesListsOfTheWrongShape) {
    struct Case {
        const char* name;
        std::function<void(std::vector<OpInitVariable>&)> spoil;
    } cases[] = {
        {"six entries", [](auto& vars) { vars.pop_back(); }},
        {"entry 1 a scalar", [](auto& vars) { vars[1] = S64(0); }},
        {"entry 3 a float", [](auto& vars) { vars[3] = F64(0); }},
        {"entry 4 an integer", [](auto& vars) { vars[4] = S64(0); }},
        {"entry 6 a float", [](auto& vars) { vars[6] = F64(0); }},
        {"fout of rank 3", [](auto& vars) { vars[0].rank = 3; }},
        {"fin of another shape", [](auto& vars) { vars[1].shape = vars[1].strides; }},
    };
    for (const Case& c : cases) {
        Tensor fout(64, 128), fin(64, 128);
        std::vector<OpInitVariable> vars{fout.Var(), fin.Var(), S64(0), S64(0), F64(10), F64(255), S64(0)};
        c.spoil(vars);
        VPThresholdDspOp op;
        EXPECT_EQ(op.Init(vars), -1) << c.name;
    }
}

// ---- record checks ----

kxVPImage Image(uint8_t format, int32_t width, int32_t height) {
    static uint8_t plane[1];
    kxVPImage image{};
    image.imageFormat = format;
    image.width = width;
    image.height = height;
    image.stride = width;
    image.dataVirAddr = plane;
    image.dataPhyAddr = 0x1000;
    if (format == KX_VP_IMAGE_FORMAT_NV12) {
        image.uvVirAddr = plane;
        image.uvPhyAddr = 0x2000;
        image.uvStride = width;
    }
    return image;
}

TEST(ResizeCheck, ImagesInterpolationAndScaleRatios) {
    struct Case {
        const char* name;
        std::function<void(ResizeSpec&)> change;
        int32_t result;
    } cases[] = {
        {"valid", [](ResizeSpec&) {}, 0},
        {"down by 32", [](ResizeSpec& s) { s.dst = Image(0, 128, 16); }, 0},
        {"down by more than 32", [](ResizeSpec& s) { s.dst = Image(0, 127, 16); }, KX_QVX_ERR_INVALID_ARGUMENT},
        {"interpolation 2", [](ResizeSpec& s) { s.interp_type = 2; }, KX_QVX_ERR_INVALID_ARGUMENT},
        {"source of type 1", [](ResizeSpec& s) { s.src.imageType = 1; }, KX_QVX_ERR_INVALID_ARGUMENT},
        {"nv12 to y", [](ResizeSpec& s) { s.src = Image(1, 4096, 64); }, KX_QVX_ERR_INVALID_ARGUMENT},
        {"no physical address", [](ResizeSpec& s) { s.dst.dataPhyAddr = 0; }, KX_QVX_ERR_INVALID_ARGUMENT},
        {"odd nv12 width", [](ResizeSpec& s) {
             s.src = Image(1, 33 + 1024, 64);
             s.dst = Image(1, 1024, 64);
         },
         KX_QVX_ERR_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        VPResizeDspOp op;
        ResizeSpec spec{};
        spec.src = Image(0, 4096, 64);
        spec.dst = Image(0, 1024, 64);
        spec.interp_type = KX_VP_INTER_LINEAR;
        c.change(spec);
        op.InitSpec(spec);
        EXPECT_EQ(op.check(), c.result) << c.name;
    }
}

TEST(ThresholdCheck, ImagesMustMatchAndThreshMustLieInRange) {
    struct Case {
        const char* name;
        std::function<void(ThresholdSpec&)> change;
        int32_t result;
    } cases[] = {
        {"thresh 255", [](ThresholdSpec& s) { s.thresh = 255; }, 0},
        {"thresh 255.5", [](ThresholdSpec& s) { s.thresh = 255.5; }, KX_QVX_ERR_INVALID_ARGUMENT},
        {"thresh -0.5", [](ThresholdSpec& s) { s.thresh = -0.5; }, KX_QVX_ERR_INVALID_ARGUMENT},
        {"narrower destination", [](ThresholdSpec& s) { s.dst = Image(0, 127, 64); }, KX_QVX_ERR_INVALID_ARGUMENT},
        {"nv12 destination", [](ThresholdSpec& s) { s.dst = Image(1, 128, 64); }, KX_QVX_ERR_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        VPThresholdDspOp op;
        ThresholdSpec spec{};
        spec.src = Image(0, 128, 64);
        spec.dst = Image(0, 128, 64);
        c.change(spec);
        op.InitSpec(spec);
        EXPECT_EQ(op.check(), c.result) << c.name;
    }
}

}  // namespace
