// The kernel bodies: what they hand the generator, what they write back, and
// the lists and tensors they refuse.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "builders/builders.h"
#include "host_tensor.h"
#include "jit_march.h"
#include "kernels/resize_kernels.h"
#include "kxrt4_isa/nmu_formats.hpp"

namespace kxrt4_jit::kernels {
namespace {

using kxrt4_jit::testing::HostTensor;
using kxrt4_jit::testing::roi_tensor;
using kxtl::ElementType;
using namespace kxrt4_isa;

constexpr uint64_t kGarbage = 0xA5A5A5A5A5A5A5A5;

Longs geometry(long oh, long ow, long oc) { return {0, 0, 0, 0, 0, 0, 0, oh, ow, oc}; }
Longs strides(long ostride) { return {0, 0, 0, 0, 0, 0, 0, 0, ostride}; }

// The outputs of one call, pre-filled so that writes show.
struct Outputs {
    explicit Outputs(long program_bytes = 2400)
        : program(ElementType::ui8, {program_bytes}, kGarbage),
          size(ElementType::si64, {1}, kGarbage),
          third(ElementType::si64, {1}, kGarbage) {}
    HostTensor program, size, third;
    Tensor p = program.tensor(), s = size.tensor(), t = third.tensor();
    bool untouched() const {
        for (uint64_t w : program.words)
            if (w != kGarbage) return false;
        return size.words[0] == kGarbage && third.words[0] == kGarbage;
    }
    // The last word of a format in the program: the group's own word, after
    // the unit's reset words.
    NmuInst find(FormatId id) const {
        for (auto it = program.words.rbegin(); it != program.words.rend(); ++it)
            if (matches(id, NmuInst(*it))) return NmuInst(*it);
        ADD_FAILURE() << "no word of format " << format_spec(id).name;
        return {};
    }
};

HostTensor gray_image(std::vector<long> leading = {1}) {
    leading.insert(leading.end(), {480, 640, 1});
    return HostTensor(ElementType::ui8, leading);
}

LogicalResult run_y(Outputs& o, HostTensor& y, HostTensor& roi, const std::string& interpolation = "bilinear",
                    const std::string& pad = "constant", Longs pads = {0, -128}, Longs geo = geometry(240, 320, 1),
                    Longs stride_list = strides(320)) {
    return M30ResizeInputY(o.p, o.s, o.t, y.tensor(), roi.tensor(), pads, interpolation, pad, geo, stride_list);
}

TEST(JitKernels, SingleImageFillsTheProgram) {
    Outputs o;
    HostTensor y = gray_image();
    HostTensor roi = roi_tensor({{0, 0, 639, 479}});
    const auto result = run_y(o, y, roi);
    ASSERT_TRUE(result.succeeded) << result.message;
    EXPECT_TRUE(result.message.empty());
    EXPECT_EQ(o.size.word(0), 300);  // the whole buffer: the generator fills it
    EXPECT_EQ(o.third.word(0), 0);
    EXPECT_EQ(o.program.words[299], target::kFillerWord);
    const JitMarch march = *JitMarch::Current();
    EXPECT_EQ(o.program.words[0], march.load_reset[0]);
    // One plane: the load names no chroma registers and loads whole rows.
    const NmuInst column = o.find(FormatId::Load_15);
    EXPECT_EQ(Load_15::get_bits_38_40(column), 3u);
}

TEST(JitKernels, CodesFromTexts) {
    struct Case {
        std::string interpolation, pad;
        bool other_interpolation, no_padding;
    };
    const Case cases[] = {
        {"bilinear", "constant", false, false},
        {"Bilinear", "constant", true, false},
        {"bilinear ", "edge", true, true},
        {"nearest", "Constant", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interpolation + "/" + c.pad);
        Outputs o;
        HostTensor y = gray_image();
        HostTensor roi = roi_tensor({{0, 0, 639, 479}});
        ASSERT_TRUE(run_y(o, y, roi, c.interpolation, c.pad).succeeded);
        const NmuInst resize = o.find(FormatId::Aae_14);
        EXPECT_EQ(Aae_14::get_bit_22(resize), c.other_interpolation);
        EXPECT_EQ(Aae_14::get_bit_16(resize), c.no_padding);
        // The chroma pad value reaches the word only with constant padding.
        EXPECT_EQ(Aae_14::get_bits_8_15(resize), c.no_padding ? 0 : -128);
    }
}

TEST(JitKernels, RankThreeImageAndLeadingDimensions) {
    // Rank 3: one pass over the first four region elements.
    Outputs o;
    HostTensor y(ElementType::ui8, {480, 640, 1});
    HostTensor roi = roi_tensor({{64, 0, 639, 479}, {0, 0, 9, 9}});
    ASSERT_TRUE(run_y(o, y, roi).succeeded);
    EXPECT_EQ(Load_17::get_bits_0_26(o.find(FormatId::Load_17)), 0);  // one plane: no column offset
    EXPECT_EQ(Load_15::get_bits_0_26(o.find(FormatId::Load_15)), 64);

    // No image: nothing to do.
    Outputs none;
    HostTensor empty = gray_image({0});
    ASSERT_TRUE(run_y(none, empty, roi).succeeded);
    EXPECT_TRUE(none.untouched());

    // Two images would each write their program over the other's in the one
    // buffer: refused before anything is written.
    Outputs two;
    HostTensor pair = gray_image({2});
    const auto refused = run_y(two, pair, roi);
    EXPECT_FALSE(refused.succeeded);
    EXPECT_EQ(refused.message, "y holds 2 images, but the program buffer holds the program of one");
    EXPECT_TRUE(two.untouched());
}

TEST(JitKernels, GeneratorFailureLeavesTwoFillerWords) {
    Outputs o;
    HostTensor y = gray_image();
    HostTensor roi = roi_tensor({{0, 0, 639, 479}});
    const auto result = run_y(o, y, roi, "bilinear", "constant", {0, -128}, geometry(1, 320, 1));
    EXPECT_FALSE(result.succeeded);
    EXPECT_TRUE(result.message.empty());
    EXPECT_EQ(o.size.word(0), 2);
    EXPECT_EQ(o.program.words[0], target::kFillerWord);
    EXPECT_EQ(o.program.words[1], target::kFillerWord);
    EXPECT_EQ(o.program.words[2], kGarbage);

    // A program that does not start on a 64-bit word gets no room at all.
    Outputs misaligned;
    misaligned.p = Tensor(ude::ArrayRef<long>(std::vector<long>{2392}), ude::ArrayRef<long>(std::vector<long>{1}),
                          ElementType::ui8, 1, misaligned.p.storage);
    EXPECT_FALSE(run_y(misaligned, y, roi).succeeded);
    EXPECT_EQ(misaligned.size.word(0), 0);
    EXPECT_EQ(misaligned.program.words[0], kGarbage);

    // A program tensor without data: nothing can be written.
    Outputs shape_only;
    shape_only.p = Tensor();
    EXPECT_FALSE(run_y(shape_only, y, roi).succeeded);
    EXPECT_EQ(shape_only.size.word(0), 0);
}

TEST(JitKernels, OddCapacity) {
    // 301 words: the single-image kernels cannot end on an even word.
    Outputs single(301 * 8);
    HostTensor y = gray_image();
    HostTensor roi = roi_tensor({{0, 0, 639, 479}});
    const auto result = run_y(single, y, roi);
    EXPECT_FALSE(result.succeeded);
    EXPECT_TRUE(result.message.empty());
    EXPECT_EQ(single.size.word(0), 301);

    Outputs batch(301 * 8);
    const Tensors ys = {y.tensor()};
    const Tensors rois = {roi.tensor()};
    EXPECT_TRUE(M30BatchResizerGray(batch.p, batch.s, batch.t, ys, rois, {0, -128}, "bilinear", "constant", {240, 320},
                                    {}, {})
                    .succeeded);
    EXPECT_EQ(batch.size.word(0), 301);
}

TEST(JitKernels, Nv12Kernels) {
    Outputs o;
    HostTensor y = gray_image();
    HostTensor uv(ElementType::ui8, {1, 240, 640, 1});
    HostTensor roi = roi_tensor({{0, 0, 639, 479}});
    ASSERT_TRUE(M30ResizeInputNV12_V2(o.p, o.s, o.t, y.tensor(), uv.tensor(), roi.tensor(), {0, -128}, "bilinear",
                                      "constant", {1, 2, 3}, geometry(240, 320, 3), strides(320))
                    .succeeded);
    // Two planes: the chroma registers 4 and 5 follow the luma ones (after
    // the load unit's reset words).
    int chroma_registers = 0;
    const size_t resets = JitMarch::Current()->load_reset.size();
    for (uint64_t w : std::vector<uint64_t>(o.program.words.begin() + static_cast<long>(resets), o.program.words.end()))
        if ((matches(FormatId::Load_18, NmuInst(w)) || matches(FormatId::Load_1a, NmuInst(w))) &&
            Load_18::get_bit_52(NmuInst(w)))
            ++chroma_registers;
    EXPECT_EQ(chroma_registers, 2);

    Outputs batch;
    const Tensors ys = {y.tensor(), y.tensor()};
    const Tensors uvs = {uv.tensor(), uv.tensor()};
    HostTensor second = roi_tensor({{10, 10, 329, 249}});
    const Tensors rois = {roi.tensor(), second.tensor()};
    ASSERT_TRUE(M30BatchResizerNV12(batch.p, batch.s, batch.t, ys, uvs, rois, {0, -128}, "bilinear", "constant",
                                    {240, 320}, {}, {})
                    .succeeded);
    EXPECT_EQ(batch.size.word(0), 300);
    // The second request stores through register 5 * 1 + 6.
    int stores = 0;
    for (uint64_t w : batch.program.words)
        if (matches(FormatId::Store_18, NmuInst(w)) && Store_18::get_bits_32_36(NmuInst(w)) == 11) ++stores;
    EXPECT_EQ(stores, 1);

    Outputs empty;
    ASSERT_TRUE(M30BatchResizerNV12(empty.p, empty.s, empty.t, {}, {}, {}, {0, -128}, "bilinear", "constant",
                                    {240, 320}, {}, {})
                    .succeeded);
    EXPECT_EQ(empty.size.word(0), 300);
    EXPECT_EQ(empty.program.words[0], target::kFillerWord);
}

TEST(JitKernels, MixedPrecisionModes) {
    HostTensor y(ElementType::ui16, {2, 480, 640, 1});
    // Only the first row counts; the second would fail the overlap check.
    HostTensor roi = roi_tensor({{0, 0, 639, 479}, {5000, 0, 6000, 479}});
    struct Case {
        long parameter;
        uint64_t modes_6_7;
        bool bit_8;
    };
    for (const Case& c : {Case{-10, 1, true}, Case{10, 2, true}, Case{-12, 1, false}, Case{12, 2, false}}) {
        SCOPED_TRACE(c.parameter);
        Outputs o;
        const auto result = M30RoiResizeMixedPrecision(o.p, o.s, o.t, y.tensor(), Tensor(), roi.tensor(), c.parameter,
                                                       {0, -128}, "bilinear", "constant", {240, 320});
        ASSERT_TRUE(result.succeeded) << result.message;
        const NmuInst mode = o.find(FormatId::Load_31);
        EXPECT_EQ(Load_31::get_bits_6_7(mode), c.modes_6_7);
        EXPECT_EQ(Load_31::get_bit_8(mode), c.bit_8);
    }
    Outputs unknown;
    const auto refused = M30RoiResizeMixedPrecision(unknown.p, unknown.s, unknown.t, y.tensor(), Tensor(),
                                                    roi.tensor(), 11, {0, -128}, "bilinear", "constant", {240, 320});
    EXPECT_FALSE(refused.succeeded);
    EXPECT_TRUE(refused.message.empty());
    EXPECT_TRUE(unknown.untouched());

    Outputs batch;
    HostTensor single(ElementType::ui16, {1, 480, 640, 1});
    const Tensors ys = {single.tensor()};
    const Tensors rois = {roi.tensor()};
    ASSERT_TRUE(M30BatchMixedPrecision(batch.p, batch.s, batch.t, ys, {Tensor()}, rois, 12, {0, -128}, "bilinear",
                                       "constant", {240, 320})
                    .succeeded);
    EXPECT_EQ(Load_31::get_bits_6_7(batch.find(FormatId::Load_31)), 2u);
    Outputs batch_unknown;
    EXPECT_FALSE(M30BatchMixedPrecision(batch_unknown.p, batch_unknown.s, batch_unknown.t, ys, {Tensor()}, rois, 11,
                                        {0, -128}, "bilinear", "constant", {240, 320})
                     .succeeded);
    EXPECT_TRUE(batch_unknown.untouched());
}

TEST(JitKernels, TypeChecks) {
    HostTensor roi = roi_tensor({{0, 0, 639, 479}});
    HostTensor y = gray_image();
    HostTensor y16(ElementType::ui16, {1, 480, 640, 1});
    HostTensor roi_f32(ElementType::f32, {1, 4});
    {
        Outputs o;
        EXPECT_EQ(run_y(o, y16, roi).message, "y must be ui8");
        EXPECT_EQ(M30RoiResizeMixedPrecision(o.p, o.s, o.t, y.tensor(), Tensor(), roi.tensor(), 12, {0, 0}, "", "",
                                             {240, 320})
                      .message,
                  "mixed precision y must be ui16");
        EXPECT_EQ(run_y(o, y, roi_f32).message, std::string("unknown element type: ") +
                                                    kxtl::getElementTypeName(ElementType::f32));
        EXPECT_TRUE(o.untouched());
    }
    Outputs wrong_size;
    HostTensor si32_size(ElementType::si32, {2});
    wrong_size.s = si32_size.tensor();
    EXPECT_EQ(run_y(wrong_size, y, roi).message, "Inst size as output, should be i64");
    EXPECT_EQ(M30BatchResizerGray(wrong_size.p, wrong_size.s, wrong_size.t, {}, {}, {0, 0}, "", "", {2, 2}, {}, {})
                  .message,
              "Inst size as output, should be i64");
}

// Lists and tensors shorter than what the bodies read are refused before
// anything is read past them or written.
TEST(JitKernels, ShortListsAndTensorsAreRefused) {
    HostTensor y = gray_image();
    HostTensor roi = roi_tensor({{0, 0, 639, 479}});
    HostTensor short_roi(ElementType::si32, {1, 3});
    HostTensor flat_y(ElementType::ui8, {640, 1});
    struct Case {
        const char* name;
        std::function<LogicalResult(Outputs&)> call;
        std::string message;
    };
    const Case cases[] = {
        {"geometry", [&](Outputs& o) { return run_y(o, y, roi, "bilinear", "constant", {0, 0}, {1, 2, 3}); },
         "output geometry needs 10 elements and output strides 9, but got 3 and 9"},
        {"stride list",
         [&](Outputs& o) { return run_y(o, y, roi, "bilinear", "constant", {0, 0}, geometry(240, 320, 1), {320}); },
         "output geometry needs 10 elements and output strides 9, but got 10 and 1"},
        {"pad values", [&](Outputs& o) { return run_y(o, y, roi, "bilinear", "constant", {7}); },
         "pad values need two elements (luma, chroma), but got 1"},
        {"region", [&](Outputs& o) { return run_y(o, y, short_roi); },
         "roi needs four si32 elements, but its view holds 12 bytes"},
        {"image rank", [&](Outputs& o) { return run_y(o, flat_y, roi); },
         "y must have at least three dimensions [..., H, W, C], but has 2"},
        {"output size",
         [&](Outputs& o) {
             return M30BatchResizerGray(o.p, o.s, o.t, {y.tensor()}, {roi.tensor()}, {0, 0}, "", "", {240}, {}, {});
         },
         "output size needs two elements (height, width), but got 1"},
        {"fewer regions",
         [&](Outputs& o) {
             return M30BatchResizerGray(o.p, o.s, o.t, {y.tensor(), y.tensor()}, {roi.tensor()}, {0, 0}, "", "",
                                        {240, 320}, {}, {});
         },
         "rois hold 1 regions for 2 images"},
        {"mixed output size",
         [&](Outputs& o) {
             HostTensor y16(ElementType::ui16, {1, 480, 640, 1});
             return M30RoiResizeMixedPrecision(o.p, o.s, o.t, y16.tensor(), Tensor(), roi.tensor(), 12, {0, 0}, "",
                                               "", {});
         },
         "output size needs two elements (height, width), but got 0"},
        {"mixed output width beyond a row stride",
         [&](Outputs& o) {
             HostTensor y16(ElementType::ui16, {1, 480, 640, 1});
             return M30RoiResizeMixedPrecision(o.p, o.s, o.t, y16.tensor(), Tensor(), roi.tensor(), 12, {0, 0}, "",
                                               "", {32, 1L << 62});
         },
         "output width 4611686018427387904 makes a row stride beyond 64 bits"},
        {"mixed batch output width beyond a row stride",
         [&](Outputs& o) {
             return M30BatchMixedPrecision(o.p, o.s, o.t, {y.tensor()}, {Tensor()}, {roi.tensor()}, 12, {0, 0}, "", "",
                                           {32, -(1L << 62) - 1});
         },
         "output width -4611686018427387905 makes a row stride beyond 64 bits"},
        {"third output",
         [&](Outputs& o) {
             HostTensor tiny(ElementType::ui8, {4});
             Tensor third = tiny.tensor();
             return M30ResizeInputY(o.p, o.s, third, y.tensor(), roi.tensor(), {0, 0}, "", "", geometry(240, 320, 1),
                                    strides(320));
         },
         "Inst size and the third output need room for one 64-bit element each"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outputs o;
        const auto result = c.call(o);
        EXPECT_FALSE(result.succeeded);
        EXPECT_EQ(result.message, c.message);
        EXPECT_TRUE(o.untouched());
    }
}

TEST(JitKernels, DescriptorLargerThanItsBufferIsCut) {
    // The host claims 4096 bytes over a buffer of 2400: only the buffer is used.
    Outputs o;
    o.p = Tensor(ude::ArrayRef<long>(std::vector<long>{4096}), ude::ArrayRef<long>(std::vector<long>{1}),
                 ElementType::ui8, 0,
                 kxtl::Storage::createExternal(
                     ude::MutableArrayRef<char>(reinterpret_cast<char*>(o.program.words.data()), 2400), 0, 0));
    HostTensor y = gray_image();
    HostTensor roi = roi_tensor({{0, 0, 639, 479}});
    ASSERT_TRUE(run_y(o, y, roi).succeeded);
    EXPECT_EQ(o.size.word(0), 300);
}

}  // namespace
}  // namespace kxrt4_jit::kernels
