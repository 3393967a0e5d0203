// Request checks, the driver's limits and messages, and the plain entry
// functions with their filling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builders/builders.h"
#include "entries.h"
#include "roi_resize.h"

namespace kxrt4_jit::m30_jit {
namespace {

using kxrt4::TargetFamily;

// A program buffer of n zeroed words with the vector that generation writes through. The words are
// declared before v because v takes their address when it is built; a copied Buffer would still
// point at the words of the first one.
struct Buffer {
    explicit Buffer(size_t n = 1024) : words(n, 0), v{words.data(), n, 0} {}
    std::vector<uint64_t> words;
    JitVector v;
};

const JitImage kNv12{480, 640, 3, 640};
// Both ends are inclusive, so this region is 640 columns by 480 rows.
const JitRoi kWhole{0, 0, 639, 479};
const JitOutput kHalf{240, 320, 3, 320};

// The request refers to the caller's vector: generating from a const request still moves v.size,
// so v must outlive it.
RoiResize make(JitVector& v, JitImage image = kNv12, JitRoi roi = kWhole, JitOutput out = kHalf,
               ImageConvertMode mode = 0) {
    return RoiResize{v, image, roi, out, mode, 0, 1, PadValue{0, -128}, 0};
}

TEST(JitRequest, Validation) {
    const JitMarch march = JitMarch::ForFamily(TargetFamily::m30p);  // alignment 64
    struct Case {
        JitImage image;
        JitRoi roi;
        JitOutput output;
        std::string message;  // empty: accepted
    };
    const std::string stride = "Invalid image, stride must be in the range of [64, 262144] and multiple of 64, but "
                               "get image stride = ";
    const std::string out = "Invalid output, height and width must be in the range of [2, 4096], but get output ";
    const Case cases[] = {
        {{480, 640, 3, 64}, kWhole, kHalf, ""},
        {{480, 640, 3, 262144}, kWhole, kHalf, ""},
        {{480, 640, 3, 262144 + 64}, kWhole, kHalf, stride + "262208"},
        {{480, 640, 3, 32}, kWhole, kHalf, stride + "32"},
        {{480, 640, 3, 672 - 16}, kWhole, kHalf, stride + "656"},
        {kNv12, kWhole, {1, 320, 3, 320}, out + "height = 1, width = 320"},
        {kNv12, kWhole, {240, 4097, 3, 320}, out + "height = 240, width = 4097"},
        {kNv12, kWhole, {2, 4096, 3, 320}, ""},
        {{9000, 640, 3, 640}, {0, 8191, 639, 8300}, kHalf, ""},
        {{9000, 640, 3, 640}, {0, 8192, 639, 8300}, kHalf,
         "Invalid roi, pyramid start line must be within [0, 8191], but get roi.h_begin 8192"},
        {kNv12, {0, 8191, 639, 8300}, kHalf,
         "Invalid roi, part of the roi must be inside the image, but get image width = 640, image height = 480, "
         "roi(0, 8191, 639, 8300)."},
        {kNv12, {0, -5, 639, 479}, kHalf, ""},
        {kNv12, {-10, 0, 5, 479}, kHalf, ""},
        {kNv12, {10, 0, 10, 479}, kHalf, "Invalid roi, begin must be less than end, but get roi(10, 0, 10, 479)."},
        {kNv12, {0, 0, 0, 479}, kHalf, "Invalid roi, begin must be less than end, but get roi(0, 0, 0, 479)."},
        {kNv12, {-20, 0, 0, 479}, kHalf,
         "Invalid roi, part of the roi must be inside the image, but get image width = 640, image height = 480, "
         "roi(-20, 0, 0, 479)."},
        {kNv12, {640, 0, 700, 479}, kHalf,
         "Invalid roi, part of the roi must be inside the image, but get image width = 640, image height = 480, "
         "roi(640, 0, 700, 479)."},
    };
    for (const Case& c : cases) {
        Buffer b;
        const RoiResize r = make(b.v, c.image, c.roi, c.output);
        const auto result = validate(march, r);
        if (c.message.empty()) {
            EXPECT_TRUE(result) << result.error().message();
        } else {
            // Must stop the test here, because the next lines read an error that an accepted
            // request does not have.
            ASSERT_FALSE(result) << c.message;
            EXPECT_EQ(result.error().message(), c.message);
            EXPECT_EQ(result.error().status(), kxrt4::Status::InvalidArgument);
        }
    }
}

// The reason of a wrapped generation failure.
std::string reason(const Result<void>& r) {
    // Needs a failed result. The marker is 10 characters long, hence the offset below; a message
    // without it is returned whole.
    const std::string& text = r.error().message();
    const auto at = text.find(", reason: ");
    return at == std::string::npos ? text : text.substr(at + 10);
}

TEST(JitRequest, SizeAndStepLimitsByMode) {
    const JitMarch march = JitMarch::ForFamily(TargetFamily::m30p);
    // Large enough to contain every region below, so the overlap check cannot be what refuses a
    // case.
    const JitImage big{8192, 8192, 3, 8192};
    struct Case {
        ImageConvertMode mode;
        JitRoi roi;
        JitOutput output;
        std::string reason;  // empty: generated
    };
    // Columns 0 to 2048 are 2049 wide: too many for mode 2, whose width limit is 2048, but fine
    // for mode 0 with 4096. Rows 0 to 4096 are 4097, one over. For the step, 4096 rows into 1024
    // give 4 * 65536 = 262144, above the mode 0 limit of 3.5 * 65536 = 229376, while 100 columns
    // into 50 give 131072. Mode 2 accepts that same row step.
    const Case cases[] = {
        {2, {0, 0, 2048, 99}, {50, 1024, 3, 2048},
         "Invalid roi, roi_size_h must be in the range of [2, 4096], and roi_size_w must be in the range of [2, "
         "2048], but get roi(0, 0, 2048, 99)"},
        {0, {0, 0, 2048, 99}, {50, 1024, 3, 1024}, ""},
        {0, {0, 0, 99, 4096}, {50, 50, 3, 50},
         "Invalid roi, roi_size_h and roi_size_w must be in the range of [2, 4096], but get roi(0, 0, 99, 4096)"},
        {0, {0, 0, 99, 4095}, {1024, 50, 3, 50},
         "Invalid roi, step = (roi * 2^16 + output / 2) / output must be in the range of (0, 3.5 * 2^16], but get "
         "h_step: 262144, w_step: 131072, from roi(0, 0, 99, 4095) and output(h=1024, w=50)"},
        {2, {0, 0, 99, 4095}, {1024, 50, 3, 100}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Buffer b(4096);
        const RoiResize r = make(b.v, big, c.roi, c.output, c.mode);
        const auto result = generate(march, r);
        if (c.reason.empty()) {
            EXPECT_TRUE(result) << result.error().message();
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(reason(result), c.reason);
            // A refusal must leave no partial program behind.
            EXPECT_EQ(b.v.size, 0u);
        }
    }
}

TEST(JitRequest, FailureCarriesTheWholeRequest) {
    const JitMarch march = JitMarch::ForFamily(TargetFamily::m30p);
    Buffer b;
    RoiResize r = make(b.v, {480, 640, 3, 100});
    // Set to something other than the default 0, so the message shows that the index comes from
    // the request.
    r.batch_index = 2;
    const auto result = generate(march, r);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().status(), kxrt4::Status::InvalidArgument);
    // The vector's text holds a run-time address, so it is built here rather than written out.
    // Calling it after the failure is correct only because generation left the size at 0.
    const std::string expected =
        "Roiresize fails with the following parameter: RoiResize { inst_vec: " + debug_text(b.v) +
        ", image: JitImage { ih: 480, iw: 640, ic: 3, istride: 100 }, roi: JitRoi { w_begin: 0, h_begin: 0, w_end: "
        "639, h_end: 479 }, output: JitOutput { oh: 240, ow: 320, oc: 3, ostride: 320 }, mode: ImageConvertMode(0), "
        "interp_mode: InterpMode(0), pad_mode: PadMode(1), pad_value: PadValue { y_pad: 0, uv_pad: -128 }, "
        "batch_index: 2 }, reason: Invalid image, stride must be in the range of [64, 262144] and multiple of 64, "
        "but get image stride = 100";
    EXPECT_EQ(result.error().message(), expected);
    char address[32];
    std::snprintf(address, sizeof address, "0x%lx", reinterpret_cast<unsigned long>(b.words.data()));
    EXPECT_EQ(debug_text(b.v), std::string("JitVector { data: ") + address + ", capacity: 1024, size: 0 }");
}

TEST(JitRequest, WholeProgramMustFitInSram) {
    const JitMarch march = JitMarch::ForFamily(TargetFamily::m31);  // 4 MiB: 32768 blocks
    Buffer b;
    // Size 4096 and step 2 are both within the mode 0 limits, so only the memory rule can refuse
    // this. In blocks of 16 columns by 2 rows the region alone needs 256 * 2048 = 524288 blocks,
    // sixteen times what there is.
    const RoiResize r = make(b.v, {4096, 4096, 3, 4096}, {0, 0, 4095, 4095}, {2048, 2048, 3, 2048});
    const auto result = generate(march, r);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().status(), kxrt4::Status::InvalidArgument);
    EXPECT_EQ(reason(result), "Roi and output sizes exceed SRAM limit, currently not supported for tiling");
    EXPECT_EQ(b.v.size, 0u);
}

TEST(JitRequest, ProgramOfEveryMode) {
    for (TargetFamily family : {TargetFamily::m31, TargetFamily::m30g, TargetFamily::m30p, TargetFamily::m30a3}) {
        const JitMarch march = JitMarch::ForFamily(family);
        for (ImageConvertMode mode : {0u, 1u, 2u, 5u}) {
            SCOPED_TRACE(mode);
            Buffer b;
            const JitImage image{480, 640, mode == 1 ? 1 : 3, 1280};
            const RoiResize r = make(b.v, image, kWhole, {240, 320, image.ic, 320}, mode);
            ASSERT_TRUE(generate(march, r));
            // The fixed parts are load 14, layout change 8, resize 12 and store 11, each after its
            // family's reset words. In mode 0 that is 45 words besides the resets, or 41 on a
            // family without the flag bracket, which saves two in the load and two in the store.
            // Mode 1 loads with two words fewer, and modes from 2 up add one.
            const uint64_t expected = march.load_reset.size() + (mode == 1 ? 12 : 14) - (march.flag_bracket ? 0 : 2) +
                                      (mode >= 2 ? 1 : 0) + march.layout_reset.size() + 8 +
                                      march.resize_reset.size() + 12 + march.store_reset.size() +
                                      (march.flag_bracket ? 11 : 9);
            EXPECT_EQ(b.v.size, expected);
            EXPECT_EQ(b.words[b.v.size - 1], 0xF800000000000400u);  // the store's wait ends the program
        }
    }
}

TEST(JitEntries, SingleRequestFillsTheBuffer) {
    Buffer b(300);
    // On success the size ends at the capacity, not at the program's end, so a caller cannot read
    // the program's length from it.
    EXPECT_EQ(kxrt4_jit_roi_resize(&b.v, &kNv12, &kWhole, &kHalf, 0, 0, 1, {0, -128}), 0);
    EXPECT_EQ(b.v.size, 300u);
    EXPECT_EQ(b.words[299], target::kFillerWord);
    EXPECT_NE(b.words[0], target::kFillerWord);

    // Exactly the program's room: no filler, still success.
    Buffer probe(300);
    const RoiResize r = make(probe.v);
    // Uses the current march, as the entry function does; another family could give a program of a
    // different length and the comparison below would fail.
    ASSERT_TRUE(generate(*JitMarch::Current(), r));
    Buffer exact(probe.v.size);
    EXPECT_EQ(kxrt4_jit_roi_resize(&exact.v, &kNv12, &kWhole, &kHalf, 0, 0, 1, {0, -128}), 0);
    EXPECT_EQ(exact.v.size, probe.v.size);
    // Only the generated part of the probe is compared, since generate itself adds no filler.
    EXPECT_EQ(exact.words, std::vector<uint64_t>(probe.words.begin(), probe.words.begin() + probe.v.size));
}

TEST(JitEntries, FailedRequestIsNotFilled) {
    const JitImage bad{480, 640, 3, 100};
    Buffer b(300);
    EXPECT_EQ(kxrt4_jit_roi_resize(&b.v, &bad, &kWhole, &kHalf, 0, 0, 1, {0, -128}), -11);
    EXPECT_EQ(b.v.size, 0u);
    Buffer none(0);
    // This request is valid; what is lacking is the buffer. Bad parameters, no room and a null
    // image all come back as the same -11.
    EXPECT_EQ(kxrt4_jit_roi_resize(&none.v, &kNv12, &kWhole, &kHalf, 0, 0, 1, {0, -128}), -11);
    EXPECT_EQ(kxrt4_jit_roi_resize(&b.v, nullptr, &kWhole, &kHalf, 0, 0, 1, {0, -128}), -11);
}

TEST(JitEntries, Batch) {
    Buffer empty(8);
    // With a count of 0 the null image and region arrays are accepted, and the whole buffer
    // becomes filler.
    EXPECT_EQ(kxrt4_jit_batch_roi_resize(&empty.v, nullptr, nullptr, &kHalf, 0, 0, 1, {0, -128}, 0), 0);
    EXPECT_EQ(empty.v.size, 8u);
    EXPECT_EQ(empty.words, std::vector<uint64_t>(8, target::kFillerWord));

    const JitImage images[] = {kNv12, kNv12, {480, 640, 3, 100}};
    const JitRoi rois[] = {kWhole, {10, 10, 329, 249}, kWhole};
    Buffer two(1024);
    EXPECT_EQ(kxrt4_jit_batch_roi_resize(&two.v, images, rois, &kHalf, 0, 0, 1, {0, -128}, 2), 0);
    EXPECT_EQ(two.v.size, 1024u);

    // The third request fails: the first two stay, nothing is filled.
    Buffer three(1024);
    // Requests are generated one after another into the same vector, so a late failure does not
    // take back the earlier programs. The caller has to look at the return code, as a nonzero size
    // is no sign of success.
    EXPECT_EQ(kxrt4_jit_batch_roi_resize(&three.v, images, rois, &kHalf, 0, 0, 1, {0, -128}, 3), -11);
    Buffer first(1024);
    const JitMarch march = *JitMarch::Current();
    ASSERT_TRUE(generate(march, make(first.v)));
    // Built on the same vector, so it is appended behind the first program, with the batch index
    // the entry gives to position 1. The comparison covers all 1024 words, which also shows that
    // the tail still holds its initial zeros.
    RoiResize second = make(first.v, kNv12, rois[1]);
    second.batch_index = 1;
    ASSERT_TRUE(generate(march, second));
    EXPECT_EQ(three.v.size, first.v.size);
    EXPECT_EQ(three.words, first.words);
}

TEST(JitEntries, Padding) {
    // Padding works on the size, not the capacity: 2 is even and stays, 3 gets one filler word and
    // becomes 4. At 3 of 3 there is no room for it, so the call fails and the size is kept.
    Buffer even(4);
    even.v.size = 2;
    EXPECT_EQ(kxrt4_jit_pad_even(&even.v), 0);
    EXPECT_EQ(even.v.size, 2u);
    even.v.size = 3;
    EXPECT_EQ(kxrt4_jit_pad_even(&even.v), 0);
    EXPECT_EQ(even.v.size, 4u);
    EXPECT_EQ(even.words[3], target::kFillerWord);
    Buffer full(3);
    full.v.size = 3;
    EXPECT_EQ(kxrt4_jit_pad_even(&full.v), -11);
    EXPECT_EQ(full.v.size, 3u);

    Buffer two(2);
    EXPECT_EQ(kxrt4_jit_pad_two(&two.v), 0);
    EXPECT_EQ(two.words, std::vector<uint64_t>(2, target::kFillerWord));
    Buffer one(1);
    EXPECT_EQ(kxrt4_jit_pad_two(&one.v), -11);
    EXPECT_EQ(one.v.size, 1u);  // the first word is written even when the second fails
}

}  // namespace
}  // namespace kxrt4_jit::m30_jit
