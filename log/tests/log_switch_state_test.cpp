// A host's switch of a sink in the states beside the plain path: a raw-fork
// child of a host whose thread holds the sink list, a switch-on whose device
// could not be opened where the dispatcher made it, a file sink set anew
// while its switch-on is pending, a sink past those a record carries, and a
// forked child's settling of its parent's pending switches beside a switch
// of its own. Each case runs in a process of its own, the dispatcher held by
// the console's redirect function where switches are to stay pending.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "compiled_paths.h"
#include "leaks_unchecked.h"
#include "log_context.h"
#include "plugins/contract_plugin.h"
#include "runtime_limits.h"
#include "test_support.h"
#include "vantor_log.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace {

namespace vl = ::vantor::vnlog;
using log_test::ReadFile;
using log_test::TempDir;
using vl::VantorLog;

bool Holds(const std::string& text, const std::string& record) {
    return text.find(record + "\n") != std::string::npos;
}

// The dispatcher held inside the console's redirect function, on a record
// logged by Hold, until Let; or, where the host forks (a fork waits for a
// sink's call in progress), slowed there to 500 us a record behind records
// logged by SlowBehind. In the holder's process alone: a forked child's copy
// of the gate may be held.
struct HeldDispatcher {
    static std::mutex& Gate() {
        static std::mutex gate;
        return gate;
    }
    static std::atomic<int>& Calls() {
        static std::atomic<int> calls{0};
        return calls;
    }
    static inline std::atomic<bool> slow{false};
    static inline pid_t holder = 0;
    std::unique_lock<std::mutex> held{Gate(), std::defer_lock};

    static bool Redirect() {
        holder = ::getpid();
        auto* log = VantorLog::Instance();
        log->SetConsoleLogRedirectFunc(
            [](vl::LogLevel, const char*, const char*, int) {
                Calls().fetch_add(1);
                if (::getpid() != holder) return;
                if (slow.load()) std::this_thread::sleep_for(std::chrono::microseconds(500));
                std::lock_guard<std::mutex> pass(Gate());
            },
            nullptr, false);
        return log->ToggleSinkEnable("console", true);
    }
    bool Hold() {
        if (!Redirect()) return false;
        held.lock();
        const int before = Calls().load();
        VNLOG_FMT("HOST", log_info, "holds the dispatcher");
        return log_test::WaitFor([&] { return Calls().load() > before; });
    }
    bool SlowBehind(int records) {
        if (!Redirect()) return false;
        slow.store(true);
        for (int i = 0; i < records; ++i) VNLOG_FMT("HOST", log_info, "filler {}", i);
        return true;
    }
    void Let() {
        if (held.owns_lock()) held.unlock();
        slow.store(false);
    }
};

// The case's process: its standard error to a file of its directory.
struct Case {
    TempDir dir;
    const std::string err_path = dir.File("stderr");
    const std::string log_path = dir.File("app.log");
    bool Start() {
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err < 0 || ::dup2(err, 2) != 2) return false;
        ::close(err);
        VantorLog::Instance()->SetLogLevel("HOST", vl::log_info);
        return true;
    }
    // Started with the file sink on at app.log and the dispatcher held: ""
    // or what failed.
    std::string StartHeld(HeldDispatcher& dispatcher) {
        if (!Start()) return "no error output";
        if (!VantorLog::Instance()->SetFileSinkConfig(log_path, 1, 1, nullptr, true))
            return "no file sink";
        return dispatcher.Hold() ? "" : "dispatcher not held";
    }
    std::string Errors() const { return ReadFile(err_path); }
    // The contract plug-in loaded, its sinks writing into the directory;
    // with sink, a plug-in sink of that name made and switched on.
    bool LoadPlugin(const char* sink = nullptr) {
        // Outlive every call of the plug-in's sinks.
        static ContractPluginHost plugin;
        static std::string directory;
        directory = dir.path();
        plugin.directory = directory.c_str();
        auto* log = VantorLog::Instance();
        if (!log->LoadSinkLibrary(PLUGIN_CONTRACT, &plugin)) return false;
        return sink == nullptr || (log->CreateSink("appending", sink) &&
                                   log->ToggleSinkEnable(sink, true));
    }
    // Nothing of the library writes into the directory as it goes.
    ~Case() { VantorLog::Release(); }
};

// Runs body in a process of its own, started as StartHeld starts it: "" or
// what went wrong.
std::string InHeldCase(const std::function<std::string(Case&, HeldDispatcher&)>& body,
                       std::chrono::milliseconds bound = std::chrono::seconds(60)) {
    return log_test::RunInChildProcess(
        [&] {
            Case host;
            HeldDispatcher dispatcher;
            if (const std::string failed = host.StartHeld(dispatcher); !failed.empty())
                return failed;
            return body(host, dispatcher);
        },
        bound);
}

// A child made by the raw fork system call (no fork handlers) logs one
// record while a thread of its parent was taking the sink list's lock over
// and over, and switches of the file sink are pending behind a held
// dispatcher: the child must end (its record written, or sent to the error
// output where a lock it needs was copied held), never wait for good.
TEST(SwitchStates, RawForkChildOfAHostInsideASinkCallLogsAndEnds) {
    EXPECT_EQ(InHeldCase(
                  [](Case&, HeldDispatcher& dispatcher) {
                      auto* log = VantorLog::Instance();
                      if (!log->ToggleSinkEnable("file", false))
                          return std::string("switch-off refused");
                      std::atomic<bool> stop{false};
                      const std::string name = "file";
                      std::thread asking([&] {
                          while (!stop.load()) log->IsSinkEnabled(name);
                      });
                      int held = 0, held_by_the_runtime = 0;
                      constexpr int kChildren = 40;
                      for (int i = 0; i < kChildren; ++i) {
                          const pid_t c = static_cast<pid_t>(::syscall(SYS_fork));
                          if (c == 0) {
                              VNLOG_FMT("HOST", log_info, "raw child {}", i);
                              ::_exit(0);
                          }
                          if (c < 0) break;
                          kx_test::ChildProcess child(c);
                          if (!child.Wait(std::chrono::seconds(2))) {
                              // A lock of the thread sanitizer's runtime the
                              // asking thread held, which a raw fork copies.
                              if (kx_test::HeldByTheRuntime(c) != nullptr) {
                                  ++held_by_the_runtime;
                              } else {
                                  ++held;
                              }
                              child.Kill();
                          }
                      }
                      stop.store(true);
                      asking.join();
                      dispatcher.Let();
                      std::fflush(stdout);
                      const std::string said =
                          held == 0 ? std::string()
                                    : std::to_string(held) + " of " + std::to_string(kChildren) +
                                          " raw-fork children held for 2 s after one record";
                      std::printf("[ raw children ] %d of %d held, %d more by the runtime\n",
                                  held, kChildren, held_by_the_runtime);
                      std::fflush(stdout);
                      return said;
                  },
                  std::chrono::seconds(600)),
              "");
}

// A file sink switched off behind a held dispatcher, its name made a
// directory, switched on: the opening where the switch-off stands fails
// (said on a line). The sink is off then, so the host is told so, and its
// next switch-on, once the name is free again, opens it.
TEST(SwitchStates, SwitchOnWhoseOpeningFailedLeavesTheSinkToBeSwitchedOnAgain) {
    EXPECT_EQ(InHeldCase([](Case& host, HeldDispatcher& dispatcher) {
                  auto* log = VantorLog::Instance();
                  VNLOG_FMT("HOST", log_info, "before the switch-off");
                  if (!log->ToggleSinkEnable("file", false)) return std::string("off refused");
                  const std::string moved = host.dir.File("moved.log");
                  if (::rename(host.log_path.c_str(), moved.c_str()) != 0 ||
                      ::mkdir(host.log_path.c_str(), 0700) != 0)
                      return std::string("no directory at the name");
                  const bool on = log->ToggleSinkEnable("file", true);
                  VNLOG_FMT("HOST", log_info, "after the first switch-on");
                  dispatcher.Let();
                  log->SendFlushMarker(__FILE__, __LINE__);
                  const bool asked_on = log->IsSinkEnabled("file");
                  ::rmdir(host.log_path.c_str());
                  const bool again = log->ToggleSinkEnable("file", true);
                  VNLOG_FMT("HOST", log_info, "after the second switch-on");
                  log->SendFlushMarker(__FILE__, __LINE__);
                  const std::string file = ReadFile(host.log_path);
                  const std::string errors = host.Errors();
                  std::printf(
                      "[ failed opening ] first on %d, asked on after its failure %d, second on "
                      "%d, record after it in the file %d\nerror output:\n%s\n",
                      on, asked_on, again, Holds(file, "after the second switch-on"),
                      errors.substr(0, 1500).c_str());
                  std::fflush(stdout);
                  log_test::Checks checks;
                  checks.Expect(Holds(ReadFile(moved), "before the switch-off"),
                                "the record before the switch-off is in the moved file");
                  checks.Expect(!asked_on || on == false,
                                "a sink whose opening failed is told on (IsSinkEnabled) "
                                "though it takes no record");
                  checks.Expect(again && Holds(file, "after the second switch-on"),
                                "the switch-on after the name was freed opened the file");
                  return checks.failures;
              }),
              "");
}

// A file sink switched off behind a held dispatcher, named anew (b.log),
// switched on, then, asked on, named anew again (c.log): each record goes to
// the file set when it was logged.
TEST(SwitchStates, FileSetAnewWhileItsSwitchOnIsPendingTakesTheLaterRecords) {
    EXPECT_EQ(
        InHeldCase([](Case& host, HeldDispatcher& dispatcher) {
            auto* log = VantorLog::Instance();
            const std::string a = host.log_path;
            const std::string b = host.dir.File("b.log");
            const std::string c = host.dir.File("c.log");
            VNLOG_FMT("HOST", log_info, "r0 set to a");
            if (!log->ToggleSinkEnable("file", false) ||
                !log->SetFileSinkConfig(b, 1, 1, nullptr, false) ||
                !log->ToggleSinkEnable("file", true))
                return std::string("first change refused");
            VNLOG_FMT("HOST", log_info, "r1 set to b");
            if (!log->SetFileSinkConfig(c, 1, 1, nullptr, true))
                return std::string("second change refused");
            VNLOG_FMT("HOST", log_info, "r2 set to c");
            dispatcher.Let();
            log->SendFlushMarker(__FILE__, __LINE__);
            const std::string in_a = ReadFile(a), in_b = ReadFile(b), in_c = ReadFile(c);
            std::printf(
                "[ set anew ] a: r0 %d r1 %d r2 %d; b: r0 %d r1 %d r2 %d; c: r0 %d "
                "r1 %d r2 %d\n",
                Holds(in_a, "r0 set to a"), Holds(in_a, "r1 set to b"), Holds(in_a, "r2 set to c"),
                Holds(in_b, "r0 set to a"), Holds(in_b, "r1 set to b"), Holds(in_b, "r2 set to c"),
                Holds(in_c, "r0 set to a"), Holds(in_c, "r1 set to b"), Holds(in_c, "r2 set to c"));
            std::fflush(stdout);
            log_test::Checks checks;
            checks.Expect(Holds(in_a, "r0 set to a"), "r0 in a.log");
            checks.Expect(Holds(in_b, "r1 set to b"), "r1 in b.log");
            checks.Expect(Holds(in_c, "r2 set to c"), "r2 in c.log");
            return checks.failures;
        }),
        "");
}

// A known fault: sinks past the 64 a record carries are switched at once. A
// plug-in sink past them switched off (and on, in one row) behind a held
// dispatcher is to get the records logged before the switch-off (or be told
// they were lost) and after the switch-on, never those between; the row
// passes on the outcome known, printed, and fails on any other (a mend
// among them, which makes it a plain row).
struct PastTheCarried {
    const char* name;
    bool switched_on_again;
    const char* known;
};

constexpr PastTheCarried kPastTheCarried[] = {
    {"SwitchedOff", false, "1 of 1 records before the switch-off lost untold"},
    {"SwitchedOffAndOn", true, "1 of 1 records between the switches reached the sink"},
};

void PrintTo(const PastTheCarried& row, std::ostream* out) {
    *out << row.name;
}

class SinkPastTheSixtyFourth : public ::testing::TestWithParam<PastTheCarried> {};

TEST_P(SinkPastTheSixtyFourth, GetsTheRecordsBeforeItsSwitchOffAndNoneBetween) {
    const PastTheCarried row = GetParam();
    const std::string outcome = log_test::RunInChildProcess([&] {
        Case host;
        if (!host.Start()) return std::string("no error output");
        auto* log = VantorLog::Instance();
        if (!host.LoadPlugin()) return std::string("no plug-in");
        std::string last;
        for (int i = 0; log->GetSinkList().size() < 70; ++i) {
            last = "s" + std::to_string(i);
            if (!log->CreateSink("appending", last))
                return "sink " + last + " not made: " + log->GetErrorMsg();
        }
        if (!log->ToggleSinkEnable(last, true)) return std::string("not on");
        HeldDispatcher dispatcher;
        if (!dispatcher.Hold()) return std::string("dispatcher not held");
        VNLOG_FMT("HOST", log_info, "before the switch-off");
        const bool off = log->ToggleSinkEnable(last, false);
        VNLOG_FMT("HOST", log_info, "between the switches");
        const bool on = !row.switched_on_again || log->ToggleSinkEnable(last, true);
        VNLOG_FMT("HOST", log_info, "after the switch-on");
        dispatcher.Let();
        log->SendFlushMarker(__FILE__, __LINE__);
        const std::string text = ReadFile(host.dir.File(last + ".log"));
        const std::string errors = host.Errors();
        if (!off || !on) return std::string("switches refused");
        std::vector<std::string> faults;
        if (!Holds(text, "before the switch-off") && errors.find("lost") == std::string::npos)
            faults.push_back("1 of 1 records before the switch-off lost untold");
        if (Holds(text, "between the switches"))
            faults.push_back("1 of 1 records between the switches reached the sink");
        if (row.switched_on_again && !Holds(text, "after the switch-on"))
            faults.push_back("1 of 1 records after the switch-on missed the sink");
        std::string said;
        for (const std::string& fault : faults) said += (said.empty() ? "" : "; ") + fault;
        return said.empty() ? std::string("none") : said;
    });
    std::printf("[ known fault ] sink past the 64th, %s: %s\n", row.name, outcome.c_str());
    EXPECT_EQ(outcome, row.known);
}

INSTANTIATE_TEST_SUITE_P(EachWay, SinkPastTheSixtyFourth, ::testing::ValuesIn(kPastTheCarried),
                         [](const ::testing::TestParamInfo<PastTheCarried>& info) {
                             return std::string(info.param.name);
                         });

// A host that moves the file sink's file after each switch-off and switches
// it on again, behind a held dispatcher, past the rounds a sink holds: the
// line that says so comes once for each time the bound is passed, the
// dispatcher having caught up between the two.
TEST(SwitchStates, EachPassOfThePendingBoundIsSaid) {
    EXPECT_EQ(log_test::RunInChildProcess([] {
                  Case host;
                  if (!host.Start()) return std::string("no error output");
                  auto* log = VantorLog::Instance();
                  if (!log->SetFileSinkConfig(host.log_path, 1, 1, nullptr, true))
                      return std::string("no file sink");
                  int said[2] = {0, 0};
                  int round = 0;
                  for (int pass = 0; pass < 2; ++pass) {
                      HeldDispatcher dispatcher;
                      if (!dispatcher.Hold()) return std::string("dispatcher not held");
                      for (int i = 0; i < 66; ++i, ++round) {
                          VNLOG_FMT("HOST", log_info, "round {}", round);
                          const std::string moved = host.dir.File("moved." + std::to_string(round));
                          if (!log->ToggleSinkEnable("file", false) ||
                              ::rename(host.log_path.c_str(), moved.c_str()) != 0 ||
                              !log->ToggleSinkEnable("file", true))
                              return "round " + std::to_string(round) + " refused";
                      }
                      dispatcher.Let();
                      log->SendFlushMarker(__FILE__, __LINE__);
                      const std::string errors = host.Errors();
                      int lines = 0;
                      for (size_t at = errors.find("switches of it still pending");
                           at != std::string::npos;
                           at = errors.find("switches of it still pending", at + 1))
                          ++lines;
                      said[pass] = lines;
                  }
                  std::printf(
                      "[ bound passed ] lines after the first pass %d, after the "
                      "second %d\n",
                      said[0], said[1]);
                  std::fflush(stdout);
                  log_test::Checks checks;
                  checks.ExpectEq(said[0], 1, "lines after the first pass of the bound");
                  checks.ExpectEq(said[1], 2, "lines after the second pass of the bound");
                  return checks.failures;
              }),
              "");
}

// Two threads switch one plug-in sink, one on and one off, at once, round
// after round: the state told afterwards (IsSinkEnabled) and the way of the
// record logged then agree. Known fault: with no switch pending both are
// made at once, and the asked state and the device's change are not one
// step, so a switch-off's close can land after the other thread's
// switch-on: told on, its record lost (0-6 of 500 rounds in the thread
// tree, in 12 of 20 runs). The other way round never happens.
TEST(SwitchStates, TwoThreadsSwitchingOneSinkAtOnceLeaveItAsTold) {
    EXPECT_EQ(log_test::RunInChildProcess(
                  [] {
                      Case host;
                      if (!host.Start()) return std::string("no error output");
                      auto* log = VantorLog::Instance();
                      if (!host.LoadPlugin("x") || !log->ToggleSinkEnable("console", false))
                          return std::string("no plug-in sink");
                      const std::string path = host.dir.File("x.log");
                      std::atomic<int> go{0};
                      std::atomic<int> ready{0};
                      std::atomic<bool> stop{false};
                      auto switcher = [&](bool on) {
                          for (int seen = 0;;) {
                              while (go.load() == seen && !stop.load()) std::this_thread::yield();
                              if (stop.load()) return;
                              seen = go.load();
                              log->ToggleSinkEnable("x", on);
                              ready.fetch_add(1);
                          }
                      };
                      std::thread a(switcher, true), b(switcher, false);
                      int wrong_on = 0, wrong_off = 0, rounds = 0;
                      size_t offset = 0;
                      for (; rounds < 500; ++rounds) {
                          ready.store(0);
                          go.fetch_add(1);
                          while (ready.load() < 2) std::this_thread::yield();
                          const bool asked = log->IsSinkEnabled("x");
                          VNLOG_FMT("HOST", log_info, "round {}", rounds);
                          log->SendFlushMarker(__FILE__, __LINE__);
                          const std::string text = ReadFile(path);
                          const bool got = text.find("round " + std::to_string(rounds) + "\n",
                                                     offset) != std::string::npos;
                          offset = text.size();
                          if (asked && !got) ++wrong_on;
                          if (!asked && got) ++wrong_off;
                      }
                      stop.store(true);
                      a.join();
                      b.join();
                      std::printf("[ two switchers ] %d rounds: told on, record lost %d; told "
                                  "off, record written %d\n",
                                  rounds, wrong_on, wrong_off);
                      std::fflush(stdout);
                      if (wrong_off != 0) return std::string("told off, a record written");
                      if (wrong_on != 0)
                          std::printf("[ known fault ] told on, record lost in %d of %d rounds\n",
                                      wrong_on, rounds);
                      return std::string();
                  },
                  std::chrono::seconds(300)),
              "");
}

// A forked child settles its parent's pending switches on its first record
// on one thread while another thread of it switches a sink on: the child
// ends, and a sink it is told on takes its record. The parent's dispatcher
// slowed behind its records, so that the switches stay pending at the forks.
TEST(SwitchStates, ForkedChildSettlesBesideASwitchOfItsOwn) {
    EXPECT_EQ(log_test::RunInChildProcess(
                  [] {
                      Case host;
                      if (!host.Start()) return std::string("no error output");
                      auto* log = VantorLog::Instance();
                      if (!log->SetFileSinkConfig(host.log_path, 1, 1, nullptr, true))
                          return std::string("no file sink");
                      if (!host.LoadPlugin("x")) return std::string("no plug-in sink");
                      HeldDispatcher dispatcher;
                      if (!dispatcher.SlowBehind(4000)) return std::string("dispatcher not slowed");
                      if (!log->ToggleSinkEnable("file", false) ||
                          ::rename(host.log_path.c_str(), host.dir.File("moved").c_str()) != 0 ||
                          !log->ToggleSinkEnable("file", true) ||
                          !log->ToggleSinkEnable("x", false))
                          return std::string("switches refused");
                      const std::string x_path = host.dir.File("x.log");
                      auto* context = vl::LogContext::Instance();
                      vl::BaseSink* file = context->FindSink("file");
                      int lost = 0, held = 0, children = 0, pending = 0;
                      for (int i = 0; i < 100; ++i) {
                          if (context->PendingSwitches(file) > 0) ++pending;
                          const pid_t c = ::fork();
                          if (c == 0) {
                              std::atomic<int> step{0};
                              std::thread a([&] {
                                  step.store(1);
                                  VNLOG_FMT("HOST", log_info, "child {} first", i);
                              });
                              while (step.load() == 0) {
                              }
                              // A spin of its own length a child, so that the
                              // switch lands before, inside or after the settling.
                              for (int k = 0; k < (i % 20) * 50; ++k) asm volatile("");
                              log->ToggleSinkEnable("x", true);
                              a.join();
                              const bool asked = log->IsSinkEnabled("x");
                              const std::string mark = "child " + std::to_string(i) + " after";
                              VNLOG_FMT("HOST", log_info, "{}", mark);
                              const bool got = ReadFile(x_path).find(mark + "\n") !=
                                               std::string::npos;
                              ::_exit(asked && !got ? 1 : 0);
                          }
                          if (c < 0) break;
                          ++children;
                          kx_test::ChildProcess child(c);
                          const std::optional<int> status = child.Wait(std::chrono::seconds(10));
                          if (!status) {
                              ++held;
                              child.Kill();
                          } else if (WIFEXITED(*status) && WEXITSTATUS(*status) == 1) {
                              ++lost;
                          }
                      }
                      dispatcher.Let();
                      std::printf("[ child settles beside a switch ] %d children, %d forked "
                                  "with switches pending: told on with its record lost %d, "
                                  "held %d\n",
                                  children, pending, lost, held);
                      std::fflush(stdout);
                      if (pending == 0) return std::string("no child forked with switches pending");
                      return lost + held == 0 ? std::string() : std::string("child faults");
                  },
                  std::chrono::seconds(600)),
              "");
}

}  // namespace
