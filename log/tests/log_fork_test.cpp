// Forks made while the library's threads are busy: inside a conversion to
// local time, and while the console cannot be written. Each case runs in a
// child process of its own, which forks again.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <mutex>
#include <ostream>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "child_process.h"
#include "process_ending.h"
#include "compiled_paths.h"
#include "core_test_support.h"
#include "leaks_unchecked.h"
#include "log_context.h"
#include "log_dispatcher.h"
#include "logger.h"
#include "plugins/contract_plugin.h"
#include "sink/base_sink.h"
#include "sink/fork_hooked_sink.h"
#include "sink/raw_socket/net_utils.h"
#include "sink/raw_socket/protocol/data_spiliter.h"
#include "sink_factory.h"
#include "task_threads.h"
#include "test_support.h"
#include "vantor_log.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace {

// The next conversion waits inside until released: 0 passes through, 1
// arms, 2 is inside, 3 released.
std::atomic<int> conversion_hold{0};
// Stands for the C library's own lock around its conversions.
std::mutex conversion_lock;

using log_test::WaitFor;

}  // namespace

// The conversion every caller in the process gets, the library's among them:
// the C library's, under a lock held as long as a test makes it.
extern "C" struct tm* localtime_r(const time_t* __restrict seconds,
                                  struct tm* __restrict out) noexcept {
    using Conversion = struct tm* (*)(const time_t*, struct tm*);
    static const auto real = reinterpret_cast<Conversion>(::dlsym(RTLD_NEXT, "localtime_r"));
    std::lock_guard<std::mutex> lock(conversion_lock);
    int armed = 1;
    if (conversion_hold.compare_exchange_strong(armed, 2))
        WaitFor([] { return conversion_hold.load() == 3; });
    return real(seconds, out);
}

namespace vantor::vnlog {

// Holds the library's locks as its own threads hold them.
struct LockHolderForTests {
    static std::mutex& Settings(LogContext& context) { return context.settings_mutex_; }
    static std::mutex& Formatter(LogContext& context) { return context.formatter_mutex_; }
    static RateLimiter& RateLimitTable(LogContext& context) { return *context.rate_limit_table_; }
};

}  // namespace vantor::vnlog

namespace {

using log_test::Checks;
using log_test::RunInChildProcess;
using vantor::vnlog::LogContext;
using vantor::vnlog::LogMsg;
using vantor::vnlog::LogMsgDeleter;
using vantor::vnlog::LogMsgPtr;
using vantor::vnlog::LogQueue;
using vantor::vnlog::VantorLog;
using namespace ::vantor::qvx::vnlog_wrapper;

constexpr const char* kModule = "TST";

using log_test::ChildsOwnFileSink;
using log_test::ContractSinkOn;
using log_test::ForkOnAThread;
using log_test::NamedByWhat;
using log_test::SyscallOf;
using log_test::ThisThread;

// The first thread named name that took the name itself, or 0.
pid_t ThreadNamed(const std::string& name) {
    const std::optional<std::vector<kx_test::TaskThread>> named = kx_test::TaskThreadsNamed(name);
    return named && !named->empty() ? named->front().tid : 0;
}

// Whether the file at path holds the child's record.
bool HoldsTheChildsRecord(const std::string& path) {
    return log_test::ReadFile(path).find("from the child\n") != std::string::npos;
}

// Standard output a pipe of one page that nobody reads, once stalled, so
// that a write to the console waits; until drained. At the end standard
// output is back and the pipe closed.
class StalledConsole {
  public:
    StalledConsole() {
        if (::pipe2(ends_, O_CLOEXEC) != 0) return;
        made_ = true;
        ::fcntl(ends_[1], F_SETPIPE_SZ, 4096);
    }
    ~StalledConsole() {
        drained_.store(true);
        if (saved_stdout_ >= 0) {
            ::dup2(saved_stdout_, 1);
            ::close(saved_stdout_);
        }
        if (made_) ::close(ends_[1]);
        if (reader_.joinable()) reader_.join();
        if (made_) ::close(ends_[0]);
    }
    StalledConsole(const StalledConsole&) = delete;
    StalledConsole& operator=(const StalledConsole&) = delete;

    bool Made() const { return made_; }
    void Stall() {
        saved_stdout_ = ::dup(1);
        ::dup2(ends_[1], 1);
    }
    // Reads the pipe on a thread of its own, so that everything can end.
    void Drain() {
        reader_ = std::thread([this] {
            char buffer[4096];
            while (!drained_.load() && ::read(ends_[0], buffer, sizeof(buffer)) > 0) {
            }
        });
    }

  private:
    int ends_[2] = {-1, -1};
    bool made_ = false;
    int saved_stdout_ = -1;
    std::atomic<bool> drained_{false};
    std::thread reader_;
};

// Forks beside a stalled console and expects the fork to return while the
// console still is; then drains the console, ends the threads that write
// to it and waits for the child.
void ExpectForkBesideAStalledConsoleReturns(StalledConsole& console, Checks& checks,
                                            const std::function<int()>& child_body,
                                            const std::function<void()>& end_writers,
                                            const std::string& child_ended) {
    kx_test::ChildProcess child;
    ForkOnAThread fork(child, child_body);
    // The message is made once the fork has returned: the address
    // sanitizer's allocator is not prepared for an allocation beside a fork.
    const bool returned = fork.Returned(std::chrono::seconds(10));
    checks.Expect(returned, "the fork returned while the console was stalled");
    console.Drain();
    end_writers();
    checks.Expect(fork.Join(), "fork");
    if (const std::optional<int> code = log_test::GatedChildExit(child, std::chrono::seconds(20)))
        checks.ExpectEq(*code, 0, child_ended);
}

// A thread's first record converts its time to local time. A fork made
// while another thread of the library is inside that conversion gives a
// child whose own first record converts, is written and returns.
TEST(LogFork, ChildOfAForkInsideATimeConversionLogs) {
    EXPECT_EQ(RunInChildProcess([] {
                  log_test::TempDir dir;
                  Checks checks;
                  auto* log = VantorLogWrapper::Instance();
                  const std::string path = dir.File("fork.log");
                  log->SetLogLevel(kModule, log_info);
                  log->ToggleSinkEnable("console", false);
                  checks.Expect(log->SetFileSinkConfig(path, 16, 1, nullptr, true), "file sink");
                  conversion_hold.store(1);
                  std::thread holder([] { VNLOG_FMT(kModule, log_info, "first of its thread"); });
                  checks.Expect(WaitFor([] { return conversion_hold.load() == 2; }),
                                "the holder converts");
                  kx_test::ChildProcess child;
                  ForkOnAThread fork(child, [&] {
                      log->SetUnbufferedLevel(log_err);
                      VNLOG_FMT(kModule, log_err, "from the child");
                      log->SendFlushMarker(__FILE__, __LINE__);
                      return HoldsTheChildsRecord(path) ? 0 : 1;
                  });
                  // Let the holder go once the fork has begun: either the
                  // fork waits for the conversion, or it is already made.
                  checks.Expect(fork.Began(), "the fork began");
                  conversion_hold.store(3);
                  checks.Expect(fork.Join(), "fork");
                  holder.join();
                  checks.ExpectEq(child.WaitExit(std::chrono::seconds(20)), 0,
                                  "the child logged and returned");
                  return checks.failures;
              }),
              "");
}

// Standard output a pipe that nobody reads: the dispatcher waits in its
// write, and a producer waits for room in the queue. A fork then returns at
// once, and its child logs to its file and releases the library, whose
// dispatcher (the parent's, stuck in the write) it never waits for.
TEST(LogFork, ForkBesideAStalledConsoleDoesNotWait) {
    EXPECT_EQ(RunInChildProcess([] {
                  log_test::TempDir dir;
                  Checks checks;
                  StalledConsole console;
                  if (!console.Made()) return std::string("pipe");
                  console.Stall();
                  auto* log = VantorLogWrapper::Instance();
                  LogContext* context = VantorLog::Instance()->GetContext();
                  context->SetErrorOutputConsoleEnable(false);
                  log->SetLogLevel(kModule, log_info);
                  checks.Expect(context->SetBufferedLogLimit(4), "limit");
                  std::atomic<bool> stop{false};
                  std::vector<std::thread> producers;
                  std::atomic<pid_t> producer_tids[2] = {0, 0};
                  for (int t = 0; t < 2; ++t) {
                      producers.emplace_back([&stop, &producer_tids, t] {
                          producer_tids[t].store(ThisThread());
                          const std::string filler(200, 'x');
                          while (!stop.load()) VNLOG_FMT(kModule, log_info, "{}", filler);
                      });
                  }
                  pid_t dispatcher = 0;
                  checks.Expect(WaitFor([&] { return (dispatcher = ThreadNamed("LogDispacther")) != 0; }),
                                "the dispatcher thread");
                  // The other producer waits for its turn to wait: no thread
                  // allocates beside the fork, which the address sanitizer's
                  // allocator is not prepared for.
                  checks.Expect(WaitFor([&] {
                                    return SyscallOf(dispatcher) == SYS_write &&
                                           context->GetLogQueue()->waiting_producers.load() > 0 &&
                                           std::all_of(std::begin(producer_tids),
                                                       std::end(producer_tids), [](const auto& tid) {
                                                           return tid.load() != 0 &&
                                                                  SyscallOf(tid.load()) == SYS_futex;
                                                       });
                                }),
                                "the dispatcher waits in its write, a producer for room, the other "
                                "for its turn");
                  const std::string path = dir.File("child.log");
                  ExpectForkBesideAStalledConsoleReturns(
                      console, checks,
                      [&] {
                          if (!ChildsOwnFileSink(log, path)) return 1;
                          log->SetUnbufferedLevel(log_err);
                          VNLOG_FMT(kModule, log_err, "from the child");
                          log->SendFlushMarker(__FILE__, __LINE__);
                          const bool written = HoldsTheChildsRecord(path);
                          VantorLog::Release();
                          return written ? 0 : 2;
                      },
                      [&] {
                          stop.store(true);
                          for (auto& producer : producers) producer.join();
                      },
                      "the child logged, released the library and ended");
                  // What is left reaches the console while it still drains.
                  log->SendFlushMarker(__FILE__, __LINE__);
                  return checks.failures;
              }),
              "");
}

// The fork may cut the dispatcher's move of a record out of its queue slot
// in half: the slot keeps the record and loses its deleter. A child lets go
// of the queued records without running anything on them, so that its end,
// which takes the library down, is a normal one.
TEST(LogFork, ChildEndsNormallyBesideARecordWhoseMoveTheForkCut) {
    EXPECT_EQ(RunInChildProcess([] {
                  Checks checks;
                  VantorLogWrapper::Instance()->ToggleSinkEnable("console", false);
                  // The dispatcher thread ends; its queue stays.
                  VantorLog::Instance()->QuitThreadingMode();
                  LogQueue* queue = VantorLog::Instance()->GetContext()->GetLogQueue();
                  alignas(LogMsg) static unsigned char record[sizeof(LogMsg)];
                  const uint64_t next = queue->tail.load() + 1;
                  LogMsgPtr& slot = queue->slots[next & LogQueue::kMask];
                  slot = LogMsgPtr(reinterpret_cast<LogMsg*>(record), LogMsgDeleter());
                  queue->tail.store(next);
                  kx_test::ChildProcess child;
                  checks.Expect(child.Fork([] {
                      VantorLog::Release();
                      return 0;
                  }),
                                "fork");
                  checks.ExpectEq(child.WaitExit(std::chrono::seconds(20)), 0,
                                  "the child released the library and ended");
                  static_cast<void>(slot.release());
                  queue->head.store(next);
                  return checks.failures;
              }),
              "");
}

// The parent's file sink has counted lost records (its directory was moved
// away) when a child is forked: the child's report of losses gives the
// child's own count.
TEST(LogFork, ChildReportsOnlyItsOwnLosses) {
    EXPECT_EQ(RunInChildProcess([] {
                  log_test::TempDir dir;
                  Checks checks;
                  auto* log = VantorLogWrapper::Instance();
                  LogContext* context = VantorLog::Instance()->GetContext();
                  std::mutex texts_mutex;
                  std::vector<std::string> texts;
                  context->SetErrorOutputConsoleEnable(false);
                  context->SetErrorOutputFunc([&](const char* text, int length) {
                      std::lock_guard<std::mutex> lock(texts_mutex);
                      texts.emplace_back(text, static_cast<size_t>(length));
                  });
                  auto count = [&](const std::string& wanted) {
                      std::lock_guard<std::mutex> lock(texts_mutex);
                      return std::count_if(texts.begin(), texts.end(), [&](const std::string& t) {
                          return t.find(wanted) != std::string::npos;
                      });
                  };
                  const std::string sub = dir.File("sub");
                  const std::string path = sub + "/app.log";
                  log->SetLogLevel(kModule, log_info);
                  log->ToggleSinkEnable("console", false);
                  checks.Expect(log->SetFileSinkConfig(path, 16, 1, nullptr, true), "file sink");
                  VNLOG_FMT(kModule, log_info, "before");
                  log->SendFlushMarker(__FILE__, __LINE__);
                  std::filesystem::rename(sub, dir.File("gone"));
                  // Records reach the moved file until a size check finds it
                  // gone and the reopen fails; the rest are lost.
                  for (int i = 0; i < 5000 && count("records lost") == 0; ++i) {
                      VNLOG_FMT(kModule, log_info, "parent {}", i);
                      log->SendFlushMarker(__FILE__, __LINE__);
                  }
                  checks.ExpectEq(count("records lost"), 1, "the parent's first loss");
                  for (int i = 0; i < 50; ++i) VNLOG_FMT(kModule, log_info, "lost {}", i);
                  log->SendFlushMarker(__FILE__, __LINE__);
                  constexpr int kChildRecords = 3;
                  kx_test::ChildProcess child;
                  checks.Expect(child.Fork([&] {
                      {
                          std::lock_guard<std::mutex> lock(texts_mutex);
                          texts.clear();
                      }
                      for (int i = 0; i < kChildRecords; ++i)
                          VNLOG_FMT(kModule, log_info, "child {}", i);
                      if (!log->ToggleSinkEnable("file", false)) return 3;
                      const std::string own = "sink disabled. log file " + path + ": " +
                                              std::to_string(kChildRecords) +
                                              " records were lost";
                      if (count(own) != 1) {
                          std::lock_guard<std::mutex> lock(texts_mutex);
                          for (const std::string& text : texts) std::fprintf(stderr, "%s\n", text.c_str());
                          return 4;
                      }
                      return 0;
                  }),
                                "fork");
                  checks.ExpectEq(child.WaitExit(std::chrono::seconds(20)), 0,
                                  "the child reported its own losses");
                  context->SetErrorOutputFunc(nullptr);
                  return checks.failures;
              }),
              "");
}

// A child that has left threading mode, as every forked child has: one of
// its threads writes to a console that does not drain, and another forks.
// The fork returns at once; its child logs to its file.
TEST(LogFork, ForkInAChildBesideAStalledConsoleDoesNotWait) {
    EXPECT_EQ(RunInChildProcess([] {
                  log_test::TempDir dir;
                  Checks checks;
                  StalledConsole console;
                  if (!console.Made()) return std::string("pipe");
                  auto* log = VantorLogWrapper::Instance();
                  LogContext* context = VantorLog::Instance()->GetContext();
                  context->SetErrorOutputConsoleEnable(false);
                  log->SetLogLevel(kModule, log_info);
                  VantorLog::Instance()->QuitThreadingMode();
                  console.Stall();
                  std::atomic<bool> stop{false};
                  std::atomic<pid_t> writer_tid{0};
                  std::thread writer([&] {
                      writer_tid.store(ThisThread());
                      const std::string filler(200, 'x');
                      while (!stop.load()) VNLOG_FMT(kModule, log_info, "{}", filler);
                  });
                  checks.Expect(WaitFor([&] {
                                    return writer_tid.load() != 0 &&
                                           SyscallOf(writer_tid.load()) == SYS_write;
                                }),
                                "the writer waits in its write to the console");
                  const std::string path = dir.File("child.log");
                  ExpectForkBesideAStalledConsoleReturns(
                      console, checks,
                      [&] {
                          if (!ChildsOwnFileSink(log, path)) return 1;
                          VNLOG_FMT(kModule, log_err, "from the child");
                          return HoldsTheChildsRecord(path) ? 0 : 2;
                      },
                      [&] {
                          stop.store(true);
                          writer.join();
                      },
                      "the child logged to its file and ended");
                  return checks.failures;
              }),
              "");
}

// A lock that a thread takes for a moment on the way of a record (or of a
// UDP record's id), held by another thread at the fork.
struct ProducerLock {
    const char* what;
    void (*lock)(LogContext&, vantor::vnlog::Logger&);
    void (*unlock)(LogContext&, vantor::vnlog::Logger&);
};

void PrintTo(const ProducerLock& held, std::ostream* out) {
    *out << held.what;
}

using vantor::vnlog::LockHolderForTests;
using vantor::vnlog::Logger;

const ProducerLock kProducerLocks[] = {
    {"settings", [](LogContext& c, Logger&) { LockHolderForTests::Settings(c).lock(); },
     [](LogContext& c, Logger&) { LockHolderForTests::Settings(c).unlock(); }},
    {"formatter", [](LogContext& c, Logger&) { LockHolderForTests::Formatter(c).lock(); },
     [](LogContext& c, Logger&) { LockHolderForTests::Formatter(c).unlock(); }},
    {"line rate limits",
     [](LogContext& c, Logger&) { LockHolderForTests::RateLimitTable(c).LockForFork(); },
     [](LogContext& c, Logger&) { LockHolderForTests::RateLimitTable(c).UnlockAfterFork(); }},
    {"module rate limit",
     [](LogContext&, Logger& l) { l.GetRateLimiter().entries[0].mutex->lock(); },
     [](LogContext&, Logger& l) { l.GetRateLimiter().entries[0].mutex->unlock(); }},
    {"payload ids", [](LogContext&, Logger&) { vantor::vnlog::DataSpiliter::LockIdsForFork(); },
     [](LogContext&, Logger&) { vantor::vnlog::DataSpiliter::UnlockIdsAfterFork(); }},
    {"kept objects", [](LogContext&, Logger&) { vantor::vnlog::LockKeptForFork(); },
     [](LogContext&, Logger&) { vantor::vnlog::UnlockKeptAfterFork(); }},
};

class ProducerLockFork : public ::testing::TestWithParam<ProducerLock> {};

// The child's first record renders a new prefix (its pid), passes both
// rate limits and is written; it draws a payload id and keeps an object,
// as its UDP sink does; then it ends.
TEST_P(ProducerLockFork, ChildOfAForkBesideAHeldLockLogs) {
    const ProducerLock& held = GetParam();
    EXPECT_EQ(RunInChildProcess([&] {
                  log_test::TempDir dir;
                  Checks checks;
                  auto* log = VantorLogWrapper::Instance();
                  LogContext* context = VantorLog::Instance()->GetContext();
                  const std::string path = dir.File("fork.log");
                  log->SetLogLevel(kModule, log_info);
                  log->ToggleSinkEnable("console", false);
                  checks.Expect(log->SetFileSinkConfig(path, 16, 1, nullptr, true), "file sink");
                  Logger* logger = context->GetLogger(kModule, true);
                  if (logger == nullptr) return std::string("no logger");
                  checks.Expect(context->SetRateLimitOnSingleLog(1000, 1000, -1), "line limit");
                  checks.Expect(logger->SetLogRateLimit(1000, 1000, -1), "module limit");
                  std::atomic<int> holding{0};  // 1 held, 2 let go
                  std::thread holder([&] {
                      held.lock(*context, *logger);
                      holding.store(1);
                      WaitFor([&] { return holding.load() == 2; }, std::chrono::seconds(60));
                      held.unlock(*context, *logger);
                  });
                  checks.Expect(WaitFor([&] { return holding.load() == 1; }), "the lock is held");
                  kx_test::ChildProcess child;
                  ForkOnAThread fork(child, [&] {
                      log->SetUnbufferedLevel(log_err);
                      VNLOG_FMT(kModule, log_err, "from the child");
                      log->SendFlushMarker(__FILE__, __LINE__);
                      const bool id = vantor::vnlog::DataSpiliter::NewUuid().size() == 36;
                      vantor::vnlog::KeepUndestroyed(std::make_shared<int>(0));
                      const bool written = HoldsTheChildsRecord(path);
                      return id && written ? 0 : 1;
                  });
                  checks.Expect(fork.Began(), "the fork began");
                  holding.store(2);
                  checks.Expect(fork.Join(), "fork");
                  holder.join();
                  checks.ExpectEq(child.WaitExit(std::chrono::seconds(20)), 0,
                                  "the child logged and ended");
                  return checks.failures;
              }),
              "");
}

INSTANTIATE_TEST_SUITE_P(EachLock, ProducerLockFork, ::testing::ValuesIn(kProducerLocks),
                         [](const ::testing::TestParamInfo<ProducerLock>& info) {
                             std::string name;
                             bool upper = true;
                             for (const char* c = info.param.what; *c != '\0'; ++c) {
                                 if (*c == ' ') {
                                     upper = true;
                                     continue;
                                 }
                                 name += upper ? static_cast<char>(std::toupper(*c)) : *c;
                                 upper = false;
                             }
                             return name;
                         });

// A plug-in library made to the plug-in interface alone: its sink's class
// ends at the twelfth operation. Records reach it across forks made while a
// thread logs; each child's record reaches it too, and the child ends.
TEST(LogFork, PluginSinkWithTheInterfacesOperationsOnlyLivesThroughForks) {
    EXPECT_EQ(RunInChildProcess([] {
                  log_test::TempDir dir;
                  Checks checks;
                  auto* log = VantorLogWrapper::Instance();
                  log->SetLogLevel(kModule, log_info);
                  log->ToggleSinkEnable("console", false);
                  ContractPluginHost host;
                  if (const std::string on = ContractSinkOn(host, dir); !on.empty()) return on;
                  const std::string path = dir.File("appending.log");
                  std::atomic<bool> stop{false};
                  log_test::ForkGate gate(1);
                  std::thread writer([&] {
                      // Bounded, so that a child that never ends cannot fill
                      // the disk while the parent waits for it.
                      constexpr int kMostRecords = 1'000'000;
                      for (int i = 0; !stop.load() && i < kMostRecords; ++i) {
                          gate.Pass(stop);
                          VNLOG_FMT(kModule, log_info, "parent {}", i);
                      }
                      gate.Leave();
                  });
                  constexpr int kForks = 10;
                  for (int f = 0; f < kForks; ++f) {
                      checks.Expect(gate.Close(), "the writer waits at the gate");
                      kx_test::ChildProcess child;
                      const bool made = child.Fork([&] {
                          VNLOG_FMT(kModule, log_err, "from child {}", f);
                          const std::string text = log_test::ReadFile(path);
                          return text.find("from child " + std::to_string(f) + "\n") !=
                                         std::string::npos
                                     ? 0
                                     : 1;
                      });
                      gate.Open();
                      checks.Expect(made, "fork");
                      if (const auto code = log_test::GatedChildExit(child, std::chrono::seconds(20)))
                          checks.ExpectEq(*code, 0,
                                          "child " + std::to_string(f) +
                                              " wrote to the plug-in's sink and ended");
                  }
                  stop.store(true);
                  writer.join();
                  VNLOG_FMT(kModule, log_info, "after the forks");
                  log->SendFlushMarker(__FILE__, __LINE__);
                  checks.Expect(log_test::ReadFile(path).find("after the forks\n") !=
                                    std::string::npos,
                                "the parent goes on writing to the plug-in's sink");
                  return checks.failures;
              }),
              "");
}

// What the contract plug-in's sink calls, from its Save or under its own
// lock, in the tests below; plain functions, as a plug-in's calls are.
namespace plugin_calls {

// Calls into the library under way, and made.
std::atomic<int> under_way{0};
std::atomic<int> made{0};

struct Counted {
    Counted() { under_way.fetch_add(1); }
    ~Counted() {
        made.fetch_add(1);
        under_way.fetch_sub(1);
    }
};

// A sink that reports its own trouble through the log.
void LogOneInAHundred(uint64_t saved) {
    if (saved % 100 != 0) return;
    Counted counted;
    VNLOG_FMT(kModule, log_info, "from the sink's Save {}", saved);
}

// A sink that switches another one off and on.
void SwitchTheFileSinkEvery200th(uint64_t saved) {
    if (saved % 200 != 0) return;
    Counted counted;
    auto* log = VantorLogWrapper::Instance();
    log->ToggleSinkEnable("file", false);
    log->ToggleSinkEnable("file", true);
}

// A sink that starts a process: each Save in the process that armed it
// forks, up to kSaveForks; the child writes a record to the sink.
const int kSaveForks = kx_test::SoakRuns(200);
std::atomic<pid_t> forking_process{0};
std::atomic<int> save_forks{0};
std::atomic<int> save_children_ended{0};
vantor::vnlog::BaseSink* forking_sink = nullptr;

void ForkFromSave(uint64_t) {
    if (::getpid() != forking_process.load() || save_forks.load() >= kSaveForks) return;
    kx_test::ChildProcess child;
    const bool forked = static_cast<bool>(child.Fork([] {
        const uint64_t saved = forking_sink->stats_.saved.load();
        VNLOG_FMT(kModule, log_err, "from a child of Save");
        return forking_sink->stats_.saved.load() > saved ? 0 : 1;
    }));
    if (forked && child.WaitExit(std::chrono::seconds(20)) == 0) save_children_ended.fetch_add(1);
    save_forks.fetch_add(1);
}

// A sink whose switch-off or level change holds its own lock a while, as
// one that writes out a buffer does.
void HoldHalfAMillisecond() {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
}

}  // namespace plugin_calls

struct SaveCall {
    const char* what;
    void (*after_save)(uint64_t saved);
};

void PrintTo(const SaveCall& call, std::ostream* out) {
    *out << call.what;
}

const SaveCall kSaveCalls[] = {
    {"Logs", &plugin_calls::LogOneInAHundred},
    {"SwitchesASink", &plugin_calls::SwitchTheFileSinkEvery200th},
};

class PluginSaveCallFork : public ::testing::TestWithParam<SaveCall> {};

// Four threads log to a plug-in's sink whose Save calls the library (it
// logs, or switches another sink off and on); 200 forks 1 ms apart return,
// and each child's record reaches the plug-in's sink.
TEST_P(PluginSaveCallFork, ForksBesideASaveThatCallsTheLibraryReturn) {
    const SaveCall& call = GetParam();
    EXPECT_EQ(RunInChildProcess(
                  [&] {
                      log_test::TempDir dir;
                      Checks checks;
                      auto* log = VantorLogWrapper::Instance();
                      LogContext* context = VantorLog::Instance()->GetContext();
                      context->SetErrorOutputConsoleEnable(false);
                      log->SetLogLevel(kModule, log_info);
                      checks.Expect(ChildsOwnFileSink(log, dir.File("file.log")), "file sink");
                      ContractPluginHost host;
                      host.after_save = call.after_save;
                      if (const std::string on = ContractSinkOn(host, dir); !on.empty()) return on;
                      vantor::vnlog::BaseSink* sink = context->FindSink("appending");
                      constexpr int kWriters = 4;
                      std::atomic<bool> stop{false};
                      log_test::ForkGate gate(kWriters);
                      std::vector<std::thread> writers;
                      for (int t = 0; t < kWriters; ++t) {
                          writers.emplace_back([&stop, &gate, t] {
                              // At a pace the dispatcher keeps up with: the
                              // queue has room for the sink's own records.
                              for (int i = 0; !stop.load(); ++i) {
                                  gate.Pass(stop);
                                  VNLOG_FMT(kModule, log_info, "writer {} record {}", t, i);
                                  std::this_thread::sleep_for(std::chrono::microseconds(20));
                              }
                          });
                      }
                      LogQueue* queue = context->GetLogQueue();
                      const int kForks = kx_test::SoakRuns(200);
                      int ended = 0;
                      for (int f = 0; f < kForks; ++f) {
                          // Where the gate closes, the dispatcher is let
                          // finish what it holds, the sink's calls too.
                          const bool closed =
                              gate.Close() && (!log_test::ForkGate::kCloses || WaitFor([&] {
                                  return queue->head.load() == queue->tail.load() &&
                                         plugin_calls::under_way.load() == 0;
                              }));
                          kx_test::ChildProcess child;
                          const bool made = closed && child.Fork([&] {
                              const uint64_t saved = sink->stats_.saved.load();
                              VNLOG_FMT(kModule, log_err, "from child {}", f);
                              return sink->stats_.saved.load() > saved ? 0 : 1;
                          });
                          gate.Open();
                          if (!made) break;
                          const auto code = log_test::GatedChildExit(child, std::chrono::seconds(20));
                          if (code && *code != 0) break;
                          ++ended;
                          std::this_thread::sleep_for(std::chrono::milliseconds(1));
                      }
                      checks.ExpectEq(ended, kForks,
                                      "children that wrote to the plug-in's sink and ended");
                      stop.store(true);
                      for (auto& writer : writers) writer.join();
                      checks.Expect(plugin_calls::made.load() > 0,
                                    "the sink's Save called the library");
                      VNLOG_FMT(kModule, log_info, "after the forks");
                      log->SendFlushMarker(__FILE__, __LINE__);
                      checks.Expect(
                          log_test::ReadFile(dir.File("appending.log")).find("after the forks\n") !=
                              std::string::npos,
                          "the parent goes on writing to the plug-in's sink");
                      return checks.failures;
                  },
                  std::chrono::seconds(100)),
              "");
}

INSTANTIATE_TEST_SUITE_P(EachCall, PluginSaveCallFork, ::testing::ValuesIn(kSaveCalls),
                         NamedByWhat<SaveCall>);

// A plug-in's Save that logs one record in a hundred, beside writers that
// keep the queue full, or unbuffered: the record never waits for the
// dispatcher, whose thread it is logged on. Every writer's records are
// taken; the sink's own are written or refused.
TEST(LogFork, PluginSaveThatLogsBesideAFullQueueGoesOn) {
    for (const bool unbuffered : {false, true}) {
        EXPECT_EQ(RunInChildProcess([unbuffered] {
                      log_test::TempDir dir;
                      auto* log = VantorLogWrapper::Instance();
                      LogContext* context = VantorLog::Instance()->GetContext();
                      log->SetLogLevel(kModule, log_info);
                      log->ToggleSinkEnable("console", false);
                      if (!context->SetBufferedLogLimit(64)) return std::string("limit");
                      if (unbuffered) log->SetUnbufferedLevel(log_info);
                      ContractPluginHost host;
                      host.after_save = &plugin_calls::LogOneInAHundred;
                      if (const std::string on = ContractSinkOn(host, dir); !on.empty()) return on;
                      constexpr int kWriters = 2;
                      constexpr int kRecords = 5000;
                      std::atomic<int> done{0};
                      std::vector<std::thread> writers;
                      for (int t = 0; t < kWriters; ++t) {
                          writers.emplace_back([&done] {
                              for (int i = 0; i < kRecords; ++i)
                                  VNLOG_FMT(kModule, log_warn, "writer record {}", i);
                              done.fetch_add(1);
                          });
                      }
                      const bool ended = WaitFor([&] { return done.load() == kWriters; });
                      for (auto& writer : writers) {
                          if (ended) {
                              writer.join();
                          } else {
                              writer.detach();
                          }
                      }
                      if (!ended) return std::string("the writers wait for good");
                      return plugin_calls::made.load() > 0 ? std::string()
                                                           : std::string("the sink logged nothing");
                  }),
                  "")
            << (unbuffered ? "unbuffered" : "buffered");
    }
}

// A plug-in's Save that forks, on the dispatcher's thread inside the call:
// the fork does not wait for the lock that call holds. 200 such forks
// return; each child writes its record to the sink and ends.
TEST(LogFork, PluginSaveThatForksReturns) {
    EXPECT_EQ(RunInChildProcess(
                  [] {
                      log_test::TempDir dir;
                      Checks checks;
                      auto* log = VantorLogWrapper::Instance();
                      log->SetLogLevel(kModule, log_info);
                      log->ToggleSinkEnable("console", false);
                      ContractPluginHost host;
                      host.after_save = &plugin_calls::ForkFromSave;
                      if (const std::string on = ContractSinkOn(host, dir); !on.empty()) return on;
                      plugin_calls::forking_sink =
                          VantorLog::Instance()->GetContext()->FindSink("appending");
                      plugin_calls::forking_process.store(::getpid());
                      for (int i = 0; i < plugin_calls::kSaveForks; ++i) {
                          VNLOG_FMT(kModule, log_info, "parent {}", i);
                          if (!WaitFor([i] { return plugin_calls::save_forks.load() > i; },
                                       std::chrono::seconds(20))) {
                              checks.Expect(false, "fork " + std::to_string(i) + " returned");
                              break;
                          }
                      }
                      checks.ExpectEq(plugin_calls::save_children_ended.load(),
                                      plugin_calls::kSaveForks,
                                      "children of Save that wrote to the sink and ended");
                      return checks.failures;
                  },
                  std::chrono::seconds(100)),
              "");
}

// The forks of ChildrenThatEndBesideACaller (a soak loop).
const int kForksBesideACaller = kx_test::SoakRuns(200);

// A thread makes call over and over (its round given) while this one forks
// kForksBesideACaller times; each child runs child_body, whose 0 is success.
// How many children ended so, up to the first that did not.
int ChildrenThatEndBesideACaller(const std::function<void(int round)>& call,
                                 int (*child_body)(), Checks& checks) {
    std::atomic<bool> stop{false};
    log_test::ForkGate gate(1);
    std::thread caller([&] {
        for (int round = 0; !stop.load(); ++round) {
            gate.Pass(stop);
            call(round);
        }
    });
    int ended = 0;
    for (int f = 0; f < kForksBesideACaller; ++f) {
        checks.Expect(gate.Close(), "the caller waits at the gate");
        kx_test::ChildProcess child;
        const bool made = child.Fork(child_body);
        gate.Open();
        if (!made) break;
        const auto code = log_test::GatedChildExit(child, std::chrono::seconds(10));
        if (code && *code != 0) break;
        ++ended;
    }
    stop.store(true);
    caller.join();
    return ended;
}

struct OwnLockCall {
    const char* what;
    // Called over and over beside the forks; holds the plug-in's own lock.
    void (*call)(VantorLogWrapper* log, int round);
};

void PrintTo(const OwnLockCall& call, std::ostream* out) {
    *out << call.what;
}

const OwnLockCall kOwnLockCalls[] = {
    {"SwitchOff",
     [](VantorLogWrapper* log, int) {
         log->ToggleSinkEnable("appending", false);
         log->ToggleSinkEnable("appending", true);
     }},
    {"LevelChange",
     [](VantorLogWrapper*, int round) {
         VantorLog::Instance()->SetSinkLogLevel(
             "appending", round % 2 == 0 ? vantor::vnlog::log_info : vantor::vnlog::log_trace);
     }},
};

class PluginOwnLockFork : public ::testing::TestWithParam<OwnLockCall> {};

// A thread switches a plug-in's sink off and on, or sets its level, over and
// over; the plug-in holds its own lock 0.5 ms in each. 200 children forked
// meanwhile take that lock (they set the sink's level) and end.
TEST_P(PluginOwnLockFork, ChildOfAForkBesideAPluginsOwnLockTakesIt) {
    const OwnLockCall& call = GetParam();
    EXPECT_EQ(RunInChildProcess(
                  [&] {
                      log_test::TempDir dir;
                      Checks checks;
                      auto* log = VantorLogWrapper::Instance();
                      log->ToggleSinkEnable("console", false);
                      ContractPluginHost host;
                      host.under_own_lock = &plugin_calls::HoldHalfAMillisecond;
                      if (const std::string on = ContractSinkOn(host, dir); !on.empty()) return on;
                      const int ended = ChildrenThatEndBesideACaller(
                          [&](int round) { call.call(log, round); }, [] {
                              return VantorLog::Instance()->SetSinkLogLevel(
                                         "appending", vantor::vnlog::log_info)
                                         ? 0
                                         : 1;
                          },
                          checks);
                      checks.ExpectEq(ended, kForksBesideACaller, "children that took the plug-in's lock and ended");
                      return checks.failures;
                  },
                  std::chrono::seconds(100)),
              "");
}

INSTANTIATE_TEST_SUITE_P(EachCall, PluginOwnLockFork, ::testing::ValuesIn(kOwnLockCalls),
                         NamedByWhat<OwnLockCall>);

// A thread switches a plug-in's sink off and on, its switch-off holding the
// sink's own lock 0.5 ms, while four threads log and this one forks some
// 3,000 children one after another. Each child logs from two threads of its
// own, sends a flush marker, which renders its prefix anew with the child's
// pid and walks the formatters' slots, and ends with exit(0). Every child
// ends so; one the sanitizer's runtime holds is said and not judged. A
// child's thread gets the handle of a parent's thread, the dispatcher's
// among them, whose batch of blocks handed back it copied mid-pass.
std::string ForkChildrenBesideASwitchedPluginSink() {
    log_test::TempDir dir;
    Checks checks;
    auto* log = VantorLogWrapper::Instance();
    log->SetLogLevel(kModule, log_info);
    checks.Expect(ChildsOwnFileSink(log, dir.File("file.log")), "file sink");
    ContractPluginHost host;
    host.under_own_lock = &plugin_calls::HoldHalfAMillisecond;
    if (const std::string on = ContractSinkOn(host, dir); !on.empty()) return on;
    constexpr int kWriters = 4;
    std::atomic<bool> stop{false};
    log_test::ForkGate gate(kWriters + 1);
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (bool on = false; !stop.load(); on = !on) {
            gate.Pass(stop);
            log->ToggleSinkEnable("appending", on);
        }
    });
    for (int t = 0; t < kWriters; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; !stop.load(); ++i) {
                gate.Pass(stop);
                VNLOG_FMT(kModule, log_info, "writer {} record {}", t, i);
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        });
    }
    // Where the thread sanitizer ends a child of a threaded fork that starts
    // a thread (its runtime finds the thread's handle a parent's thread's),
    // the child logs from its own thread, and its flush walks the slots all
    // the same.
    const bool child_threads =
        kx_test::LimitOfThisTest(kx_test::RuntimeLimitId::kThreadAfterThreadedFork) == nullptr;
    const int kChildren = kx_test::SoakRuns(3000);
    log_test::Endings endings;
    int ended_with_0 = 0;
    int held_by_the_runtime = 0;
    std::string first_wrong;
    for (int c = 0; c < kChildren; ++c) {
        checks.Expect(gate.Close(), "the threads wait at the gate");
        std::fflush(stdout);
        const pid_t pid = ::fork();
        if (pid == 0) {
            kx_test::EnterChildsOwnGroup(false);
            auto records = [](int t) {
                for (int i = 0; i < 20; ++i) VNLOG_FMT(kModule, log_info, "child thread {} record {}", t, i);
            };
            if (child_threads) {
                std::thread loggers[2] = {std::thread(records, 0), std::thread(records, 1)};
                for (std::thread& logger : loggers) logger.join();
            } else {
                records(0);
                records(1);
            }
            VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
            LeaksUnchecked();
            std::exit(0);
        }
        gate.Open();
        if (pid < 0) {
            checks.Expect(false, "fork " + std::to_string(c));
            break;
        }
        const kx_test::ForkedChildEnd end =
            kx_test::AwaitForkedChild(pid, std::chrono::seconds(5), std::chrono::seconds(20));
        endings.Count(end.status);
        if (end.held != nullptr) {
            ++held_by_the_runtime;
            std::printf("OUTCOME child %d held by the sanitizer's runtime: %s, not judged\n", static_cast<int>(pid),
                        end.held->name);
        } else if (end.status && WIFEXITED(*end.status) && WEXITSTATUS(*end.status) == 0) {
            ++ended_with_0;
        } else if (first_wrong.empty()) {
            first_wrong = "child " + std::to_string(c) + ": " +
                          (end.status ? kx_test::StatusText(*end.status) : "no end within 20 s, waiting in:\n" + end.where);
        }
    }
    stop.store(true);
    for (auto& thread : threads) thread.join();
    std::printf("%d children: %s\n", kChildren, endings.Text().c_str());
    checks.ExpectEq(ended_with_0 + held_by_the_runtime, kChildren,
                    "children that ended with exit(0) (" + endings.Text() + "; " + first_wrong + ")");
    return checks.failures;
}

TEST(LogFork, ChildrenBesideASwitchedPluginSinkLogFromTheirThreadsAndExit) {
    EXPECT_EQ(RunInChildProcess(&ForkChildrenBesideASwitchedPluginSink, std::chrono::seconds(240)), "");
}

// A plug-in made to the plug-in interface loses nothing by having no fork
// hooks called: its load says nothing.
TEST(LogFork, PluginLoadSaysNothing) {
    EXPECT_EQ(
        RunInChildProcess([] {
            log_test::TempDir dir;
            Checks checks;
            LogContext* context = VantorLog::Instance()->GetContext();
            std::mutex texts_mutex;
            std::string texts;
            context->SetErrorOutputConsoleEnable(false);
            context->SetErrorOutputFunc([&](const char* text, int length) {
                std::lock_guard<std::mutex> lock(texts_mutex);
                texts.append(text, static_cast<size_t>(length));
            });
            ContractPluginHost host;
            host.directory = dir.path().c_str();
            checks.Expect(VantorLog::Instance()->LoadSinkLibrary(PLUGIN_CONTRACT, &host), "loaded");
            // Reports keep their order: one made after the load comes after
            // whatever the load said.
            context->ErrorOutput("after the load\n");
            std::string said;
            checks.Expect(WaitFor(
                              [&] {
                                  std::lock_guard<std::mutex> lock(texts_mutex);
                                  said = texts;
                                  return said.find("after the load\n") != std::string::npos;
                              },
                              std::chrono::seconds(10)),
                          "the report after the load");
            checks.Expect(said.find("plug-in") == std::string::npos &&
                              std::count(said.begin(), said.end(), '\n') == 1,
                          "nothing but the report after the load: [" + said + "]");
            context->SetErrorOutputFunc(nullptr);
            return checks.failures;
        }),
        "");
}

// The test module logs at info to the contract plug-in's sinks "appending"
// and "second" alone, each Save calling after_save_of; "" or what failed.
std::string TwoContractSinksOn(ContractPluginHost& host, const log_test::TempDir& dir,
                               void (*after_save_of)(const char* sink_name, uint64_t saved)) {
    auto* log = VantorLogWrapper::Instance();
    log->SetLogLevel(kModule, log_info);
    log->ToggleSinkEnable("console", false);
    host.after_save_of = after_save_of;
    if (const std::string on = ContractSinkOn(host, dir); !on.empty()) return on;
    if (!VantorLog::Instance()->CreateSink("appending", "second")) return "no second sink";
    if (!log->ToggleSinkEnable("second", true)) return "the second sink is off";
    return "";
}

// A thread of the test's that makes one call at a time for a plug-in's
// Save, which waits for it, as a device worker or a control thread does.
namespace helper_calls {

std::mutex mutex;
std::condition_variable changed;
int asked = 0;
int done = 0;
bool stalled = false;  // a call not made within the bound: asked no more
void (*call)(int round) = nullptr;

void Serve(const std::atomic<bool>& stop) {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [&] { return asked > done || stop.load(); });
        if (asked == done) return;
        const int round = asked;
        lock.unlock();
        call(round);
        lock.lock();
        done = round;
        changed.notify_all();
    }
}

// From the Save of the sink "appending", one record in fifty.
void AskAndWait(const char* sink_name, uint64_t saved) {
    if (std::strcmp(sink_name, "appending") != 0 || saved % 50 != 0) return;
    std::unique_lock<std::mutex> lock(mutex);
    if (stalled) return;
    const int round = ++asked;
    changed.notify_all();
    if (!changed.wait_for(lock, std::chrono::seconds(5), [&] { return done >= round; }))
        stalled = true;
}

}  // namespace helper_calls

struct HelperCall {
    const char* what;
    void (*call)(int round);
};

void PrintTo(const HelperCall& call, std::ostream* out) {
    *out << call.what;
}

const HelperCall kHelperCalls[] = {
    {"SetsALevel",
     [](int round) {
         VantorLog::Instance()->SetSinkLogLevel(
             "second", round % 2 == 0 ? vantor::vnlog::log_info : vantor::vnlog::log_trace);
     }},
    {"SwitchesASink",
     [](int) {
         auto* log = VantorLogWrapper::Instance();
         log->ToggleSinkEnable("second", false);
         log->ToggleSinkEnable("second", true);
     }},
    {"ReadsOptions", [](int) { VantorLog::Instance()->GetSinkConfig("second"); }},
};

class PluginSaveWaitsForAHelper
    : public ::testing::TestWithParam<std::tuple<HelperCall, bool>> {};

// A plug-in's Save that hands a call into another plug-in sink to a thread
// of its own and waits for it: the call does not wait for the Save, and
// every record is written; beside a thread that forks over and over too,
// whose waiting forks hold no call back.
TEST_P(PluginSaveWaitsForAHelper, EveryRecordIsWritten) {
    const HelperCall& call = std::get<0>(GetParam());
    const bool beside_forks = std::get<1>(GetParam());
    EXPECT_EQ(RunInChildProcess([&] {
                  log_test::TempDir dir;
                  Checks checks;
                  auto* log = VantorLogWrapper::Instance();
                  ContractPluginHost host;
                  if (const std::string on = TwoContractSinksOn(host, dir, &helper_calls::AskAndWait); !on.empty())
                      return on;
                  helper_calls::call = call.call;
                  std::atomic<bool> stop{false};
                  std::thread helper([&] { helper_calls::Serve(stop); });
                  std::atomic<int> forks_ended{0};
                  std::thread forker;
                  if (beside_forks) {
                      forker = std::thread([&] {
                          while (!stop.load()) {
                              kx_test::ChildProcess child;
                              if (child.Fork([] { return 0; }) &&
                                  child.WaitExit(std::chrono::seconds(10)) == 0)
                                  forks_ended.fetch_add(1);
                          }
                      });
                  }
                  // The forks are under way before the records: on a loaded
                  // machine the records may all pass before a first fork ends.
                  if (beside_forks) WaitFor([&] { return forks_ended.load() > 0; });
                  constexpr int kRecords = 2000;
                  for (int i = 0; i < kRecords; ++i) VNLOG_FMT(kModule, log_info, "record {}", i);
                  log->SendFlushMarker(__FILE__, __LINE__);
                  const std::string path = dir.File("appending.log");
                  size_t written = 0;
                  WaitFor([&] {
                      const std::string text = log_test::ReadFile(path);
                      written = 0;
                      for (size_t at = text.find(" record "); at != std::string::npos;
                           at = text.find(" record ", at + 1))
                          ++written;
                      return written >= kRecords;
                  });
                  checks.ExpectEq(written, size_t{kRecords}, "records written");
                  {
                      std::lock_guard<std::mutex> lock(helper_calls::mutex);
                      checks.Expect(!helper_calls::stalled, "every helper call was made");
                      checks.ExpectEq(helper_calls::done, kRecords / 50, "helper calls made");
                  }
                  stop.store(true);
                  {
                      std::lock_guard<std::mutex> lock(helper_calls::mutex);
                      helper_calls::changed.notify_all();
                  }
                  helper.join();
                  if (beside_forks) {
                      forker.join();
                      checks.Expect(forks_ended.load() > 0, "forks made beside");
                  }
                  return checks.failures;
              }),
              "");
}

INSTANTIATE_TEST_SUITE_P(
    EachCall, PluginSaveWaitsForAHelper,
    ::testing::Combine(::testing::ValuesIn(kHelperCalls), ::testing::Bool()),
    [](const ::testing::TestParamInfo<std::tuple<HelperCall, bool>>& info) {
        return std::string(std::get<0>(info.param).what) +
               (std::get<1>(info.param) ? "BesideForks" : "");
    });

namespace stalled_save {

std::atomic<int> state{0};  // 1 armed, 2 stalled in Save, 3 let go

void StallWhenArmed(const char* sink_name, uint64_t) {
    if (std::strcmp(sink_name, "appending") != 0) return;
    int armed = 1;
    if (state.compare_exchange_strong(armed, 2))
        WaitFor([] { return state.load() == 3; }, std::chrono::seconds(30));
}

}  // namespace stalled_save

// One plug-in sink's Save stalls: a level change, a switch and the options
// of another plug-in sink go on meanwhile.
TEST(LogFork, PluginSinkCallsDoNotWaitForAnotherSinksStalledSave) {
    EXPECT_EQ(RunInChildProcess([] {
                  log_test::TempDir dir;
                  Checks checks;
                  auto* log = VantorLogWrapper::Instance();
                  ContractPluginHost host;
                  if (const std::string on = TwoContractSinksOn(host, dir, &stalled_save::StallWhenArmed); !on.empty())
                      return on;
                  stalled_save::state.store(1);
                  VNLOG_FMT(kModule, log_info, "the stalled record");
                  checks.Expect(WaitFor([] { return stalled_save::state.load() == 2; }),
                                "the Save stalls");
                  std::atomic<bool> done{false};
                  std::thread caller([&] {
                      VantorLog::Instance()->SetSinkLogLevel("second", vantor::vnlog::log_info);
                      log->ToggleSinkEnable("second", false);
                      log->ToggleSinkEnable("second", true);
                      VantorLog::Instance()->GetSinkConfig("second");
                      done.store(true);
                  });
                  checks.Expect(WaitFor([&] { return done.load(); }, std::chrono::seconds(10)),
                                "the calls returned while the Save stalls");
                  stalled_save::state.store(3);
                  caller.join();
                  return checks.failures;
              }),
              "");
}

// A plug-in whose create holds the plug-in's own lock a while, the lock
// its Save takes too. A thread makes its sinks over and over; 200 children
// forked meanwhile make one each and end.
TEST(LogFork, ChildOfAForkBesideASinkCreationMakesOne) {
    EXPECT_EQ(RunInChildProcess(
                  [] {
                      log_test::TempDir dir;
                      Checks checks;
                      auto* log = VantorLogWrapper::Instance();
                      log->ToggleSinkEnable("console", false);
                      ContractPluginHost host;
                      host.under_plugin_lock = &plugin_calls::HoldHalfAMillisecond;
                      if (const std::string on = ContractSinkOn(host, dir); !on.empty()) return on;
                      const int ended = ChildrenThatEndBesideACaller(
                          [](int round) {
                              VantorLog::Instance()->CreateSink("appending",
                                                                "made " + std::to_string(round));
                          },
                          [] {
                              return VantorLog::Instance()->CreateSink("appending", "the child's")
                                         ? 0
                                         : 1;
                          },
                          checks);
                      checks.ExpectEq(ended, kForksBesideACaller, "children that made a sink and ended");
                      return checks.failures;
                  },
                  std::chrono::seconds(100)),
              "");
}

// A sink class of the process's own, derived from the sink base alone and
// made through the sink factory: its level change holds its own lock a
// while. 200 children forked beside a thread that sets its level over and
// over set it too, and end.
class OutsideSink : public vantor::vnlog::BaseSink {
  public:
    explicit OutsideSink(const std::string& name) : BaseSink(name) {}
    bool Save(std::shared_ptr<LogMsg>&) override { return true; }
    bool SetLogLevel(vantor::vnlog::LogLevel level) override {
        std::lock_guard<std::mutex> lock(mutex_);
        log_level_.store(level);
        plugin_calls::HoldHalfAMillisecond();
        return true;
    }
    bool OnSinkEnable() override { return true; }
    bool OnSinkDisable() override { return true; }
    bool CheckConfig() override { return true; }

  private:
    std::mutex mutex_;
};

TEST(LogFork, ChildOfAForkBesideAnOutsideSinksOwnLockTakesIt) {
    EXPECT_EQ(RunInChildProcess(
                  [] {
                      Checks checks;
                      auto* log = VantorLogWrapper::Instance();
                      log->ToggleSinkEnable("console", false);
                      using Name = const std::string&;
                      vantor::vnlog::ConstructorFactory::RegisterInterface<
                          vantor::vnlog::BaseSink, OutsideSink, Name>(
                          *vantor::vnlog::SinkFactory::Instance(), "outside", nullptr);
                      if (!VantorLog::Instance()->CreateSink("outside", "outside"))
                          return std::string("no outside sink");
                      const int ended = ChildrenThatEndBesideACaller(
                          [](int round) {
                              VantorLog::Instance()->SetSinkLogLevel(
                                  "outside", round % 2 == 0 ? vantor::vnlog::log_info
                                                            : vantor::vnlog::log_trace);
                          },
                          [] {
                              return VantorLog::Instance()->SetSinkLogLevel("outside",
                                                                            vantor::vnlog::log_info)
                                         ? 0
                                         : 1;
                          },
                          checks);
                      checks.ExpectEq(ended, kForksBesideACaller, "children that took the sink's lock and ended");
                      return checks.failures;
                  },
                  std::chrono::seconds(100)),
              "");
}

// An outside sink whose level change takes a while (a device's control
// call) and holds nothing of its own.
class SlowLevelSink : public vantor::vnlog::BaseSink {
  public:
    explicit SlowLevelSink(const std::string& name) : BaseSink(name) {}
    bool Save(std::shared_ptr<LogMsg>&) override { return true; }
    bool SetLogLevel(vantor::vnlog::LogLevel level) override {
        log_level_.store(level);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return true;
    }
    bool OnSinkEnable() override { return true; }
    bool OnSinkDisable() override { return true; }
    bool CheckConfig() override { return true; }
};

// Four threads set the sink's level over and over, their calls overlapping
// without a break: a fork still gets in (calls that start while it waits
// let it go first).
TEST(LogFork, ForkBesideCallsThatOverlapWithoutABreakGetsIn) {
    EXPECT_EQ(RunInChildProcess(
                  [] {
                      Checks checks;
                      VantorLogWrapper::Instance()->ToggleSinkEnable("console", false);
                      using Name = const std::string&;
                      vantor::vnlog::ConstructorFactory::RegisterInterface<
                          vantor::vnlog::BaseSink, SlowLevelSink, Name>(
                          *vantor::vnlog::SinkFactory::Instance(), "slow", nullptr);
                      if (!VantorLog::Instance()->CreateSink("slow", "slow"))
                          return std::string("no sink");
                      std::atomic<bool> stop{false};
                      std::atomic<int> calls{0};
                      std::vector<std::thread> callers;
                      for (int t = 0; t < 4; ++t)
                          callers.emplace_back([&] {
                              while (!stop.load()) {
                                  VantorLog::Instance()->SetSinkLogLevel("slow",
                                                                         vantor::vnlog::log_info);
                                  calls.fetch_add(1);
                              }
                          });
                      checks.Expect(WaitFor([&] { return calls.load() >= 40; }), "calls under way");
                      std::atomic<bool> forked{false};
                      std::thread forker([&] {
                          kx_test::ChildProcess child;
                          if (child.Fork([] { return 0; })) child.WaitExit(std::chrono::seconds(20));
                          forked.store(true);
                      });
                      checks.Expect(WaitFor([&] { return forked.load(); }, std::chrono::seconds(20)),
                                    "the fork got in beside the calls");
                      stop.store(true);
                      for (auto& caller : callers) caller.join();
                      forker.join();
                      return checks.failures;
                  },
                  std::chrono::seconds(60)),
              "");
}

constexpr int kExitCode = 42;

// Critical records end the process with kExitCode unless exit_func
// declines; the records go to a file sink in dir.
void ExitOnCriticalRecords(const log_test::TempDir& dir, Checks& checks,
                           const vantor::vnlog::UserExitFunc& exit_func) {
    auto* log = VantorLogWrapper::Instance();
    log->SetLogLevel(kModule, log_info);
    checks.Expect(ChildsOwnFileSink(log, dir.File("fork.log")), "file sink");
    VantorLog::Instance()->EnableExitOnCritical(kExitCode, exit_func);
}

// A forked child's body: its own critical record, which ends it.
int ChildsCriticalRecord() {
#if defined(__SANITIZE_ADDRESS__)
    leaks_unchecked.store(true);
#endif
    VNLOG_FMT(kModule, log_critical, "the child's critical record");
    return 1;
}

// An exit function that starts a process: the child, forked on the thread
// that holds the exit's lock, ends at its own critical record with the exit
// code. The parent's exit function then declines.
TEST(LogFork, ChildForkedByTheExitFunctionEndsAtItsOwnCriticalRecord) {
    EXPECT_EQ(RunInChildProcess([] {
                  log_test::TempDir dir;
                  log_test::CapturedFd err(2, dir.File("err"));
                  Checks checks;
                  const pid_t parent = ::getpid();
                  std::atomic<int> child_exit{-2};
                  ExitOnCriticalRecords(dir, checks, [&](const char*, const char*) {
                      if (::getpid() != parent) return true;
                      kx_test::ChildProcess child;
                      if (child.Fork(&ChildsCriticalRecord))
                          child_exit.store(child.WaitExit(std::chrono::seconds(20)));
                      return false;
                  });
                  std::thread([] {
                      VNLOG_FMT(kModule, log_critical, "the parent's critical record");
                  }).join();
                  checks.ExpectEq(child_exit.load(), kExitCode,
                                  "the child ended at its own critical record");
                  return checks.failures;
              }),
              "");
}

// A child forked while a thread of its parent runs the exit function of a
// critical record: the child's own critical record ends the child with the
// exit code. The parent's exit function, let go, declines.
TEST(LogFork, ChildForkedDuringTheParentsExitEndsAtItsOwnCriticalRecord) {
    EXPECT_EQ(RunInChildProcess([] {
                  log_test::TempDir dir;
                  log_test::CapturedFd err(2, dir.File("err"));
                  Checks checks;
                  const pid_t parent = ::getpid();
                  std::atomic<int> inside{0};  // 1 inside the exit function, 2 let go
                  ExitOnCriticalRecords(dir, checks, [&](const char*, const char*) {
                      if (::getpid() != parent) return true;
                      inside.store(1);
                      WaitFor([&] { return inside.load() == 2; }, std::chrono::seconds(60));
                      return false;
                  });
                  std::thread exiting(
                      [] { VNLOG_FMT(kModule, log_critical, "the parent's critical record"); });
                  checks.Expect(WaitFor([&] { return inside.load() == 1; }),
                                "the parent runs its exit function");
                  kx_test::ChildProcess child;
                  checks.Expect(child.Fork(&ChildsCriticalRecord), "fork");
                  checks.ExpectEq(child.WaitExit(std::chrono::seconds(20)), kExitCode,
                                  "the child ended at its own critical record");
                  inside.store(2);
                  exiting.join();
                  return checks.failures;
              }),
              "");
}

// Appends text to the file at path in one write.
void AppendTo(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
}

// Where the process's second critical record is logged, after the first
// asked for the exit.
struct SecondCritical {
    const char* what;
    // Run in the exiting process before its first critical record.
    void (*arrange)(const log_test::TempDir& dir, Checks& checks);
};

void PrintTo(const SecondCritical& way, std::ostream* out) {
    *out << way.what;
}

void LogTheSecond() {
    VNLOG_FMT(kModule, log_critical, "the second critical record");
}

struct LogsTheSecondWhenDestroyed {
    ~LogsTheSecondWhenDestroyed() { LogTheSecond(); }
};

// How often the exit function was called, in the exiting process.
std::atomic<int> exit_function_calls{0};

// A thread that logs the second critical record once let go, joined by
// whoever lets it go.
namespace joined {
std::atomic<bool> go{false};
std::thread* worker = nullptr;
void Start() {
    worker = new std::thread([] {
        while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        LogTheSecond();
    });
}
void LetGoAndJoin() {
    go.store(true);
    worker->join();
}
struct JoinsWhenDestroyed {
    ~JoinsWhenDestroyed() { LetGoAndJoin(); }
};
}  // namespace joined

const SecondCritical kSecondCriticals[] = {
    {"ByTheExitFunction",
     [](const log_test::TempDir& dir, Checks& checks) {
         ExitOnCriticalRecords(dir, checks, [](const char*, const char*) {
             LogTheSecond();
             return true;
         });
     }},
    {"ByAnExitHandler",
     [](const log_test::TempDir& dir, Checks& checks) {
         ExitOnCriticalRecords(dir, checks, nullptr);
         std::atexit(&LogTheSecond);
     }},
    {"ByAStaticDestructor",
     [](const log_test::TempDir& dir, Checks& checks) {
         ExitOnCriticalRecords(dir, checks, nullptr);
         static LogsTheSecondWhenDestroyed logs;
     }},
    {"ByAThreadTheExitFunctionJoins",
     [](const log_test::TempDir& dir, Checks& checks) {
         ExitOnCriticalRecords(dir, checks, [](const char*, const char*) {
             std::thread(&LogTheSecond).join();
             return true;
         });
     }},
    // The joined thread's record asks for an exit of its own: the exit
    // function, declining the first, is asked again with its content.
    {"ByAThreadTheDecliningExitFunctionJoins",
     [](const log_test::TempDir& dir, Checks& checks) {
         ExitOnCriticalRecords(dir, checks, [](const char*, const char* content) {
             if (exit_function_calls.fetch_add(1) == 0) {
                 std::thread(&LogTheSecond).join();
                 return false;
             }
             return std::strstr(content, "the second critical record") != nullptr;
         });
     }},
    // Once the exit function has returned, the process's exit handlers may
    // still join a thread that logs one.
    {"ByAThreadAnExitHandlerJoins",
     [](const log_test::TempDir& dir, Checks& checks) {
         ExitOnCriticalRecords(dir, checks, nullptr);
         joined::Start();
         std::atexit(&joined::LetGoAndJoin);
     }},
    {"ByAThreadAStaticDestructorJoins",
     [](const log_test::TempDir& dir, Checks& checks) {
         ExitOnCriticalRecords(dir, checks, nullptr);
         joined::Start();
         static joined::JoinsWhenDestroyed joins;
     }},
    {"ByAThreadAnExitHandlerJoinsAfterTheExitFunction",
     [](const log_test::TempDir& dir, Checks& checks) {
         ExitOnCriticalRecords(dir, checks, [](const char*, const char*) { return true; });
         joined::Start();
         std::atexit(&joined::LetGoAndJoin);
     }},
};

// Runs body in a process of its own, whose critical records should end it
// with kExitCode; then the file sink's records should hold every one of
// texts. What failed, or empty.
std::string ProcessEndsWithTheRecords(
    const std::function<void(const log_test::TempDir& dir, Checks& checks)>& body,
    std::initializer_list<const char*> texts) {
    return RunInChildProcess([&] {
        log_test::TempDir dir;
        log_test::CapturedFd err(2, dir.File("err"));
        Checks checks;
        kx_test::ChildProcess exiting;
        checks.Expect(exiting.Fork([&] {
#if defined(__SANITIZE_ADDRESS__)
            leaks_unchecked.store(true);
#endif
            Checks own;
            body(dir, own);
            return 1;
        }),
                      "fork");
        checks.ExpectEq(exiting.WaitExit(std::chrono::seconds(30)), kExitCode,
                        "the process ended with the exit code");
        const std::string text = log_test::ReadFile(dir.File("fork.log"));
        for (const char* record : texts)
            checks.Expect(text.find(record) != std::string::npos,
                          std::string("written: ") + record + " [" + text + "]");
        return checks.failures;
    });
}

class SecondCriticalRecord : public ::testing::TestWithParam<SecondCritical> {};

// A critical record logged during the exit that the first one caused is
// written and asks for no second exit: the process ends with the exit code.
TEST_P(SecondCriticalRecord, IsWrittenAndTheProcessEnds) {
    const SecondCritical& way = GetParam();
    EXPECT_EQ(ProcessEndsWithTheRecords(
                  [&](const log_test::TempDir& dir, Checks& own) {
                      way.arrange(dir, own);
                      if (own.failures.empty())
                          VNLOG_FMT(kModule, log_critical, "the first critical record");
                  },
                  {"the first critical record", "the second critical record"}),
              "");
}

INSTANTIATE_TEST_SUITE_P(EachWay, SecondCriticalRecord, ::testing::ValuesIn(kSecondCriticals),
                         NamedByWhat<SecondCritical>);

// A sink of the process's own whose Save logs a critical record (a device
// fault) on the record that brings it, on the dispatcher's thread; during
// an exit, once its drain has begun.
class CriticalOnTriggerSink : public vantor::vnlog::BaseSink {
  public:
    explicit CriticalOnTriggerSink(const std::string& name) : BaseSink(name) {}
    bool Save(std::shared_ptr<LogMsg>& msg) override {
        const std::string text(msg->log_buf.payload_addr, msg->log_buf.payload_size);
        if (text.find("trigger") == std::string::npos || fired_.exchange(true)) return true;
        if (during_the_drain)
            WaitFor([] { return !LogContext::Instance()->InThreadingMode(); },
                    std::chrono::seconds(20));
        VNLOG_FMT(kModule, log_critical, "the device failed");
        return true;
    }
    bool OnSinkEnable() override { return true; }
    bool OnSinkDisable() override { return true; }
    bool CheckConfig() override { return true; }

    static inline bool during_the_drain = false;

  private:
    std::atomic<bool> fired_{false};
};

class DispatcherCriticalRecord : public ::testing::TestWithParam<bool> {};

// The exit joins the dispatcher's thread: its critical record neither waits
// for an exit under way nor runs one on itself. The process ends with the
// exit code and the record is written, with no exit under way (the record
// asks for it) and during an exit's drain alike.
TEST_P(DispatcherCriticalRecord, IsWrittenAndTheProcessEnds) {
    const bool during_the_drain = GetParam();
    EXPECT_EQ(ProcessEndsWithTheRecords(
                  [&](const log_test::TempDir& dir, Checks& own) {
                      ExitOnCriticalRecords(dir, own, nullptr);
                      CriticalOnTriggerSink::during_the_drain = during_the_drain;
                      using Name = const std::string&;
                      vantor::vnlog::ConstructorFactory::RegisterInterface<
                          vantor::vnlog::BaseSink, CriticalOnTriggerSink, Name>(
                          *vantor::vnlog::SinkFactory::Instance(), "trigger", nullptr);
                      if (!VantorLog::Instance()->CreateSink("trigger", "trigger") ||
                          !VantorLogWrapper::Instance()->ToggleSinkEnable("trigger", true) ||
                          !own.failures.empty())
                          return;
                      VNLOG_FMT(kModule, log_info, "trigger");
                      if (during_the_drain)
                          VNLOG_FMT(kModule, log_critical, "the first critical record");
                      WaitFor([] { return false; }, std::chrono::seconds(20));
                  },
                  {"the device failed"}),
              "");
}

INSTANTIATE_TEST_SUITE_P(EachTime, DispatcherCriticalRecord, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "DuringTheExitsDrain"
                                                           : "WithNoExitUnderWay");
                         });

// Children forked while their parent runs its exit handlers, after a
// critical record: from another thread, or from the handler itself.
struct ForkDuringExit {
    const char* what;
    bool from_the_handler;
};

void PrintTo(const ForkDuringExit& fork, std::ostream* out) {
    *out << fork.what;
}

const ForkDuringExit kForksDuringExit[] = {
    {"FromAnotherThread", false},
    {"FromTheExitHandler", true},
};

class ChildOfAnExitingParent : public ::testing::TestWithParam<ForkDuringExit> {};

namespace exiting_parent {

std::string dir_path;
bool from_the_handler = false;
// 1 the parent is inside its handler, 2 the child is done.
std::atomic<int> state{0};

// Each process that runs it says so: the handler registered first, which
// the parent's exit has not reached when the child is forked.
void MarkTheFirstHandler() {
    AppendTo(dir_path + "/first handler", std::to_string(::getpid()) + "\n");
}

// Forks a child that logs a critical record, waits for it and tells its
// exit code.
void ForkTheChild() {
    kx_test::ChildProcess child;
    if (!child.Fork(&ChildsCriticalRecord)) return;
    const std::optional<int> status = child.Wait(std::chrono::seconds(20));
    if (status) {
        AppendTo(dir_path + "/child", std::to_string(kx_test::ExitCode(status)) + "\n");
        return;
    }
    // A child still there names the lock it waits on.
    const pid_t pid = child.pid();
    const std::string where = kx_test::WaitsOnSanitizersAllocatorLock(pid)
                                  ? "the address sanitizer's allocator lock, copied held"
                              : kx_test::WaitsOnCLibraryLock(pid) ? "a lock of the C library's or its loader's"
                                                                  : kx_test::WhereItWaits(pid);
    child.Kill();
    AppendTo(dir_path + "/child", "no end within 20 s, waiting on " + where + "\n");
}

void TheLastHandler() {
    if (from_the_handler) {
        ForkTheChild();
        return;
    }
    state.store(1);
    WaitFor([] { return state.load() == 2; }, std::chrono::seconds(30));
}

}  // namespace exiting_parent

// The child's own critical record ends it with the exit code, its record
// written, and none of the exit handlers it copied mid-run is run in it.
TEST_P(ChildOfAnExitingParent, EndsAtItsOwnCriticalRecord) {
    const ForkDuringExit& fork = GetParam();
    EXPECT_EQ(RunInChildProcess([&] {
                  log_test::TempDir dir;
                  log_test::CapturedFd err(2, dir.File("err"));
                  Checks checks;
                  exiting_parent::dir_path = dir.path();
                  exiting_parent::from_the_handler = fork.from_the_handler;
                  kx_test::ChildProcess parent;
                  checks.Expect(parent.Fork([&] {
#if defined(__SANITIZE_ADDRESS__)
                      leaks_unchecked.store(true);
#endif
                      Checks own;
                      ExitOnCriticalRecords(dir, own, nullptr);
                      std::atexit(&exiting_parent::MarkTheFirstHandler);
                      std::atexit(&exiting_parent::TheLastHandler);
                      std::thread forker;
                      if (!exiting_parent::from_the_handler) {
                          forker = std::thread([] {
                              WaitFor([] { return exiting_parent::state.load() == 1; },
                                      std::chrono::seconds(30));
                              exiting_parent::ForkTheChild();
                              exiting_parent::state.store(2);
                          });
                          forker.detach();
                      }
                      VNLOG_FMT(kModule, log_critical, "the parent's critical record");
                      return 1;
                  }),
                                "fork");
                  const pid_t parent_pid = parent.pid();
                  checks.ExpectEq(parent.WaitExit(std::chrono::seconds(60)), kExitCode,
                                  "the parent ended with the exit code");
                  checks.ExpectEq(log_test::ReadFile(dir.File("child")),
                                  std::to_string(kExitCode) + "\n",
                                  "the child's exit code");
                  checks.ExpectEq(log_test::ReadFile(dir.File("first handler")),
                                  std::to_string(parent_pid) + "\n",
                                  "processes that ran the first handler");
                  checks.Expect(log_test::ReadFile(dir.File("fork.log"))
                                        .find("the child's critical record") != std::string::npos,
                                "the child's record written");
                  return checks.failures;
              }),
              "");
}

INSTANTIATE_TEST_SUITE_P(EachFork, ChildOfAnExitingParent, ::testing::ValuesIn(kForksDuringExit),
                         NamedByWhat<ForkDuringExit>);

// Takes records until armed; then the first record in the arming process
// waits inside Save until let go. Holds no lock while it waits.
class HoldingSink : public vantor::vnlog::ForkHookedSink {
  public:
    explicit HoldingSink(const std::string& name) : ForkHookedSink(name) {}
    bool Save(std::shared_ptr<LogMsg>&) override {
        if (armed_by_.load() == ::getpid()) {
            armed_by_.store(0);
            state_.store(1);
            WaitFor([this] { return state_.load() == 2; }, std::chrono::seconds(60));
        }
        return true;
    }
    bool OnSinkEnable() override { return true; }
    bool OnSinkDisable() override { return true; }
    bool CheckConfig() override { return true; }
    void LockForFork() override {}
    void UnlockAfterFork() override {}
    void ForgetPendingAfterFork() override {}

    void Arm() { armed_by_.store(::getpid()); }
    bool Holds() { return WaitFor([this] { return state_.load() == 1; }); }
    void LetGo() { state_.store(2); }

  private:
    std::atomic<pid_t> armed_by_{0};
    std::atomic<int> state_{0};  // 1 waiting, 2 let go
};

// A child forked while its parent leaves threading mode, the parent's
// dispatcher held inside a sink's Save in the last drain: the child logs
// to its own file, leaves threading mode itself and ends.
TEST(LogFork, ChildForkedWhileTheParentLeavesThreadingModeLeavesItToo) {
    EXPECT_EQ(RunInChildProcess([] {
                  log_test::TempDir dir;
                  Checks checks;
                  auto* log = VantorLogWrapper::Instance();
                  VantorLog* core = VantorLog::Instance();
                  LogContext* context = core->GetContext();
                  log->SetLogLevel(kModule, log_info);
                  log->ToggleSinkEnable("console", false);
                  auto holding = std::make_shared<HoldingSink>("holding");
                  HoldingSink* sink = holding.get();
                  checks.Expect(context->RegisterSink(std::move(holding)), "registered");
                  checks.Expect(LogContext::EnableSink(sink), "enabled");
                  sink->Arm();
                  VNLOG_FMT(kModule, log_info, "held in the drain");
                  checks.Expect(sink->Holds(), "the dispatcher waits inside Save");
                  std::atomic<pid_t> leaver{0};
                  std::thread leaving([&] {
                      leaver.store(ThisThread());
                      core->QuitThreadingMode();
                  });
                  checks.Expect(WaitFor([&] {
                                    return !context->InThreadingMode() && leaver.load() != 0 &&
                                           SyscallOf(leaver.load()) == SYS_futex;
                                }),
                                "the parent leaves threading mode and waits for the drain");
                  const std::string path = dir.File("child.log");
                  kx_test::ChildProcess child;
                  checks.Expect(child.Fork([&] {
                      if (!ChildsOwnFileSink(log, path)) return 1;
                      VNLOG_FMT(kModule, log_err, "from the child");
                      VantorLog::Instance()->QuitThreadingMode();
                      return HoldsTheChildsRecord(path) ? 0 : 2;
                  }),
                                "fork");
                  checks.ExpectEq(child.WaitExit(std::chrono::seconds(20)), 0,
                                  "the child logged, left threading mode and ended");
                  sink->LetGo();
                  leaving.join();
                  return checks.failures;
              }),
              "");
}

// A record of the module named at run time.
void LogFrom(const std::string& module, LogLevel level, const std::string& text) {
    detail::LogFmt(module.c_str(), detail::ModuleIdHash(module.c_str()), level, __FILE__, __LINE__,
                   1, "{}", text);
}

// Fifty modules that have logged: a fork holds no lock of a module's or a
// logger's own, so that it holds as many locks with fifty as with one (the
// thread sanitizer's deadlock detector tracks at most 64 held at once). The
// child logs from every module and ends.
TEST(LogFork, ForkWithFiftyModulesLogs) {
    EXPECT_EQ(RunInChildProcess([] {
                  log_test::TempDir dir;
                  Checks checks;
                  auto* log = VantorLogWrapper::Instance();
                  const std::string path = dir.File("fork.log");
                  checks.Expect(ChildsOwnFileSink(log, path), "file sink");
                  constexpr int kModules = 50;
                  std::vector<std::string> modules;
                  for (int m = 0; m < kModules; ++m) {
                      modules.push_back("MOD" + std::to_string(m));
                      log->SetLogLevel(modules.back().c_str(), log_info);
                      checks.Expect(VantorLog::Instance()->SetLogRateLimit(modules.back().c_str(),
                                                                           1000, 1000, -1),
                                    "module limit");
                      LogFrom(modules.back(), log_info, "before the fork");
                  }
                  log->SendFlushMarker(__FILE__, __LINE__);
                  kx_test::ChildProcess child;
                  checks.Expect(child.Fork([&] {
                      for (const std::string& module : modules)
                          LogFrom(module, log_err, "from the child " + module);
                      const std::string text = log_test::ReadFile(path);
                      for (const std::string& module : modules) {
                          if (text.find("from the child " + module + "\n") == std::string::npos)
                              return 1;
                      }
                      return 0;
                  }),
                                "fork");
                  checks.ExpectEq(child.WaitExit(std::chrono::seconds(20)), 0,
                                  "the child logged from every module and ended");
                  LogFrom(modules.front(), log_info, "after the fork");
                  log->SendFlushMarker(__FILE__, __LINE__);
                  checks.Expect(log_test::ReadFile(path).find("after the fork\n") !=
                                    std::string::npos,
                                "the parent goes on");
                  return checks.failures;
              }),
              "");
}

// Disables like any sink; in the process that armed it, its disable forks
// a child that logs a critical record, as an exit handler that starts a
// process does once the library's use has ended.
class ForkingOnDisableSink : public vantor::vnlog::ForkHookedSink {
  public:
    explicit ForkingOnDisableSink(const std::string& name) : ForkHookedSink(name) {}
    bool Save(std::shared_ptr<LogMsg>&) override { return true; }
    bool OnSinkEnable() override { return true; }
    bool OnSinkDisable() override {
        if (::getpid() != armed_by_) return true;
        kx_test::ChildProcess child;
        if (child.Fork([this] {
                logger_->LogInternal(vantor::vnlog::log_critical, __FILE__, __LINE__, 1,
                                     "the child's critical record");
                return 1;
            }))
            child_exit_.store(child.WaitExit(std::chrono::seconds(20)));
        return true;
    }
    bool CheckConfig() override { return true; }
    void LockForFork() override {}
    void UnlockAfterFork() override {}
    void ForgetPendingAfterFork() override {}

    void Arm(vantor::vnlog::Logger* logger) {
        logger_ = logger;
        armed_by_ = ::getpid();
    }
    int ChildExit() const { return child_exit_.load(); }

  private:
    pid_t armed_by_ = 0;
    vantor::vnlog::Logger* logger_ = nullptr;
    std::atomic<int> child_exit_{-2};
};

// A child forked during the teardown at the end of a process (the release
// the last of the library's static objects makes) ends at its own critical
// record with the exit code, at once: the rest of the parent's teardown,
// which it copied, is not run in it. Each run ends with the child's code.
TEST(LogFork, ChildForkedDuringTheTeardownEndsAtItsOwnCriticalRecord) {
    EXPECT_EQ(log_test::RunMany(
                  [](int) {
                      LogContext* context = VantorLog::Instance()->GetContext();
                      VantorLogWrapper::Instance()->ToggleSinkEnable("console", false);
                      VantorLog::Instance()->EnableExitOnCritical(kExitCode, nullptr);
                      auto sink = std::make_shared<ForkingOnDisableSink>("forking");
                      ForkingOnDisableSink* forking = sink.get();
                      if (!context->RegisterSink(std::move(sink)) ||
                          !LogContext::EnableSink(forking))
                          return 1;
                      forking->Arm(context->GetLogger(kModule, true));
                      VantorLog::Release();
                      return forking->ChildExit();
                  },
                  [](int code) { return code == kExitCode; }, [](int) { return std::string(); },
                  "child forked during the teardown"),
              "");
}

#if defined(__SANITIZE_ADDRESS__)
// Whether every other thread of the process waits on a futex or sleeps (the
// exit's watching thread), none inside an allocation.
bool OtherThreadsWaitOnFutexes() {
    const pid_t self = ThisThread();
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        const auto tid = static_cast<pid_t>(std::stol(entry.path().filename().string()));
        const long call = SyscallOf(tid);
        if (tid != self && call != SYS_futex && call != SYS_nanosleep &&
            call != SYS_clock_nanosleep)
            return false;
    }
    return true;
}
#endif

// When destroyed, forks a child that logs a critical record through logger
// and ends the process with the child's code.
struct ForksWhenDestroyed {
    vantor::vnlog::Logger* logger = nullptr;
    ~ForksWhenDestroyed() {
        if (logger == nullptr) return;
#if defined(__SANITIZE_ADDRESS__)
        // The library's threads still run here. The address sanitizer's
        // allocator is not prepared for an allocation beside a fork: a lock
        // another thread holds stays held in the child, whose record then
        // waits for it forever. Fork once they all wait.
        WaitFor(&OtherThreadsWaitOnFutexes, std::chrono::seconds(10));
#endif
        kx_test::ChildProcess child;
        int code = -2;
        if (child.Fork([this] {
                logger->LogInternal(vantor::vnlog::log_critical, __FILE__, __LINE__, 1,
                                    "the child's critical record");
                return 1;
            }))
            code = child.WaitExit(std::chrono::seconds(20));
        std::_Exit(code < 0 ? 2 : code);
    }
};

// A child forked by a static destructor that runs once the process's exit
// has reached the library's handlers, before its release: it ends at its
// own critical record with the exit code as well, at once, running none of
// the exit handlers it copied.
TEST(LogFork, ChildForkedByAStaticDestructorBeforeTheReleaseEndsAtItsOwnCriticalRecord) {
    EXPECT_EQ(log_test::RunMany(
                  [](int) {
                      // A child that ran the rest of the exit it copied
                      // would end here.
                      std::atexit([] { std::_Exit(3); });
                      // Made before the library starts: destroyed after its
                      // first exit handler, before its release.
                      static ForksWhenDestroyed forks;
                      VantorLogWrapper::Instance()->ToggleSinkEnable("console", false);
                      VantorLog::Instance()->EnableExitOnCritical(kExitCode, nullptr);
                      forks.logger = VantorLog::Instance()->GetContext()->GetLogger(kModule, true);
                      std::exit(0);
                      return 1;
                  },
                  [](int code) { return code == kExitCode; }, [](int) { return std::string(); },
                  "child forked by a static destructor"),
              "");
}

// Two threads create a sink of one name at once: one gets it, the other
// false with the "exists" error.
TEST(LogSinks, OneOfTwoCreationsOfANameAtOnceGetsIt) {
    EXPECT_EQ(RunInChildProcess([] {
                  Checks checks;
                  VantorLog* core = VantorLog::Instance();
                  constexpr int kNames = 1000;
                  int both = 0;
                  int wrong_error = 0;
                  for (int n = 0; n < kNames; ++n) {
                      const std::string name = "twice" + std::to_string(n);
                      std::atomic<int> ready{0};
                      bool made[2] = {false, false};
                      uint32_t error[2] = {0, 0};
                      std::string message[2];
                      auto create = [&](int side) {
                          ready.fetch_add(1);
                          while (ready.load() < 2) {
                          }
                          made[side] = core->CreateSink("console", name);
                          error[side] = core->GetErrorNo();
                          message[side] = core->GetErrorMsg();
                      };
                      std::thread other(create, 1);
                      create(0);
                      other.join();
                      if (made[0] && made[1]) ++both;
                      for (int side = 0; side < 2; ++side)
                          if (!made[side] &&
                              (error[side] != static_cast<uint32_t>(vantor::vnlog::KX_EEXIST) ||
                               message[side].find(name + " already exists") == std::string::npos))
                              ++wrong_error;
                  }
                  checks.ExpectEq(both, 0, "names both creations got");
                  checks.ExpectEq(wrong_error, 0, "losers without the exists error");
                  return checks.failures;
              }),
              "");
}

namespace forking_helper {

std::string err_path;
std::atomic<bool> armed{false};
std::atomic<bool> forked{false};
std::atomic<int> child_exit{-2};
const char* const kSaid = "fork waits for 1 plug-in sink calls in progress for 2 s";

// A Save that hands work to a thread of its own which forks, and waits for
// it: the fork waits for the Save. It waits here until the fork has said
// so (bounded), as one that never ends would not.
void WaitForAThreadThatForks(uint64_t) {
    if (!armed.exchange(false)) return;
    std::thread([] {
        kx_test::ChildProcess child;
        if (child.Fork([] { return 0; })) child_exit.store(child.WaitExit(std::chrono::seconds(20)));
        forked.store(true);
    }).detach();
    WaitFor([] { return log_test::ReadFile(err_path).find(kSaid) != std::string::npos; },
            std::chrono::seconds(20));
}

}  // namespace forking_helper

// A fork held by a plug-in's call that waits for the forking thread says
// so on standard error once, naming what it waits for.
TEST(LogFork, ForkHeldByAPluginCallSaysWhatItWaitsFor) {
    EXPECT_EQ(RunInChildProcess([] {
                  log_test::TempDir dir;
                  Checks checks;
                  forking_helper::err_path = dir.File("err");
                  log_test::CapturedFd err(2, forking_helper::err_path);
                  auto* log = VantorLogWrapper::Instance();
                  log->SetLogLevel(kModule, log_info);
                  log->ToggleSinkEnable("console", false);
                  ContractPluginHost host;
                  host.after_save = &forking_helper::WaitForAThreadThatForks;
                  if (const std::string on = ContractSinkOn(host, dir); !on.empty()) return on;
                  forking_helper::armed.store(true);
                  VNLOG_FMT(kModule, log_info, "the record whose Save waits");
                  checks.Expect(WaitFor([] { return forking_helper::forked.load(); },
                                        std::chrono::seconds(40)),
                                "the fork returned");
                  checks.ExpectEq(forking_helper::child_exit.load(), 0, "the child ended");
                  const std::string text = log_test::ReadFile(forking_helper::err_path);
                  const size_t first = text.find(forking_helper::kSaid);
                  checks.Expect(first != std::string::npos, "said: [" + text + "]");
                  checks.Expect(first == std::string::npos ||
                                    text.find(forking_helper::kSaid, first + 1) ==
                                        std::string::npos,
                                "said once: [" + text + "]");
                  return checks.failures;
              }),
              "");
}

namespace after_release {

// A call through the exported interface; whether it answered false (or, for
// those that answer nothing, true).
struct Call {
    const char* what;
    bool (*call)(VantorLogWrapper* log);
};

void PrintTo(const Call& call, std::ostream* out) {
    *out << call.what;
}

const Call kCalls[] = {
    {"SetLogLevel", [](VantorLogWrapper* log) { return !log->SetLogLevel(kModule, log_err); }},
    {"GetLogLevel", [](VantorLogWrapper* log) { return log->GetLogLevel(kModule) == log_never; }},
    {"SetLogPrefixFormat",
     [](VantorLogWrapper* log) { return !log->SetLogPrefixFormat("%m %v"); }},
    {"GetLogPrefixFormat",
     [](VantorLogWrapper* log) { return log->GetLogPrefixFormat().empty(); }},
    {"SetFileSinkConfig",
     [](VantorLogWrapper* log) { return !log->SetFileSinkConfig("/nonexistent/x.log", 16, 1,
                                                                nullptr, true); }},
    {"GetFileSinkConfig",
     [](VantorLogWrapper* log) {
         std::string name;
         uint64_t size = 0;
         uint32_t rotate = 0;
         return !log->GetFileSinkConfig(name, size, rotate, nullptr);
     }},
    {"ToggleSinkEnable", [](VantorLogWrapper* log) { return !log->ToggleSinkEnable("console",
                                                                                    true); }},
    {"IsSinkEnabled", [](VantorLogWrapper* log) { return !log->IsSinkEnabled("console"); }},
    {"SendFlushMarker",
     [](VantorLogWrapper* log) {
         log->SendFlushMarker(__FILE__, __LINE__);
         return true;
     }},
    {"SetUnbufferedLevel",
     [](VantorLogWrapper* log) {
         log->SetUnbufferedLevel(log_info);
         return true;
     }},
    {"SetMaxPayloadSize", [](VantorLogWrapper* log) { return !log->SetMaxPayloadSize(512); }},
    {"LogFmt",
     [](VantorLogWrapper*) {
         return !detail::LogFmtImpl(kModule, detail::get_module_id(kModule), log_err, __FILE__,
                                    __LINE__, 0, "after the release {}", fmt::make_format_args(1));
     }},
    {"LogPrintfC",
     [](VantorLogWrapper*) {
         return !detail::LogPrintfC(kModule, detail::get_module_id(kModule), log_err, __FILE__,
                                    __LINE__, 0, "after the release %d", 1);
     }},
    {"LogBinary",
     [](VantorLogWrapper*) {
         const uint8_t data[4] = {1, 2, 3, 4};
         return !detail::LogBinary(kModule, detail::get_module_id(kModule), log_err, __FILE__,
                                   __LINE__, 0, "bin", data, 4);
     }},
};

}  // namespace after_release

class CallAfterTheRelease : public ::testing::TestWithParam<after_release::Call> {};

// Once the process's use of the library has ended, every exported call
// answers false (or nothing), and says why: the last error names it.
TEST_P(CallAfterTheRelease, AnswersFalseAndSaysWhy) {
    const after_release::Call& call = GetParam();
    EXPECT_EQ(RunInChildProcess([&] {
                  Checks checks;
                  auto* log = VantorLogWrapper::Instance();
                  log->SetLogLevel(kModule, log_info);
                  log->ToggleSinkEnable("console", false);
                  VantorLog::Release();
                  vantor::vnlog::ResetErrorNo();
                  checks.Expect(call.call(log), "answered false");
                  checks.Expect(log->GetErrorNo() != 0, "an error is set: " + log->GetErrorMsg());
                  return checks.failures;
              }),
              "");
}

INSTANTIATE_TEST_SUITE_P(EachCall, CallAfterTheRelease, ::testing::ValuesIn(after_release::kCalls),
                         NamedByWhat<after_release::Call>);

}  // namespace
