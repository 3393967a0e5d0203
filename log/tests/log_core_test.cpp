// The log core behind the wrapper: sinks, error output, factory and plug-ins,
// context, facade, and the faults the core must survive. Every case that
// needs the process's core runs in a child process of its own.
#include <gtest/gtest.h>

#include <errno.h>
#include <semaphore.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "compiled_paths.h"
#include "log_context.h"
#include "log_dispatcher.h"
#include "log_plugin.h"
#include "logger.h"
#include "module_id.h"
#include "os_utils.h"
#include "prefix_formatter.h"
#include "sink/ansi_color.h"
#include "sink/base_sink.h"
#include "sink/console_sink.h"
#include "sink/file_base_sink.h"
#include "sink_factory.h"
#include "test_support.h"
#include "vantor_log.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

// A type of the host's whose formatter logs a record of its own.
struct LogsWhenFormatted {
    int value;
};

// Takes over the parsing of the format specification from the formatter of int, so only the
// formatting itself differs.
template <>
struct fmt::formatter<LogsWhenFormatted> : fmt::formatter<int> {
    auto format(const LogsWhenFormatted& field, fmt::format_context& context) const {
        // Logs while the outer record is still being built on the same thread, so the logger is
        // entered a second time before the first call has returned. The inner record is complete
        // and handed over before the outer one.
        VNLOG_FMT("NEST", ::vantor::qvx::vnlog_wrapper::log_info, "from the formatter {}", field.value);
        return fmt::formatter<int>::format(field.value, context);
    }
};

namespace vantor::vnlog {

// Reaches the context's shared block store.
struct LockHolderForTests {
    // Hands out the store without taking its mutex. Whoever reads or changes it while other
    // threads may return blocks must lock main.mutex first; a test that has joined its threads can
    // do without.
    static BlockStore& MainStore(LogContext& context) { return *context.main_store_; }
    static uint64_t DispatcherStartTries(LogContext& context) {
        return context.dispatcher_start_tries_.load();
    }
    static bool DispatcherRuns(LogContext& context) { return context.dispatcher_started_.load(); }
};

namespace {

// Records "record t<thread> n<serial>" among texts: how many, and whether
// each thread's serials come one after another from 0.
struct ThreadRecords {
    // With no records at all ordered stays true, so a caller has to check the count as well as the
    // order.
    int records = 0;
    bool ordered = true;
};

// Scans texts in the order they arrived and keeps for each thread the serial expected next. After
// "record t0 n0" the text "record t0 n2" clears ordered, since 1 was due, and the count goes on
// from 3. A gap, a repeat and a swap are all caught this way; records lacking at the end of a
// thread show only in the count.
template <typename Texts>
ThreadRecords CountThreadRecords(const Texts& texts, int threads) {
    ThreadRecords got;
    std::vector<int> next(static_cast<size_t>(threads), 0);
    for (const auto& text : texts) {
        int t = -1;
        int n = -1;
        size_t at = text.find("record t");
        // Other texts, such as the flush marker's, are passed over and not counted.
        if (at == std::string::npos) continue;
        if (std::sscanf(text.c_str() + at, "record t%d n%d", &t, &n) != 2) continue;
        // The number read from the text is used as an index into next, so it is checked against
        // the range first.
        if (t < 0 || t >= threads) continue;
        ++got.records;
        if (n != next[static_cast<size_t>(t)]) got.ordered = false;
        next[static_cast<size_t>(t)] = n + 1;
    }
    return got;
}

using log_test::Checks;
using log_test::RunInChildProcess;
using log_test::WaitFor;
namespace wrapper = ::vantor::qvx::vnlog_wrapper;

// Keeps each console record's text in texts instead of printing it.
template <typename Target>
void CollectConsoleTexts(Target* target, std::vector<std::string>& texts) {
    // A template because both the facade and the context offer this function. The lambda holds a
    // reference to texts, which must therefore outlive the logging. It may run on the dispatcher's
    // thread, so the tests read texts after a flush marker or after Release. The last argument,
    // false, keeps the text off the console itself.
    target->SetConsoleLogRedirectFunc(
        [&texts](LogLevel, const char*, const char* text, int length) {
            texts.emplace_back(text, length);
        },
        nullptr, false);
}

// A record block built by hand, for feeding sinks directly.
struct HandMadeRecord {
    // Storage for the LogMsg and, right behind it, the 1152 bytes of its text buffer. The zeroes
    // matter: no constructor runs on this memory, and each field the constructor below leaves out,
    // such as the header's size and the flags, is meant to read as zero.
    alignas(16) char block[sizeof(LogMsg) + 1152] = {};
    std::shared_ptr<LogMsg> msg;

    // Lays out the buffer as the sinks expect it: 16 bytes are kept free at either end, and the
    // payload starts where the header would, as there is no prefix. That leaves 1152 - 32 = 1120
    // bytes, and the text must fit in them because its length is not checked.
    HandMadeRecord(LogLevel level, uint64_t module_id, const std::string& text) {
        auto* m = reinterpret_cast<LogMsg*>(block);
        m->log_buf.start_addr = block + sizeof(LogMsg);
        m->log_buf.header_addr = m->log_buf.start_addr + 16;
        m->log_buf.end_addr = m->log_buf.start_addr + 1152;
        m->log_buf.tail_addr = m->log_buf.end_addr - 16;
        m->log_buf.payload_addr = m->log_buf.header_addr;
        std::memcpy(m->log_buf.payload_addr, text.data(), text.size());
        m->log_buf.payload_size = static_cast<int32_t>(text.size());
        m->log_info.level = level;
        m->log_info.module_id = module_id;
        m->log_info.module_name = "HAND";
        // A fixed stamp that the tests look for again in the sink's last_saved_ts_.
        m->log_info.mono_ts = 777;
        // The deleter does nothing, as the record lies inside this object. The object must outlive
        // each copy of msg, and it must not be copied itself, since the addresses set above point
        // into its own block.
        msg = std::shared_ptr<LogMsg>(m, [](LogMsg*) {});
    }
};

// Counts the calls that BaseSink::Log makes on its derived class, so a test can see which filters
// a record passed. Setting save_result to false plays a sink whose write fails. The counters are
// plain integers, meant to be read when no other thread is logging to the sink.
class CountingSink : public BaseSink {
  public:
    explicit CountingSink(const std::string& name) : BaseSink(name) {}
    bool Save(std::shared_ptr<LogMsg>&) override {
        ++saves;
        return save_result;
    }
    bool Flush() override {
        ++flushes;
        return true;
    }
    bool FlushToDisk() override {
        ++disk_flushes;
        return true;
    }
    bool OnSinkEnable() override { return true; }
    bool OnSinkDisable() override { return true; }
    bool CheckConfig() override { return true; }

    int saves = 0;
    int flushes = 0;
    int disk_flushes = 0;
    bool save_result = true;
};

// A host at its limit of threads: the dispatcher's thread cannot start.
// Its callers write the records meanwhile, a later record tries the start
// again at most once every 100 ms rather than at each record, and once a
// thread can be had again a record starts it. The limit binds a user other
// than root only: the child takes one.
TEST(LogContextDispatcher, AStartRefusedAtTheThreadLimitIsTriedAgainAfterABackOff) {
    if (::geteuid() != 0) GTEST_SKIP() << "the child takes another user: needs root";
    log_test::TempDir dir;
    // The file lies in a directory of the parent's, which reads it after the child has ended.
    const std::string path = dir.File("limit.log");
    constexpr int kRecords = 3000;
    const std::string told = RunInChildProcess([&path] {
        auto* log = wrapper::VantorLogWrapper::Instance();
        log->SetLogLevel("LIM", wrapper::log_info);
        log->ToggleSinkEnable("console", false);
        // The sink opens its file here, while the child still has the rights to write in the
        // parent's directory; after the change of user it may not.
        if (!log->SetFileSinkConfig(path, 16, 1, nullptr, true)) return std::string("no file sink");
        LogContext& context = *LogContext::Instance();
        // The case needs a process whose dispatcher has not begun, since a thread already running
        // is not touched by the limit. Setting levels and sinks must not start it; a record does.
        if (LockHolderForTests::DispatcherRuns(context)) return std::string("started already");
        // The group goes first: once the user has been given up, the process may no longer change
        // its group.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) return std::string("no other user");
        rlimit limit{};
        if (::getrlimit(RLIMIT_NPROC, &limit) != 0) return std::string("no limit");
        const rlim_t was = limit.rlim_cur;
        // Only the soft limit is lowered. The hard one stays, so the process can raise the soft
        // limit again further down without being root.
        limit.rlim_cur = 1;
        if (::setrlimit(RLIMIT_NPROC, &limit) != 0) return std::string("no limit");
        const auto began = std::chrono::steady_clock::now();
        for (int i = 0; i < kRecords; ++i) VNLOG_FMT("LIM", wrapper::log_info, "at the limit {}", i);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - began)
                              .count();
        const uint64_t tries = LockHolderForTests::DispatcherStartTries(context);
        std::string wrong;
        if (LockHolderForTests::DispatcherRuns(context)) wrong += "a thread started at the limit; ";
        // One try for each 100 ms that passed, one for the first record, and one to spare for the
        // edges: 450 ms allow at most 2 + 4 = 6 tries. A try at each record would come to 3000. At
        // least one is required, or the limit was not put to the test.
        if (tries < 1 || tries > 2 + static_cast<uint64_t>(took) / 100)
            wrong += std::to_string(tries) + " tries to start in " + std::to_string(took) +
                     " ms of " + std::to_string(kRecords) + " records; ";
        limit.rlim_cur = was;
        if (::setrlimit(RLIMIT_NPROC, &limit) != 0) return wrong + "the limit stays";
        // The condition logs a record at each look because the start is tried from the logging
        // call; waiting without logging would see no start.
        if (!WaitFor([&] {
                VNLOG_FMT("LIM", wrapper::log_info, "after the limit");
                return LockHolderForTests::DispatcherRuns(context);
            }))
            wrong += "no start once threads can be had; ";
        log->SendFlushMarker(__FILE__, __LINE__);
        return wrong;
    });
    EXPECT_EQ(told, "");
    const std::string text = log_test::ReadFile(path);
    int written = 0;
    // Counts the records of the loop alone: the later ones read "after the limit" and do not
    // match. All of them must be there, although no dispatcher ran while they were made.
    for (size_t at = text.find("at the limit "); at != std::string::npos;
         at = text.find("at the limit ", at + 1))
        ++written;
    EXPECT_EQ(written, kRecords) << "the records made while no thread could start";
}

TEST(LogBaseSink, FiltersAndStatistics) {
    EXPECT_EQ(RunInChildProcess([] {
                  Checks checks;
                  CountingSink sink("counting");
                  // Module id 0 is the one that the list name "default" stands for further down.
                  HandMadeRecord record(log_warn, 0, "text\n");
                  checks.Expect(!sink.Log(record.msg), "disabled refuses");
                  checks.ExpectEq(sink.saves, 0, "no save while disabled");
                  // A disabled sink still counts the record as received and as dropped, which
                  // keeps the balance checked at the end.
                  checks.ExpectEq(sink.stats_.received.load(), 1u, "received");
                  checks.ExpectEq(sink.stats_.dropped.load(), 1u, "dropped");
                  // The flag is set directly, so the sink runs through no enabling step and needs
                  // no configuration.
                  sink.enabled_ = true;
                  sink.SetLogLevel(log_warn);
                  checks.Expect(sink.Log(record.msg), "equal level passes");
                  HandMadeRecord info(log_info, 0, "x\n");
                  checks.Expect(!sink.Log(info.msg), "lower level dropped");
                  // The five bytes are "text\n"; the info record, dropped by the level, adds
                  // nothing.
                  checks.ExpectEq(sink.stats_.saved_bytes.load(), int64_t{5}, "bytes");
                  checks.ExpectEq(sink.last_saved_ts_.load(), int64_t{777}, "saved ts");

                  std::string list;
                  checks.Expect(!sink.ConfigGetWhiteList("WhiteList", list), "empty list");
                  // Setting WhiteList adds one name to the list and does not replace it. An empty
                  // list filters nothing, as the records above have shown, and from the first name
                  // on a module must be listed to pass.
                  checks.Expect(sink.SetConfig("WhiteList", "default"), "add default");
                  checks.Expect(!sink.SetConfig("WhiteList", "default"), "duplicate");
                  checks.ExpectEq(GetLastErrorNo(), static_cast<uint32_t>(KX_EEXIST), "EEXIST");
                  HandMadeRecord other(log_warn, ModuleId("VP"), "vp\n");
                  checks.Expect(!sink.Log(other.msg), "module not listed");
                  checks.Expect(sink.Log(record.msg), "default listed");
                  sink.SetConfig("WhiteList", "VP");
                  checks.Expect(sink.Log(other.msg), "VP listed");
                  checks.Expect(sink.ConfigGetWhiteList("WhiteList", list), "list");
                  // The names are joined in the order they were added, not sorted.
                  checks.ExpectEq(list, std::string("default,VP"), "joined");
                  // Up to the names the list holds, the last of them still
                  // filtering; one more is refused and filters nothing.
                  for (size_t i = 2; i < BaseSink::kWhiteListNames; ++i)
                      sink.SetConfig("WhiteList", "M" + std::to_string(i));
                  // "default" and "VP" take places 0 and 1 and the loop goes on from M2, so the
                  // last name added is M255 when the list holds 256. The name is written out here
                  // and has to change along with kWhiteListNames.
                  HandMadeRecord last(log_warn, ModuleId("M255"), "last\n");
                  checks.Expect(sink.Log(last.msg), "the last name listed");
                  // The refusal must leave no trace: the module of the refused name is checked to
                  // be filtered out just below.
                  checks.Expect(!sink.SetConfig("WhiteList", "ONE_MORE"), "one name more");
                  checks.ExpectEq(GetLastErrorNo(), static_cast<uint32_t>(KX_E2BIG), "E2BIG");
                  HandMadeRecord more(log_warn, ModuleId("ONE_MORE"), "more\n");
                  checks.Expect(!sink.Log(more.msg), "the refused name not listed");
                  checks.Expect(!sink.SetConfig("NoSuchKey", "1"), "unknown key");
                  checks.ExpectEq(GetLastErrorNo(), static_cast<uint32_t>(KX_ENOENT), "ENOENT");
                  checks.Expect(
                      !sink.RegConfigSetFunc(
                          "WhiteList", [](const std::string&, const std::string&) { return true; }),
                      "first registration stays");

                  sink.save_result = false;
                  // An unbuffered record makes the sink flush its buffer and the disk after the
                  // save, even when the save has failed. Both counters go from 0 to 1 here because
                  // the earlier records were buffered.
                  record.msg->log_info.un_buffered = true;
                  record.msg->log_info.mono_ts = 999;
                  int64_t bytes = sink.stats_.saved_bytes.load();
                  checks.Expect(!sink.Log(record.msg), "save failed");
                  checks.ExpectEq(sink.flushes, 1, "flush after unbuffered");
                  checks.ExpectEq(sink.disk_flushes, 1, "disk flush after unbuffered");
                  checks.ExpectEq(sink.stats_.saved_bytes.load(), bytes, "bytes unchanged");
                  checks.ExpectEq(sink.last_failed_ts_.load(), int64_t{999}, "failed ts");
                  // A failed save counts as a drop, so received equals saved plus dropped
                  // whichever way a record went.
                  checks.ExpectEq(sink.stats_.received.load(),
                                  sink.stats_.saved.load() + sink.stats_.dropped.load(), "balance");
                  return checks.failures;
              }),
              "");
}

TEST(LogConsoleSink, ColourOptionRedirectAndBinary) {
    EXPECT_EQ(RunInChildProcess([] {
                  log_test::TempDir dir;
                  Checks checks;
                  ConsoleSink sink("console_test");
                  HandMadeRecord warn(log_warn, 0, "hello\n");
                  {
                      // Save is called without Log, so neither the disabled state nor the level of
                      // the sink plays a part; just the writing is tested.
                      log_test::CapturedFd out(1, dir.File("out1"));
                      sink.Save(warn.msg);
                      // The reset before the line end: the next line starts plain.
                      checks.ExpectEq(out.Text(), std::string("\033[33m\033[1mhello\033[m\033[K\n"),
                                      "coloured");
                  }
                  // Upper and lower case are both taken. The order of the values matters: the last
                  // one turns the colours off, and the plain texts expected further down rely on
                  // that.
                  for (const char* value : {"False", "TRUE", "false"}) {
                      checks.Expect(sink.SetConfig("ShowColor", value), value);
                  }
                  // A refused value leaves the setting as it was, which the read-back below
                  // confirms.
                  checks.Expect(!sink.SetConfig("ShowColor", "yes"), "yes refused");
                  checks.ExpectEq(GetLastErrorNo(), static_cast<uint32_t>(KX_EINVAL), "EINVAL");
                  std::string value;
                  sink.ConfigGetShowColor("ShowColor", value);
                  checks.ExpectEq(value, std::string("false"), "read back");

                  std::vector<std::string> received;
                  sink.SetRedirectFunc(
                      [&](LogLevel, const char* module, const char* text, int length) {
                          received.push_back(std::string(module) + ":" + std::string(text, length));
                      },
                      nullptr, false);
                  {
                      log_test::CapturedFd out(1, dir.File("out2"));
                      sink.Save(warn.msg);
                      checks.ExpectEq(out.Text(), std::string(), "redirected away");
                  }
                  // Registers the same function again with the last argument true: the record then
                  // goes to the function and to the console. This call and the one before it make
                  // up the two redirect calls counted below.
                  sink.SetRedirectFunc(sink.GetRedirectFunc(), nullptr, true);
                  {
                      log_test::CapturedFd out(1, dir.File("out3"));
                      sink.Save(warn.msg);
                      checks.ExpectEq(out.Text(), std::string("hello\n"), "kept on console");
                  }
                  checks.ExpectEq(received.size(), 2u, "redirect calls");
                  if (!received.empty())
                      checks.ExpectEq(received[0], std::string("HAND:hello\n"), "redirect text");

                  // The function is taken away again, or the binary record would go to it as well.
                  sink.SetRedirectFunc(nullptr, nullptr, false);
                  // A binary record without description: NUL, then the two lengths.
                  const char payload[] = {'\0', 0, 0, 1, 44, 0, 0, 0, 3, 'a', 'b', 'c', '\n'};
                  // The lengths are four bytes each, the highest first: 0 0 1 44 is 1 * 256 + 44 =
                  // 300, the size of the whole data, and 0 0 0 3 the part that was kept. The
                  // string is built with an explicit size, since it would otherwise end at the
                  // leading NUL.
                  HandMadeRecord binary(log_info, 0, std::string(payload, sizeof(payload)));
                  binary.msg->log_info.binary_log = true;
                  {
                      log_test::CapturedFd out(1, dir.File("out4"));
                      sink.Save(binary.msg);
                      checks.ExpectEq(out.Text(), std::string(" (BIN: 300/3)\n"), "binary");
                  }
                  // The second argument is a number of the library's own and not the digit of the
                  // escape sequence: 4 yields 31, red.
                  checks.Expect(ansi_color::SetColor(log_info, 4), "set colour");
                  checks.ExpectEq(std::string(ansi_color::GetColor(log_info)),
                                  std::string("\033[31m\033[1m"), "red");
                  checks.Expect(!ansi_color::SetColor(static_cast<LogLevel>(7), 1), "level 7");
                  checks.Expect(!ansi_color::SetColor(log_info, 7), "colour 7");
                  return checks.failures;
              }),
              "");
}

TEST(LogSinkFactory, CreatesByTypeAndKeepsTheFirstCreator) {
    EXPECT_EQ(RunInChildProcess([] {
                  Checks checks;
                  CreatorFactory factory;
                  // ConsoleSink is registered for the type "console" first; the next registration
                  // under the same type must change nothing.
                  ConstructorFactory::RegisterInterface<BaseSink, ConsoleSink, const std::string&>(
                      factory, "console", nullptr);
                  factory.RegisterCreator<BaseSink, const std::string&>(
                      "console",
                      [](const std::string& name) -> BaseSink* { return new CountingSink(name); },
                      nullptr);
                  auto sink = factory.Create<BaseSink, const std::string&>("console", "c1");
                  checks.Expect(sink != nullptr, "made");
                  // The cast tells the creators apart: had the second one won, the sink would be a
                  // CountingSink and the cast would give null.
                  checks.Expect(dynamic_cast<ConsoleSink*>(sink.get()) != nullptr, "first creator");
                  if (sink) checks.ExpectEq(sink->sink_name_, std::string("c1"), "name");
                  checks.Expect(!factory.Create<BaseSink, const std::string&>("nope", "x"),
                                "unknown type");
                  return checks.failures;
              }),
              "");
}

// Runs a plug-in test in a child process. The plug-ins write a line to the file named by
// VNLOG_TEST_PLUGIN_MARK at each of their entry calls, so the variable has to be set before the
// body loads one. The body then reads the file to see which entries ran and in what order.
std::string PluginBody(const char* path,
                       const std::function<void(Checks&, const std::string&)>& body) {
    return RunInChildProcess([=] {
        log_test::TempDir dir;
        std::string mark = dir.File("mark");
        ::setenv("VNLOG_TEST_PLUGIN_MARK", mark.c_str(), 1);
        (void)path;
        Checks checks;
        body(checks, mark);
        return checks.failures;
    });
}

TEST(LogPlugin, RefusedLoadsStillRelease) {
    EXPECT_EQ(
        PluginBody(
            PLUGIN_INCOMPLETE,
            [](Checks& checks, const std::string& mark) {
                {
                    // The plug-in object lives in a scope of its own, so that the mark is read
                    // after it has been destroyed.
                    LogPlugin plugin;
                    checks.Expect(!plugin.Load(PLUGIN_INCOMPLETE, nullptr), "refused");
                    checks.ExpectEq(GetLastErrorNo(), static_cast<uint32_t>(KX_EINVAL), "EINVAL");
                    checks.Expect(
                        GetLastErrorMsg().find(std::string(PLUGIN_INCOMPLETE) +
                                               ": not all plugin interfaces are supported") !=
                            std::string::npos,
                        GetLastErrorMsg());
                }
                // The library looks at the set of entries before it calls any of them: init does
                // not appear, yet release does, so what the plug-in may hold is let go even on a
                // refused load.
                checks.ExpectEq(log_test::ReadFile(mark), std::string("release\n"), "release only");
            }),
        "");
    EXPECT_EQ(PluginBody(PLUGIN_REFUSING,
                         [](Checks& checks, const std::string& mark) {
                             // Here the set of entries is complete and init itself says no. The
                             // load then fails with KX_EACCESS, and release follows init.
                             checks.Expect(
                                 !VantorLog::Instance()->LoadSinkLibrary(PLUGIN_REFUSING, nullptr),
                                 "init refuses");
                             checks.ExpectEq(GetLastErrorNo(), static_cast<uint32_t>(KX_EACCESS),
                                             "EACCESS");
                             checks.ExpectEq(log_test::ReadFile(mark),
                                             std::string("init\nrelease\n"), "release");
                         }),
              "");
}

TEST(LogPlugin, LoadOnceAndCreateThroughTheFactory) {
    EXPECT_EQ(
        PluginBody(
            PLUGIN_COMPLETE,
            [](Checks& checks, const std::string& mark) {
                VantorLog* log = VantorLog::Instance();
                checks.Expect(log->LoadSinkLibrary(PLUGIN_COMPLETE, nullptr), "loaded");
                // The same library is refused the second time before its init could run again,
                // which the mark confirms by holding a single "init".
                checks.Expect(!log->LoadSinkLibrary(PLUGIN_COMPLETE, nullptr), "second load");
                checks.ExpectEq(GetLastErrorNo(), static_cast<uint32_t>(KX_EEXIST), "EEXIST");
                // The plug-in makes no sink: that is no sink at all.
                checks.Expect(!log->GetContext()->CreateSink("test_sink", "t1"), "null sink");
                checks.ExpectEq(GetLastErrorNo(), static_cast<uint32_t>(KX_ENOENT), "ENOENT");
                checks.ExpectEq(log_test::ReadFile(mark), std::string("init\ncreate\n"), "entries");
                LogPlugin plugin;
                // Unloading is refused with KX_ENOTSUP on an object that has loaded nothing.
                checks.Expect(!plugin.Unload(), "unload refused");
                checks.ExpectEq(GetLastErrorNo(), static_cast<uint32_t>(KX_ENOTSUP), "ENOTSUP");
            }),
        "");
}

// A fork that waits 2 s for the plug-in sink calls while another fork holds
// them whole (that fork held up in a prepare handler of the host's, which
// runs after the library's) names that fork, not a count of calls.
std::atomic<bool> hold_the_fork{false};
// Set by the handler once the first fork is inside it, which tells the test that the second fork
// may begin.
std::atomic<bool> fork_held{false};
// A prepare handler that holds up one fork. The exchange lets just the first caller in, so the
// second fork does not sleep here too. Prepare handlers run in the reverse order of their
// registration, so one registered ahead of the library's runs after it, at a time when the library
// already holds its calls.
void HoldsTheFirstFork() {
    if (!hold_the_fork.exchange(false)) return;
    fork_held.store(true);
    // Longer than the 2 s after which a waiting fork reports, by enough to let the report be
    // written, and short enough for the second fork to go on afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));
}

TEST(LogPlugin, AForkBehindAnotherForkSaysSo) {
    log_test::TempDir dir;
    // Kept in the parent's directory, because the text is examined after the child is gone.
    const std::string err = dir.File("err");
    const std::string wrong = RunInChildProcess([&] {
        // Registered before the library's handlers: run after its prepare.
        ::pthread_atfork(&HoldsTheFirstFork, nullptr, nullptr);
        log_test::CapturedFd captured(2, err);
        VantorLog* log = VantorLog::Instance();
        // Brings the library's core to life before the first fork; the fork handlers of the host
        // are registered ahead of this.
        log->SetLogLevel("FORKS", log_info);
        hold_the_fork.store(true);
        std::thread first([] {
            // The forked child leaves by _exit, so it runs no exit handlers over its copy of the
            // library.
            if (::fork() == 0) ::_exit(0);
        });
        if (!log_test::WaitFor([] { return fork_held.load(); }))
            return std::string("no first fork");
        // Made from the main thread while the first fork is still in its handler; this call blocks
        // until the first has let go of the plug-in sink calls, and reports on the way.
        const pid_t second = ::fork();
        if (second == 0) ::_exit(0);
        first.join();
        int status = 0;
        ::waitpid(second, &status, 0);
        // Reaps the first fork's child, whose id was not kept, until waitpid finds no child left.
        while (::waitpid(-1, &status, 0) > 0) {
        }
        return std::string();
    });
    EXPECT_EQ(wrong, "");
    const std::string said = log_test::ReadFile(err);
    EXPECT_NE(said.find("fork waits for another fork, which holds the plug-in sink calls, for 2 s"),
              std::string::npos)
        << said;
    // The report must not give a number of calls when it is another fork that stands in the way;
    // -1 is the count to be kept out of the text.
    EXPECT_EQ(said.find("-1 plug-in"), std::string::npos) << said;
}

TEST(LogContextSinks, DefaultSinksAndCreation) {
    EXPECT_EQ(
        RunInChildProcess([] {
            Checks checks;
            VantorLog* log = VantorLog::Instance();
            LogContext* context = log->GetContext();
            // Compares the whole list, so both the set of default sinks and their order are held
            // fast.
            checks.Expect(context->GetSinkList() ==
                              std::vector<std::string>{"file", "console", "tmg", "sd", "net",
                                                       "custom_file", "plog"},
                          "default sinks in order");
            checks.Expect(log->IsSinkEnabled("console"), "console enabled as fallback");
            // Names are unique across the context. The first "console" is of the type "console" as
            // well, but it is the name that collides: the same type under "console2" is accepted
            // below.
            checks.Expect(!context->CreateSink("console", "console"), "duplicate name");
            checks.ExpectEq(GetLastErrorNo(), static_cast<uint32_t>(KX_EEXIST), "EEXIST");
            checks.Expect(GetLastErrorMsg().find("console already exists") != std::string::npos,
                          "msg");
            checks.Expect(!context->CreateSink("nosuch", "x"), "unknown type");
            checks.Expect(GetLastErrorMsg().find("no such sink type: nosuch") != std::string::npos,
                          "msg");
            checks.Expect(!log->SetFilePolicy("nosuch", nullptr), "policy on a missing sink");
            checks.Expect(GetLastErrorMsg().find("no such sink: nosuch") != std::string::npos,
                          "msg");
            // The sink exists this time, so the error is KX_EINVAL: a file policy means nothing to
            // a sink that writes no files.
            checks.Expect(!log->SetFilePolicy("console", nullptr), "policy on the console");
            checks.ExpectEq(GetLastErrorNo(), static_cast<uint32_t>(KX_EINVAL), "EINVAL");
            checks.Expect(GetLastErrorMsg().find("sink: console is not a genric file sink") !=
                              std::string::npos,
                          "msg");
            // The format holds one %str and needs one text for it; an empty list is refused, and
            // the call after it supplies the text.
            checks.Expect(!log->SetCustomFileNameFormat({}, {}, "%str"), "too few texts");
            checks.Expect(log->SetCustomFileNameFormat({"a"}, {}, "%str"), "custom file sink");
            checks.Expect(context->CreateSink("console", "console2"), "second console");
            checks.Expect(!log->IsSinkEnabled("console2"), "starts disabled");
            auto list = context->GetSinkList();
            checks.ExpectEq(list.back(), std::string("console2"), "appended");

            // Options can be changed only while a sink is disabled. The console is running and
            // answers KX_EPERM, while the new console2 takes the same option.
            checks.Expect(!log->SetSinkConfig("console", "ShowColor", "False"), "enabled refuses");
            checks.ExpectEq(GetLastErrorNo(), static_cast<uint32_t>(KX_EPERM), "EPERM");
            checks.Expect(log->SetSinkConfig("console2", "ShowColor", "False"), "disabled accepts");
            SinkConfig config = log->GetSinkConfig("console2");
            checks.ExpectEq(config.size(), 1u, "one option readable");
            // The value reads back in the library's own spelling, "false" for the "False" that was
            // set.
            checks.ExpectEq(config["ShowColor"], std::string("false"), "value");
            checks.Expect(log->GetSinkConfig("none").empty(), "unknown sink");
            checks.Expect(!log->SetSinkLogLevel("console2", static_cast<LogLevel>(7)), "level 7");
            checks.Expect(log->SetSinkLogLevel("console2", log_err), "level");
            checks.ExpectEq(log->GetSinkLogLevel("console2"), log_err, "read level");
            // An unknown sink has no level to give, so the answer is log_never.
            checks.ExpectEq(log->GetSinkLogLevel("none"), log_never, "unknown level");

            checks.Expect(log->ToggleSinkEnable("console2", true), "enable");
            // Binding sends the records of the module to this one sink instead of to all the
            // enabled ones. It is refused when no sink has the name.
            checks.Expect(log->SetModuleSink("BND", "console2"), "bind");
            checks.Expect(!log->SetModuleSink("BND", "none"), "bind unknown");
            log->SetLogLevel("BND", log_info);
            LogStats before;
            // The console may have received records already, so its count is compared with this
            // snapshot and not with zero.
            log->GetSinkStats("console", before);
            log_test::TempDir dir;
            {
                log_test::CapturedFd out(1, dir.File("out"));
                wrapper::detail::LogFmt("BND", ModuleId("BND"), wrapper::log_err, __FILE__,
                                        __LINE__, 5, "bound");
                log->SendFlushMarker(__FILE__, __LINE__);
            }
            LogStats console, second;
            log->GetSinkStats("console", console);
            log->GetSinkStats("console2", second);
            checks.ExpectEq(console.received.load(), before.received.load() + 1,
                            "console got only the marker");
            // Exactly one was saved: the bound record. The flush marker is not counted as saved by
            // this sink.
            checks.ExpectEq(second.saved.load(), 1u, "bound sink got the record");
            return checks.failures;
        }),
        "");
}

// A sink whose first record holds the dispatcher until the test lets it go.
class GateSink : public CountingSink {
  public:
    using CountingSink::CountingSink;
    // Reports that the dispatcher has arrived and keeps it here until open is set, so the records
    // logged in the meantime pile up in the queue. Once open, it lets the later records straight
    // through.
    bool Save(std::shared_ptr<LogMsg>& msg) override {
        entered.store(true);
        while (!open.load()) std::this_thread::yield();
        return CountingSink::Save(msg);
    }
    // Both flags are atomic because the dispatcher's thread and the test's thread each set one and
    // read the other.
    std::atomic<bool> entered{false};
    std::atomic<bool> open{false};
};

// The blocks of a burst that the queue holds, the dispatcher held meanwhile,
// all go back to the shared store once written: the dispatcher frees none
// of them into the arenas of the threads that took them.
TEST(LogContextBlocks, ABurstsBlocksAllGoHome) {
    EXPECT_EQ(RunInChildProcess([] {
                  Checks checks;
                  auto* log = wrapper::VantorLogWrapper::Instance();
                  log->ToggleSinkEnable("console", false);
                  log->SetLogLevel("BURST", wrapper::log_info);
                  LogContext& context = *VantorLog::Instance()->GetContext();
                  // The context takes over the shared pointer, so the raw pointer is fetched
                  // first. It stays valid as long as the context keeps the sink registered.
                  auto made = std::make_shared<GateSink>("gate");
                  GateSink* gate = made.get();
                  if (!context.RegisterSink(std::move(made)) || !LogContext::EnableSink(gate))
                      return std::string("the sink did not start");
                  // This record starts the dispatcher and is the one held in the gate. The burst
                  // begins only after the dispatcher has entered, or it would already be taking
                  // records out.
                  VNLOG_FMT("BURST", wrapper::log_info, "first");
                  while (!gate->entered.load()) std::this_thread::yield();
                  // The burst has to fit in the queue: the dispatcher stands still, so a producer
                  // waiting for room would wait without end.
                  constexpr int kBurst = 10000;
                  for (int i = 0; i < kBurst; ++i)
                      VNLOG_FMT("BURST", wrapper::log_info, "burst {}", i);
                  gate->open.store(true);
                  // Waits until the burst has been written; the blocks go back in the course of
                  // that.
                  log->SendFlushMarker(__FILE__, __LINE__);
                  BlockStore& main = LockHolderForTests::MainStore(context);
                  int32_t home = 0;
                  {
                      // The dispatcher's thread may still be handing blocks back, so the store is
                      // read under its mutex.
                      std::lock_guard<std::mutex> lock(main.mutex);
                      // top is the index of the uppermost free block, not a count, hence the one
                      // added. With two lots of 64 allowed for, at least 10000 - 128 = 9872 blocks
                      // must be there.
                      home = main.top + 1;
                  }
                  // All but those the caller's own store and a batch of
                  // returns may hold.
                  checks.Expect(home >= kBurst - 2 * 64,
                                "blocks home: " + std::to_string(home) + " of a burst of " +
                                    std::to_string(kBurst));
                  return checks.failures;
              }),
              "");
}

// Blocks handed back inside a batch reach the shared store when the
// outermost batch ends, or a whole batch at a time; other threads' go back
// at once, a batch of theirs included. A fresh context of the child's own
// runs no dispatcher that could hold the batch.
TEST(LogContextBlocks, BatchedReturnsGoHomeWhenTheBatchEnds) {
    EXPECT_EQ(RunInChildProcess([] {
                  Checks checks;
                  // A context is never freed; a static keeps it reachable.
                  static LogContext* const kept = new LogContext();
                  // No other thread knows this context, which is why the test may pop blocks and
                  // read main.top without the mutex.
                  LogContext& context = *kept;
                  BlockStore& main = LockHolderForTests::MainStore(context);
                  // Chosen to go past a batch of 64: two blocks are returned by another thread, 64
                  // fill one batch, and four remain for the end.
                  constexpr int kTaken = 70;
                  std::vector<LogMsg*> taken;
                  for (int i = 0; i < kTaken; ++i)
                      taken.push_back(reinterpret_cast<LogMsg*>(main.Pop()));
                  // The level after all 70 are out. Each block that comes home raises top by one,
                  // so the checks below read as the number of blocks returned so far.
                  const int32_t low = main.top;
                  {
                      // Only the outermost batch hands blocks over when it ends; the inner one
                      // merely takes part, and its end must not empty what the outer one keeps.
                      Logger::BatchedReturns outer;
                      Logger::ReturnBlock(&context, taken[0]);
                      {
                          Logger::BatchedReturns inner;
                          Logger::ReturnBlock(&context, taken[1]);
                      }
                      checks.ExpectEq(main.top, low, "kept past the inner batch");
                      // The batch belongs to the thread that opened it. This other thread gives
                      // one block back without a batch and one inside its own, and both reach the
                      // store directly, so top rises by two.
                      std::thread([&] {
                          Logger::ReturnBlock(&context, taken[2]);
                          Logger::BatchedReturns other;
                          Logger::ReturnBlock(&context, taken[3]);
                      }).join();
                      checks.ExpectEq(main.top, low + 2, "another thread's go back at once");
                      // Blocks 0 and 1 are kept already, and these 62 make the batch full at 64.
                      // The whole batch then goes to the store: 64 plus the two from the other
                      // thread make 66.
                      for (int i = 4; i < 66; ++i) Logger::ReturnBlock(&context, taken[i]);
                      checks.ExpectEq(main.top, low + 66, "a whole batch goes back at once");
                      // The last four start a new batch and stay in it until outer is destroyed,
                      // which brings top to low + 70.
                      for (int i = 66; i < kTaken; ++i) Logger::ReturnBlock(&context, taken[i]);
                      checks.ExpectEq(main.top, low + 66, "the rest kept");
                  }
                  checks.ExpectEq(main.top, low + kTaken, "all back when the batch ends");
                  {
                      Logger::BatchedReturns again;
                      // The end of the first batch must leave the batch free to be opened again.
                      // One block is popped and returned, so top comes out where it was.
                      Logger::ReturnBlock(&context, reinterpret_cast<LogMsg*>(main.Pop()));
                  }
                  checks.ExpectEq(main.top, low + kTaken, "a later batch is held again");
                  return checks.failures;
              }),
              "");
}

// Two contexts' dispatchers batch in turn, each pass under its own
// context's lock: nothing but the batch's owner hands the kept blocks and
// counts from one thread to the next, so the owner's hand-over must order
// them (the thread sanitizer sees a hand-over that does not). Each store
// ends with every block it gave, none twice.
TEST(LogContextBlocks, BatchesOfTwoContextsOnTwoThreadsAreHandedOverInOrder) {
    EXPECT_EQ(RunInChildProcess([] {
                  Checks checks;
                  // Contexts are never freed; a static keeps them reachable.
                  static LogContext* const kept[2] = {new LogContext(), new LogContext()};
                  LogContext* const contexts[2] = {kept[0], kept[1]};
                  constexpr int kRounds = 2000;
                  // Far fewer than a full batch of 64, so the blocks go home at the end of each
                  // round, when batch is destroyed, and the batch changes its owner as often as
                  // possible.
                  constexpr int kBlocks = 3;
                  int32_t before[2];
                  for (int c = 0; c < 2; ++c)
                      before[c] = LockHolderForTests::MainStore(*contexts[c]).top;
                  std::vector<std::thread> threads;
                  for (int c = 0; c < 2; ++c) {
                      threads.emplace_back([&contexts, c] {
                          LogContext& context = *contexts[c];
                          BlockStore& main = LockHolderForTests::MainStore(context);
                          for (int round = 0; round < kRounds; ++round) {
                              // The inner scope gives up the store's mutex before the batch
                              // begins.
                              LogMsg* taken[kBlocks];
                              {
                                  std::lock_guard<std::mutex> lock(main.mutex);
                                  for (LogMsg*& block : taken)
                                      block = reinterpret_cast<LogMsg*>(main.Pop());
                              }
                              // When the other thread holds the batch at this moment, this one's
                              // blocks go back one by one instead, so over the rounds both ways
                              // are taken.
                              Logger::BatchedReturns batch;
                              for (LogMsg* block : taken) Logger::ReturnBlock(&context, block);
                          }
                      });
                  }
                  for (auto& thread : threads) thread.join();
                  // The same level as before means that no block was lost, which would lower it,
                  // and none was returned twice, which would raise it.
                  for (int c = 0; c < 2; ++c)
                      checks.ExpectEq(LockHolderForTests::MainStore(*contexts[c]).top, before[c],
                                      "every block home once");
                  return checks.failures;
              }),
              "");
}

TEST(LogContextModules, TableLookupsAndLimit) {
    EXPECT_EQ(
        RunInChildProcess([] {
            Checks checks;
            LogContext* context = VantorLog::Instance()->GetContext();
            // The default logger is there from the start and is reached by a null name as well as
            // by "default".
            Logger* def = context->GetDefaultLogger();
            checks.Expect(def != nullptr, "default logger");
            checks.Expect(context->GetLogger(nullptr, false) == def, "null name");
            checks.Expect(context->GetLogger("default", false) == def, "default name");
            checks.ExpectEq(context->GetModuleList().front(), std::string("default"), "first name");
            // The empty name has the id 0xDEADBEAF. Its bucket, 687, equals the low ten bits of
            // that id, 0x2AF.
            checks.ExpectEq(LogContext::BucketOf(0xDEADBEAFull), 687u, "bucket of the empty name");
            Logger* empty = context->GetLogger("", true);
            checks.Expect(empty != nullptr && empty->module_id() == 0xDEADBEAFull, "empty name");
            // With false as the last argument a lookup creates nothing and answers null with
            // KX_ENOENT.
            checks.Expect(context->GetLoggerByID(12345, "x", false) == nullptr, "missing");
            checks.ExpectEq(GetLastErrorNo(), static_cast<uint32_t>(KX_ENOENT), "ENOENT");
            // Ids 1 and 2^32 share bucket 1.
            Logger* one = context->GetLoggerByID(1, "one", true);
            // Two ids in one bucket must still give two loggers, so the id itself is compared
            // along the chain. Both are looked up again, as the second must neither hide nor
            // replace the first.
            Logger* high = context->GetLoggerByID(uint64_t{1} << 32, "high", true);
            checks.Expect(context->GetLoggerByID(1, "one", false) == one, "first of bucket");
            checks.Expect(context->GetLoggerByID(uint64_t{1} << 32, "high", false) == high,
                          "linked");
            // The default logger and those made above count toward the limit, so the loop adds
            // just the ones that are lacking.
            int made = context->GetModuleNum();
            for (int i = made; i < 256; ++i) {
                std::string name = "M" + std::to_string(i);
                checks.Expect(context->GetLogger(name.c_str(), true) != nullptr, name);
            }
            checks.ExpectEq(context->GetModuleNum(), 256, "full");
            // The table holds 256 modules. A further name gets null and KX_ENORESOURCE, and the
            // refusal must leave the number and the list as they are.
            checks.Expect(context->GetLogger("one-too-many", true) == nullptr, "257th refused");
            checks.ExpectEq(GetLastErrorNo(), static_cast<uint32_t>(KX_ENORESOURCE), "ENORESOURCE");
            checks.ExpectEq(context->GetModuleNum(), 256, "still full");
            checks.ExpectEq(context->GetModuleList().size(), 256u, "listed");
            return checks.failures;
        }),
        "");
}

TEST(LogContextSettings, LimitsAndRefusals) {
    EXPECT_EQ(RunInChildProcess([] {
                  Checks checks;
                  VantorLog* log = VantorLog::Instance();
                  LogContext* context = log->GetContext();
                  // The limit runs from 1 to 32766. Beyond it the error is KX_E2BIG, while zero is
                  // KX_EINVAL, so a caller can tell the two apart.
                  checks.Expect(log->SetBufferedLogLimit(32766), "32766");
                  checks.Expect(!log->SetBufferedLogLimit(32767), "32767");
                  checks.ExpectEq(GetLastErrorNo(), static_cast<uint32_t>(KX_E2BIG), "E2BIG");
                  checks.Expect(!log->SetBufferedLogLimit(0), "0");
                  checks.ExpectEq(GetLastErrorNo(), static_cast<uint32_t>(KX_EINVAL), "EINVAL");
                  // Each starts at 7 so that a getter writing to its outputs in spite of its false
                  // answer would show: untouched, they still add up to 21.
                  int a = 7, b = 7, c = 7;
                  // A period of 0 is accepted as the way to turn the limit off, and is no error.
                  checks.Expect(!log->SetRateLimitOnSingleLog(10, 0, 5), "period 0");
                  checks.Expect(!log->GetRateLimitOnSingleLog(a, b, c), "disarmed");
                  checks.ExpectEq(a + b + c, 21, "outputs untouched");
                  checks.Expect(log->SetRateLimitOnSingleLog(10, 100, 5), "armed");
                  checks.Expect(
                      log->GetRateLimitOnSingleLog(a, b, c) && a == 10 && b == 100 && c == 5,
                      "read");
                  checks.Expect(!log->SetMaxFileSize(0), "0");
                  // One more than 2^20. Both ends of the range, 1 and 1048576, are allowed.
                  checks.Expect(!log->SetMaxFileSize(1048577), "1048577");
                  checks.Expect(log->SetMaxFileSize(1) && log->SetMaxFileSize(1048576), "bounds");
                  checks.ExpectEq(log->GetVersionString(),
                                  std::string("1.15.1-vanilla-2024-11-05-13:11:17"), "version");
                  int major = 0, minor = 0, patch = 0;
                  std::string build;
                  log->GetVersion(major, minor, patch, build);
                  // The version string is split at its first hyphen: the numbers stand before it,
                  // and the whole rest, with its further hyphens, is the build.
                  checks.Expect(major == 1 && minor == 15 && patch == 1, "numbers");
                  checks.ExpectEq(build, std::string("vanilla-2024-11-05-13:11:17"), "build");
                  checks.ExpectEq(VantorLog::CountSubStr("%str%str %func", "%str"), 2, "count");
                  checks.Expect(log->SetAppName("renamed"), "app name");
                  // From here on the application name and the prefix format are fixed, and later
                  // changes are refused.
                  log->InitDone();
                  // A change of the name makes each logger build a new prefix formatter, so a
                  // refused change must not move this counter.
                  uint64_t version = context->GetAppNameVersion();
                  checks.Expect(!log->SetAppName("late"), "after InitDone");
                  checks.ExpectEq(GetLastErrorNo(), static_cast<uint32_t>(KX_EPERM), "EPERM");
                  checks.ExpectEq(context->GetAppName(), std::string("renamed"), "kept");
                  checks.ExpectEq(context->GetAppNameVersion(), version, "version kept");
                  checks.Expect(!log->SetLogPrefixFormat("[%L]"), "prefix after InitDone");
                  log->SetLogLevel("LOW", log_trace);
                  // The smallest level over all modules is lowered when a module asks for more,
                  // but it is not worked out again when a module is set higher, so it stays at
                  // log_trace.
                  log->SetLogLevel("LOW", log_err);
                  checks.ExpectEq(VantorLog::GetGlobalMinLevel(), log_trace, "min only decreases");
                  return checks.failures;
              }),
              "");
}

TEST(LogFailures, ReportedTenTimesThenSilently) {
    EXPECT_EQ(RunInChildProcess([] {
                  Checks checks;
                  VantorLog* log = VantorLog::Instance();
                  log->SetErrorOutputConsoleEnable(false);
                  std::atomic<int> reports{0};
                  log->SetErrorOutputFunc([&](const char*, int) { ++reports; });
                  // A valid address, so the length of 0 is the only thing wrong with the call.
                  const uint8_t byte = 1;
                  // Each of the 15 calls still answers false; after the tenth the failures are
                  // just no longer reported.
                  for (int i = 0; i < 15; ++i) {
                      checks.Expect(
                          !wrapper::detail::LogBinary("FAIL", ModuleId("FAIL"), wrapper::log_err,
                                                      __FILE__, __LINE__, 9, "x", &byte, 0),
                          "length 0 fails");
                  }
                  checks.ExpectEq(reports.load(), 10, "reports");
                  // The function refers to the local counter, so it is taken out before the
                  // counter goes.
                  log->SetErrorOutputFunc(nullptr);
                  return checks.failures;
              }),
              "");
}

TEST(LogRateLimits, PerLoggerLimitSparesPositionZero) {
    EXPECT_EQ(RunInChildProcess([] {
                  log_test::TempDir dir;
                  log_test::CapturedFd out(1, dir.File("out"));
                  log_test::CapturedFd err(2, dir.File("err"));
                  Checks checks;
                  VantorLog* log = VantorLog::Instance();
                  log->SetLogLevel("RL", log_info);
                  int a = 0, b = 0, c = 0;
                  // A count of 0 is accepted and disarms the limit, and the getter then answers
                  // false with KX_ENOTSUP.
                  checks.Expect(
                      log->SetLogRateLimit("RL", 0, 100, 5) && !log->GetLogRateLimit("RL", a, b, c),
                      "disarm");
                  checks.ExpectEq(GetLastErrorNo(), static_cast<uint32_t>(KX_ENOTSUP), "ENOTSUP");
                  // Two records in 60 s. The period is long against the test, so it cannot begin
                  // anew between the calls below.
                  checks.Expect(log->SetLogRateLimit("RL", 2, 60000, 0), "arm");
                  int passed = 0;
                  for (int i = 0; i < 5; ++i) {
                      // The same position each time. The first two calls pass and the other three
                      // are refused, and the refusal can be read from the return value and from
                      // KX_EBUSY.
                      passed += wrapper::detail::LogFmt("RL", ModuleId("RL"), wrapper::log_info,
                                                        __FILE__, __LINE__, 77, "limited")
                                    ? 1
                                    : 0;
                  }
                  checks.ExpectEq(passed, 2, "two pass");
                  checks.ExpectEq(GetLastErrorNo(), static_cast<uint32_t>(KX_EBUSY), "EBUSY");
                  // The allowance is used up by now, so this record gets through only because a
                  // position of 0 is exempt.
                  checks.Expect(wrapper::detail::LogFmt("RL", ModuleId("RL"), wrapper::log_info,
                                                        __FILE__, __LINE__, 0, "exempt"),
                                "position 0 passes");
                  return checks.failures;
              }),
              "");
}

TEST(LogRateLimits, PerLineLimitEndsWithANotice) {
    EXPECT_EQ(
        RunInChildProcess([] {
            log_test::TempDir dir;
            log_test::CapturedFd err(2, dir.File("err"));
            Checks checks;
            VantorLog* log = VantorLog::Instance();
            std::vector<std::string> texts;
            // Without a prefix the texts can be compared as a whole.
            log->SetLogPrefixFormat("");
            CollectConsoleTexts(log, texts);
            log->SetLogLevel("LINE", log_info);
            // The console has to be disabled for its option to change, since a sink in use refuses
            // settings.
            log->ToggleSinkEnable("console", false);
            log->SetSinkConfig("console", "ShowColor", "false");
            log->ToggleSinkEnable("console", true);
            // One record in 60 s for each line, and after two drops the next record is let through
            // along with a notice.
            checks.Expect(log->SetRateLimitOnSingleLog(1, 60000, 2), "armed");
            // 0x4000 + 42 is 16426. The table of lines is smaller than the range of positions, so
            // the two positions meet in one entry and share its allowance and its count of drops.
            const uint64_t pos = 0x4000 | 42;  // shares its entry with 42
            auto emit = [&](uint64_t p) {
                return wrapper::detail::LogFmt("LINE", ModuleId("LINE"), wrapper::log_info,
                                               "dir/site.cpp", 9, p, "line");
            };
            // The calls in order: the first uses up the allowance, the next two are dropped, one
            // under each position, and the fourth finds max_dropped reached and passes, with the
            // notice put ahead of it.
            checks.Expect(emit(pos), "first passes");
            checks.Expect(!emit(42), "same entry: dropped");
            checks.ExpectEq(GetLastErrorNo(), static_cast<uint32_t>(KX_EBUSY), "EBUSY");
            checks.Expect(!emit(pos), "still dropping");
            checks.Expect(emit(pos), "max_dropped reached: passes after the notice");
            checks.Expect(emit(0), "position 0 is never limited");
            log->SendFlushMarker(__FILE__, __LINE__);
            // The five are the first line, the notice, the line after it, the line at position 0,
            // and the flush marker.
            checks.ExpectEq(texts.size(), 5u, "records");
            if (texts.size() == 5) {
                checks.ExpectEq(
                    texts[1],
                    std::string("dropped 2 logs(generated by site.cpp:9) due to rate limit\n"),
                    "notice");
                checks.ExpectEq(texts[2], std::string("line\n"), "record after the notice");
            }
            return checks.failures;
        }),
        "");
}

TEST(LogDispatch, RecordBoundToADisabledSinkReachesNoSink) {
    EXPECT_EQ(RunInChildProcess([] {
                  Checks checks;
                  VantorLog* log = VantorLog::Instance();
                  LogContext* context = log->GetContext();
                  // A sink made this way starts disabled, and it is left so on purpose.
                  context->CreateSink("console", "quiet");
                  log->SetModuleSink("QUIET", "quiet");
                  log->SetLogLevel("QUIET", log_info);
                  LogStats console_before;
                  log->GetSinkStats("console", console_before);
                  wrapper::detail::LogFmt("QUIET", ModuleId("QUIET"), wrapper::log_info, __FILE__,
                                          __LINE__, 3, "x");
                  log->SendFlushMarker(__FILE__, __LINE__);
                  LogStats console, quiet;
                  log->GetSinkStats("console", console);
                  log->GetSinkStats("quiet", quiet);
                  // Zero received, not merely zero saved: a sink that is asked and refuses would
                  // still count the record, so the dispatcher must have passed it over.
                  checks.ExpectEq(quiet.received.load(), 0u, "disabled bound sink not offered");
                  // The record does not fall back to the other sinks when its bound sink is
                  // disabled.
                  checks.ExpectEq(console.received.load(), console_before.received.load() + 1,
                                  "only the marker");
                  return checks.failures;
              }),
              "");
}

// Producers wake the dispatcher only when it has announced that it sleeps:
// bursts with pauses between them make it sleep and wake again and again,
// and every record must still arrive, each thread's in its own order.
TEST(LogDispatch, RecordsOfSeveralThreadsArriveCompleteAndInOrder) {
    EXPECT_EQ(RunInChildProcess([] {
                  Checks checks;
                  VantorLog* log = VantorLog::Instance();
                  std::vector<std::string> texts;
                  CollectConsoleTexts(log, texts);
                  log->SetLogLevel("MANY", log_info);
                  // Four threads with 20 bursts of 50 records make 4000, and the serials of each
                  // thread run from 0 to 999 across its bursts.
                  constexpr int kThreads = 4;
                  constexpr int kBursts = 20;
                  constexpr int kPerBurst = 50;
                  std::vector<std::thread> threads;
                  for (int t = 0; t < kThreads; ++t) {
                      threads.emplace_back([t] {
                          for (int b = 0; b < kBursts; ++b) {
                              for (int i = 0; i < kPerBurst; ++i) {
                                  wrapper::detail::LogFmt("MANY", ModuleId("MANY"),
                                                          wrapper::log_info, __FILE__, __LINE__,
                                                          4, "record t{} n{}", t, b * kPerBurst + i);
                              }
                              // Between 2 and 3.5 ms, longer than the dispatcher's first waits of
                              // 1 ms, so it can fall asleep between bursts. The pauses differ by
                              // thread, which keeps the bursts from running in step.
                              os::utils::thread_sleep(2000 + 500 * t);
                          }
                      });
                  }
                  for (auto& thread : threads) thread.join();
                  log->SendFlushMarker(__FILE__, __LINE__);
                  const ThreadRecords got = CountThreadRecords(texts, kThreads);
                  checks.ExpectEq(got.records, kThreads * kBursts * kPerBurst, "records");
                  checks.Expect(got.ordered, "each thread's records in order");
                  return checks.failures;
              }),
              "");
}

// Producers that outrun the dispatcher: with a short queue they wait for room
// again and again; with the full queue the shared block store runs dry and
// blocks are allocated and handed back beyond its size. Either way every
// record arrives once, each thread's in its own order, and is counted saved.
TEST(LogDispatch, ProducersOutrunningTheDispatcherLoseNothing) {
    // The same producers under two queue limits, so that one run waits for room and the other uses
    // up the shared blocks.
    struct Case {
        const char* name;
        uint32_t limit;
        int per_thread;
    };
    // 12000 records against a queue of 40, and 24000 against the largest limit there is.
    const Case cases[] = {
        {"short queue", 40, 3000},
        {"store runs dry", 32766, 6000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunInChildProcess([&c] {
                      Checks checks;
                      VantorLog* log = VantorLog::Instance();
                      std::vector<std::string> texts;
                      CollectConsoleTexts(log, texts);
                      log->SetLogLevel("RUSH", log_info);
                      // The limit must be in force before the first producer starts.
                      checks.Expect(log->SetBufferedLogLimit(c.limit), "limit");
                      constexpr int kThreads = 4;
                      std::vector<std::thread> threads;
                      for (int t = 0; t < kThreads; ++t) {
                          threads.emplace_back([t, &c] {
                              for (int i = 0; i < c.per_thread; ++i) {
                                  wrapper::detail::LogFmt("RUSH", ModuleId("RUSH"),
                                                          wrapper::log_info, __FILE__, __LINE__,
                                                          6, "record t{} n{}", t, i);
                              }
                          });
                      }
                      for (auto& thread : threads) thread.join();
                      log->SendFlushMarker(__FILE__, __LINE__);
                      const ThreadRecords got = CountThreadRecords(texts, kThreads);
                      // The product is formed in 64 bits to match the type of the counters it is
                      // compared with.
                      const uint64_t total = static_cast<uint64_t>(kThreads) * c.per_thread;
                      checks.ExpectEq(got.records, static_cast<int>(total), "records");
                      checks.Expect(got.ordered, "each thread's records in order");
                      LogStats stats;
                      // The counters belong to the module's logger, so the flush marker does not
                      // appear among them and the totals match exactly.
                      log->GetLogStats("RUSH", stats);
                      checks.ExpectEq(stats.received.load(), total, "received");
                      checks.ExpectEq(stats.saved.load(), total, "saved");
                      checks.ExpectEq(stats.dropped.load(), 0u, "dropped");
                      return checks.failures;
                  }),
                  "")
            << c.name;
    }
}

// Waits for done with a bound; a thread still running at the bound is left
// behind (the test's process ends with the body).
bool JoinWithin(std::vector<std::thread>& threads, const std::atomic<int>& done,
                std::chrono::seconds bound) {
    // Each thread must raise done as its last act: when the count equals the number of threads,
    // the joins below return at once.
    const bool ended = WaitFor([&] { return done.load() == static_cast<int>(threads.size()); },
                               bound);
    for (auto& thread : threads) {
        if (ended) {
            thread.join();
        } else {
            // A thread that is neither joined nor detached ends the process when its object is
            // destroyed, which would hide the failure that is being reported.
            thread.detach();
        }
    }
    return ended;
}

// A producer that finds the queue full and is held between that look and
// its wait while the dispatcher empties the queue still gets its room: no
// other record will come to wake it.
TEST(LogDispatch, ProducerHeldBeforeItsWaitForRoomStillGetsIt) {
    EXPECT_EQ(RunInChildProcess([] {
                  Checks checks;
                  VantorLog* log = VantorLog::Instance();
                  log->ToggleSinkEnable("console", false);
                  log->SetLogLevel("ROOM", log_info);
                  // With the shortest queue a single producer finds it full almost at once.
                  checks.Expect(log->SetBufferedLogLimit(1), "limit");
                  // The hook below is a lambda without captures, so what it uses has to be static.
                  static LogQueue* queue = log->GetContext()->GetLogQueue();
                  static std::atomic<int> held{0};
                  // Called after a producer has found the queue full and before it waits. The
                  // first call stays here until head meets tail, which means the queue has been
                  // emptied and the dispatcher's chance to wake the producer may have passed
                  // already. Later calls go straight on.
                  LogQueue::before_room_wait = [] {
                      if (held.fetch_add(1) == 0)
                          WaitFor([] { return queue->head.load() == queue->tail.load(); });
                  };
                  std::atomic<int> done{0};
                  std::vector<std::thread> producer;
                  producer.emplace_back([&] {
                      // The loop ends as soon as the hook has been reached, so no further record
                      // can cover up a lost wake-up. The upper count just keeps the loop finite.
                      for (int i = 0; i < 1000000 && held.load() == 0; ++i)
                          VNLOG_FMT("ROOM", wrapper::log_info, "record {}", i);
                      done.fetch_add(1);
                  });
                  // A lost wake-up shows as a failure after 20 s and not as a test that hangs.
                  checks.Expect(JoinWithin(producer, done, std::chrono::seconds(20)),
                                "the producer ran to its end");
                  // Without this the test could pass because the queue was never full, having
                  // tested nothing.
                  checks.Expect(held.load() > 0, "the producer found the queue full");
                  LogQueue::before_room_wait = nullptr;
                  return checks.failures;
              }),
              "");
}

// The shortest queues, several producers and a thread of flush markers: all
// of them run to their end.
TEST(LogDispatch, ShortestQueuesWithFlushMarkersRunToTheEnd) {
    for (uint32_t limit : {1u, 2u, 3u}) {
        EXPECT_EQ(RunInChildProcess([limit] {
                      Checks checks;
                      VantorLog* log = VantorLog::Instance();
                      std::vector<std::string> texts;
                      CollectConsoleTexts(log, texts);
                      log->SetLogLevel("RUSH", log_info);
                      checks.Expect(log->SetBufferedLogLimit(limit), "limit");
                      constexpr int kProducers = 4;
                      constexpr int kPerThread = 5000;
                      std::atomic<int> done{0};
                      // Keeps the marker thread going for as long as the producers run, so markers
                      // and records compete for the few places throughout.
                      std::atomic<bool> producing{true};
                      std::vector<std::thread> threads;
                      for (int t = 0; t < kProducers; ++t) {
                          threads.emplace_back([t, &done] {
                              for (int i = 0; i < kPerThread; ++i)
                                  VNLOG_FMT("RUSH", wrapper::log_info, "record t{} n{}", t, i);
                              done.fetch_add(1);
                          });
                      }
                      threads.emplace_back([&] {
                          while (producing.load()) log->SendFlushMarker(__FILE__, __LINE__);
                          done.fetch_add(1);
                      });
                      // Waits for the four producers alone; the marker thread goes on until
                      // producing is cleared and raises done to five only then.
                      const bool produced = WaitFor(
                          [&] { return done.load() == kProducers; }, std::chrono::seconds(60));
                      producing.store(false);
                      checks.Expect(produced && JoinWithin(threads, done, std::chrono::seconds(20)),
                                    "every producer and the marker thread ran to the end");
                      // A flush marker on a queue that is stuck would block, so the failure is
                      // returned before the next one is sent.
                      if (!checks.failures.empty()) return checks.failures;
                      log->SendFlushMarker(__FILE__, __LINE__);
                      const ThreadRecords got = CountThreadRecords(texts, kProducers);
                      // Four times 5000 records. The markers in between are not counted, as their
                      // texts do not match.
                      checks.ExpectEq(got.records, kProducers * kPerThread, "records");
                      return checks.failures;
                  }),
                  "")
            << "limit " << limit;
    }
}

// After a long idle spell the dispatcher waits for seconds at a time: a
// record must still wake it at once.
TEST(LogDispatch, RecordWakesAnIdleDispatcher) {
    EXPECT_EQ(RunInChildProcess([] {
                  Checks checks;
                  VantorLog* log = VantorLog::Instance();
                  std::vector<std::string> texts;
                  CollectConsoleTexts(log, texts);
                  log->SetLogLevel("IDLE", log_info);
                  // Ten waits of 1 ms and ten of 100 ms lead to waits of 10 s.
                  os::utils::thread_sleep(1500000);
                  // The waits so far come to 10 * 1 + 10 * 100 = 1010 ms, less than the 1.5 s
                  // slept, so the dispatcher is in its first wait of 10 s and has about 9.5 s of
                  // it left.
                  const auto start = std::chrono::steady_clock::now();
                  wrapper::detail::LogFmt("IDLE", ModuleId("IDLE"), wrapper::log_info, __FILE__,
                                          __LINE__, 5, "awake");
                  log->SendFlushMarker(__FILE__, __LINE__);
                  const double seconds =
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                          .count();
                  bool delivered = false;
                  for (const auto& text : texts)
                      delivered = delivered || text.find("awake") != std::string::npos;
                  checks.Expect(delivered, "record delivered");
                  // The bound lies far above the time a wake-up takes and well below what was left
                  // of the wait, so a slow machine and a missed wake-up can be told apart.
                  checks.Expect(seconds < 5.0, "woken by the record, not by the timeout");
                  return checks.failures;
              }),
              "");
}

// A record whose field's formatter, the host's code, logs a record of its
// own: both are written, the formatter's first.
TEST(LogDispatch, AFormatterOfTheHostsThatLogsHasItsRecordWritten) {
    const std::string told = RunInChildProcess([] {
        log_test::TempDir dir;
        const std::string path = dir.File("nested.log");
        auto* log = wrapper::VantorLogWrapper::Instance();
        log->SetLogLevel("NEST", wrapper::log_info);
        log->ToggleSinkEnable("console", false);
        // Both records go to one file, so that their order can be read from their places in the
        // text.
        if (!log->SetFileSinkConfig(path, 16, 1, nullptr, true)) return std::string("no file sink");
        VNLOG_FMT("NEST", wrapper::log_info, "outer {}", LogsWhenFormatted{5});
        log->SendFlushMarker(__FILE__, __LINE__);
        const std::string text = log_test::ReadFile(path);
        const size_t inner = text.find("from the formatter 5\n");
        const size_t outer = text.find("outer 5\n");
        // The inner record comes first because the outer one cannot be queued before its field has
        // been formatted.
        if (inner == std::string::npos || outer == std::string::npos || inner > outer)
            return "written: " + text;
        return std::string();
    });
    EXPECT_EQ(told, "");
}

// A host that changes its zone (TZ, then tzset) while it logs: the records
// show the new zone from the dispatcher's next look at it on, a second or
// two after the change, and never the old zone again once they do.
TEST(LogLocalTime, AZoneTheHostChangesReachesTheRecordsWithinSeconds) {
    const std::string told = RunInChildProcess([] {
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
        log_test::TempDir dir;
        const std::string path = dir.File("zone.log");
        auto* log = wrapper::VantorLogWrapper::Instance();
        // The prefix prints the local time, while the message will hold the seconds since the
        // epoch, which do not depend on the zone. The two together show which zone a record was
        // rendered in.
        if (!log->SetLogPrefixFormat("[%H:%M:%S]")) return std::string("no prefix");
        log->SetLogLevel("TZ", wrapper::log_info);
        log->ToggleSinkEnable("console", false);
        if (!log->SetFileSinkConfig(path, 16, 1, nullptr, true)) return std::string("no file sink");
        // The zone of a record: 0 the old (UTC), 1 the new (UTC+5), -1 neither.
        auto zone_of = [](const std::string& shown, time_t at) {
            // The message takes its time a moment before the record takes its own, so the clock
            // may have moved on by a second in between.
            for (const time_t t : {at, at + 1}) {
                for (int zone = 0; zone < 2; ++zone) {
                    // Works out the local time by adding the offset and reading the result with
                    // gmtime_r, which ignores TZ. For 12:00:00 UTC the old zone shows 12:00:00 and
                    // the new one 17:00:00.
                    const time_t local = t + zone * 5 * 3600;
                    struct tm civil {};
                    ::gmtime_r(&local, &civil);
                    char text[16];
                    std::strftime(text, sizeof(text), "%H:%M:%S", &civil);
                    if (shown == text) return zone;
                }
            }
            return -1;
        };
        // Reads the whole file again at each call and gives one zone for each record, in the order
        // written. Lines of another form, such as the flush marker's, are left out, which keeps
        // the indexes below in step with the calls of log_one.
        auto records = [&] {
            std::vector<int> zones;
            std::istringstream lines(log_test::ReadFile(path));
            std::string line;
            while (std::getline(lines, line)) {
                long long at = 0;
                char shown[16] = {};
                // Up to eight digits and colons are taken, which is the length of a time, so the
                // 16 bytes of shown hold them and their ending zero.
                if (std::sscanf(line.c_str(), "[%8[0-9:]] at %lld", shown, &at) == 2)
                    zones.push_back(zone_of(shown, static_cast<time_t>(at)));
            }
            return zones;
        };
        auto log_one = [&] {
            VNLOG_FMT("TZ", wrapper::log_info, "at {}", static_cast<long long>(::time(nullptr)));
            log->SendFlushMarker(__FILE__, __LINE__);
        };
        // These five are written before the zone changes, and the check on i < 5 below relies on
        // their number.
        for (int i = 0; i < 5; ++i) log_one();
        ::setenv("TZ", "<+05>-5", 1);
        ::tzset();
        // In TZ the sign is turned round: "<+05>-5" names a zone five hours ahead of UTC. Each
        // look logs a record, as the zone can be seen only in what is written.
        const bool seen = WaitFor(
            [&] {
                log_one();
                const std::vector<int> zones = records();
                return !zones.empty() && zones.back() == 1;
            },
            std::chrono::seconds(30));
        // Another second or more of records after the change was seen, to catch a rendering that
        // falls back to the old zone.
        for (int i = 0; i < 20; ++i) {
            log_one();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!seen) return std::string("no record showed the new zone within 30 s");
        const std::vector<int> zones = records();
        std::string wrong;
        bool new_zone = false;
        for (size_t i = 0; i < zones.size(); ++i) {
            if (zones[i] < 0) wrong += "record " + std::to_string(i) + " shows neither zone; ";
            if (i < 5 && zones[i] != 0) wrong += "record " + std::to_string(i) + " before the change shows the new zone; ";
            if (new_zone && zones[i] == 0) wrong += "record " + std::to_string(i) + " shows the old zone again; ";
            // Set after the checks of the same record, so the first record in the new zone passes
            // and only an old one behind it is a fault.
            new_zone = new_zone || zones[i] == 1;
        }
        return wrong;
    });
    EXPECT_EQ(told, "");
}

TEST(LogExitOnCritical, DecliningFunctionKeepsTheProcess) {
    EXPECT_EQ(RunInChildProcess([] {
                  log_test::TempDir dir;
                  log_test::CapturedFd out(1, dir.File("out"));
                  log_test::CapturedFd err(2, dir.File("err"));
                  Checks checks;
                  VantorLog* log = VantorLog::Instance();
                  int calls = 0;
                  // The function is asked at each critical record and decides whether the process
                  // ends: it answers false for the module "CRIT", so the process goes on.
                  log->EnableExitOnCritical(5, [&](const char* module, const char*) {
                      ++calls;
                      return std::string(module) != "CRIT";
                  });
                  for (int i = 0; i < 2; ++i) {
                      wrapper::detail::LogFmt("CRIT", ModuleId("CRIT"), wrapper::log_critical,
                                              __FILE__, __LINE__, 11, "bad {}", i);
                  }
                  checks.ExpectEq(calls, 2, "asked twice, process goes on");
                  checks.ExpectEq(err.Text(), std::string(), "nothing written");
                  return checks.failures;
              }),
              "");
}

TEST(LogExitOnCritical, AcceptedExitEndsWithTheCode) {
    // The child ends inside the log library, so the parent owns the directory.
    log_test::TempDir dir;
    // Forked directly and not through RunInChildProcess, because here the exit code is what is
    // tested and the body does not come to its end.
    kx_test::ChildProcess child;
    ASSERT_TRUE(child.Fork([&] {
        log_test::CapturedFd out(1, dir.File("out"));
        log_test::CapturedFd err(2, dir.File("err"));
        // Without a function there is nobody to decline, and the first critical record ends the
        // process.
        VantorLog::Instance()->EnableExitOnCritical(5, nullptr);
        wrapper::detail::LogFmt("CRIT", ModuleId("CRIT"), wrapper::log_critical, __FILE__, __LINE__,
                                11, "fatal");
        // Reached only if the process was not ended; a code other than 5 makes that visible in the
        // parent.
        return 99;
    }));
    EXPECT_EQ(child.WaitExit(), 5);
}

TEST(LogErrorOutput, PrefixTextAndChannels) {
    EXPECT_EQ(RunInChildProcess([] {
                  log_test::TempDir dir;
                  Checks checks;
                  LogContext* context = VantorLog::Instance()->GetContext();
                  std::vector<std::string> texts;
                  context->SetErrorOutputFunc(
                      [&](const char* text, int length) { texts.emplace_back(text, length); });
                  {
                      log_test::CapturedFd err(2, dir.File("err"));
                      // The path is cut to its last part, and the line end that the message lacks
                      // is added. The next call brings its own line end, which must not be
                      // doubled, and a negative line number is printed as it is.
                      context->ErrorOutput("some/dir/main_loop", 120, "text %d", 1);
                      context->ErrorOutput("plain", -3, "ends\n");
                      // The prefix opens with the process id and the application's name, which is
                      // the name of the test program until another is set.
                      std::string expected_start =
                          "[" + std::to_string(context->GetPid()) + ":log_core_test ";
                      checks.Expect(err.Text().rfind(expected_start, 0) == 0,
                                    "prefix of " + err.Text());
                  }
                  checks.ExpectEq(texts.size(), 2u, "function got both");
                  if (texts.size() == 2) {
                      checks.Expect(texts[0].find("] main_loop:120 text 1\n") != std::string::npos,
                                    texts[0]);
                      // "plain:-3 ends\n" is 14 characters long and must be the very end of the
                      // report.
                      checks.Expect(texts[1].size() > 12 &&
                                        texts[1].substr(texts[1].size() - 14) == "plain:-3 ends\n",
                                    texts[1]);
                  }
                  // The function goes on receiving reports with the console channel off; the two
                  // are independent.
                  VantorLog::Instance()->SetErrorOutputConsoleEnable(false);
                  checks.Expect(context->SetAppName("renamed"), "rename");
                  context->ErrorOutput(std::string("raw\n"));
                  // The prefix uses the name in force when the report is made, and a ready-made
                  // string gets the prefix as a formatted one does.
                  checks.Expect(texts.back().find(":renamed ") != std::string::npos, texts.back());
                  return checks.failures;
              }),
              "");
}

TEST(LogErrorOutput, FileNamesAndRotation) {
    EXPECT_EQ(
        RunInChildProcess([] {
            log_test::TempDir dir;
            Checks checks;
            LogContext* context = VantorLog::Instance()->GetContext();
            context->SetErrorOutputConsoleEnable(false);
            struct Case {
                std::string path;
                std::string message;
            };
            // Each name fails a different check: empty, a space, which is reported by its code
            // 0x20, and a byte 0xC0 with nothing behind it, which is not valid UTF-8.
            const Case bad[] = {
                {"", "filename is empty"},
                {dir.File("a b"), "filename includes unsupported char: [0x20/ ]"},
                {dir.File("x\xC0"), "filename is bad-encoded"},
            };
            for (const auto& c : bad) {
                checks.Expect(!context->SetErrorOutputFile(c.path), "refused " + c.path);
                checks.ExpectEq(GetLastErrorNo(), static_cast<uint32_t>(KX_EINVAL), "EINVAL");
                // Compares the bare message, whereas the other tests search for a part of what
                // GetLastErrorMsg returns.
                checks.ExpectEq(std::string(errorno::log_error_msg), c.message, "message");
            }
            // The directory "err" does not exist yet; setting the file makes it.
            std::string path = dir.File("err/errors.log");
            checks.Expect(context->SetErrorOutputFile(path), "file");
            checks.Expect(log_test::ReadFile(dir.File("err/.errors.log.lock")).empty(),
                          "lock file");
            // A process has one error file, and the first stays: a second path is refused and not
            // switched to.
            checks.Expect(!context->SetErrorOutputFile(dir.File("other.log")), "second file");
            checks.ExpectEq(GetLastErrorNo(), static_cast<uint32_t>(KX_EEXIST), "EEXIST");
            checks.ExpectEq(context->GetErrorOutputFile(), path, "first stays");
            context->ErrorOutput(__FILE__, __LINE__, "first report");
            checks.Expect(log_test::ReadFile(path).find("first report") != std::string::npos,
                          "written");

            // A file that reaches the size limit moves to ".1" before the next report.
            std::mutex identity_guard;
            // An output of the test's own, so that the small limit does not touch the one the
            // context uses. It holds a pointer to identity, which is therefore declared first and
            // destroyed last.
            ProcessIdentity identity(identity_guard, context->GetPid(), context->GetAppName());
            LogErrorOutput output(&identity, nullptr);
            output.SetConsoleOutputEnable(false);
            output.SetMaxFileSizeForTest(1000);
            std::string small = dir.File("small.log");
            checks.Expect(output.SetOutputFile(small), "small file");
            // One report of more than the limit of 1000. It is still written whole, because the
            // size is looked at before a report and not during it.
            output.Output(std::string(1200, 'r') + "\n");
            // This call finds the file over the limit, moves it away and starts a new one.
            output.Output(std::string("after rotation\n"));
            // More than 1200, since the prefix and the line end come on top of the text.
            checks.ExpectEq(log_test::ReadFile(small + ".1").size() > 1200, true, "rotated away");
            checks.Expect(log_test::ReadFile(small).find("after rotation") != std::string::npos,
                          "new file");
            checks.Expect(log_test::ReadFile(small).find("rrr") == std::string::npos,
                          "old text gone");
            return checks.failures;
        }),
        "");
}

// An unbuffered record that the queue refuses is lost: the call must say so.
TEST(LogFaults, RefusedUnbufferedRecordIsADrop) {
    EXPECT_EQ(RunInChildProcess([] {
                  log_test::TempDir dir;
                  log_test::CapturedFd err(2, dir.File("err"));
                  Checks checks;
                  VantorLog* log = VantorLog::Instance();
                  log->SetBlockingMode(false);
                  log->SetBufferedLogLimit(1);  // every non-blocking put is refused
                  log->SetUnbufferedLevel(log_err);
                  log->SetLogLevel("UNB", log_info);
                  // The call answers true although the record was dropped; the loss shows in the
                  // error number and in the statistics. A buffered record has no promise of being
                  // written when the call returns.
                  checks.Expect(wrapper::detail::LogFmt("UNB", ModuleId("UNB"), wrapper::log_info,
                                                        __FILE__, __LINE__, 1, "buffered"),
                                "a buffered drop is not an error of the call");
                  checks.ExpectEq(GetLastErrorNo(), static_cast<uint32_t>(KX_ENORESOURCE),
                                  "buffered ENORESOURCE");
                  // At the unbuffered level a true answer means that the record was written, so
                  // here the same refusal has to come back as false.
                  checks.Expect(!wrapper::detail::LogFmt("UNB", ModuleId("UNB"), wrapper::log_err,
                                                         __FILE__, __LINE__, 2, "unbuffered"),
                                "unbuffered drop fails");
                  checks.ExpectEq(GetLastErrorNo(), static_cast<uint32_t>(KX_ENORESOURCE),
                                  "ENORESOURCE");
                  LogStats stats;
                  log->GetLogStats("UNB", stats);
                  checks.ExpectEq(stats.saved.load(), 0u, "nothing saved");
                  checks.ExpectEq(stats.dropped.load(), 2u, "both dropped");
                  return checks.failures;
              }),
              "");
}

// After the core is released at exit, calls answer false instead of using it.
TEST(LogFaults, CallsAfterReleaseAnswerFalse) {
    EXPECT_EQ(
        RunInChildProcess([] {
            Checks checks;
            // The wrapper is fetched before the release and used after it, as a host does that
            // logs from its own exit code.
            auto* wrap = wrapper::VantorLogWrapper::Instance();
            wrap->SetLogLevel("LATE", wrapper::log_info);
            VantorLog::Release();
            checks.Expect(VantorLog::Instance() == nullptr, "released");
            const uint64_t id = ModuleId("LATE");
            // Each entry of the wrapper is tried once, as each has to look for the released core
            // by itself.
            checks.Expect(!wrapper::detail::LogLevelEnabled("LATE", id, wrapper::log_info),
                          "level");
            checks.Expect(
                !wrapper::detail::LogFmt("LATE", id, wrapper::log_info, __FILE__, __LINE__, 1, "x"),
                "fmt");
            checks.Expect(!wrapper::detail::LogPrintfC("LATE", id, wrapper::log_err, __FILE__,
                                                       __LINE__, 1, "x"),
                          "printf");
            checks.Expect(!wrapper::detail::LogPrintf("LATE", id, wrapper::log_err, __FILE__,
                                                      __LINE__, 1, "x"),
                          "printf-style");
            const uint8_t byte = 1;
            checks.Expect(!wrapper::detail::LogBinary("LATE", id, wrapper::log_err, __FILE__,
                                                      __LINE__, 1, nullptr, &byte, 1),
                          "binary");
            // The record is sent when the temporary is destroyed at the end of the statement, so
            // the stream has to take the text even though it goes nowhere.
            wrapper::detail::StreamLogWrapper(" LATE", id, wrapper::log_err, __FILE__, __LINE__, 1)
                    .stream()
                << "lost";
            checks.Expect(!wrap->SetLogLevel("LATE", wrapper::log_info), "set level");
            // With the core gone no level is in force, so the answer is log_never.
            checks.ExpectEq(wrap->GetLogLevel("LATE"), wrapper::log_never, "get level");
            checks.Expect(!wrap->ToggleSinkEnable("console", true), "toggle");
            // Must return although there is no dispatcher left to answer the marker.
            wrap->SendFlushMarker(__FILE__, __LINE__);
            wrap->SetUnbufferedLevel(wrapper::log_err);
            checks.ExpectEq(wrap->GetLogPrefixFormat(), std::string(), "prefix");
            return checks.failures;
        }),
        "");
}

std::atomic<int> failing_waits{0};
// Stands in for sem_timedwait: it fails with EINVAL as many times as failing_waits says and then
// passes calls through. The count is read and lowered in two steps, which is enough for a single
// waiting thread.
int FailingTimedWait(sem_t* sem, const struct timespec* deadline) {
    if (failing_waits.load() > 0) {
        failing_waits.fetch_sub(1);
        errno = EINVAL;
        return -1;
    }
    return ::sem_timedwait(sem, deadline);
}

// An unexpected semaphore error must not end the dispatcher for good.
TEST(LogFaults, DispatcherSurvivesASemaphoreError) {
    EXPECT_EQ(
        RunInChildProcess([] {
            log_test::TempDir dir;
            log_test::CapturedFd out(1, dir.File("out"));
            Checks checks;
            // Put in place before the first record, as that record starts the thread that reads
            // this pointer.
            LogDispatcher::timed_wait = &FailingTimedWait;
            VantorLog* log = VantorLog::Instance();
            log->SetErrorOutputConsoleEnable(false);
            std::vector<std::string> reports;
            std::mutex mutex;
            // Reports arrive on the dispatcher's thread, hence the mutex around the list.
            log->SetErrorOutputFunc([&](const char* text, int length) {
                std::lock_guard<std::mutex> lock(mutex);
                reports.emplace_back(text, length);
            });
            // The dispatcher starts at the first record.
            log->SetLogLevel("SEM", log_info);
            wrapper::detail::LogFmt("SEM", ModuleId("SEM"), wrapper::log_info, __FILE__, __LINE__,
                                    1, "before");
            log->SendFlushMarker(__FILE__, __LINE__);
            // Set only after the first record has been written, so the dispatcher is known to run
            // and to meet the faults in its ordinary waits.
            failing_waits = 3;
            // The faults come one a wait of the dispatcher's, whose sleeps
            // grow to seconds once it has been idle: a busy machine took
            // more than 2 s for three of them.
            for (int i = 0; i < 60000 && failing_waits.load() > 0; ++i)
                os::utils::thread_sleep(1000);
            // All three must have been used up, or the records that follow would prove nothing
            // about a dispatcher that has seen an error.
            checks.ExpectEq(failing_waits.load(), 0, "faults injected");
            log->SetLogLevel("SEM", log_info);
            wrapper::detail::LogFmt("SEM", ModuleId("SEM"), wrapper::log_info, __FILE__, __LINE__,
                                    1, "after");
            log->SendFlushMarker(__FILE__, __LINE__);  // would block forever without the dispatcher
            checks.Expect(out.Text().find("after") != std::string::npos, "record dispatched");
            // With the function gone no further report is added, and the list can be read without
            // the mutex.
            log->SetErrorOutputFunc(nullptr);
            checks.ExpectEq(reports.size(), 3u, "each fault reported");
            if (!reports.empty()) {
                checks.Expect(
                    reports[0].find("LogDispatcher::DoDispatch wait failed") != std::string::npos,
                    reports[0]);
            }
            return checks.failures;
        }),
        "");
}

TEST(LogFaults, BinaryRecordsReadTheSameWithAndWithoutDescription) {
    EXPECT_EQ(RunInChildProcess([] {
                  Checks checks;
                  LogContext* context = VantorLog::Instance()->GetContext();
                  Logger* logger = context->GetLogger("BIN", true);
                  const uint8_t data[4] = {1, 2, 3, 4};
                  std::vector<std::string> texts;
                  CollectConsoleTexts(context, texts);
                  // The colour option is refused while the console is enabled, so it is switched
                  // off for the change.
                  VantorLog::Instance()->ToggleSinkEnable("console", false);
                  VantorLog::Instance()->SetSinkConfig("console", "ShowColor", "false");
                  VantorLog::Instance()->ToggleSinkEnable("console", true);
                  VantorLog::Instance()->SetLogPrefixFormat("");
                  logger->SetLogLevel(log_trace);
                  // A null and an empty description must give the same text, a blank followed by
                  // the lengths. 4/4 says that all four bytes were kept.
                  logger->LogBinary(log_err, __FILE__, __LINE__, 0, nullptr, data, 4);
                  logger->LogBinary(log_err, __FILE__, __LINE__, 0, "", data, 4);
                  logger->LogBinary(log_err, __FILE__, __LINE__, 0, "desc", data, 4);
                  VantorLog::Instance()->SendFlushMarker(__FILE__, __LINE__);
                  // The fourth is the flush marker.
                  checks.ExpectEq(texts.size(), 4u, "records");
                  if (texts.size() == 4) {
                      checks.ExpectEq(texts[0], std::string(" (BIN: 4/4)\n"), "no description");
                      checks.ExpectEq(texts[1], std::string(" (BIN: 4/4)\n"), "empty description");
                      checks.ExpectEq(texts[2], std::string("desc (BIN: 4/4)\n"), "description");
                  }
                  return checks.failures;
              }),
              "");
}

// A record holds its source file's base name cut to 31 characters, every
// byte after it zero, whatever the name's length (short names are copied in
// pieces of 4 and 8 bytes, longer ones in two of 16).
TEST(LogRecord, FileNameIsTheBaseNameCutTo31) {
    EXPECT_EQ(RunInChildProcess([] {
                  Checks checks;
                  VantorLog* log = VantorLog::Instance();
                  Logger* logger = log->GetContext()->GetLogger("NAMES", true);
                  // The lengths lie on both sides of each step in the copying, 4, 8 and 16, and of
                  // the cut at 31: a name of 31 is whole, while 32 and 45 lose their end.
                  for (size_t length : {0, 1, 3, 4, 7, 8, 15, 16, 17, 30, 31, 32, 45}) {
                      std::string base;
                      // The letters differ along the name, so a piece copied to the wrong place
                      // changes the text.
                      for (size_t i = 0; i < length; ++i) base += static_cast<char>('a' + i % 26);
                      // With and without directories before the name. For length 0 the first path
                      // ends in a slash and must give an empty name; the second would be an empty
                      // path and is skipped.
                      for (const std::string& path : {"dir/sub/" + base, base}) {
                          if (path.empty()) continue;
                          // The record is made but not sent, so its fields can be read here with
                          // no other thread about.
                          LogMsgPtr msg = logger->CreateLogMsg(log_info, path.c_str(), 1, 0);
                          checks.Expect(msg != nullptr, "record for " + path);
                          if (!msg) continue;
                          const char* name = msg->log_info.file_name;
                          const std::string expected = base.substr(0, 31);
                          checks.ExpectEq(std::string(name), expected, "name of " + path);
                          // Comparing the names as strings stops at the first zero, so what lies
                          // behind it is checked byte by byte.
                          bool zeros = true;
                          for (size_t i = expected.size(); i < sizeof(msg->log_info.file_name); ++i)
                              zeros = zeros && name[i] == '\0';
                          checks.Expect(zeros, "zeros after the name of " + path);
                      }
                  }
                  return checks.failures;
              }),
              "");
}

// A producer that passed its stop check while the dispatcher was ending left
// its record in the queue: it must still reach the sinks.
TEST(LogFaults, RecordPutWhileStoppingIsNotLost) {
    EXPECT_EQ(RunInChildProcess([] {
                  Checks checks;
                  VantorLog* log = VantorLog::Instance();
                  LogContext* context = log->GetContext();
                  std::vector<std::string> texts;
                  CollectConsoleTexts(log, texts);
                  log->SetLogLevel("LATE", log_info);
                  // The dispatcher has ended when this returns, so nothing takes the record out of
                  // the queue until the release.
                  log->QuitThreadingMode();
                  Logger* logger = context->GetLogger("LATE", true);
                  LogMsgPtr msg = logger->CreateLogMsg(log_info, __FILE__, __LINE__, 0);
                  // Ten bytes are the nine characters and the ending zero; the size set next
                  // leaves the zero out.
                  std::memcpy(msg->log_buf.payload_addr, "stranded\n", 10);
                  msg->log_buf.payload_size = 9;
                  LogQueue* queue = context->GetLogQueue();
                  {
                      // What a producer does after its stop check passed.
                      std::lock_guard<vantor::vnlog::ProducersLock> lock(queue->queue_mutex);
                      // tail is the number of the last filled place, and the mask folds it into
                      // the ring. The place is filled before tail is stored, because a reader that
                      // sees the new tail takes the record from there at once.
                      uint64_t next = queue->tail.load() + 1;
                      queue->slots[next & LogQueue::kMask] = std::move(msg);
                      queue->tail.store(next);
                  }
                  // The release has to empty the queue before it lets go of the sinks.
                  VantorLog::Release();
                  bool delivered = false;
                  for (const auto& text : texts)
                      delivered = delivered || text.find("stranded") != std::string::npos;
                  checks.Expect(delivered, "stranded record delivered at shutdown");
                  return checks.failures;
              }),
              "");
}

TEST(LogDirectMode, RecordsAreWrittenByTheCallerAfterQuit) {
    EXPECT_EQ(RunInChildProcess([] {
                  log_test::TempDir dir;
                  log_test::CapturedFd out(1, dir.File("out"));
                  Checks checks;
                  VantorLog* log = VantorLog::Instance();
                  log->SetLogLevel("DIR", log_info);
                  log->QuitThreadingMode();
                  // A second call on a dispatcher that has already ended must return and change
                  // nothing.
                  log->QuitThreadingMode();
                  wrapper::detail::LogFmt("DIR", ModuleId("DIR"), wrapper::log_info, __FILE__,
                                          __LINE__, 1, "direct");
                  // Read without a flush marker: in this mode the caller's own thread has written
                  // the record by the time the call returns.
                  checks.Expect(out.Text().find("direct") != std::string::npos,
                                "written at return");
                  return checks.failures;
              }),
              "");
}

// Each prefix or application-name change makes every logger build a new
// formatter; the replaced ones must go once no thread renders with them,
// while other threads keep rendering records through the same loggers.
TEST(LogPrefixRetirement, ReplacedFormattersAreFreedWhileThreadsLog) {
    EXPECT_EQ(
        RunInChildProcess([] {
            Checks checks;
            LogContext* context = VantorLog::Instance()->GetContext();
            constexpr int kModules = 3;
            constexpr int kChanges = 20000;
            constexpr int kThreads = 3;
            std::vector<Logger*> loggers;
            for (int i = 0; i < kModules; ++i) {
                std::string name = "PFX" + std::to_string(i);
                loggers.push_back(context->GetLogger(name.c_str(), true));
            }
            context->SetLogPrefixFormat("<%k>");
            context->SetAppName("appA");
            // Each logger renders once so that it has its formatter when the count is taken; the
            // count then serves as the base for the growth.
            for (Logger* logger : loggers) logger->CreateLogMsg(log_info, __FILE__, __LINE__, 0);
            const int64_t before = PrefixFormatter::LiveCount();
            std::atomic<bool> stop{false};
            std::atomic<int> bad{0};
            // Written only by the thread whose fetch_add saw 0, and read after all threads have
            // been joined, so it needs no lock.
            std::string first_bad;
            std::vector<std::thread> pool;
            for (int t = 0; t < kThreads; ++t) {
                pool.emplace_back([&] {
                    // A bounded share of records, so that a slow build does
                    // not spend its time in these threads.
                    for (int round = 0; round < 500 && !stop.load(); ++round) {
                        for (Logger* logger : loggers) {
                            LogMsgPtr msg = logger->CreateLogMsg(log_info, __FILE__, __LINE__, 0);
                            if (!msg) continue;
                            const LogBuf& buf = msg->log_buf;
                            std::string prefix(buf.header_addr,
                                               static_cast<size_t>(buf.header_size));
                            // The two patterns give "[I][appA]" or "[I][appB]", and "<PFX0>" to
                            // "<PFX2>". A start that matches neither comes from a formatter that
                            // was half replaced or already freed.
                            if (prefix.rfind("[I][app", 0) != 0 && prefix.rfind("<PFX", 0) != 0 &&
                                bad.fetch_add(1) == 0)
                                first_bad = prefix;
                        }
                    }
                });
            }
            for (int i = 0; i < kChanges; ++i) {
                // The pattern and the application name change in turn.
                if (i % 2 == 0) {
                    // The changes run in a cycle of four: the pattern with level and name, appB,
                    // the pattern with the module, appA. Each differs from the value before it, so
                    // none of them is a change to the same setting.
                    context->SetLogPrefixFormat(i % 4 == 0 ? "[%L][%n]" : "<%k>");
                } else {
                    context->SetAppName(i % 4 == 1 ? "appB" : "appA");
                }
                // Every logger renders once with each change, so each builds
                // its formatter anew.
                for (Logger* logger : loggers) logger->CreateLogMsg(log_info, __FILE__, __LINE__, 0);
            }
            stop.store(true);
            for (auto& thread : pool) thread.join();
            checks.ExpectEq(bad.load(), 0, "records with a mixed or broken prefix: " + first_bad);
            // At most the current formatter of each logger and one that a
            // thread was still using at the last change; generous.
            const int64_t grown = PrefixFormatter::LiveCount() - before;
            checks.Expect(grown <= 10 * kModules,
                          "formatters alive after the changes: " + std::to_string(grown));
            return checks.failures;
        }),
        "");
}

// --- fork beside a thread inside a lock ----------------------------------------

using log_test::ForkBegan;
using log_test::SyscallOf;

using log_test::WaitFor;

// A lock the library holds while an application thread waits on something
// outside it: enter() runs in a thread of its own and waits inside the lock
// (in system call waits_in, or, for -1, until phase is 2), release() lets it
// finish, and use() takes the same lock in the child.
struct HeldLock {
    const char* name;
    // Runs on the main thread before the holder starts, and sets up whatever enter() will wait
    // for.
    std::function<void(LogContext*, const std::string& dir)> prepare;
    std::function<void(LogContext*, const std::string& dir)> enter;
    // The number lets the test see from outside that the holder has arrived in its wait, where no
    // code of the test's runs.
    long waits_in;
    std::function<void()> release;
    // Its answer becomes the child's exit code, 0 for true. A lock still held would keep it from
    // returning at all.
    std::function<bool(LogContext*)> use;
};

// A fork made while the holder waits gives a child whose first use of the
// lock returns: the fork waits for the lock to be let go instead of handing
// the child a lock held by a thread it lacks.
TEST(LogFork, ChildFindsFreeTheLocksAThreadHeldAtTheFork) {
    // phase goes from 0, at rest, to 1 when the holder is about to report, 2 inside the
    // application's function, and 3 when it may leave. Each case runs in a process of its own and
    // starts again from 0.
    static int lock_fd = -1;
    static std::atomic<int> phase{0};
    const HeldLock cases[] = {
        {"a file sink's lock, held while its enable waits for the lock file",
         [](LogContext* context, const std::string& dir) {
             // The lock file's name is the log file's with a dot in front and ".lock" behind. The
             // test takes the lock first, and as flock belongs to the open file and not to the
             // process, the sink's own attempt waits even within the same process.
             context->CreateSink("file", "held");
             lock_fd = ::open((dir + "/.held.log.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
             ::flock(lock_fd, LOCK_EX);
         },
         [](LogContext* context, const std::string& dir) {
             (void)context->SetFileSinkConfig(dir + "/held.log", 16, 1, "held", true);
         },
         SYS_flock,
         [] {
             ::flock(lock_fd, LOCK_UN);
             ::close(lock_fd);
         },
         [](LogContext* context) {
             // Flush takes the sink's lock, so it returns in the child only if the lock was free
             // at the fork.
             dynamic_cast<FileBaseSink*>(context->FindSink("held"))->Flush();
             return true;
         }},
        {"the error channel's lock, held while the application's function runs",
         [](LogContext* context, const std::string&) {
             context->SetErrorOutputFunc([](const char*, int) {
                 // Other reports pass straight through. That includes the child's own, which is
                 // made when phase is no longer 1.
                 if (phase.load() != 1) return;
                 phase.store(2);
                 WaitFor([] { return phase.load() == 3; });
             });
         },
         [](LogContext* context, const std::string&) {
             phase.store(1);
             context->ErrorOutput(__FILE__, __LINE__, "held");
         },
         -1, [] { phase.store(3); },
         [](LogContext* context) {
             context->ErrorOutput(__FILE__, __LINE__, "child");
             return true;
         }},
    };
    for (const HeldLock& held : cases) {
        SCOPED_TRACE(held.name);
        EXPECT_EQ(RunInChildProcess([&held] {
                      log_test::TempDir dir;
                      Checks checks;
                      LogContext* context = VantorLog::Instance()->GetContext();
                      context->SetErrorOutputConsoleEnable(false);
                      held.prepare(context, dir.path());
                      std::atomic<pid_t> holder_tid{0};
                      std::thread holder([&] {
                          holder_tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
                          held.enter(context, dir.path());
                      });
                      // The fork may begin only when the holder is known to be inside the lock,
                      // seen by its system call or by phase.
                      checks.Expect(WaitFor([&] {
                                        return held.waits_in >= 0
                                                   ? SyscallOf(holder_tid.load()) == held.waits_in
                                                   : phase.load() == 2;
                                    }),
                                    "the holder waits inside the lock");
                      std::atomic<pid_t> forker_tid{0};
                      std::atomic<bool> forked{false};
                      kx_test::ChildProcess child;
                      // The fork has a thread of its own because it may block until the lock is
                      // let go, and it is the main thread that lets it go.
                      std::thread forker([&] {
                          forker_tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
                          checks.Expect(child.Fork([&] { return held.use(context) ? 0 : 1; }), "fork");
                          forked.store(true);
                      });
                      // Let the holder go once the fork has begun: either the
                      // fork waits for the lock, or it is already made.
                      checks.Expect(ForkBegan(forked, forker_tid), "the fork began");
                      held.release();
                      forker.join();
                      holder.join();
                      // A child stuck on a lock whose owner it lacks shows here as a failure after
                      // 20 s.
                      checks.ExpectEq(child.WaitExit(std::chrono::seconds(20)), 0,
                                      "the child used the lock and ended");
                      return checks.failures;
                  }),
                  "");
    }
}

}  // namespace
}  // namespace vantor::vnlog
