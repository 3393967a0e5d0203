// The service's registration of a context create (a codec instance, an ISP
// node) follows the watch of the client process the request came under: a
// client that died after its request was taken in, and whose entry was
// cleared, gets no entry made anew, which nothing would clear; a later
// process of the same pid gets an entry of its own, never the dead one's.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "kx_qvx.h"
#include "qvx/relay/client_resource_manager.h"
#include "qvx/task/qvx_base_task.h"
#include "vp/context_task.h"
#ifdef VP_TEST_CODEC
#include "vp/codec/codec_context.h"
#endif
#ifdef VP_TEST_ISP
#include "vp/isp_context.h"
#endif

// Outside the anonymous namespace: a typed case's CTest name carries its
// type's name, and "(anonymous namespace)::" in it is no pattern that
// `ctest -R` can be given whole.
namespace context_client_watch {

using namespace vantor::qvx;

// Each unit's create task, the client resource that holds its record, and
// pids of its own: the entries of a pid are shared by every unit.
#ifdef VP_TEST_CODEC
struct CodecUnit {
    using Task = vp::JEncCreateCtxTask;
    using Record = vp::CodecCtxResource;
    static constexpr ResourceType kResource = kCodecContext;
    static constexpr int32_t kMaxPerRoom = vp::CodecContextTraits::kMaxPerRoom;
    static constexpr int32_t kFirstPid = 4100000;
    static void Prepare(Task& /*task*/) {}
};
#endif
#ifdef VP_TEST_ISP
struct IspUnit {
    using Task = vp::ISPCreateCtxTask;
    using Record = vp::ISPCtxResource;
    static constexpr ResourceType kResource = kIspContext;
    static constexpr int32_t kMaxPerRoom = vp::IspContextTraits::kMaxPerRoom;
    static constexpr int32_t kFirstPid = 4100100;
    static void Prepare(Task& task) { task.param.backend = KX_QVX_ISP_CORE_0; }
};
#endif

}  // namespace context_client_watch

namespace {

using namespace vantor::qvx;
using namespace context_client_watch;

template <typename Unit>
class ContextClientWatch : public ::testing::Test {
protected:
    using Task = typename Unit::Task;

    // A create request of a client as the service has taken it in: the pid
    // in its message, the watch the monitor gave the client beside it.
    static std::unique_ptr<Task> TakenIn(int32_t pid, uint64_t watch) {
        auto task = std::make_unique<Task>();
        Unit::Prepare(*task);
        task->msg_.assign(kRelayRequestSize, 0);
        std::memcpy(task->msg_.data() + 4, &pid, sizeof(pid));
        task->client_watch_ = watch;
        return task;
    }

    static std::shared_ptr<BaseClientResource> EntryOf(int32_t pid) {
        return ClientResourceManager::GetIns().FindClientResource(pid, Unit::kResource);
    }
};

using Units = ::testing::Types<
#if defined(VP_TEST_CODEC) && defined(VP_TEST_ISP)
    CodecUnit, IspUnit
#elif defined(VP_TEST_CODEC)
    CodecUnit
#else
    IspUnit
#endif
    >;
TYPED_TEST_SUITE(ContextClientWatch, Units);

// The client died between its connection and the registration, and the
// monitor's cleanup ran in between: the create is refused (the service then
// gives the task back without running it) and no entry of the pid is left.
TYPED_TEST(ContextClientWatch, ACreateOfAClientWhoseEntryWasClearedIsRefusedAndMakesNone) {
    const int32_t pid = TypeParam::kFirstPid;
    ClientResourceManager::GetIns().ClearClientResource(pid, 1);
    auto late = TestFixture::TakenIn(pid, 1);
    EXPECT_EQ(late->Register(), -1);
    EXPECT_EQ(TestFixture::EntryOf(pid), nullptr) << "an entry nothing clears was made for a dead client";
    late->Reset();
    EXPECT_EQ(TestFixture::EntryOf(pid), nullptr);
}

// A new process took the pid of one that died while its create was under
// way: until the dead one's cleanup its entry is not handed on (its contexts
// would go with that cleanup); after it, the new process gets an entry of
// its own, with the whole room, and a late create of the dead one none.
TYPED_TEST(ContextClientWatch, ALaterProcessOfTheSamePidDoesNotInheritTheDeadOnesRecord) {
    const int32_t pid = TypeParam::kFirstPid + 1;
    constexpr uint64_t kDead = 1;
    constexpr uint64_t kLater = 2;
    auto dying = TestFixture::TakenIn(pid, kDead);
    ASSERT_EQ(dying->Register(), 0);
    // Held to the end, so that no later record can take its address.
    const std::shared_ptr<BaseClientResource> dead_record = TestFixture::EntryOf(pid);
    ASSERT_NE(dead_record, nullptr);

    auto early = TestFixture::TakenIn(pid, kLater);
    EXPECT_EQ(early->Register(), -1) << "the dead process's record was handed to the new one";
    EXPECT_EQ(TestFixture::EntryOf(pid), dead_record);

    ClientResourceManager::GetIns().ClearClientResource(pid, kDead);
    EXPECT_EQ(TestFixture::EntryOf(pid), nullptr);
    auto straggler = TestFixture::TakenIn(pid, kDead);
    EXPECT_EQ(straggler->Register(), -1);
    EXPECT_EQ(TestFixture::EntryOf(pid), nullptr);

    // The dead one's create, still under way, holds a place in its record;
    // the new process's record counts none of it.
    std::vector<std::unique_ptr<typename TestFixture::Task>> creates;
    for (int32_t i = 0; i < TypeParam::kMaxPerRoom; ++i) {
        creates.push_back(TestFixture::TakenIn(pid, kLater));
        EXPECT_EQ(creates.back()->Register(), 0) << "create " << i << " of the later process";
    }
    const std::shared_ptr<BaseClientResource> later_record = TestFixture::EntryOf(pid);
    ASSERT_NE(later_record, nullptr);
    EXPECT_NE(later_record, dead_record);

    for (auto& create : creates) create->Reset();
    dying->Reset();
    early->Reset();
    straggler->Reset();
    ClientResourceManager::GetIns().ClearClientResource(pid, kLater);
    EXPECT_EQ(TestFixture::EntryOf(pid), nullptr);
}

}  // namespace
