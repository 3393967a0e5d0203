// The frame the image functions share, with pools of two (the maximum
// task number is set before any pool is made): what a full pool refuses and
// what a refused call gives back.
#include <gtest/gtest.h>

#include "dspop/dsp_op_table.h"
#include "vp_image_test_util.h"
#include "dsp_test_util.h"

namespace {

using namespace vantor::qvx;
using dsp_test::Img;

class Platform : public ::testing::Environment {
public:
    void SetUp() override { dsp_test::ConfigureDspCores(); }
};
[[maybe_unused]] const auto* const kPlatform = ::testing::AddGlobalTestEnvironment(new Platform);

int32_t Flip(kxQVXTaskHandle* handle) {
    kxVPImage image = Img(640, 480);
    return kxVPFlip(handle, &image, &image, 0);
}

int32_t Threshold(kxQVXTaskHandle* handle, double thresh = 10) {
    kxVPImage image = Img(640, 480);
    kxVPThresholdParam param{thresh, 255, 0};
    return kxVPThreshold(handle, &image, &image, &param);
}

TEST(Frame, TheTaskPoolIsSharedAndBoundedByTheMaximumTaskNumber) {
    ASSERT_EQ(Configuration::GetInstance().max_task_num_, 2);
    kxQVXTaskHandle first = nullptr;
    kxQVXTaskHandle second = nullptr;
    kxQVXTaskHandle third = nullptr;
    ASSERT_EQ(Flip(&first), 0);
    ASSERT_EQ(Threshold(&second), 0);
    // Another operation's op pool has room, the task pool has none.
    EXPECT_EQ(Threshold(&third), KX_QVX_ERR_TASK_LIMIT);
    EXPECT_EQ(third, nullptr);
    EXPECT_EQ(kxQVXReleaseTask(first), 0);
    first = nullptr;
    ASSERT_EQ(Threshold(&first), 0);
    EXPECT_EQ(kxQVXReleaseTask(first), 0);
    EXPECT_EQ(kxQVXReleaseTask(second), 0);
}

TEST(Frame, AFullOpPoolGivesTheTaskBack) {
    // The flip pool is made while the maximum is 1: it holds one op, the
    // task pool (made before) two.
    kxQVXTaskHandle warm = nullptr;
    ASSERT_EQ(Threshold(&warm), 0);
    ASSERT_EQ(kxQVXReleaseTask(warm), 0);
    Configuration::GetInstance().max_task_num_ = 1;
    kxQVXTaskHandle held = nullptr;
    ASSERT_EQ(Flip(&held), 0);
    Configuration::GetInstance().max_task_num_ = 2;
    kxQVXTaskHandle handle = nullptr;
    EXPECT_EQ(Flip(&handle), KX_QVX_ERR_OP_LIMIT);
    EXPECT_EQ(handle, nullptr);
    // The refused call's task is back: another operation still gets one.
    kxQVXTaskHandle other = nullptr;
    EXPECT_EQ(Threshold(&other), 0);
    EXPECT_EQ(kxQVXReleaseTask(other), 0);
    EXPECT_EQ(kxQVXReleaseTask(held), 0);
}

TEST(Frame, AFailedOpCheckGivesTaskAndOpBack) {
    kxQVXTaskHandle handle = nullptr;
    EXPECT_EQ(Threshold(&handle, 300), KX_QVX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(handle, nullptr);
    // Twice the pool size in refusals, and both elements are still there.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Threshold(&handle, -1), KX_QVX_ERR_INVALID_ARGUMENT);
    kxQVXTaskHandle a = nullptr;
    kxQVXTaskHandle b = nullptr;
    ASSERT_EQ(Threshold(&a), 0);
    ASSERT_EQ(Threshold(&b), 0);
    EXPECT_EQ(kxQVXReleaseTask(a), 0);
    EXPECT_EQ(kxQVXReleaseTask(b), 0);
}

TEST(Frame, AHeldHandleIsRefusedAndKept) {
    kxQVXTaskHandle handle = nullptr;
    ASSERT_EQ(Flip(&handle), 0);
    kxQVXTaskHandle kept = handle;
    EXPECT_EQ(Flip(&handle), KX_QVX_ERR_TASK_HANDLE);
    EXPECT_EQ(handle, kept);
    EXPECT_EQ(kxQVXReleaseTask(handle), 0);
}

TEST(Frame, AnOpWithoutRecordIsReportedAtEveryUse) {
    kxVPImage src = Img(640, 480);
    kxVPImage dst = Img(320, 240);
    kxQVXTaskHandle handle = nullptr;
    // The resize pool's op is made while allocations fail: it has no
    // record, and its check refuses it.
    kxmem_stub_fail(KXMEM_CALL_ALLOC, -12);
    EXPECT_EQ(kxVPResize(&handle, &dst, &src, 0), KX_QVX_ERR_INVALID_ARGUMENT);
    kxmem_stub_fail(KXMEM_CALL_ALLOC, 0);
    EXPECT_EQ(handle, nullptr);
    // It went back to its pool and is the op the next call takes.
    EXPECT_EQ(kxVPResize(&handle, &dst, &src, 0), KX_QVX_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(handle, nullptr);
}

}  // namespace
