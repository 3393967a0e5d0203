// A fork made while a sink of each kind is in the middle of a write: the
// child's own records reach that sink and the child ends. The program puts
// stand-ins for the C library's writes in front of the library's, which
// hold the next write of a kind inside until the test lets it go.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <kx_plog.h>

#include "child_process.h"
#include "log_context.h"
#include "net_fork_support.h"
#include "sink/base_sink.h"
#include "sink/fork_hooked_sink.h"
#include "sink/net_sink.h"
#include "sink/raw_socket/log_sender.h"
#include "sink/raw_socket/net_sink_message.h"
#include "sink/raw_socket/net_utils.h"
#include "sink_factory.h"
#include "sink_test_support.h"
#include "test_support.h"
#include "vantor_log.h"
#include "vnlog_wrapper/vnlog_wrapper.h"
#include "test_names.h"

namespace {

// Where a write is held: the next call of that kind waits inside.
enum class HeldCall { kNone, kWritev, kConsoleWrite, kSendmmsg, kPlogPrint, kOutsideSave };

std::atomic<HeldCall> held_call{HeldCall::kNone};
// 0 passes through, 1 armed, 2 inside, 3 released.
std::atomic<int> hold{0};

void HoldHere(HeldCall call) {
    if (held_call.load() != call) return;
    int armed = 1;
    if (hold.compare_exchange_strong(armed, 2))
        log_test::WaitFor([] { return hold.load() == 3; }, std::chrono::seconds(60));
}

template <typename Function>
Function Next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

// The calls every caller in the process gets, the library's among them.
extern "C" ssize_t writev(int fd, const struct iovec* iov, int count) {
    static const auto real = Next<ssize_t (*)(int, const struct iovec*, int)>("writev");
    HoldHere(HeldCall::kWritev);
    return real(fd, iov, count);
}

extern "C" ssize_t write(int fd, const void* data, size_t size) {
    static const auto real = Next<ssize_t (*)(int, const void*, size_t)>("write");
    if (fd == 1) HoldHere(HeldCall::kConsoleWrite);
    return real(fd, data, size);
}

extern "C" int sendmmsg(int fd, struct mmsghdr* messages, unsigned int count, int flags) {
    static const auto real = Next<int (*)(int, struct mmsghdr*, unsigned int, int)>("sendmmsg");
    HoldHere(HeldCall::kSendmmsg);
    return real(fd, messages, count, flags);
}

namespace {

using log_test::Checks;
using log_test::RunInChildProcess;
using vantor::vnlog::BaseSink;
using vantor::vnlog::ForkHookedSink;
using vantor::vnlog::LogContext;
using vantor::vnlog::LogMsg;
using vantor::vnlog::VantorLog;
using namespace ::vantor::qvx::vnlog_wrapper;

constexpr const char* kModule = "SINKFORK";

// A sink of the library's that says nothing about forks cannot be made.
class SinkSilentAboutForks : public ForkHookedSink {
  public:
    using ForkHookedSink::ForkHookedSink;
    bool Save(std::shared_ptr<LogMsg>&) override { return true; }
    bool OnSinkEnable() override { return true; }
    bool OnSinkDisable() override { return true; }
    bool CheckConfig() override { return true; }
};
static_assert(std::is_abstract_v<SinkSilentAboutForks>,
              "every sink states what a fork takes and what a child forgets");

// A sink of a type from outside the library's sink files, registered as one
// of its own: its write holds a lock of its own, which its fork hooks take.
class OutsideSink : public ForkHookedSink {
  public:
    using ForkHookedSink::ForkHookedSink;
    bool Save(std::shared_ptr<LogMsg>&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        HoldHere(HeldCall::kOutsideSave);
        return true;
    }
    bool OnSinkEnable() override { return true; }
    bool OnSinkDisable() override { return true; }
    bool CheckConfig() override { return true; }
    void LockForFork() override { mutex_.lock(); }
    void UnlockAfterFork() override { mutex_.unlock(); }
    void ForgetPendingAfterFork() override {}

  private:
    std::mutex mutex_;
};

struct SinkKind {
    const char* what;
    // The sink's name; made and switched on by setup, every other sink off.
    const char* sink;
    HeldCall held;
    std::function<bool(const log_test::TempDir&)> setup;
    // Whether the child's record is saved, or only offered.
    bool child_saves = true;
};

void PrintTo(const SinkKind& kind, std::ostream* out) {
    *out << kind.what;
}

// A receiver as a log tool announces itself; nothing listens on its port.
bool AddReceiver(vantor::vnlog::NetSink* sink) {
    const std::vector<std::string> addresses = vantor::vnlog::GetIp();
    if (sink == nullptr || addresses.empty()) return false;
    vantor::vnlog::HeartbeatMessage heartbeat;
    const std::string& local = addresses.front();
    const std::string target = local + ":" + std::to_string(::getpid());
    std::memcpy(heartbeat.receiver_id, "fork", 4);
    std::memcpy(heartbeat.ip, local.data(), std::min(local.size(), sizeof(heartbeat.ip)));
    std::memcpy(heartbeat.target, target.data(), std::min(target.size(), sizeof(heartbeat.target)));
    heartbeat.port = 9;
    heartbeat.module_id = ~uint64_t{0};
    std::string bytes = heartbeat.SerilializeTo();
    sink->GetLogSender()->ProcessIncommingMessage(bytes.data(), static_cast<int>(bytes.size()),
                                                  local);
    return sink->GetLogSender()->GetReceivers().size() == 1;
}

bool FileSinkOn(const char* type, const char* name, const log_test::TempDir& dir) {
    VantorLog* log = VantorLog::Instance();
    if (std::string(type) != "file" && !log->CreateSink(type, name)) return false;
    return log->SetFileSinkConfig(dir.File(std::string(name) + ".log"), 16, 1, name, true);
}

// The one record logged before the fork is written while the fork is made;
// the child's own record then reaches the same sink.
std::string ForkInTheMiddleOfAWrite(const SinkKind& kind) {
    log_test::TempDir dir;
    Checks checks;
    auto* log = VantorLogWrapper::Instance();
    LogContext* context = VantorLog::Instance()->GetContext();
    context->SetErrorOutputConsoleEnable(false);
    log->SetLogLevel(kModule, log_info);
    log->SetUnbufferedLevel(log_err);
    for (const char* other : {"console", "file", "net", "plog"}) log->ToggleSinkEnable(other, false);
    if (!kind.setup(dir)) return std::string("the sink ") + kind.sink + " cannot be switched on";
    BaseSink* sink = context->FindSink(kind.sink);
    if (sink == nullptr) return std::string("no sink ") + kind.sink;
    held_call.store(kind.held);
    hold.store(1);
    // The dispatcher writes the record, or flushes it at its next pause; the
    // thread that logged it has ended by then. Around the fork the held
    // thread is the only one of the process at work, as the address
    // sanitizer's allocator needs (it is not prepared for a fork).
    std::thread([] { VNLOG_FMT(kModule, log_info, "from the parent"); }).join();
    checks.Expect(log_test::WaitFor([] { return hold.load() == 2; }),
                  "the sink's write is held inside");
    kx_test::ChildProcess child;
    log_test::ForkOnAThread fork(child, [&] {
        const uint64_t saved = sink->stats_.saved.load();
        VNLOG_FMT(kModule, log_err, "from the child");
        log->SendFlushMarker(__FILE__, __LINE__);
        const bool as_the_sink_does = (sink->stats_.saved.load() > saved) == kind.child_saves;
        VantorLog::Release();
        return as_the_sink_does ? 0 : 2;
    });
    // The fork waits for the write or is made beside it; either way the
    // write goes on once the fork has begun.
    checks.Expect(fork.Began(), "the fork began");
    hold.store(3);
    checks.Expect(fork.Join(), "fork");
    checks.ExpectEq(child.WaitExit(std::chrono::seconds(20)), 0,
                    std::string("the child of a fork in the middle of a write to the ") +
                        kind.what + " saved or refused its record as that sink does, and ended");
    held_call.store(HeldCall::kNone);
    return checks.failures;
}

const SinkKind kSinkKinds[] = {
    {"file sink", "file", HeldCall::kWritev,
     [](const log_test::TempDir& dir) { return FileSinkOn("file", "file", dir); }},
    {"data cache sink", "cache", HeldCall::kWritev,
     [](const log_test::TempDir& dir) { return FileSinkOn("data_cache", "cache", dir); }},
    {"console sink", "console", HeldCall::kConsoleWrite,
     [](const log_test::TempDir&) {
         // Away from the test's own output.
         const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
         ::dup2(null, 1);
         ::close(null);
         return VantorLogWrapper::Instance()->ToggleSinkEnable("console", true);
     }},
    {"system log sink", "plog", HeldCall::kPlogPrint,
     [](const log_test::TempDir&) {
         kx_plog_set_print_hook([](void*) { HoldHere(HeldCall::kPlogPrint); }, nullptr);
         return VantorLogWrapper::Instance()->ToggleSinkEnable("plog", true);
     }},
    // Its child refuses records until the sink is switched on again there.
    {"UDP sink", "net", HeldCall::kSendmmsg,
     [](const log_test::TempDir&) {
         if (!VantorLogWrapper::Instance()->ToggleSinkEnable("net", true)) return false;
         return AddReceiver(dynamic_cast<vantor::vnlog::NetSink*>(
             VantorLog::Instance()->GetContext()->FindSink("net")));
     },
     false},
    {"sink from outside the library", "outside", HeldCall::kOutsideSave,
     [](const log_test::TempDir&) {
         vantor::vnlog::SinkFactory::Instance()->RegisterCreator<BaseSink, const std::string&>(
             "outside_test", [](const std::string& name) { return new OutsideSink(name); },
             [](BaseSink* made) { delete made; });
         VantorLog* log = VantorLog::Instance();
         return log->CreateSink("outside_test", "outside") &&
                log->ToggleSinkEnable("outside", true);
     }},
};

class LogSinkFork : public ::testing::TestWithParam<SinkKind> {};

TEST_P(LogSinkFork, ChildWritesToASinkForkedInTheMiddleOfItsWrite) {
    const SinkKind& kind = GetParam();
    if (kind.held == HeldCall::kSendmmsg && !net_fork_test::HasMulticastInterface())
        GTEST_SKIP() << net_fork_test::kNoInterface;
    EXPECT_EQ(RunInChildProcess([&] { return ForkInTheMiddleOfAWrite(kind); }), "");
}

INSTANTIATE_TEST_SUITE_P(EachKind, LogSinkFork, ::testing::ValuesIn(kSinkKinds),
                         [](const ::testing::TestParamInfo<SinkKind>& info) {
                             std::string name;
                             for (const char* c = info.param.sink; *c != '\0'; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             return name;
                         });

// The UDP sink at work beside a fork: its sending thread held inside a
// send, in one row a record waiting for room in the full queue, in another
// the sink being switched off (its queue still to send). The fork is made
// before any is let go, and its child ends.
struct BusyUdpSink {
    enum Meanwhile { kNothing, kRecordWaitsForRoom, kDisable };
    const char* what;
    uint16_t group_port;
    Meanwhile meanwhile;
    const char* test_name;
};

void PrintTo(const BusyUdpSink& busy, std::ostream* out) {
    *out << busy.what;
}

std::string ForkBesideABusyUdpSink(const BusyUdpSink& busy) {
    Checks checks;
    auto* log = VantorLogWrapper::Instance();
    LogContext* context = VantorLog::Instance()->GetContext();
    context->SetErrorOutputConsoleEnable(false);
    for (const char* other : {"console", "file", "net", "plog"}) log->ToggleSinkEnable(other, false);
    // One queued record fills the queue; the next one waits for room far
    // longer than the test runs, unless the queue empties.
    auto made = std::make_shared<vantor::vnlog::NetSink>("busy_udp", kx_test::NetTestPort(busy.group_port), 1,
                                                         std::chrono::minutes(2));
    auto* sink = made.get();
    if (!context->RegisterSink(std::move(made)) || !LogContext::EnableSink(sink))
        return "the UDP sink cannot be switched on";
    if (!AddReceiver(sink)) return "no receiver";
    held_call.store(HeldCall::kSendmmsg);
    hold.store(1);
    auto first = log_test::MakeRecord("[I] ", "sent");
    checks.Expect(sink->Save(first), "the first record is queued");
    checks.Expect(log_test::WaitFor([] { return hold.load() == 2; }),
                  "the sending thread is held inside its send");
    std::atomic<pid_t> saver_tid{0};
    // Checks belong to this thread: the saver leaves its result here.
    std::atomic<bool> waiting_queued{false};
    std::thread saver;
    std::atomic<pid_t> disabler_tid{0};
    std::atomic<bool> disabled{false};
    std::thread disabler;
    std::atomic<bool> refused{false};
    std::thread logger;
    if (busy.meanwhile == BusyUdpSink::kDisable) {
        auto queued = log_test::MakeRecord("[I] ", "queued");
        checks.Expect(sink->Save(queued), "the second record is queued");
        disabler = std::thread([&] {
            disabler_tid.store(log_test::ThisThread());
            disabled.store(LogContext::DisableSink(sink));
        });
        checks.Expect(log_test::WaitFor([&] {
                          return disabler_tid.load() != 0 &&
                                 log_test::SyscallOf(disabler_tid.load()) == SYS_futex;
                      }),
                      "the disable waits for the queue to go out");
        // As the dispatcher would: a record for the sink being switched off
        // is refused at once, not after the queue.
        logger = std::thread([&] {
            auto record = log_test::MakeRecord("[I] ", "while the sink is switched off");
            refused.store(!sink->Save(record));
        });
        checks.Expect(log_test::WaitFor([&] { return refused.load(); }, std::chrono::seconds(10)),
                      "a record saved meanwhile is refused at once");
    }
    if (busy.meanwhile == BusyUdpSink::kRecordWaitsForRoom) {
        auto queued = log_test::MakeRecord("[I] ", "queued");
        checks.Expect(sink->Save(queued), "the second record is queued");
        saver = std::thread([&] {
            saver_tid.store(log_test::ThisThread());
            auto waiting = log_test::MakeRecord("[I] ", "waits for room");
            waiting_queued.store(sink->Save(waiting));
        });
        checks.Expect(log_test::WaitFor([&] {
                          return saver_tid.load() != 0 &&
                                 log_test::SyscallOf(saver_tid.load()) == SYS_futex;
                      }),
                      "a record waits for room");
    }
    kx_test::ChildProcess child;
    log_test::ForkOnAThread fork(child, [&] {
        // The child has no transport of its own: the record is refused at once.
        auto record = log_test::MakeRecord("[I] ", "from the child");
        const bool refused = !sink->Save(record);
        VantorLog::Release();
        return refused ? 0 : 2;
    });
    // The message is made once the fork has returned: the address
    // sanitizer's allocator is not prepared for an allocation beside a fork.
    const bool returned = fork.Returned(std::chrono::seconds(10));
    checks.Expect(returned, std::string("the fork is made beside ") + busy.what);
    hold.store(3);
    checks.Expect(fork.Join(), "fork");
    if (saver.joinable()) {
        saver.join();
        checks.Expect(waiting_queued.load(), "the waiting record is queued once let go");
    }
    if (logger.joinable()) logger.join();
    if (disabler.joinable()) {
        disabler.join();
        checks.Expect(disabled.load(), "the sink is switched off once its queue went out");
        checks.Expect(LogContext::EnableSink(sink), "and can be switched on again");
    }
    checks.ExpectEq(child.WaitExit(std::chrono::seconds(20)), 0, "the child ended");
    held_call.store(HeldCall::kNone);
    return checks.failures;
}

const BusyUdpSink kBusyUdpSinks[] = {
    {"a send held", 27401, BusyUdpSink::kNothing, "SendHeld"},
    {"a record waiting for room", 27402, BusyUdpSink::kRecordWaitsForRoom, "RecordWaitingForRoom"},
    {"a disable sending the queue", 27403, BusyUdpSink::kDisable, "DisableSendingTheQueue"},
};

class UdpSinkFork : public ::testing::TestWithParam<BusyUdpSink> {};

TEST_P(UdpSinkFork, ForkWaitsNeitherForASendNorForRoom) {
    if (!net_fork_test::HasMulticastInterface()) GTEST_SKIP() << net_fork_test::kNoInterface;
    EXPECT_EQ(RunInChildProcess([&] { return ForkBesideABusyUdpSink(GetParam()); }), "");
}

INSTANTIATE_TEST_SUITE_P(EachWait, UdpSinkFork, ::testing::ValuesIn(kBusyUdpSinks),
                         [](const ::testing::TestParamInfo<BusyUdpSink>& info) {
                             return std::string(info.param.test_name);
                         });

}  // namespace
