// A process forked from one whose threads log to the file and UDP sinks:
// the child ends with exit like any other process, whatever it did, and a
// program it execs inherits none of the sink's descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "child_process.h"
#include "inherited_descriptors.h"
#include "net_fork_support.h"
#include "test_support.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace {

using namespace vantor::qvx::vnlog_wrapper;
using log_test::Checks;
using log_test::RunInChildProcess;
using net_fork_test::HasMulticastInterface;
using net_fork_test::kChildMayStartThreads;
using net_fork_test::kNoInterface;

constexpr const char* kModule = "NETFORK";

// The log goes to a file and over UDP; false when the UDP sink cannot start.
bool LogToFileAndNet(const std::string& path, Checks& checks) {
    auto* log = VantorLogWrapper::Instance();
    log->SetLogPrefixFormat("");
    log->SetLogLevel(kModule, log_info);
    log->ToggleSinkEnable("console", false);
    checks.Expect(log->SetFileSinkConfig(path, 64, 2, nullptr, true), "file sink");
    return log->ToggleSinkEnable("net", true);
}

}  // namespace

// Eight threads log while children are forked; each child logs, perhaps
// starts threads of its own or restarts the UDP sink, and ends with exit,
// which takes the log library down as at any process end.
TEST(NetSinkFork, ChildEndsWithExitWhateverItDid) {
    if (!HasMulticastInterface()) GTEST_SKIP() << kNoInterface;
    struct Case {
        const char* what;
        int threads;
        bool restarts_net_sink;
    };
    const Case cases[] = {
        {"logs, then exits", 0, false},
        {"logs from threads of its own, then exits", 4, false},
        {"restarts the UDP sink, logs, then exits", 0, true},
    };
    const std::string said = RunInChildProcess([&] {
        log_test::TempDir dir;
        Checks checks;
        auto* log = VantorLogWrapper::Instance();
        const std::string path = dir.File("fork.log");
        if (!LogToFileAndNet(path, checks)) return std::string(kNoInterface);
        constexpr int kThreads = 8;
        std::atomic<bool> stop{false};
        log_test::ForkGate gate(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; !stop.load(); ++i) {
                    gate.Pass(stop);
                    VNLOG_FMT(kModule, log_info, "parent {} {}", t, i);
                }
            });
        }
        int index = 0;
        for (const Case& c : cases) {
            if (!kChildMayStartThreads && (c.threads > 0 || c.restarts_net_sink)) continue;
            checks.Expect(gate.Close(), "logging threads at the gate");
            kx_test::ChildProcess child;
            checks.Expect(child.Fork([&] {
                for (int i = 0; i < 100; ++i) VNLOG_FMT(kModule, log_info, "child {} {}", index, i);
                if (c.restarts_net_sink) {
                    if (!log->ToggleSinkEnable("net", false)) return 3;
                    if (!log->ToggleSinkEnable("net", true)) return 4;
                    VNLOG_FMT(kModule, log_info, "child {} restarted its UDP sink", index);
                }
                std::vector<std::thread> own;
                for (int t = 0; t < c.threads; ++t) {
                    own.emplace_back([t, index] {
                        for (int i = 0; i < 100; ++i)
                            VNLOG_FMT(kModule, log_info, "child {} thread {} {}", index, t, i);
                    });
                }
                for (auto& thread : own) thread.join();
                net_fork_test::leaks_unchecked.store(true);
                std::exit(0);
            }),
                          "fork");
            gate.Open();
            if (const auto code = log_test::GatedChildExit(child, std::chrono::seconds(20)))
                checks.ExpectEq(*code, 0, std::string("exit status of a child that ") + c.what);
            ++index;
        }
        stop = true;
        for (auto& thread : threads) thread.join();
        return checks.failures;
    });
    if (said == kNoInterface) GTEST_SKIP() << said;
    EXPECT_EQ(said, "");
}

// A program the application execs gets none of the UDP sink's sockets nor
// its epoll set.
TEST(NetSinkFork, ExecInheritsNoDescriptorOfTheSink) {
    if (!HasMulticastInterface()) GTEST_SKIP() << kNoInterface;
    const std::string said = RunInChildProcess([] {
        log_test::TempDir dir;
        Checks checks;
        // As CTest's log, which every test inherits open and another ctest
        // in the tree may replace meanwhile.
        const std::string replaced = dir.File("replaced.log");
        const int held = ::open(replaced.c_str(), O_WRONLY | O_CREAT, 0600);
        checks.Expect(held >= 0, "a file held from before");
        const std::vector<kx_test::InheritedDescriptor> before = kx_test::InheritableDescriptors();
        if (!LogToFileAndNet(dir.File("exec.log"), checks)) return std::string(kNoInterface);
        VNLOG_FMT(kModule, log_info, "with the UDP sink on");
        VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
        checks.Expect(::unlink(replaced.c_str()) == 0, "the held file removed");
        // What the library opened: a descriptor the test process had
        // before (CTest's log among them) is not judged.
        for (const kx_test::InheritedDescriptor& opened :
             kx_test::OpenedSince(before, kx_test::InheritableDescriptors()))
            checks.failures += "passed on at exec: " + opened.Described() + "\n";
        if (held >= 0) ::close(held);
        return checks.failures;
    });
    if (said == kNoInterface) GTEST_SKIP() << said;
    EXPECT_EQ(said, "");
}

// A forked child's copies of the UDP sink's sockets are closed by the fork's
// handler, which allocates nothing, and the rest of the leaving waits for
// the sink's first use. The child may open files under those numbers
// meanwhile: neither that first use nor the handler of a grandchild's fork
// closes them.
TEST(NetSinkFork, AChildsOwnDescriptorsUnderTheParentsNumbersStayOpen) {
    if (!HasMulticastInterface()) GTEST_SKIP() << kNoInterface;
    const std::string said = RunInChildProcess([] {
        log_test::TempDir dir;
        Checks checks;
        // Sockets and epoll sets, close-on-exec as the sink opens them.
        auto endpoints = [] {
            std::vector<int> found;
            for (int fd = 3; fd < 1024; ++fd) {
                char link[64] = {};
                const std::string at = "/proc/self/fd/" + std::to_string(fd);
                if (::readlink(at.c_str(), link, sizeof(link) - 1) <= 0) continue;
                const std::string text = link;
                if (text.rfind("socket:", 0) == 0 || text.find("eventpoll") != std::string::npos)
                    found.push_back(fd);
            }
            return found;
        };
        const std::vector<int> before = endpoints();
        if (!LogToFileAndNet(dir.File("numbers.log"), checks)) return std::string(kNoInterface);
        VNLOG_FMT(kModule, log_info, "with the UDP sink on");
        VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
        std::vector<int> sockets;
        for (const int fd : endpoints())
            if (std::find(before.begin(), before.end(), fd) == before.end()) sockets.push_back(fd);
        checks.Expect(!sockets.empty(), "the UDP sink's sockets found");
        const std::string own = dir.File("own");
        auto all_open = [&] {
            for (const int fd : sockets)
                if (::fcntl(fd, F_GETFD) < 0) return false;
            return true;
        };
        kx_test::ChildProcess child;
        checks.Expect(child.Fork([&] {
            for (const int fd : sockets)
                if (::fcntl(fd, F_GETFD) >= 0) return 3;  // the parent's copy left open
            const int file = ::open(own.c_str(), O_WRONLY | O_CREAT, 0600);
            if (file < 0) return 4;
            for (const int fd : sockets)
                if (::dup2(file, fd) != fd) return 4;
            kx_test::ChildProcess grandchild;
            if (!grandchild.Fork([&] { return all_open() ? 0 : 5; })) return 6;
            const std::optional<int> status = grandchild.Wait(std::chrono::seconds(20));
            if (!status || !WIFEXITED(*status)) return 6;
            if (WEXITSTATUS(*status) != 0) return WEXITSTATUS(*status);
            // The sink's first use in the child leaves the parent's transport.
            VNLOG_FMT(kModule, log_info, "the child's record");
            VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
            if (!VantorLogWrapper::Instance()->ToggleSinkEnable("net", false)) return 7;
            if (!all_open()) return 8;
            net_fork_test::leaks_unchecked.store(true);
            std::exit(0);
        }),
                      "fork");
        const std::optional<int> status = child.Wait(std::chrono::seconds(30));
        checks.Expect(status.has_value() && WIFEXITED(*status), "the child ended");
        if (status && WIFEXITED(*status))
            checks.ExpectEq(WEXITSTATUS(*status), 0,
                            "the child's code (3: a parent's socket left open, 5: the grandchild's "
                            "fork closed the child's files, 8: the first use closed them)");
        return checks.failures;
    });
    if (said == kNoInterface) GTEST_SKIP() << said;
    EXPECT_EQ(said, "");
}
