// Each lock of the runtime's table (fork_locks.def), held by a thread of the
// parent as it forks: the fork waits for the holder, and the child finds the
// lock free and loads a model within its bound.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "fork_locks.hpp"
#include "fork_rows.h"
#include "loader_test_support.h"

namespace kxrt4_loader::testing {
namespace {

using kxrt4::fork::LockKept;
using kxrt4::fork::LockRow;

constexpr auto kChildBound = std::chrono::seconds(20);
constexpr auto kLoadBound = std::chrono::seconds(5);

// Codes of the child beside its own.
constexpr int kLockHeldInChild = 60;
constexpr int kLoadFailed = 61;
constexpr int kLoadLate = 62;

// The process-wide lock of a row, for the holder to hold across the fork:
// null for the steps lock and for a row of one lock per object.
std::mutex* ProcessWideLock(kxrt4::fork::LockId id) {
    switch (id) {
#define RT4_FORK_LOCK_TAKEN(id, what) \
    case kxrt4::fork::LockId::id:     \
        return nullptr;
#define RT4_FORK_LOCK_IN_STEPS(id, what) \
    case kxrt4::fork::LockId::id:        \
        return &kxrt4::fork::lock_of_##id();
#define RT4_FORK_LOCK_IN_OBJECT_STEPS(id, what) \
    case kxrt4::fork::LockId::id:               \
        return nullptr;
#include "fork_locks.def"
#undef RT4_FORK_LOCK_TAKEN
#undef RT4_FORK_LOCK_IN_STEPS
#undef RT4_FORK_LOCK_IN_OBJECT_STEPS
    }
    return nullptr;
}

// The child's code: 0 when the row's lock was free and a model loaded in
// time.
int InChild(const LockRow& row, const std::string& model) {
    if (std::mutex* lock = ProcessWideLock(row.id)) {
        if (!lock->try_lock()) return kLockHeldInChild;
        lock->unlock();
    }
    const auto start = std::chrono::steady_clock::now();
    Loaded loaded = LoadFromFile(model);
    if (loaded.status != KXRT4_STATUS_OK) return kLoadFailed;
    kxrt4KxmDestroy(&loaded.handle);
    return std::chrono::steady_clock::now() - start <= kLoadBound ? 0 : kLoadLate;
}

class Rt4ForkLocks : public LoaderTest, public ::testing::WithParamInterface<LockRow> {};

TEST_P(Rt4ForkLocks, TheForkWaitsForTheHolderAndTheChildFindsTheLockFree) {
    const LockRow& row = GetParam();
    const std::string model = Write("m.kxm", SampleModel());
    {
        Loaded first = LoadFromFile(model);
        ASSERT_EQ(first.status, KXRT4_STATUS_OK);
        kxrt4KxmDestroy(&first.handle);
    }
    // The row held as the code holds it: the steps lock whole as the fork
    // takes it, or a step with the row's lock inside it.
    std::mutex* lock = ProcessWideLock(row.id);
    std::optional<kxrt4::fork::Step> step;
    const bool whole = row.kept == LockKept::TakenAtFork;
    const kx_test::ForkBesideHolder end = kx_test::ForkWhileHeld(
        [&] {
            if (whole) {
                kxrt4::fork::take_as_the_fork_does();
                return;
            }
            step.emplace();
            if (lock != nullptr) lock->lock();
        },
        [&] {
            if (whole) {
                kxrt4::fork::let_go_as_the_parent_does();
                return;
            }
            if (lock != nullptr) lock->unlock();
            step.reset();
        },
        [&] { return InChild(row, model); }, kChildBound);
    EXPECT_TRUE(end.fork_waited) << row.what << ": the fork did not wait for its holder";
    EXPECT_EQ(end.status ? kx_test::ExitCode(end.status) : -1, 0)
        << row.what << ": 60 the lock was held in the child, 61 the load failed, 62 it was late, -1 the child was "
        << "held";
}

INSTANTIATE_TEST_SUITE_P(Rows, Rt4ForkLocks, ::testing::ValuesIn(kxrt4::fork::kLocks),
                         [](const ::testing::TestParamInfo<LockRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kxrt4_loader::testing
