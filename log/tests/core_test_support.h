// Helpers of the tests that reach the log core inside: a child's own file
// sink, the contract plug-in's sink switched on, and the cases' names.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "soak.h"
// The contract plug-in's path, where the program is given one.
#if __has_include("compiled_paths.h")
#include "compiled_paths.h"
#endif

#include "plugins/contract_plugin.h"
#include "test_support.h"
#include "vantor_log.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace log_test {

// A child's own file sink at path, its console off.
inline bool ChildsOwnFileSink(::vantor::qvx::vnlog_wrapper::VantorLogWrapper* log,
                              const std::string& path, uint64_t max_mib = 16) {
    log->ToggleSinkEnable("console", false);
    return log->SetFileSinkConfig(path, max_mib, 1, nullptr, true);
}

#if defined(PLUGIN_CONTRACT)
// Loads the contract plug-in with host, its sinks writing into dir, and
// switches on its sink "appending"; "" or what failed.
inline std::string ContractSinkOn(ContractPluginHost& host, const TempDir& dir) {
    host.directory = dir.path().c_str();
    ::vantor::vnlog::VantorLog* core = ::vantor::vnlog::VantorLog::Instance();
    if (!core->LoadSinkLibrary(PLUGIN_CONTRACT, &host))
        return "the plug-in did not load: " + core->GetErrorMsg();
    if (!core->CreateSink("appending", "appending")) return "no plug-in sink";
    if (!::vantor::qvx::vnlog_wrapper::VantorLogWrapper::Instance()->ToggleSinkEnable("appending",
                                                                                      true))
        return "the plug-in sink is off";
    return "";
}
#endif

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// Runs a loop makes of a way to end, each a process of its own (a soak
// loop's count), and how many run at once; the thread sanitizer makes each
// dearer.
inline const int kLoopRuns = kx_test::SoakRuns(200);
constexpr int kLoopAtOnce = kThreadSanitizer ? 8 : 4;

// One Run per run of a loop, in memory shared with the runs' processes,
// zeroed, then each made ready by init when given.
template <typename Run>
class SharedRuns {
  public:
    explicit SharedRuns(int runs, void (*init)(Run&) = nullptr)
        : size_(sizeof(Run) * static_cast<size_t>(runs)) {
        void* area =
            ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        runs_ = area == MAP_FAILED ? nullptr : static_cast<Run*>(area);
        for (int i = 0; runs_ != nullptr && init != nullptr && i < runs; ++i) init(runs_[i]);
    }
    ~SharedRuns() {
        if (runs_ != nullptr) ::munmap(runs_, size_);
    }
    SharedRuns(const SharedRuns&) = delete;
    SharedRuns& operator=(const SharedRuns&) = delete;
    Run* operator[](int run) { return runs_ == nullptr ? nullptr : &runs_[run]; }

  private:
    size_t size_;
    Run* runs_ = nullptr;
};

// How each run of a body ended, counted: "exit code 0: 200" and the like.
class Endings {
  public:
    void Count(const std::optional<int>& status) {
        const std::string text = status ? kx_test::StatusText(*status) : "no end within bound";
        for (auto& [seen, count] : counts_)
            if (seen == text) {
                ++count;
                return;
            }
        counts_.emplace_back(text, 1);
    }
    std::string Text() const {
        std::string text;
        for (const auto& [seen, count] : counts_)
            text += (text.empty() ? "" : ", ") + seen + ": " + std::to_string(count);
        return text;
    }

  private:
    std::vector<std::pair<std::string, int>> counts_;
};

// Runs run(index) in runs processes of their own, kLoopAtOnce at a time,
// each within a minute (killed past it); what went wrong, or "". ok judges
// a run's exit code; after(index) what it left wrong. known(index, status),
// when given, names a fault outside the code under test that a run's end
// shows; such runs are counted and printed, not judged.
inline std::string RunMany(const std::function<int(int)>& run, const std::function<bool(int)>& ok,
                           const std::function<std::string(int)>& after, const char* what,
                           int runs = kLoopRuns,
                           const std::function<std::string(int, int)>& known = nullptr) {
    Endings endings;
    std::string failures;
    std::string known_faults;
    int known_runs = 0;
    int wrong = 0;
    for (int first = 0; first < runs; first += kLoopAtOnce) {
        const int batch = std::min(kLoopAtOnce, runs - first);
        std::vector<kx_test::ChildProcess> children(static_cast<size_t>(batch));
        for (int i = 0; i < batch; ++i) {
            if (!children[static_cast<size_t>(i)].Fork([&, i] { return run(first + i); }))
                return "fork failed at run " + std::to_string(first + i);
        }
        for (int i = 0; i < batch; ++i) {
            kx_test::ChildProcess& child = children[static_cast<size_t>(i)];
            const std::optional<int> status = child.Wait(std::chrono::seconds(60));
            // Where a run that never ended waits, looked at before it is ended.
            const std::string hung = status ? std::string() : " (waiting: " + kx_test::WhereItWaits(child.pid()) + ")";
            // The thread sanitizer's runtime, after a fork made beside the
            // process's exit, may wait for good on a lock of its own that no
            // thread of the run holds (its threads' registry, by its
            // finalizer at the exit): a fault of that runtime's, not of the
            // code under test.
            const bool held_by_the_runtime = !status && kx_test::WaitsOnThreadSanitizersLock(child.pid());
            if (!status) child.Kill();
            endings.Count(status);
            std::string fault = status && known ? known(first + i, *status) : std::string();
            if (held_by_the_runtime)
                fault = "the thread sanitizer's runtime waits for good on a lock of its own" + hung;
            std::string left = after(first + i);
            if (!fault.empty()) {
                if (++known_runs == 1) known_faults = fault;
                continue;
            }
            if (!status || !WIFEXITED(*status) || !ok(WEXITSTATUS(*status))) left += "ended wrong" + hung;
            if (!left.empty() && ++wrong <= 3)
                failures += "run " + std::to_string(first + i) + ": " + left + "\n";
        }
    }
    std::printf("%s: %d runs: %s\n", what, runs, endings.Text().c_str());
    if (known_runs > 0)
        std::printf("%s: KNOWN FAULT in %d of %d runs, not judged: %s\n", what, known_runs, runs,
                    known_faults.c_str());
    if (wrong == 0) return "";
    return std::to_string(wrong) + " of " + std::to_string(runs) + " runs wrong (" +
           endings.Text() + ")\n" + failures;
}

// A case's name in the test list: its parameter's what.
template <typename Param>
std::string NamedByWhat(const ::testing::TestParamInfo<Param>& info) {
    return info.param.what;
}

}  // namespace log_test
