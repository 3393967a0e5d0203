// A child forked from a parent whose vector-unit launch runs ends as it
// likes: by exit(), which runs the destructor of the block barrier its
// parent's lanes wait at, each child ends with its own code within its
// bound.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "fork_rows.h"
#include "soak.h"
#include "vpu/runtime.h"

namespace {

constexpr int kFullChildren = 50;
constexpr int kChildCode = 7;

// A launch of two lanes whose first waits at the barrier while the second
// is held before it, until let go.
class LaunchAtTheBarrier {
public:
    LaunchAtTheBarrier() {
        launcher_ = std::thread([this, held = let_go_.get_future().share()] {
            vpu::launch<vpu::_Impl>(2, [this, held](vpu::_Impl& lane) {
                if (lane.threadIdx.x == 1) held.wait();
                arrived_.fetch_add(1);
                lane.__syncthreads_sim();
            });
        });
    }
    ~LaunchAtTheBarrier() {
        let_go_.set_value();
        launcher_.join();
    }
    // Whether the first lane waits at the barrier.
    bool Waiting() {
        return kx_test::PollUntil([this] { return arrived_.load() >= 1 && vpu::blockBarrier.arrivals() >= 1; });
    }

private:
    std::promise<void> let_go_;
    std::atomic<int> arrived_{0};
    std::thread launcher_;
};

TEST(VpuChildEnd, EachChildOfALaunchAtItsBarrierEndsByExitWithItsOwnCode) {
    LaunchAtTheBarrier launch;
    ASSERT_TRUE(launch.Waiting());
    const int children = kx_test::SoakRuns(kFullChildren);
    EXPECT_EQ(kx_test::ForkChildrenThatExit(children, kChildCode).own_code, children);
}

}  // namespace
