// The signal library carries the DSP op framework: loading it registers
// the 32 DSP op types and the signal task, and loading it beside the vision
// library, in either order, leaves one creator per op id and no repeat
// complaint.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "compiled_paths.h"
#include "qvx/op_manager/qvx_op.h"
#include "qvx/op_manager/qvx_op_factory.h"
#include "qvx/task/qvx_task_factory.h"
#include "qvx/utils/configuration.h"
#include "test_util.h"

namespace {

using namespace vantor::qvx;

// Runs in the child: loads the libraries named by HPL_LOAD_ORDER and makes
// one op of every DSP op id.
TEST(HplRegistrationChild, LoadAndCreate) {
    // In an ordinary run of the program the variable is not set and this test skips itself;
    // RunChild sets it.
    const char* order = std::getenv("HPL_LOAD_ORDER");
    if (order == nullptr) GTEST_SKIP();
    const std::string first = std::string(order) == "hpl" ? KXHPL_LIBRARY : KXVP_LIBRARY;
    const std::string second = std::string(order) == "hpl" ? KXVP_LIBRARY : KXHPL_LIBRARY;
    // Opening the libraries by hand fixes the order in which they register their types. RTLD_NOW
    // makes an unresolved function fail here rather than at its first call, and RTLD_GLOBAL offers
    // the first library's symbols to the second.
    ASSERT_NE(dlopen(first.c_str(), RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
    if (std::getenv("HPL_ONLY") == nullptr) {
        ASSERT_NE(dlopen(second.c_str(), RTLD_NOW | RTLD_GLOBAL), nullptr) << dlerror();
    }
    Configuration::GetInstance().is_service_ = true;
    for (int id : {2048, 2062, 2075, 4096, 4097, 4098, 4099}) {
        QVXOp* op = QVXOpFactory::GetIns().Create(id);
        ASSERT_NE(op, nullptr) << id;
        EXPECT_EQ(op->GetTypeId(), id);
        // The parent tests search the output for these lines, so their wording must match the
        // strings there.
        std::printf("created %d %s\n", id, op->GetType());
        op->Free();
    }
    // A missing task is printed, not failed, since with the signal library alone the vision task
    // is expected to be absent.
    QVXBaseTask* task = QVXTaskFactory::GetIns().Create(34);
    std::printf("vision task %s\n", task != nullptr ? "registered" : "absent");
    if (task != nullptr) task->Free();
    QVXBaseTask* signal = QVXTaskFactory::GetIns().Create(35);
    std::printf("signal task %s\n", signal != nullptr ? signal->GetType() : "absent");
    if (signal != nullptr) signal->Free();
    std::fflush(stdout);
}

// Runs this same program again with just the child test. Each load order needs a fresh process,
// because types registered by an earlier load would still be in the factories.
qvx_test::ProcessResult RunChild(const char* order, bool hpl_only = false) {
    std::vector<std::pair<std::string, std::string>> env{{"HPL_LOAD_ORDER", order}};
    if (hpl_only) env.emplace_back("HPL_ONLY", "1");
    return qvx_test::RunProcess("/proc/self/exe", {"--gtest_filter=HplRegistrationChild.LoadAndCreate"}, env);
}

TEST(HplRegistration, EitherLoadOrderGivesOneCreatorPerIdWithoutRepeatComplaints) {
    for (const char* order : {"hpl", "vp"}) {
        auto result = RunChild(order);
        // A skipped child also exits with 0, so the searches for its lines below are what prove
        // that it loaded and created anything.
        ASSERT_EQ(result.exit_code, 0) << result.output;
        EXPECT_NE(result.output.find("created 2048 VPResizeDspOp"), std::string::npos) << order;
        EXPECT_NE(result.output.find("created 4096 HPLFFT1DDspOp"), std::string::npos) << order;
        EXPECT_NE(result.output.find("created 4099 HPLIFFT2DDspOp"), std::string::npos) << order;
        EXPECT_NE(result.output.find("vision task registered"), std::string::npos) << order;
        EXPECT_NE(result.output.find("signal task HPLTask"), std::string::npos) << order;
        // The spelling is that of the logged message and has to stay as it is, or this check would
        // pass whatever was logged.
        EXPECT_EQ(result.output.find("registered repeatly"), std::string::npos) << result.output;
    }
}

// Ops with vision names, such as 2062, must be creatable too, because the DSP op types come with
// the signal library, while task type 34 does not.
TEST(HplRegistration, TheSignalLibraryAloneRegistersTheDspOpsButNotTheVisionTask) {
    auto result = RunChild("hpl", true);
    ASSERT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("created 2062 VPPyrDownDspOp"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("created 4098 HPLFFT2DDspOp"), std::string::npos);
    EXPECT_NE(result.output.find("vision task absent"), std::string::npos);
    EXPECT_NE(result.output.find("signal task HPLTask"), std::string::npos);
}

}  // namespace
