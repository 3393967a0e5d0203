// Faults found against the exit on a critical record and the plug-in call
// lock: an exit handler that joins a thread logging a critical record, and a
// fork beside calls whose shares overlap.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "log_context.h"
#include "sink_factory.h"
#include "sink/base_sink.h"
#include "test_support.h"
#include "vantor_log.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() { return 1; }
#endif

namespace {

using log_test::Checks;
using log_test::RunInChildProcess;
using log_test::WaitFor;
using vantor::vnlog::LogMsg;
using vantor::vnlog::VantorLog;
using namespace ::vantor::qvx::vnlog_wrapper;

constexpr const char* kModule = "TST";
constexpr int kExitCode = 42;

void ExitOnCritical(const log_test::TempDir& dir, const vantor::vnlog::UserExitFunc& func) {
    auto* log = VantorLogWrapper::Instance();
    log->SetLogLevel(kModule, log_info);
    log->ToggleSinkEnable("console", false);
    log->SetFileSinkConfig(dir.File("fork.log"), 16, 1, nullptr, true);
    VantorLog::Instance()->EnableExitOnCritical(kExitCode, func);
}

namespace joined {
std::atomic<bool> go{false};
std::thread* worker = nullptr;
void StartWorker() {
    worker = new std::thread([] {
        while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        VNLOG_FMT(kModule, log_critical, "the worker's critical record");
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

struct JoinWay {
    const char* what;
    int how;  // 0 atexit handler, 1 static destructor, 2 atexit with an accepting exit function
};

class ExitHandlerJoinsAThread : public ::testing::TestWithParam<JoinWay> {};

// An exit handler (or a static destructor) that lets a worker go and joins
// it; the worker logs a critical record. The process should end with the
// exit code, as it does when the exit function joins such a worker.
TEST_P(ExitHandlerJoinsAThread, ProcessEnds) {
    const JoinWay way = GetParam();
    EXPECT_EQ(RunInChildProcess([&] {
                  log_test::TempDir dir;
                  Checks checks;
                  kx_test::ChildProcess exiting;
                  checks.Expect(exiting.Fork([&] {
                      ExitOnCritical(dir, way.how == 2 ? vantor::vnlog::UserExitFunc(
                                                             [](const char*, const char*) {
                                                                 return true;
                                                             })
                                                       : nullptr);
                      joined::StartWorker();
                      if (way.how == 1) {
                          static joined::JoinsWhenDestroyed joins;
                      } else {
                          std::atexit(&joined::LetGoAndJoin);
                      }
                      VNLOG_FMT(kModule, log_critical, "the first critical record");
                      return 1;
                  }),
                                "fork");
                  checks.ExpectEq(exiting.WaitExit(std::chrono::seconds(20)), kExitCode,
                                  "the process ended with the exit code");
                  return checks.failures;
              }),
              "");
}

INSTANTIATE_TEST_SUITE_P(Each, ExitHandlerJoinsAThread,
                         ::testing::Values(JoinWay{"AtexitHandler", 0},
                                           JoinWay{"StaticDestructor", 1},
                                           JoinWay{"AtexitAfterAcceptingExitFunction", 2}),
                         [](const auto& info) { return std::string(info.param.what); });

// A sink of the process's own, from the sink base alone: its level change
// takes a while (a device's control call).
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

void RegisterSlow() {
    using Name = const std::string&;
    vantor::vnlog::ConstructorFactory::RegisterInterface<vantor::vnlog::BaseSink, SlowLevelSink,
                                                         Name>(
        *vantor::vnlog::SinkFactory::Instance(), "slow", nullptr);
}

// Four threads set a plug-in-rule sink's level over and over, their calls
// overlapping; one fork from the main thread. The fork should get in.
TEST(AttackCallLock, ForkBesideOverlappingCallsGetsIn) {
    EXPECT_EQ(RunInChildProcess(
                  [] {
                      Checks checks;
                      VantorLogWrapper::Instance()->ToggleSinkEnable("console", false);
                      RegisterSlow();
                      if (!VantorLog::Instance()->CreateSink("slow", "slow"))
                          return std::string("no sink");
                      std::atomic<bool> stop{false};
                      std::vector<std::thread> callers;
                      for (int t = 0; t < 4; ++t)
                          callers.emplace_back([&] {
                              while (!stop.load())
                                  VantorLog::Instance()->SetSinkLogLevel("slow",
                                                                         vantor::vnlog::log_info);
                          });
                      std::this_thread::sleep_for(std::chrono::milliseconds(100));
                      std::atomic<bool> forked{false};
                      std::thread forker([&] {
                          kx_test::ChildProcess child;
                          if (child.Fork([] { return 0; })) child.WaitExit(std::chrono::seconds(20));
                          forked.store(true);
                      });
                      const auto start = std::chrono::steady_clock::now();
                      const bool in = WaitFor([&] { return forked.load(); }, std::chrono::seconds(20));
                      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start)
                                          .count();
                      stop.store(true);
                      for (auto& c : callers) c.join();
                      forker.join();
                      std::fprintf(stderr, "fork took %lld ms (in=%d)\n",
                                   static_cast<long long>(ms), in ? 1 : 0);
                      checks.Expect(in, "the fork got in within 20 s of overlapping calls");
                      return checks.failures;
                  },
                  std::chrono::seconds(60)),
              "");
}


// A sink of the process's own whose Save reports a device fault at the
// critical level on the record that brings it: the dispatcher's thread logs
// it, as a plug-in's Save may.
class CriticalOnTriggerSink : public vantor::vnlog::BaseSink {
  public:
    explicit CriticalOnTriggerSink(const std::string& name) : BaseSink(name) {}
    bool Save(std::shared_ptr<LogMsg>& msg) override {
        const std::string text(msg->log_buf.payload_addr, msg->log_buf.payload_size);
        if (text.find("trigger") != std::string::npos && !fired_.exchange(true))
            VNLOG_FMT(kModule, log_critical, "the device failed");
        return true;
    }
    bool OnSinkEnable() override { return true; }
    bool OnSinkDisable() override { return true; }
    bool CheckConfig() override { return true; }

  private:
    std::atomic<bool> fired_{false};
};

// A record that makes the sink's Save log a critical record, then a critical
// record of the main thread: the exit drains the queue, and the Save's
// critical record meets the exit under way. The process should end.
TEST(AttackExit, SaveLogsACriticalRecordDuringTheDrainOfTheExit) {
    EXPECT_EQ(RunInChildProcess([&] {
                  log_test::TempDir dir;
                  Checks checks;
                  kx_test::ChildProcess exiting;
                  checks.Expect(exiting.Fork([&] {
                      ExitOnCritical(dir, nullptr);
                      using Name = const std::string&;
                      vantor::vnlog::ConstructorFactory::RegisterInterface<
                          vantor::vnlog::BaseSink, CriticalOnTriggerSink, Name>(
                          *vantor::vnlog::SinkFactory::Instance(), "trigger", nullptr);
                      VantorLog::Instance()->CreateSink("trigger", "trigger");
                      VantorLogWrapper::Instance()->ToggleSinkEnable("trigger", true);
                      VNLOG_FMT(kModule, log_info, "trigger");
                      VNLOG_FMT(kModule, log_critical, "the first critical record");
                      return 1;
                  }),
                                "fork");
                  checks.ExpectEq(exiting.WaitExit(std::chrono::seconds(20)), kExitCode,
                                  "the process ended with the exit code");
                  return checks.failures;
              }),
              "");
}

}  // namespace
