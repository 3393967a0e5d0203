// Each lock of a vector-unit launch's table (vpu/fork_locks.def), held by a
// thread of the parent as it forks: the child runs a launch of its own,
// every lane of it meeting the barrier, within its bound.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fork_rows.h"
#include "vpu/fork_locks.h"
#include "vpu/runtime.h"

namespace {

constexpr auto kChildBound = std::chrono::seconds(20);
constexpr std::uint32_t kLanes = 64;
constexpr int kLaunchFailed = 60;
constexpr int kLanesMissed = 61;

// A launch of the child's own: each lane counts itself in before and after
// the barrier. 0, or the code of what went wrong.
int ChildsLaunch() {
    std::atomic<std::uint32_t> before{0}, after{0};
    const bool ran = vpu::launch<vpu::_Impl>(kLanes, [&](vpu::_Impl& lane) {
        before.fetch_add(1);
        lane.__syncthreads_sim();
        // Every lane arrived before any passed.
        if (before.load() == kLanes) after.fetch_add(1);
    });
    if (!ran) return kLaunchFailed;
    return after.load() == kLanes ? 0 : kLanesMissed;
}

// A launch of the parent's under way: two lanes parked in their entry, the
// first at the barrier, until let go.
class ParentsLaunch {
public:
    ParentsLaunch() {
        launcher_ = std::thread([this, held = let_go_.get_future().share()] {
            vpu::launch<vpu::_Impl>(2, [held](vpu::_Impl& lane) {
                if (lane.threadIdx.x == 1) held.wait();
                lane.__syncthreads_sim();
            });
        });
    }
    ~ParentsLaunch() {
        let_go_.set_value();
        launcher_.join();
    }
    bool AtTheBarrier() {
        return kx_test::PollUntil([] { return vpu::blockBarrier.arrivals() == 1; });
    }

private:
    std::promise<void> let_go_;
    std::thread launcher_;
};

// Holds the row's lock on a thread of its own until let go; a row no child
// reaches is held by a launch under way.
class Holder {
public:
    explicit Holder(const vpu::ForkLockRow& row) {
        std::mutex* lock = vpu::forkLock(row.id);
        if (lock == nullptr) {
            launch_ = std::make_unique<ParentsLaunch>();
            holding_ = launch_->AtTheBarrier();
            return;
        }
        thread_ = std::thread([this, lock] {
            std::lock_guard<std::mutex> held(*lock);
            holding_ = true;
            kx_test::PollUntil([this] { return let_go_.load(); }, std::chrono::seconds(60));
        });
        kx_test::PollUntil([this] { return holding_.load(); });
    }
    ~Holder() {
        let_go_ = true;
        if (thread_.joinable()) thread_.join();
        launch_.reset();
    }
    bool Holding() const { return holding_.load(); }

private:
    std::atomic<bool> holding_{false};
    std::atomic<bool> let_go_{false};
    std::thread thread_;
    std::unique_ptr<ParentsLaunch> launch_;
};

class VpuForkLocks : public ::testing::TestWithParam<vpu::ForkLockRow> {};

TEST_P(VpuForkLocks, AChildRunsALaunchOfItsOwnBesideItsParentsHolder) {
    const vpu::ForkLockRow& row = GetParam();
    Holder holder(row);
    ASSERT_TRUE(holder.Holding()) << row.what;
    // The fork waits for none of them: the child makes them anew.
    const kx_test::ForkBesideHolder end = kx_test::ForkWhileHeld({}, {}, ChildsLaunch, kChildBound);
    EXPECT_EQ(end.status ? kx_test::ExitCode(end.status) : -1, 0)
        << row.what << ": 60 the launch failed, 61 lanes missed the barrier, -1 the child was held";
}

INSTANTIATE_TEST_SUITE_P(Rows, VpuForkLocks, ::testing::ValuesIn(vpu::forkLocks),
                         [](const ::testing::TestParamInfo<vpu::ForkLockRow>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
