// Threads cancelled in the deferred mode while they log. In a child forked
// after the library started, each thread writes its own records: a cancel
// acted on inside a sink's write would leave its batch pending, and the next
// writer would write it again. So too for a host thread cancelled inside
// the file sink's switch and settings, which write, open and lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "test_support.h"
#include "vantor_log.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace {

using log_test::Checks;
using log_test::RunInChildProcess;
using namespace ::vantor::qvx::vnlog_wrapper;

constexpr const char* kModule = "TST";
constexpr int kRounds = 30;
constexpr int kThreads = 4;
constexpr int kRecords = 2000;
constexpr int kMarkerEvery = 250;

// Logs kRecords records back to back with a flush marker after every
// kMarkerEvery, done counting those whose call returned. Between records
// the thread may be cancelled; inside one it is not to be.
void LogUntilCancelled(int round, int thread, std::atomic<int>& done) {
    for (int i = 0; i < kRecords; ++i) {
        VNLOG_FMT(kModule, log_info, "round {} thread {} record {}", round, thread, i);
        if ((i + 1) % kMarkerEvery == 0) VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
        done.store(i + 1);
        pthread_testcancel();
    }
}

// Each record of the file, counted by round, thread and number.
std::vector<std::vector<std::vector<int>>> CountRecords(const std::string& text) {
    std::vector<std::vector<std::vector<int>>> seen(
        kRounds, std::vector<std::vector<int>>(kThreads, std::vector<int>(kRecords, 0)));
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t at = line.find("round ");
        if (at == std::string::npos) continue;
        int round = -1;
        int thread = -1;
        int record = -1;
        if (std::sscanf(line.c_str() + at, "round %d thread %d record %d", &round, &thread, &record) != 3)
            continue;
        if (round >= 0 && round < kRounds && thread >= 0 && thread < kThreads && record >= 0 &&
            record < kRecords)
            ++seen[round][thread][record];
    }
    return seen;
}

// What a file holds, for a failure's text: its size, its count of lines and
// its last few lines, each cut short.
std::string FileTail(const std::string& path) {
    const std::string text = log_test::ReadFile(path);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::string said = path.substr(path.rfind('/') + 1) + ": " + std::to_string(text.size()) +
                       " bytes, " + std::to_string(lines.size()) + " lines";
    for (size_t k = lines.size() > 3 ? lines.size() - 3 : 0; k < lines.size(); ++k)
        said += "\n    " + lines[k].substr(0, 160);
    return said;
}

// The files of dir that hold text, for a failure's text.
std::string FilesHolding(const std::string& dir, const std::string& text) {
    std::string said;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (log_test::ReadFile(entry.path().string()).find(text) != std::string::npos)
            said += " " + entry.path().filename().string();
    return said.empty() ? " none" : said;
}

// The file sink's state as the core has it, for a failure's text.
std::string FileSinkState() {
    auto* core = ::vantor::vnlog::VantorLog::Instance();
    std::string said = std::string("file sink ") + (core->IsSinkEnabled("file") ? "on" : "off");
    for (const auto& [key, value] : core->GetSinkConfig("file")) said += ", " + key + "=" + value;
    ::vantor::vnlog::LogStats stats;
    core->GetSinkStats("file", stats);
    said += "; received " + std::to_string(stats.received.load()) + ", saved " +
            std::to_string(stats.saved.load()) + ", dropped " + std::to_string(stats.dropped.load());
    return said;
}

// Every record whose call returned is in the file once; the one a cancel
// may have cut short at most once; none after it.
TEST(LogCancel, ThreadsCancelledInAForkedChildWriteEachRecordOnce) {
    EXPECT_EQ(RunInChildProcess([] {
                  log_test::TempDir dir;
                  Checks checks;
                  auto* log = VantorLogWrapper::Instance();
                  const std::string path = dir.File("cancel.log");
                  log->SetLogLevel(kModule, log_info);
                  log->ToggleSinkEnable("console", false);
                  checks.Expect(log->SetFileSinkConfig(path, 256, 1, nullptr, true), "file sink");
                  VNLOG_FMT(kModule, log_info, "from the parent");
                  log->SendFlushMarker(__FILE__, __LINE__);
                  kx_test::ChildProcess child;
                  if (!child.Fork([&] {
                          std::mt19937 random(232);
                          std::uniform_int_distribution<int> after_ms(2, 20);
                          std::vector<std::vector<int>> done(kRounds, std::vector<int>(kThreads, 0));
                          for (int round = 0; round < kRounds; ++round) {
                              std::atomic<int> counts[kThreads] = {};
                              std::vector<std::thread> threads;
                              for (int t = 0; t < kThreads; ++t)
                                  threads.emplace_back(LogUntilCancelled, round, t, std::ref(counts[t]));
                              std::vector<int> waits;
                              for (int t = 0; t < kThreads; ++t) waits.push_back(after_ms(random));
                              const auto start = std::chrono::steady_clock::now();
                              for (int t = 0; t < kThreads; ++t) {
                                  std::this_thread::sleep_until(start + std::chrono::milliseconds(waits[t]));
                                  pthread_cancel(threads[t].native_handle());
                              }
                              for (auto& thread : threads) thread.join();
                              for (int t = 0; t < kThreads; ++t) done[round][t] = counts[t].load();
                          }
                          VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
                          const auto seen = CountRecords(log_test::ReadFile(path));
                          int twice = 0;
                          int missing = 0;
                          int after = 0;
                          for (int round = 0; round < kRounds; ++round)
                              for (int t = 0; t < kThreads; ++t)
                                  for (int i = 0; i < kRecords; ++i) {
                                      const int n = seen[round][t][i];
                                      const int made = done[round][t];
                                      if (n > 1) ++twice;
                                      if (i < made && n == 0) ++missing;
                                      if (i > made && n != 0) ++after;
                                  }
                          FILE* counts = std::fopen(dir.File("counts").c_str(), "w");
                          if (counts == nullptr) return 4;
                          std::fprintf(counts, "records twice %d, missing %d, after the cancel %d", twice,
                                       missing, after);
                          std::fclose(counts);
                          return twice == 0 && missing == 0 && after == 0 ? 0 : 3;
                      }))
                      return std::string("fork");
                  const int code = child.WaitExit(std::chrono::seconds(90));
                  checks.ExpectEq(code, 0, "the child's records each once: " + log_test::ReadFile(dir.File("counts")));
                  return checks.failures;
              },
              std::chrono::seconds(100)),
              "");
}

// A thread cancelled (deferred) inside the setting calls that close, open
// and rotate the file sink's file: the sink is whole afterwards, each later
// record reaches the file, and the process ends with 0.
TEST(LogCancel, ThreadsCancelledInsideTheFileSinksSettingCallsLeaveItWhole) {
    EXPECT_EQ(RunInChildProcess(
                  [] {
                      log_test::TempDir dir;
                      Checks checks;
                      auto* log = VantorLogWrapper::Instance();
                      log->SetLogLevel(kModule, log_info);
                      log->ToggleSinkEnable("console", false);
                      const std::string first = dir.File("first.log");
                      const std::string second = dir.File("second.log");
                      checks.Expect(log->SetFileSinkConfig(first, 1, 2, nullptr, true), "file sink");
                      std::mt19937 random(232);
                      std::uniform_int_distribution<int> after_us(0, 3000);
                      int held_idle = 0;
                      for (int round = 0; round < 150; ++round) {
                          std::thread thread([log, &first, &second] {
                              for (int i = 0;; ++i) {
                                  log->ToggleSinkEnable("file", false);
                                  log->ToggleSinkEnable("file", true);
                                  log->SetFileSinkConfig(i % 2 == 0 ? second : first, 1 + i % 2, 2, nullptr, true);
                                  VNLOG_FMT(kModule, log_info, "setter {} {}", i, std::string(300, 's'));
                                  ::pthread_testcancel();
                              }
                          });
                          std::this_thread::sleep_for(std::chrono::microseconds(after_us(random)));
                          ::pthread_cancel(thread.native_handle());
                          thread.join();
                          // Idle, the sink holds neither file's lock: another
                          // process sharing the log would wait for it.
                          for (const char* lock_name : {".first.log.lock", ".second.log.lock"}) {
                              const int fd = ::open(dir.File(lock_name).c_str(), O_RDWR | O_CLOEXEC);
                              if (fd < 0) continue;
                              // A hold that lasts a second is no rotation's.
                              bool held = true;
                              const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                              while (held && std::chrono::steady_clock::now() < until) {
                                  held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
                                  if (held) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                              }
                              if (held) ++held_idle;
                              ::close(fd);
                          }
                      }
                      checks.ExpectEq(held_idle, 0, "rounds after which a cancelled setting call left a lock held");
                      checks.Expect(log->SetFileSinkConfig(first, 1, 2, nullptr, true), "the last setting");
                      checks.Expect(log->ToggleSinkEnable("file", true), "the sink on");
                      log->SetUnbufferedLevel(log_info);
                      VNLOG_FMT(kModule, log_info, "after the cancels");
                      // Where it went instead, should it be missing, and what the sink holds.
                      if (log_test::ReadFile(first).find("after the cancels\n") == std::string::npos)
                          checks.Expect(false, "the last record in the file; " + FileSinkState() + "\n  " +
                                                   FileTail(first) + "\n  " + FileTail(second) +
                                                   "\n  the files holding it:" +
                                                   FilesHolding(dir.path(), "after the cancels"));
                      // Idle, the sink holds neither file's lock: another
                      // process sharing the log takes it at once.
                      for (const char* lock_name : {".first.log.lock", ".second.log.lock"}) {
                          const int fd = ::open(dir.File(lock_name).c_str(), O_RDWR | O_CLOEXEC);
                          if (fd < 0) continue;
                          checks.Expect(::flock(fd, LOCK_EX | LOCK_NB) == 0,
                                        std::string("the idle sink holds ") + lock_name);
                          ::close(fd);
                      }
                      return checks.failures;
                  },
                  std::chrono::seconds(100)),
              "");
}

// Threads making new modules, by a setting or by a first record, each
// cancelled (deferred) while inside the making: every module slot still
// goes to a module, so that the modules made and those that can still be
// made afterwards are all 256.
TEST(LogCancel, ThreadsCancelledWhileMakingModulesUseUpNoSlot) {
    EXPECT_EQ(RunInChildProcess([] {
                  Checks checks;
                  auto* log = VantorLogWrapper::Instance();
                  log->ToggleSinkEnable("console", false);
                  constexpr int kCancelRounds = 20;
                  for (int round = 0; round < kCancelRounds; ++round) {
                      std::atomic<int> started{0};
                      std::thread thread([round, log, &started] {
                          for (int k = 0;; ++k) {
                              const std::string name =
                                  "cancel." + std::to_string(round) + "." + std::to_string(k);
                              started.store(k + 1);
                              if (round % 2 == 0) {
                                  log->SetLogLevel(name.c_str(), log_err);
                              } else if (detail::LogLevelEnabled(name.c_str(),
                                                                 detail::get_module_id(name.c_str()),
                                                                 log_err)) {
                                  detail::LogPrintfC(name.c_str(), detail::get_module_id(name.c_str()),
                                                     log_err, __FILE__, __LINE__, 0, "first");
                              }
                              ::pthread_testcancel();
                          }
                      });
                      // Asked as the thread starts on a module: its making
                      // (mostly the short sleep before the link) is where
                      // the cancel is seen.
                      while (started.load() < 1 + round % 3) std::this_thread::yield();
                      ::pthread_cancel(thread.native_handle());
                      thread.join();
                  }
                  auto* core = ::vantor::vnlog::VantorLog::Instance();
                  const size_t made = core->GetModuleList().size();
                  int after = 0;
                  while (after < 300 && log->SetLogLevel(("after." + std::to_string(after)).c_str(), log_err))
                      ++after;
                  checks.ExpectEq(made + static_cast<size_t>(after), size_t{256},
                                  "modules made (" + std::to_string(made) + ") and made after the cancels (" +
                                      std::to_string(after) + ")");
                  checks.ExpectEq(core->GetModuleList().size(), size_t{256}, "modules listed at the end");
                  return checks.failures;
              }),
              "");
}

// A thread switching the file sink off and on, cancelled (deferred) inside
// the switch, while others log: the switch-off writes what the sink held
// pending; a cancel acted on once that write is done would leave the batch
// to be written again. Every record is in the file at most once.
int SwitchesCancelled(const std::string& path, int rounds) {
    auto* log = VantorLogWrapper::Instance();
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int t = 0; t < 3; ++t)
        loggers.emplace_back([&stop, t] {
            const std::string pad(100, 'p');
            for (int i = 0; !stop.load(); ++i) VNLOG_FMT(kModule, log_info, "dup {} {} {}", t, i, pad);
        });
    std::mt19937 random(2321);
    std::uniform_int_distribution<int> after_us(0, 2000);
    for (int round = 0; round < rounds; ++round) {
        std::thread toggler([log] {
            for (;;) {
                log->ToggleSinkEnable("file", false);
                log->ToggleSinkEnable("file", true);
                ::pthread_testcancel();
            }
        });
        std::this_thread::sleep_for(std::chrono::microseconds(after_us(random)));
        ::pthread_cancel(toggler.native_handle());
        toggler.join();
    }
    stop.store(true);
    for (auto& thread : loggers) thread.join();
    log->ToggleSinkEnable("file", true);
    log->SendFlushMarker(__FILE__, __LINE__);
    std::map<std::string, int> seen;
    int twice = 0;
    std::istringstream lines(log_test::ReadFile(path));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t at = line.find("dup ");
        if (at == std::string::npos) continue;
        if (++seen[line.substr(at)] == 2) ++twice;
    }
    return twice;
}

TEST(LogCancel, ASwitchCancelledInsideItsWriteLeavesNoRecordTwice) {
    for (const bool in_child : {false, true}) {
        EXPECT_EQ(RunInChildProcess(
                      [in_child] {
                          log_test::TempDir dir;
                          Checks checks;
                          auto* log = VantorLogWrapper::Instance();
                          log->SetLogLevel(kModule, log_info);
                          log->ToggleSinkEnable("console", false);
                          const std::string path = dir.File("switch.log");
                          checks.Expect(log->SetFileSinkConfig(path, 256, 1, nullptr, true), "file sink");
                          VNLOG_FMT(kModule, log_info, "from the parent");
                          log->SendFlushMarker(__FILE__, __LINE__);
                          if (!in_child) {
                              checks.ExpectEq(SwitchesCancelled(path, 300), 0, "parent: records twice");
                              return checks.failures;
                          }
                          kx_test::ChildProcess child;
                          const std::string out = dir.File("twice");
                          if (!child.Fork([&] {
                                  const int twice = SwitchesCancelled(path, 300);
                                  FILE* file = std::fopen(out.c_str(), "w");
                                  if (file == nullptr) return 4;
                                  std::fprintf(file, "%d", twice);
                                  std::fclose(file);
                                  return twice == 0 ? 0 : 3;
                              }))
                              return std::string("fork");
                          checks.ExpectEq(child.WaitExit(std::chrono::seconds(100)), 0,
                                          "forked child: records twice " + log_test::ReadFile(out));
                          return checks.failures;
                      },
                      std::chrono::seconds(120)),
                  "")
            << (in_child ? "forked child" : "parent");
    }
}

}  // namespace
