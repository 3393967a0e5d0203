// Calls that take a share of a shared object (a buffer made over a
// memspace) through a list handle, while another thread gives back the last
// share of that object. The call either gets its share or is refused; it
// never stops the process, and reads nothing freed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "command_fixture.h"
#include "handle.hpp"
#include "kxrt4/kxrt4.h"
#include "kxrt4/kxrt4_model.h"

namespace kxrt4_cmd::testing {
namespace {

using Handle = Kxrt4ObjectHandle;

// The child's wait status once it ended within bound; -1 when it was killed
// at the bound.
int StatusOfChild(const std::function<int()>& body, std::chrono::seconds bound) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int rc = body();
        std::fflush(nullptr);
        ::_exit(rc);
    }
    if (pid < 0) return -2;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status;
}

TEST(SharedObjectLastShare, ABufferMadeBesideTheMemspacesLastShareGoingIsMadeOrRefused) {
    EnsureTestMarch();
    const int status = StatusOfChild(
        [] {
            HostBlock block(4096);
            std::atomic<bool> stop{false};
            std::atomic<uint64_t> object{0}, owner{0};
            std::atomic<uint64_t> made{0}, refused{0}, bad{0};
            std::thread caller([&] {
                while (!stop.load()) {
                    const Handle h{object.load(), owner.load()};
                    if (!h.object) continue;
                    Handle buffer{};
                    const Kxrt4Status s = kxrt4BufferCreate(h, block.address(), &buffer);
                    if (s == KXRT4_STATUS_OK) {
                        made.fetch_add(1);
                        kxrt4BufferDestroy(&buffer);
                    } else if (s == KXRT4_STATUS_INVALID_ARGUMENT) {
                        refused.fetch_add(1);
                    } else {
                        bad.fetch_add(1);
                    }
                }
            });
            for (int i = 0; i < 50000; ++i) {
                Arc<Variable> variable = MakeTensorVariable("v", {KXRT4_TYPE_TAG_F32, {4}},
                                                            MakeMemspace("in", 64, MemspaceUsage::GraphInput));
                Handle memspace{};
                if (kxrt4VariableGetMemspace(BorrowedHandle(variable.get()), &memspace) != KXRT4_STATUS_OK) return 90;
                owner.store(memspace.owner);
                object.store(memspace.object);
                for (int spin = 0; spin < (i % 64) * 8; ++spin) asm volatile("" ::: "memory");
                // The variable held the memspace's last share.
                variable = Arc<Variable>();
            }
            stop.store(true);
            caller.join();
            std::fprintf(stderr, "%llu buffers made, %llu refused, %llu other statuses\n",
                         static_cast<unsigned long long>(made.load()), static_cast<unsigned long long>(refused.load()),
                         static_cast<unsigned long long>(bad.load()));
            return bad.load() ? 91 : 0;
        },
        std::chrono::seconds(240));
    EXPECT_TRUE(status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "status " << status << (status >= 0 && WIFSIGNALED(status) ? " (a signal: the process was stopped)" : "")
        << " (-1: did not end within the bound; 90: no memspace handle; 91: a status other than 0 or -3)";
}

}  // namespace
}  // namespace kxrt4_cmd::testing
