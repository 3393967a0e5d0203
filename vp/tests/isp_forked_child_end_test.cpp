// A child forked from a parent that holds an ISP slot ends as it likes: its
// exit leaves its parent's slot lock as it is (the lock file's descriptor
// is shared with the parent, and letting go of it would free the slot).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "fork_rows.h"
#include "holder_helper.h"
#include "qvx/relay/fixed_name.h"
#include "vp/isp_context.h"

namespace {

using vantor::qvx::FixedNameId;
using vantor::qvx::vp::ISPChannelManager;

constexpr int32_t kCore = 0;
constexpr int kChildCode = 7;

// Whether another holder has the lock file at path: it is there, and a lock
// of a descriptor of its own is refused.
bool LockedByAnother(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool refused = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return refused;
}

TEST(IspChildEnd, AChildsExitLeavesItsParentsSlotHeld) {
    ISPChannelManager& slots = ISPChannelManager::GetIns();
    const int32_t slot = slots.TakeSlot(kCore);
    ASSERT_GE(slot, 0);
    const std::string path = vantor::qvx::FixedPath(FixedNameId::kIspSlotLock, {kCore, slot});
    ASSERT_TRUE(LockedByAnother(path)) << path;
    EXPECT_EQ(kx_test::ForkChildrenThatExit(1, kChildCode).own_code, 1);
    EXPECT_TRUE(LockedByAnother(path)) << "the child's exit let go of its parent's slot " << path;
    slots.FreeSlot(kCore, slot);
    struct stat gone {};
    EXPECT_NE(stat(path.c_str(), &gone), 0) << "the slot's lock file stays after its release";
}

// A holder of a slot forks a helper without exec (a pre-forking server
// does), then ends. The helper, whose ISP contexts are refused, keeps no
// copy of the slot's lock: the slot is free once its holder has gone, while
// the helper lives on.
TEST(IspChildEnd, AHoldersForkedChildKeepsNoSlotOnceTheHolderEnded) {
    // The holder ends without letting go of its slot, as one that is killed.
    kx_test::HolderWithHelper holder([] { return ISPChannelManager::GetIns().TakeSlot(kCore); });
    ASSERT_TRUE(holder.Ready());
    const std::string path = vantor::qvx::FixedPath(FixedNameId::kIspSlotLock, {kCore, holder.taken()});
    const bool free_once_the_holder_ended = !LockedByAnother(path);
    EXPECT_EQ(holder.EndHelper(), 0);
    unlink(path.c_str());
    EXPECT_TRUE(free_once_the_holder_ended) << "the holder's forked child kept its slot " << path;
}

}  // namespace
