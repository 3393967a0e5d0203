// Threads cancelled in the deferred mode while they log. In a child forked
// after the library started, each thread writes its own records: a cancel
// acted on inside a sink's write would leave its batch pending, and the next
// writer would write it again.
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "test_support.h"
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

}  // namespace
