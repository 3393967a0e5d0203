// The codec stand-in: the calling order its users rely on, one output per
// input, and the faults tests inject.
#include <gtest/gtest.h>

#include <cstring>

#include "kx_mm_mc.h"
#include "kx_mm_mc_test.h"

namespace {

class McodecStandin : public ::testing::Test {
protected:
    void SetUp() override { kx_mm_mc_test_reset(); }
    void TearDown() override {
        if (started_) kx_mm_mc_release(&ctx_);
        kx_mm_mc_test_reset();
    }
    void Open(int32_t codec_id, int32_t encoder) {
        ASSERT_EQ(kx_mm_mc_get_default_context(codec_id, encoder, &ctx_), 0);
        ASSERT_EQ(kx_mm_mc_initialize(&ctx_), 0);
        ASSERT_EQ(kx_mm_mc_configure(&ctx_), 0);
        mc_av_codec_startup_params_t start{0};
        ASSERT_EQ(kx_mm_mc_start(&ctx_, &start), 0);
        started_ = true;
    }

    media_codec_context_t ctx_{};
    bool started_ = false;
};

TEST_F(McodecStandin, RefusesUnknownCodecIdsAndCallsOutOfOrder) {
    media_codec_context_t ctx{};
    EXPECT_EQ(kx_mm_mc_get_default_context(-1, 1, &ctx), MC_ERR_INVALID_PARAMS);
    ASSERT_EQ(kx_mm_mc_get_default_context(3, 1, &ctx), 0);
    mc_av_codec_startup_params_t start{0};
    EXPECT_EQ(kx_mm_mc_start(&ctx, &start), MC_ERR_INVALID_INSTANCE);
    ASSERT_EQ(kx_mm_mc_initialize(&ctx), 0);
    EXPECT_EQ(kx_mm_mc_start(&ctx, &start), MC_ERR_NOT_ALLOWED);
    EXPECT_EQ(kx_mm_mc_release(&ctx), 0);
    EXPECT_EQ(kx_mm_mc_release(&ctx), MC_ERR_INVALID_INSTANCE);
    EXPECT_EQ(kx_mm_mc_test_calls_on_dead(), 2);
    EXPECT_EQ(kx_mm_mc_test_live_instances(), 0);
}

TEST_F(McodecStandin, AJpegEncoderDeliversABaselineHeaderPerInput) {
    Open(MC_CODEC_JPEG_JPU1, 1);
    media_codec_buffer_t in{};
    ASSERT_EQ(kx_mm_mc_dequeue_input_buffer(&ctx_, &in, 30), 0);
    uint8_t pixels[16] = {};
    in.frame.vir_ptr[0] = pixels;
    ASSERT_EQ(kx_mm_mc_queue_input_buffer(&ctx_, &in, 2), 0);
    media_codec_buffer_t out{};
    ASSERT_EQ(kx_mm_mc_dequeue_output_buffer(&ctx_, &out, nullptr, 500), 0);
    ASSERT_GE(out.stream.size, 21u);
    const uint8_t* p = out.stream.vir_ptr;
    EXPECT_EQ(p[2], 0xFF);
    EXPECT_EQ(p[3], 0xC0);
    EXPECT_EQ(p[6], 8);                      // precision
    EXPECT_EQ((p[7] << 8) | p[8], 1080);     // height
    EXPECT_EQ((p[9] << 8) | p[10], 1920);    // width
    EXPECT_EQ(p[11], 3);                     // components
    EXPECT_EQ(p[13], 0x22);                  // 4:2:0 sampling of the first
    EXPECT_NE(out.stream.phy_ptr, 0u);
    // One output per input: nothing more is ready.
    media_codec_buffer_t none{};
    EXPECT_EQ(kx_mm_mc_dequeue_output_buffer(&ctx_, &none, nullptr, 1), MC_ERR_WAIT_TIMEOUT);
    EXPECT_EQ(kx_mm_mc_test_outputs_held(), 1);
    EXPECT_EQ(kx_mm_mc_queue_output_buffer(&ctx_, &out, 2), 0);
    EXPECT_EQ(kx_mm_mc_queue_output_buffer(&ctx_, &out, 2), MC_ERR_INVALID_PARAMS);
    EXPECT_EQ(kx_mm_mc_test_outputs_held(), 0);
}

TEST_F(McodecStandin, AVideoDecoderDeliversFramesOfTheSetSizeAndFormat) {
    kx_mm_mc_test_set_decode_size(640, 360);
    Open(MC_CODEC_H265_VPU0, 0);
    media_codec_buffer_t in{};
    ASSERT_EQ(kx_mm_mc_dequeue_input_buffer(&ctx_, &in, 30), 0);
    uint8_t stream[8] = {0, 0, 0, 1};
    in.stream.vir_ptr = stream;
    in.stream.size = sizeof(stream);
    ASSERT_EQ(kx_mm_mc_queue_input_buffer(&ctx_, &in, 2), 0);
    media_codec_buffer_t out{};
    ASSERT_EQ(kx_mm_mc_dequeue_output_buffer(&ctx_, &out, nullptr, 500), 0);
    EXPECT_EQ(out.frame.width, 640);
    EXPECT_EQ(out.frame.height, 360);
    EXPECT_EQ(out.frame.pix_fmt, MC_PIXEL_FORMAT_NV12);
    EXPECT_EQ(out.frame.vir_ptr[1], out.frame.vir_ptr[0] + 640 * 368);
}

TEST_F(McodecStandin, InjectedFaultsAndHeldOutputs) {
    Open(MC_CODEC_H264_VPU0, 1);
    kx_mm_mc_test_fail(MC_CALL_DEQUEUE_INPUT, MC_ERR_INSUFFICIENT_RESOURCE, 1);
    media_codec_buffer_t in{};
    EXPECT_EQ(kx_mm_mc_dequeue_input_buffer(&ctx_, &in, 30), MC_ERR_INSUFFICIENT_RESOURCE);
    ASSERT_EQ(kx_mm_mc_dequeue_input_buffer(&ctx_, &in, 30), 0);
    uint8_t pixels[16] = {};
    in.frame.vir_ptr[0] = pixels;
    kx_mm_mc_test_hold_outputs(1);
    ASSERT_EQ(kx_mm_mc_queue_input_buffer(&ctx_, &in, 2), 0);
    media_codec_buffer_t out{};
    EXPECT_EQ(kx_mm_mc_dequeue_output_buffer(&ctx_, &out, nullptr, 5), MC_ERR_WAIT_TIMEOUT);
    kx_mm_mc_test_hold_outputs(0);
    EXPECT_EQ(kx_mm_mc_dequeue_output_buffer(&ctx_, &out, nullptr, 500), 0);
    EXPECT_EQ(std::memcmp(out.stream.vir_ptr, "\0\0\0\1\x65", 5), 0);
    EXPECT_EQ(kx_mm_mc_stop(&ctx_), 0);
    int32_t state = 0;
    EXPECT_EQ(kx_mm_mc_get_state(&ctx_, &state), 0);
    EXPECT_EQ(state, MC_STATE_STOPPED);
}

}  // namespace
