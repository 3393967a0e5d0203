// A sink's settings changed from several threads at once, beside their
// readers and the records they judge (setter_races.def): each change is made
// whole, one at a time, and every reader sees one of the values set. Also
// the console's redirect changed while a call of the old function lasts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core_test_support.h"
#include "log_context.h"
#include "log_error_no.h"
#include "sink/console_sink.h"
#include "sink/file_policy.h"
#include "sink_test_support.h"
#include "test_support.h"
#include "vantor_log.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace {

namespace vl = ::vantor::vnlog;
namespace wrapper = ::vantor::qvx::vnlog_wrapper;
using log_test::Checks;
using log_test::ReadFile;
using log_test::TempDir;
using vl::VantorLog;

// A record of a module named at run time, as a host's module table makes.
template <typename... Args>
void LogOf(const std::string& module, ::fmt::format_string<Args...> format, Args&&... args) {
    // The id is worked out from the name at each call, since the name is known only at run time.
    // The level is asked before the arguments are formatted, so a module below log_info leaves no
    // record and gives its caller no sign.
    const uint64_t id = wrapper::detail::ModuleIdHash(module.c_str());
    if (wrapper::detail::LogLevelEnabled(module.c_str(), id, wrapper::log_info))
        wrapper::detail::LogFmt(module.c_str(), id, wrapper::log_info, __FILE__, __LINE__, 0,
                                format, std::forward<Args>(args)...);
}

// The threads that make a setting at once in each case.
constexpr int kSetters = 4;

// body(t) on count threads that start together.
class ThreadsAtOnce {
  public:
    // Returns as soon as the threads are launched, not when they end. Each thread holds its own
    // copy of body, but whatever body captures by reference must live until Join.
    ThreadsAtOnce(int count, const std::function<void(int)>& body) {
        for (int t = 0; t < count; ++t)
            threads_.emplace_back([this, count, t, body] {
                // The threads spin until the last one has checked in: with a count of 4, the first
                // three yield until the fourth brings ready_ to 4. Without this the first could
                // finish its loop before the last had begun, and nothing would overlap.
                ready_.fetch_add(1);
                while (ready_.load() < count) std::this_thread::yield();
                body(t);
            });
    }
    // Joining here makes the end of a block the wait for its threads, so the cases may read plain
    // results right after the closing brace.
    ~ThreadsAtOnce() { Join(); }
    // May be called early and again by the destructor: a thread already joined is no longer
    // joinable and is passed over.
    void Join() {
        for (std::thread& thread : threads_)
            if (thread.joinable()) thread.join();
    }

  private:
    // The threads reach this counter through the object's address, so the object must stay in
    // place until they are joined.
    std::atomic<int> ready_{0};
    std::vector<std::thread> threads_;
};

// An empty text gives one empty name rather than none, and "a,b," gives "a", "b" and "".
std::vector<std::string> SplitAtCommas(const std::string& text) {
    std::vector<std::string> names;
    size_t start = 0;
    for (size_t comma = text.find(','); comma != std::string::npos;
         start = comma + 1, comma = text.find(',', start))
        names.push_back(text.substr(start, comma - start));
    // What follows the last comma, or the whole text when there is no comma, as start is then
    // still 0.
    names.push_back(text.substr(start));
    return names;
}

// Four threads add names to one white list, round after round, until it is full, while four others
// log beside them. The names the calls accepted are then compared with the list read back and with
// the records that reached the files. Returns the failures as text, empty when there are none.
std::string WhiteListFourAdders() {
    TempDir dir;
    Checks checks;
    auto* log = wrapper::VantorLogWrapper::Instance();
    VantorLog* core = VantorLog::Instance();
    const std::string path = dir.File("file.log");
    if (!log_test::ChildsOwnFileSink(log, path)) return "file sink: " + core->GetErrorMsg();
    log->SetLogLevel("seed", wrapper::log_info);
    log->SetLogLevel("outsider", wrapper::log_info);
    // Never empty while records pass: an empty list lets every module by.
    if (!core->ToggleSinkEnable("file", false) ||
        !core->SetSinkConfig("file", "WhiteList", "seed") || !core->ToggleSinkEnable("file", true))
        return "the first name: " + core->GetErrorMsg();
    constexpr int kAdders = 4;
    constexpr int kNames = 32;
    constexpr int kRounds = 12;
    constexpr int kLoggers = 4;
    std::atomic<bool> stop{false};
    // These loops end only on stop, so a return put between here and stop.store(true) would hang
    // in the destructor's Join.
    ThreadsAtOnce loggers(kLoggers, [&](int t) {
        for (int i = 0; !stop.load(); ++i) {
            LogOf("seed", "seed record {} {}", t, i);
            LogOf("outsider", "outsider record {} {}", t, i);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    // The seed was accepted before the adders started, so it counts towards the limit as well.
    std::vector<std::string> accepted{"seed"};
    long too_many = 0;
    std::string other_refusals;
    for (int round = 0; round < kRounds; ++round) {
        // Names go in between a switch-off and a switch-on of the sink, while the loggers keep
        // calling throughout.
        checks.Expect(core->ToggleSinkEnable("file", false), "switch-off " + std::to_string(round));
        // One slot for each adder, so the threads fill them without a lock. They are merged only
        // after the block below has joined the adders.
        std::vector<std::vector<std::string>> taken(kAdders);
        std::vector<long> refused_big(kAdders, 0);
        std::vector<std::string> refused_else(kAdders);
        {
            ThreadsAtOnce adders(kAdders, [&](int t) {
                for (int i = 0; i < kNames; ++i) {
                    // Round, adder and index make each name unique, as in "m3_1_17", so no refusal
                    // can come from a name given twice.
                    const std::string name = "m" + std::to_string(round) + "_" + std::to_string(t) +
                                             "_" + std::to_string(i);
                    if (core->SetSinkConfig("file", "WhiteList", name)) {
                        // Otherwise the error number is read on the thread whose call was just
                        // refused. The counts rely on its being that call's own, though three
                        // other adders are calling at the same time.
                        taken[t].push_back(name);
                    } else if (core->GetErrorNo() == vl::KX_E2BIG) {
                        ++refused_big[t];
                    } else {
                        refused_else[t] += name + ": " + core->GetErrorMsg() + "\n";
                    }
                }
            });
        }
        for (int t = 0; t < kAdders; ++t) {
            accepted.insert(accepted.end(), taken[t].begin(), taken[t].end());
            too_many += refused_big[t];
            other_refusals += refused_else[t];
        }
        checks.Expect(core->ToggleSinkEnable("file", true), "switch-on " + std::to_string(round));
    }
    stop.store(true);
    loggers.Join();
    // 1 + 12 * 4 * 32 = 1537 names are tried, the seed included. This must stay above
    // kWhiteListNames, or the list never fills and the two counts below cannot hold.
    constexpr long kTried = 1 + kRounds * kAdders * kNames;
    checks.ExpectEq(accepted.size(), vl::BaseSink::kWhiteListNames, "names accepted");
    checks.ExpectEq(too_many, kTried - static_cast<long>(vl::BaseSink::kWhiteListNames),
                    "names refused with E2BIG");
    checks.ExpectEq(other_refusals, "", "names refused otherwise");
    const std::vector<std::string> listed = SplitAtCommas(core->GetSinkConfig("file")["WhiteList"]);
    // Multisets leave the order aside but keep repeats: "a,a,b" read for "a,b" accepted differs
    // here, where plain sets would call them equal.
    checks.ExpectEq(std::multiset<std::string>(listed.begin(), listed.end()) ==
                        std::multiset<std::string>(accepted.begin(), accepted.end()),
                    true,
                    "the list read holds each name accepted once (" +
                        std::to_string(listed.size()) + " names read)");
    // Each name accepted lets its module's records by: a logger each, as
    // many as the module table holds beside the default one and the
    // outsider.
    const size_t sampled = std::min<size_t>(accepted.size(), 250);
    for (size_t i = 0; i < sampled; ++i) {
        log->SetLogLevel(accepted[i].c_str(), wrapper::log_info);
        LogOf(accepted[i], "final record of {}", accepted[i]);
    }
    LogOf("outsider", "outsider's final record");
    // Written with those before it once its call returns: a flush marker is
    // the default module's, which the list leaves out.
    log->SetUnbufferedLevel(wrapper::log_info);
    LogOf("seed", "the last record");
    // The live file and those rotated.
    std::string text;
    // rfind from position 0 is a test of the prefix alone, so the rotated files, whose names begin
    // with the live file's, are read too.
    for (const std::string& name : log_test::SortedFileNames(dir.path()))
        if (name.rfind("file.log", 0) == 0) text += ReadFile(dir.File(name));
    size_t missing = 0;
    std::string first_missing;
    for (size_t i = 0; i < sampled; ++i) {
        // The newline closes the name: without it the record of "m1_0_12" would also pass for that
        // of "m1_0_1".
        if (text.find("final record of " + accepted[i] + "\n") != std::string::npos) continue;
        if (missing++ == 0) first_missing = accepted[i];
    }
    checks.ExpectEq(missing, 0u,
                    "accepted names whose records were dropped (the first: " + first_missing + ")");
    // The outsider's name is in each of its records, both those logged during the rounds and the
    // final one, so one search covers them all.
    checks.ExpectEq(text.find("outsider"), std::string::npos,
                    "a record of a module never listed in the file");
    return checks.failures;
}

// Four threads replace the redirect function while four read it and two log. Which function takes
// a given record is a matter of timing, so only the sum over all the functions is checked.
std::string ConsoleRedirectSetBesideItsReaders() {
    Checks checks;
    auto* log = wrapper::VantorLogWrapper::Instance();
    VantorLog* core = VantorLog::Instance();
    log->SetLogLevel("host", wrapper::log_info);
    if (!core->ToggleSinkEnable("console", true)) return "console off";
    constexpr int kReaders = 4;
    constexpr int kLoggers = 2;
    constexpr int kRecords = 3000;
    constexpr int kChanges = 300;
    // Each setter's function counts into its own slot; the last slot is the
    // first function's. The text it holds puts it on the heap, so that a
    // copy torn by a change is no copy of a few words.
    std::atomic<long> calls[kSetters + 1] = {};
    // The functions made here hold a reference to calls, so none of them may stay in use after
    // this case returns.
    auto function_of = [&calls](int slot) {
        const std::string tag = "the redirect function of setter " + std::to_string(slot);
        return vl::ConsoleLogFunc(
            [&calls, slot, tag](vl::LogLevel, const char*, const char* text, int length) {
                // The tag is never empty in a whole copy, so the test serves to read the text that
                // the copy owns.
                if (tag.empty()) return;
                const std::string_view record(text, static_cast<size_t>(length));
                if (record.find("race record") != std::string_view::npos) calls[slot].fetch_add(1);
            });
    };
    // A function is in place before the threads start and each change puts in another, so a reader
    // that finds none has met a change half made.
    if (!core->SetConsoleLogRedirectFunc(function_of(kSetters), nullptr, false))
        return "the first function: " + core->GetErrorMsg();
    std::atomic<long> refused_changes{0};
    std::atomic<long> empty_reads{0};
    {
        // Roles go by number: 0 to 3 set, 4 to 7 read, 8 and 9 log.
        ThreadsAtOnce threads(kSetters + kReaders + kLoggers, [&](int t) {
            if (t < kSetters) {
                for (int i = 0; i < kChanges; ++i)
                    if (!core->SetConsoleLogRedirectFunc(function_of(t), nullptr, false))
                        refused_changes.fetch_add(1);
            } else if (t < kSetters + kReaders) {
                for (int i = 0; i < kChanges; ++i)
                    if (!core->GetConsoleLogRedirectFunc()) empty_reads.fetch_add(1);
            } else {
                for (int i = 0; i < kRecords; ++i) LogOf("host", "race record {} {}", t, i);
            }
        });
    }
    // The loggers' calls have returned by now, but the counts are made in the redirect function.
    // The marker goes out after their records and before the slots are summed.
    log->SendFlushMarker(__FILE__, __LINE__);
    long reached = 0;
    // 2 loggers of 3000 records each must give 6000 over the five slots: less means a record lost
    // in a change, more means one handed over twice.
    for (const std::atomic<long>& count : calls) reached += count.load();
    checks.ExpectEq(refused_changes.load(), 0L, "changes refused");
    checks.ExpectEq(empty_reads.load(), 0L, "reads that found no function");
    checks.ExpectEq(reached, static_cast<long>(kLoggers) * kRecords,
                    "records that reached a function");
    // The function in use counts into calls, a local of this case, so it is taken out before calls
    // goes.
    core->SetConsoleLogRedirectFunc(nullptr, nullptr, false);
    return checks.failures;
}

// set(t) on the setting threads and read() on four reading ones, changes
// times each, all at once: what was refused, and what was read that no
// thread set (read() false).
std::string SettersBesideReaders(int changes, const std::function<bool(int)>& set,
                                 const std::function<bool()>& read) {
    constexpr int kReaders = 4;
    std::atomic<long> refused{0};
    std::atomic<long> unknown_reads{0};
    {
        // With kSetters at 4, threads 0 to 3 set and 4 to 7 read. 300 changes thus make 1200
        // settings beside 1200 reads.
        ThreadsAtOnce threads(kSetters + kReaders, [&](int t) {
            for (int i = 0; i < changes; ++i) {
                if (t < kSetters) {
                    if (!set(t)) refused.fetch_add(1);
                } else if (!read()) {
                    unknown_reads.fetch_add(1);
                }
            }
        });
    }
    Checks checks;
    checks.ExpectEq(refused.load(), 0L, "settings refused");
    checks.ExpectEq(unknown_reads.load(), 0L, "values read that no thread set");
    return checks.failures;
}

// One setting has three parts, a string, a function and a format, and each carries its setter's
// number. A mix of two settings therefore shows in the name of the file made at the end.
std::string CustomFileNameFormatFromThreads() {
    TempDir dir;
    VantorLog* core = VantorLog::Instance();
    auto format_of = [](int t) { return "%name.t" + std::to_string(t) + ".%str.%func"; };
    Checks checks;
    // This assigns the failures rather than adding to them, so it has to come before the other
    // checks of the case.
    checks.failures = SettersBesideReaders(
        300,
        [&](int t) {
            const std::string function_text = "f" + std::to_string(t) + "-of-its-setter";
            return core->SetCustomFileNameFormat({"v" + std::to_string(t) + "-of-its-setter"},
                                                 {[function_text] { return function_text; }},
                                                 format_of(t));
        },
        [&] {
            const std::string format = core->GetSinkConfig("custom_file")["CustomFileFormat"];
            // Empty counts as known, as a reader may come before the first setting is made.
            bool known = format.empty();
            for (int s = 0; s < kSetters; ++s) known = known || format == format_of(s);
            return known;
        });
    // The sink is switched on only after the setters are joined, so its file is named after the
    // last setting that was left.
    checks.Expect(core->SetFileSinkConfig(dir.File("custom.log"), 1, 2, "custom_file", true),
                  "custom file sink on: " + core->GetErrorMsg());
    const std::regex whole(R"(custom\.log\.t(\d)\.v(\d)-of-its-setter\.f(\d)-of-its-setter)");
    int named = 0;
    std::string names;
    for (const std::string& name : log_test::SortedFileNames(dir.path())) {
        names += name + " ";
        std::smatch parts;
        // "custom.log.t2.v2-of-its-setter.f2-of-its-setter" is counted. With "v1" in the middle
        // the pattern still matches, but the digits differ and the file is not counted.
        if (std::regex_search(name, parts, whole) && parts[1] == parts[2] && parts[2] == parts[3])
            ++named;
    }
    checks.ExpectEq(named, 1, "files named after one whole setting (" + names + ")");
    // Switched off while the directory still exists, as dir ends with this function.
    core->ToggleSinkEnable("custom_file", false);
    return checks.failures;
}

std::string TmgStoreFromThreads() {
    TempDir dir;
    VantorLog* core = VantorLog::Instance();
    // Indexed by the setter's number, so a larger kSetters needs more entries: those left out
    // would be null pointers.
    const char* const formats[kSetters] = {"none", "date", "process", "process/date"};
    auto root_of = [&dir](int t) { return dir.File("store-root-of-setter-" + std::to_string(t)); };
    return SettersBesideReaders(
        200,
        [&](int t) {
            // Two separate calls, so root and format are not one change. When the root is refused
            // the format is not tried, and the pair counts as one refusal.
            return core->SetSinkConfig("tmg", "StoreRoot", root_of(t)) &&
                   core->SetSinkConfig("tmg", "DirFormat", formats[t]);
        },
        [&] {
            // Root and format are judged apart: the root of setter 1 beside the format of setter 2
            // is a proper state here. Only a value that is neither empty nor one of the four
            // fails.
            vl::SinkConfig config = core->GetSinkConfig("tmg");
            bool root_known = config["StoreRoot"].empty();
            bool format_known = config["DirFormat"].empty();
            for (int s = 0; s < kSetters; ++s) {
                // The root is expected back with a slash added at its end.
                root_known = root_known || config["StoreRoot"] == root_of(s) + "/";
                format_known = format_known || config["DirFormat"] == formats[s];
            }
            return root_known && format_known;
        });
}

// Four threads each offer a policy to the same new sink. Exactly one must be accepted and the
// other three refused with KX_EEXIST, while a fifth thread reads and changes the sink's settings.
std::string FilePolicyFromThreads() {
    Checks checks;
    VantorLog* core = VantorLog::Instance();
    // Each refusal is reported; the reports are not what the case looks at.
    core->GetContext()->SetErrorOutputConsoleEnable(false);
    constexpr int kRounds = 100;
    for (int round = 0; round < kRounds; ++round) {
        // A new sink each round, since a sink takes a policy only once and each sink thus gives a
        // single race.
        const std::string name = "generic" + std::to_string(round);
        if (!core->CreateSink("generic_file", name)) return "no sink " + name;
        std::atomic<int> accepted{0};
        std::atomic<int> refused_else{0};
        std::atomic<int> setters_done{0};
        std::atomic<long> torn_reads{0};
        {
            ThreadsAtOnce threads(kSetters + 1, [&](int t) {
                if (t < kSetters) {
                    if (core->SetFilePolicy(name, std::make_shared<vl::MonoRotatePolicy>()))
                        accepted.fetch_add(1);
                    else if (core->GetErrorNo() != vl::KX_EEXIST)
                        refused_else.fetch_add(1);
                    // Counted whether the policy was accepted or refused, for the reading loop
                    // ends only when all four have passed here.
                    setters_done.fetch_add(1);
                    return;
                }
                // The settings read the policy beside its setting.
                while (setters_done.load() < kSetters) {
                    const std::string policy = core->GetSinkConfig(name)["FilePolicy"];
                    // "None" is the state before the accepted setting and "MonoRotate" the one
                    // after it. In a round where the setters finish first, the loop may make no
                    // read at all.
                    if (policy != "None" && policy != "MonoRotate") torn_reads.fetch_add(1);
                    // The result is left unchecked: the call is there to change another setting
                    // while the policy is being set.
                    core->SetSinkConfig(name, "Rotate", "2");
                }
            });
        }
        checks.ExpectEq(accepted.load(), 1, name + ": policies accepted");
        checks.ExpectEq(refused_else.load(), 0, name + ": policies refused but for EEXIST");
        checks.ExpectEq(torn_reads.load(), 0L, name + ": policies read that no thread set");
        // Stops at the first round that fails, so the text returned tells of that sink alone.
        if (!checks.failures.empty()) break;
    }
    return checks.failures;
}

// One row of the table: body returns its failures as text, runs is how many child processes it is
// run in, and doing is printed when a run fails.
struct SetterRace {
    const char* what;
    std::string (*body)();
    int runs;
    const char* doing;
};

// GoogleTest finds this by the type's namespace and prints the row by its name instead of as raw
// bytes.
void PrintTo(const SetterRace& row, std::ostream* out) {
    *out << row.what;
}

// Each row of the .def file becomes its name as text, the address of the function so named, and
// its two other values. The function must therefore be defined above this table.
constexpr SetterRace kSetterRaces[] = {
#define SETTER_RACE(id, runs, doing) {#id, &id, runs, doing},
#include "setter_races.def"
#undef SETTER_RACE
};

class SettersFromThreads : public ::testing::TestWithParam<SetterRace> {};

TEST_P(SettersFromThreads, MakeEachChangeWholeOneAtATime) {
    const SetterRace& row = GetParam();
    int failed = 0;
    std::string first;
    for (int run = 0; run < row.runs; ++run) {
        // The body changes the settings of process-wide instances, so each run has a child process
        // of its own and starts without those left by the run before.
        const std::string result = log_test::RunInChildProcess(row.body);
        // failed++ is reached only for a run that failed, so first keeps the earliest failure
        // while the later ones are just counted.
        if (!result.empty() && failed++ == 0) first = "run " + std::to_string(run) + ": " + result;
    }
    std::printf("%s: %d of %d runs failed\n", row.what, failed, row.runs);
    EXPECT_EQ(failed, 0) << row.doing << "\n" << first;
}

INSTANTIATE_TEST_SUITE_P(EachSetting, SettersFromThreads, ::testing::ValuesIn(kSetterRaces),
                         log_test::NamedByWhat<SetterRace>);

// The console's redirect function in use, holding the dispatcher inside
// its call on the record "hold" until released (or its own bound passes,
// for a library that never lets the change return); it counts the records
// it takes.
struct HeldRedirect {
    std::atomic<bool> inside{false};
    std::atomic<bool> released{false};
    std::atomic<long> records{0};
    std::atomic<long> after_the_change{0};
    std::atomic<bool> changed{false};

    // The function holds this, so the object must outlive its use as the redirect.
    vl::ConsoleLogFunc Function() {
        return [this](vl::LogLevel, const char*, const char* text, int length) {
            const std::string_view record(text, static_cast<size_t>(length));
            if (record.find("race record") == std::string_view::npos) return;
            // Counted before the hold, so the held record is in the total too.
            records.fetch_add(1);
            if (changed.load()) after_the_change.fetch_add(1);
            if (record.find("hold") == std::string_view::npos) return;
            // Set before the wait begins: whoever sees inside true knows that a call is under way
            // and stays so until released.
            inside.store(true);
            // 40 seconds is far above the 5000 ms after which a change is refused, so this wait
            // does not end first and let the change through.
            log_test::WaitFor([this] { return released.load(); }, std::chrono::seconds(40));
        };
    }
};

// The console's redirect on, its function held, as the case begins.
std::string ConsoleHeldInItsFunction(HeldRedirect& held) {
    auto* log = wrapper::VantorLogWrapper::Instance();
    VantorLog* core = VantorLog::Instance();
    log->SetLogLevel("host", wrapper::log_info);
    if (!core->ToggleSinkEnable("console", true) ||
        !core->SetConsoleLogRedirectFunc(held.Function(), nullptr, false))
        return "no redirect: " + core->GetErrorMsg();
    LogOf("host", "race record hold");
    // Without this wait the change could come before the function was called, and there would be
    // nothing for it to wait for.
    if (!log_test::WaitFor([&] { return held.inside.load(); }, std::chrono::seconds(10)))
        return "the function was not called";
    return "";
}

// A change waits for a call of the old function under way, and once it
// returns the old function gets no record more.
std::string RedirectWaitsForTheCallOfTheOldFunctionUnderWay() {
    Checks checks;
    VantorLog* core = VantorLog::Instance();
    HeldRedirect held;
    if (const std::string on = ConsoleHeldInItsFunction(held); !on.empty()) return on;
    std::atomic<long> new_records{0};
    // The release comes from another thread because this one is blocked in the change until the
    // held call returns.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        held.released.store(true);
    });
    const auto start = std::chrono::steady_clock::now();
    const bool set = core->SetConsoleLogRedirectFunc(
        [&](vl::LogLevel, const char*, const char* text, int length) {
            if (std::string_view(text, static_cast<size_t>(length)).find("race record") !=
                std::string_view::npos)
                new_records.fetch_add(1);
        },
        nullptr, false);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Set only after the change has returned, so after_the_change counts just the records that
    // reach the old function too late.
    held.changed.store(true);
    releaser.join();
    checks.Expect(set, "the change: " + core->GetErrorMsg());
    // 400 and not 500: the releaser starts its sleep before the clock is read, so part of its 500
    // ms may be gone by then.
    checks.Expect(waited >= std::chrono::milliseconds(400),
                  "the change waited for the call under way");
    for (int i = 0; i < 100; ++i) LogOf("host", "race record {}", i);
    wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
    checks.ExpectEq(held.after_the_change.load(), 0L,
                    "records the old function got after the change returned");
    checks.ExpectEq(new_records.load(), 100L, "records the new function got");
    return checks.failures;
}

TEST(ConsoleRedirectChange, WaitsForTheCallOfTheOldFunctionUnderWay) {
    EXPECT_EQ(log_test::RunInChildProcess(&RedirectWaitsForTheCallOfTheOldFunctionUnderWay), "");
}

// A change while the old function waits for the changing thread itself is
// refused once its bound passes, the old function staying: the records
// logged meanwhile reach it once it returns.
std::string RedirectRefusedPastItsBoundWhileTheOldFunctionWaitsForTheCaller() {
    Checks checks;
    VantorLog* core = VantorLog::Instance();
    HeldRedirect held;
    if (const std::string on = ConsoleHeldInItsFunction(held); !on.empty()) return on;
    std::atomic<bool> logged{false};
    std::thread logger([&] {
        for (int i = 0; i < 100; ++i) LogOf("host", "race record {}", i);
        logged.store(true);
    });
    std::atomic<long> new_records{0};
    const auto start = std::chrono::steady_clock::now();
    // The release comes after this call, on the same thread, so the call can end only by its own
    // bound.
    const bool set = core->SetConsoleLogRedirectFunc(
        [&](vl::LogLevel, const char*, const char*, int) { new_records.fetch_add(1); }, nullptr,
        false);
    const auto waited = std::chrono::steady_clock::now() - start;
    // Error and message are taken before anything else is called, so that they are still those of
    // the refused change.
    const uint32_t error = core->GetErrorNo();
    const std::string message = core->GetErrorMsg();
    held.released.store(true);
    logger.join();
    checks.Expect(!set, "the change was refused");
    checks.ExpectEq(error, static_cast<uint32_t>(vl::KX_ETIMEOUT), "its error");
    // The bound is spelled out here as text, so a change of kRedirectChangeWait has to be made
    // here as well.
    checks.Expect(message.find("did not return within 5000 ms") != std::string::npos,
                  "its message: " + message);
    // With a bound of 5 seconds this accepts 5 up to 15, well short of the 40 the held function
    // may take. A change that waited for that function's end would fall outside.
    checks.Expect(waited >= vl::ConsoleSink::kRedirectChangeWait &&
                      waited < vl::ConsoleSink::kRedirectChangeWait + std::chrono::seconds(10),
                  "the change waited its bound, "
                  "not for the old function's end");
    wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
    // The held record and the logger's 100 make 101: the refusal must neither lose a record nor
    // pass one to the refused function.
    checks.ExpectEq(held.records.load(), 101L,
                    "records the old function got (the held one and those "
                    "logged meanwhile)");
    checks.ExpectEq(new_records.load(), 0L, "records the refused function got");
    checks.Expect(core->SetConsoleLogRedirectFunc(nullptr, nullptr, false),
                  "a change once the old function returned");
    return checks.failures;
}

TEST(ConsoleRedirectChange, RefusedPastItsBoundWhileTheOldFunctionWaitsForTheCaller) {
    EXPECT_EQ(log_test::RunInChildProcess(
                  &RedirectRefusedPastItsBoundWhileTheOldFunctionWaitsForTheCaller),
              "");
}

// From inside the redirect's own function a change would wait for itself:
// refused at once. The function in use is read there all the same.
std::string RedirectFromInsideItsOwnFunctionRefusedAtOnce() {
    Checks checks;
    VantorLog* core = VantorLog::Instance();
    wrapper::VantorLogWrapper::Instance()->SetLogLevel("host", wrapper::log_info);
    if (!core->ToggleSinkEnable("console", true)) return "console off";
    std::atomic<bool> called{false};
    // The flags start at values that fail the checks below, so only the call made from inside can
    // turn them into a pass.
    std::atomic<bool> set{true};
    std::atomic<uint32_t> error{0};
    std::atomic<bool> read{false};
    std::atomic<bool> once{false};
    core->SetConsoleLogRedirectFunc(
        [&](vl::LogLevel, const char*, const char* text, int length) {
            // The text is tested before once, so a record from elsewhere does not use up the
            // single attempt.
            if (std::string_view(text, static_cast<size_t>(length)).find("race record") ==
                    std::string_view::npos ||
                once.exchange(true))
                return;
            set.store(core->SetConsoleLogRedirectFunc(nullptr, nullptr, false));
            error.store(core->GetErrorNo());
            read.store(static_cast<bool>(core->GetConsoleLogRedirectFunc()));
            // Stored last: when the waiting thread sees called, the three results before it are
            // already written.
            called.store(true);
        },
        nullptr, false);
    LogOf("host", "race record");
    // A change that waited for itself without end would never set called, and the case ends here.
    // One refused only after its 5000 ms bound would get past this wait but fail on the error,
    // which must be KX_EBUSY.
    if (!log_test::WaitFor([&] { return called.load(); }, std::chrono::seconds(10)))
        return "the change from inside did not return";
    checks.Expect(!set.load(), "the change from inside was refused");
    checks.ExpectEq(error.load(), static_cast<uint32_t>(vl::KX_EBUSY), "its error");
    checks.Expect(read.load(), "the function read from inside");
    checks.Expect(core->SetConsoleLogRedirectFunc(nullptr, nullptr, false),
                  "a change from outside");
    return checks.failures;
}

TEST(ConsoleRedirectChange, FromInsideItsOwnFunctionRefusedAtOnce) {
    EXPECT_EQ(log_test::RunInChildProcess(&RedirectFromInsideItsOwnFunctionRefusedAtOnce), "");
}

}  // namespace
