// Behaviour of the exported interface, seen through the public header only.
// GCC 12 warns falsely inside libstdc++'s <regex> when sanitizers are on.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "child_process.h"
#include "compiled_paths.h"
#include "test_support.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace {

using namespace vantor::qvx::vnlog_wrapper;
using log_test::Checks;
using log_test::RunInChildProcess;

// The direct detail:: calls below pass VNLOG_MODULE_ID("TST") beside this name, and expected
// headers spell out "[TST]", so a new text here has to be carried into those literals too.
constexpr const char* kModule = "TST";

// The record texts of captured console output, colour escapes removed.
std::vector<std::string> Records(const std::string& text) {
    // The pattern takes ESC, "[", digits or semicolons, then "m" or "K", which covers the colour
    // start "\x1b[32m" and the "\x1b[m\x1b[K" that stands between the payload and its line feed.
    // Removing them first lets callers compare records as whole strings.
    std::string plain = std::regex_replace(text, std::regex("\x1b\\[[0-9;]*[mK]"), "");
    std::vector<std::string> records;
    size_t start = 0;
    // Each record keeps its line feed, so the lengths checked below count it. Text after the last
    // line feed is dropped: "a\nb\nc" gives "a\n" and "b\n", and empty text gives no records.
    for (size_t pos = plain.find('\n'); pos != std::string::npos; pos = plain.find('\n', start)) {
        records.push_back(plain.substr(start, pos - start + 1));
        start = pos + 1;
    }
    return records;
}

// Runs body with standard output captured and flushed; body gets the text
// logged so far through flush().
std::string WithConsole(
    const std::function<void(Checks&, const std::function<std::string()>&)>& body) {
    // The body runs in a child process, so the levels, patterns and sinks that one test sets
    // through Instance() do not leak into the next. The checks inside cannot be gtest assertions
    // of the parent; their failures come back as text, and callers compare it with "".
    return RunInChildProcess([&] {
        log_test::TempDir dir;
        // Descriptor 1 is captured before the body can log. Locals are destroyed in reverse order,
        // so the capture ends before the directory holding its file goes away.
        log_test::CapturedFd out(1, dir.File("stdout"));
        Checks checks;
        // The marker makes earlier records reach the output before the text is read. It is itself
        // a record, so tests expect one record more than they logged, and each further call of
        // flush adds another marker.
        auto flush = [&] {
            VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
            return out.Text();
        };
        body(checks, flush);
        return checks.failures;
    });
}

// The id of a name, worked out by hand. A null name and "default" share id 0, while the empty name
// has an id of its own. For "a" the id is 97 * 0x5A5A5A5A = 0x223C3C3C1A, a product that needs
// more than 32 bits, so it must be computed in 64.
TEST(LogModuleId, WorkedExamples) {
    struct Case {
        const char* name;
        uint64_t id;
    };
    const Case cases[] = {
        {nullptr, 0},
        {"default", 0},
        {"", 0xDEADBEAFull},
        {"a", 0x223C3C3C1Aull},
        {"ab", 0xDEAD9BEF5A5A7F19ull},
        {"abc", 0x5FC7EF6FF0FF03E8ull},
    };
    for (const auto& c : cases) {
        // The exported function and the hash must agree on each name: call sites pass an id next
        // to the name, and the two have to mean the same module.
        EXPECT_EQ(detail::get_module_id(c.name), c.id) << (c.name ? c.name : "(null)");
        EXPECT_EQ(detail::ModuleIdHash(c.name), c.id) << (c.name ? c.name : "(null)");
    }
    // The macro has to be a constant expression as well as give the same value, so an id can be
    // worked out while the call site is compiled.
    static_assert(VNLOG_MODULE_ID("abc") == 0x5FC7EF6FF0FF03E8ull);
}

// With a signed char the byte 0xE9 would enter the product as -23 and give another id, so the
// result would depend on the platform's char type.
TEST(LogModuleId, HighBytesAreUnsigned) {
    // 0xE9 hashed as 233, never as a negative char.
    const char name[] = {static_cast<char>(0xE9), 0};
    EXPECT_EQ(detail::get_module_id(name), 233ull * 0x5A5A5A5Aull);
    const char two[] = {static_cast<char>(0xC3), static_cast<char>(0xA9), 0};
    // Both halves start from the product of the two bytes, 0xC3 * 0xA9 = 0x80BB. The upper half
    // mixes in the second byte and 0xDEADBEAF, giving 0xDEAD3EBD; the lower half mixes in the
    // first byte and 0x5A5A5A5A, giving 0x5A5ADA22. Swapping the bytes therefore changes the id,
    // although the product stays the same.
    uint32_t first = (0xC3u * 0xA9u) ^ 0xA9u ^ 0xDEADBEAFu;
    uint32_t second = (0xA9u * 0xC3u) ^ 0xC3u ^ 0x5A5A5A5Au;
    EXPECT_EQ(detail::get_module_id(two), (uint64_t{first} << 32) | second);
}

// Compares the dynamic symbol table of the built library with a fixed list, in both directions: a
// symbol too many fails as surely as one missing. Mangled names carry namespaces, parameter types
// and constness, so changing a signature shows up here as a break for programs already linked.
TEST(LogExports, ExactlyTheWrapperFunctionsUnderConfig) {
    // The redirection puts messages of nm into the same pipe, so an unreadable library shows its
    // reason in the failed assertion instead of an unexplained empty set.
    std::string command = std::string("nm -D --defined-only --with-symbol-versions '") +
                          VNLOG_LIBRARY_PATH + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> symbols;
    char line[2048];
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        std::string text(line);
        // The version node CONFIG is listed as an absolute symbol of its own; it is no function
        // and is left out.
        if (text.find(" A CONFIG") != std::string::npos) continue;
        size_t space = text.rfind(' ');
        ASSERT_NE(space, std::string::npos) << text;
        std::string symbol = text.substr(space + 1);
        // fgets keeps the line feed, which would otherwise stay at the end of the name and make
        // the comparison fail.
        symbol.erase(symbol.find_last_not_of("\r\n") + 1);
        // A double "@" marks the default version, the one a program binds to when it is linked; a
        // single "@" would mark a version kept only for older programs.
        EXPECT_NE(symbol.find("@@CONFIG"), std::string::npos) << symbol;
        // The version has been checked by now, so the set holds bare names, cut at the first "@".
        symbols.insert(symbol.substr(0, symbol.find('@')));
    }
    ASSERT_EQ(::pclose(pipe), 0);
    // The long names are split into adjacent string literals, which the compiler joins. The "v9"
    // in some of them is fmt's inline namespace: moving to another major version of fmt changes
    // these symbols, and with them the binary interface.
    const std::set<std::string> expected = {
        "_ZN6vantor3qvx13vnlog_wrapper16VantorLogWrapper8InstanceEv",
        "_ZN6vantor3qvx13vnlog_wrapper16VantorLogWrapper11SetLogLevelEPKcNS1_8LogLevelE",
        "_ZNK6vantor3qvx13vnlog_wrapper16VantorLogWrapper11GetLogLevelEPKc",
        "_ZN6vantor3qvx13vnlog_wrapper16VantorLogWrapper18SetLogPrefixFormatERKNSt7__cxx1112basic_"
        "stringIcSt11char_traitsIcESaIcEEE",
        "_ZNK6vantor3qvx13vnlog_wrapper16VantorLogWrapper18GetLogPrefixFormatB5cxx11Ev",
        "_ZN6vantor3qvx13vnlog_wrapper16VantorLogWrapper17SetFileSinkConfigERKNSt7__cxx1112basic_"
        "stringIcSt11char_traitsIcESaIcEEEmjPKcb",
        "_ZNK6vantor3qvx13vnlog_wrapper16VantorLogWrapper17GetFileSinkConfigERNSt7__cxx1112basic_"
        "stringIcSt11char_traitsIcESaIcEEERmRjPKc",
        "_ZN6vantor3qvx13vnlog_wrapper16VantorLogWrapper16ToggleSinkEnableERKNSt7__cxx1112basic_"
        "stringIcSt11char_traitsIcESaIcEEEb",
        "_ZNK6vantor3qvx13vnlog_wrapper16VantorLogWrapper13IsSinkEnabledERKNSt7__cxx1112basic_"
        "stringIcSt11char_traitsIcESaIcEEE",
        "_ZN6vantor3qvx13vnlog_wrapper16VantorLogWrapper15SendFlushMarkerEPKci",
        "_ZN6vantor3qvx13vnlog_wrapper16VantorLogWrapper18SetUnbufferedLevelENS1_8LogLevelE",
        "_ZN6vantor3qvx13vnlog_wrapper16VantorLogWrapper11GetErrorMsgB5cxx11Ev",
        "_ZN6vantor3qvx13vnlog_wrapper16VantorLogWrapper10GetErrorNoEv",
        "_ZN6vantor3qvx13vnlog_wrapper16VantorLogWrapper17SetMaxPayloadSizeEi",
        "_ZN6vantor3qvx13vnlog_wrapper6detail13get_module_idEPKc",
        "_ZN6vantor3qvx13vnlog_wrapper6detail15LogLevelEnabledEPKcmNS1_8LogLevelE",
        "_ZN6vantor3qvx13vnlog_wrapper6detail10LogFmtImplEPKcmNS1_8LogLevelES4_imN3fmt2v917basic_"
        "string_viewIcEEONS7_17basic_format_argsINS7_20basic_format_contextINS7_8appenderEcEEEE",
        "_ZN6vantor3qvx13vnlog_wrapper6detail10LogPrintfCEPKcmNS1_8LogLevelES4_imS4_z",
        "_ZN6vantor3qvx13vnlog_wrapper6detail13LogPrintfImplEPKcmNS1_8LogLevelES4_"
        "imN3fmt2v917basic_"
        "string_viewIcEEONS7_17basic_format_argsINS7_20basic_printf_contextINS7_8appenderEcEEEE",
        "_ZN6vantor3qvx13vnlog_wrapper6detail9LogBinaryEPKcmNS1_8LogLevelES4_imS4_PKhi",
        "_ZN6vantor3qvx13vnlog_wrapper6detail16StreamLogWrapperC1EPKcmNS1_8LogLevelES5_im",
    };
    // Guards the list itself: a comma forgotten between two entries would silently join them into
    // one name, and a name entered twice would collapse in the set.
    EXPECT_EQ(expected.size(), 21u);
    EXPECT_EQ(symbols, expected);
}

// The only test that matches the raw console text with its colour escapes; the others strip them
// through Records.
TEST(LogConsole, DefaultPrefixFormatOnStandardOutput) {
    EXPECT_EQ(
        WithConsole([](Checks& checks, const std::function<std::string()>& flush) {
            auto* log = VantorLogWrapper::Instance();
            checks.ExpectEq(log->GetLogPrefixFormat(),
                            std::string("[%L][%t][%m-%d][%H:%M:%S:%e][%s:%#][%n][%k]"),
                            "default pattern");
            checks.Expect(log->SetLogLevel(kModule, log_info), "SetLogLevel");
            // The logging call must stay on the very next line, because "%#" prints its line
            // number and the expected text is built from this value.
            int line = __LINE__ + 1;
            VNLOG_FMT(kModule, log_info, "hello {}", 42);
            std::string text = flush();
            // Times and the thread id can only be matched by their shape. The colour starts before
            // the header and is reset after the payload but before the line feed, and a blank that
            // is not in the pattern separates the header from "hello 42".
            std::string expected =
                "\x1b\\[32m\\[I\\]\\[[0-9]{1,6}\\]\\[[0-9]{2}-[0-9]{2}\\]\\[[0-9]{2}:[0-9]{2}:"
                "[0-9]{2}:[0-9]{3}\\]\\[log_wrapper_test\\.cpp:" +
                std::to_string(line) +
                "\\]\\[log_wrapper_test\\]\\[TST\\] hello 42\x1b\\[m\x1b\\[K\n";
            // A search, not a full match, because the flush marker's record follows in the same
            // text.
            checks.Expect(std::regex_search(text, std::regex(expected)), "record in: " + text);
        }),
        "");
}

// Sends one record through each kind of call and compares the whole output in order, so a record
// lost, doubled or out of place shows up.
TEST(LogConsole, EveryLoggingCallReachesTheConsole) {
    EXPECT_EQ(WithConsole([](Checks& checks, const std::function<std::string()>& flush) {
                  auto* log = VantorLogWrapper::Instance();
                  // The pattern ends in a blank and the logger adds its own after the header,
                  // which is why the expected records have two blanks after "[TST]".
                  log->SetLogPrefixFormat("[%k] ");
                  log->SetLogLevel(kModule, log_debug);
                  VNLOG_FMT(kModule, log_info, "fmt {} {}", 1, "two");
                  VNLOG_PRINTF(kModule, log_warn, "printf %d %s", 3, "four");
                  // The function under the macros takes the module id, file, line and position id
                  // by hand; the id must belong to the name passed beside it.
                  detail::LogPrintf(kModule, VNLOG_MODULE_ID("TST"), log_err, __FILE__, __LINE__,
                                    VNLOG_POS_ID, "printf-style fmt %05d", 7);
                  VNLOG_STREAM(kModule, log_info) << "stream " << 5;
                  const uint8_t bytes[300] = {};
                  // The console shows only the description and the sizes of a binary record, not
                  // its bytes.
                  VNLOG_BINARY(kModule, log_info, "blob", bytes, 300);
                  // A null description reads as an empty one. The three blanks expected are the
                  // pattern's own, the separator after the header and the one before "(BIN".
                  VNLOG_BINARY(kModule, log_info, nullptr, bytes, 5);
                  // Trace lies below the debug level set above, so this call must leave nothing;
                  // the list of expected records has no entry for it.
                  VNLOG_FMT(kModule, log_trace, "filtered");
                  std::vector<std::string> records = Records(flush());
                  // Six records come from the calls above and the last is the flush marker, which
                  // is logged under the module "default" rather than under kModule.
                  std::vector<std::string> expected = {
                      "[TST]  fmt 1 two\n",
                      "[TST]  printf 3 four\n",
                      "[TST]  printf-style fmt 00007\n",
                      "[TST]  stream 5\n",
                      "[TST]  blob (BIN: 300/300)\n",
                      "[TST]   (BIN: 5/5)\n",
                      "[default]  flush marker\n",
                  };
                  checks.ExpectEq(records.size(), expected.size(), "record count");
                  // The loop stops at the shorter list: a wrong count has been noted already, and
                  // indexing past the end would end the child before it could report.
                  for (size_t i = 0; i < expected.size() && i < records.size(); ++i) {
                      checks.ExpectEq(records[i], expected[i], "record " + std::to_string(i));
                  }
              }),
              "");
}

// Every way of logging cuts a record at the same length: the text area of
// 1024 + 128 bytes keeps 1119 bytes of header and payload.
TEST(LogRecordLength, CutAtDefaultPayloadSize) {
    struct Case {
        const char* pattern;
        size_t header;
    };
    // The same limit is tried with and without a header, since the header uses up part of it. With
    // "[%k]" the header "[TST] " takes 6 bytes, which leaves 1112 for the payload and one for the
    // line feed.
    for (const Case& c : {Case{"", 0}, Case{"[%k]", 6}}) {
        EXPECT_EQ(WithConsole([&](Checks& checks, const std::function<std::string()>& flush) {
                      auto* log = VantorLogWrapper::Instance();
                      log->SetLogPrefixFormat(c.pattern);
                      log->SetLogLevel(kModule, log_info);
                      // Longer than the limit even without a header, so each of the four calls
                      // below has to cut.
                      std::string big(2000, 'x');
                      VNLOG_FMT(kModule, log_info, "{}", big);
                      VNLOG_PRINTF(kModule, log_info, "%s", big.c_str());
                      detail::LogPrintf(kModule, VNLOG_MODULE_ID("TST"), log_info, __FILE__,
                                        __LINE__, VNLOG_POS_ID, "%s", big.c_str());
                      VNLOG_STREAM(kModule, log_info) << big;
                      std::vector<std::string> records = Records(flush());
                      // Four cut records and the flush marker. The marker is short, so the loop
                      // below stops before the last record.
                      checks.ExpectEq(records.size(), 5u, "records");
                      for (size_t i = 0; i + 1 < records.size(); ++i) {
                          // The length counts the line feed, so an empty pattern leaves 1118 bytes
                          // of payload. The sum is 1024 + 128 - 32 - 1 = 1119.
                          checks.ExpectEq(records[i].size(), 1119u,
                                          "length of record " + std::to_string(i));
                          // For "[%k]" this looks at offset 7, just inside the payload that
                          // follows the 6 bytes of "[TST] ". An empty pattern writes neither
                          // header nor blank, so there the payload starts at offset 0.
                          checks.ExpectEq(records[i].substr(c.header + (c.header ? 1 : 0), 3),
                                          std::string("xxx"), "payload start");
                      }
                  }),
                  "")
            << c.pattern;
    }
}

// The payload size can be raised only while the core does not exist yet, so the order of calls is
// the point of this test: nothing above the accepted size may call Instance() or ask for the last
// error.
TEST(LogRecordLength, SetMaxPayloadSizeBeforeTheCore) {
    EXPECT_EQ(WithConsole([](Checks& checks, const std::function<std::string()>& flush) {
                  checks.Expect(!VantorLogWrapper::SetMaxPayloadSize(0), "0 refused");
                  checks.Expect(!VantorLogWrapper::SetMaxPayloadSize(-5), "-5 refused");
                  // A refused size must leave the way open for a later valid one; this call comes
                  // after two refusals and still has to take effect.
                  checks.Expect(VantorLogWrapper::SetMaxPayloadSize(2048), "2048 accepted");
                  auto* log = VantorLogWrapper::Instance();
                  log->SetLogPrefixFormat("");
                  log->SetLogLevel(kModule, log_info);
                  // Longer than the raised limit, so the record shows where the new cut lies.
                  VNLOG_FMT(kModule, log_info, "{}", std::string(5000, 'y'));
                  std::vector<std::string> records = Records(flush());
                  checks.Expect(!records.empty(), "a record");
                  // 2048 + 128 - 32 - 1 = 2143 bytes, line feed included: the sum of the default
                  // limit with 2048 in place of 1024.
                  if (!records.empty())
                      checks.ExpectEq(records[0].size(), 2048u + 128 - 32 - 1, "length");
                  // Checked last: asking for the last error creates the core.
                  checks.Expect(!VantorLogWrapper::SetMaxPayloadSize(INT32_MAX),
                                "block size overflow refused");
                  // An overflowing size has its own number, 1, while sizes of zero or less are
                  // refused with 2.
                  checks.ExpectEq(VantorLogWrapper::Instance()->GetErrorNo(), 1u, "KX_E2BIG");
              }),
              "");
}

// Raising the payload size once the core exists must not write past the
// record blocks, which were sized at creation: records keep the old cut.
TEST(LogRecordLength, LateRaiseKeepsRecordsInsideTheirBlocks) {
    EXPECT_EQ(WithConsole([](Checks& checks, const std::function<std::string()>& flush) {
                  auto* log = VantorLogWrapper::Instance();
                  log->SetLogPrefixFormat("");
                  log->SetLogLevel(kModule, log_info);
                  // The result is deliberately left unchecked; what counts is the length of the
                  // records that follow. The payloads of 70000 bytes exceed the old size and the
                  // new one, so a limit that followed this call would show at once.
                  VantorLogWrapper::SetMaxPayloadSize(65536);
                  VNLOG_FMT(kModule, log_info, "{}", std::string(70000, 'z'));
                  VNLOG_PRINTF(kModule, log_info, "%s", std::string(70000, 'z').c_str());
                  std::vector<std::string> records = Records(flush());
                  // One record for each of the two calls, then the flush marker.
                  checks.ExpectEq(records.size(), 3u, "records");
                  for (size_t i = 0; i + 1 < records.size(); ++i) {
                      checks.ExpectEq(records[i].size(), 1119u, "length");
                  }
              }),
              "");
}

// Runs each placeholder through a real record, since the pattern is only given meaning when a
// header is rendered. Each case gets a child process of its own and so starts from the default
// pattern.
TEST(LogPrefix, PatternLanguage) {
    struct Case {
        const char* pattern;
        const char* expected;  // regular expression of the header, blank included
    };
    // The blank at the end of each expectation comes from the logger, not from the pattern. Among
    // the less obvious forms, "%y" is a year of four digits, "%e" has three digits and "%E" six,
    // and "%l" is the level written out where "%L" is its letter.
    const Case cases[] = {
        {"%L", "W "},
        {"%l|", "warning\\| "},
        {"%y-%m-%d", "[0-9]{4}-[0-9]{2}-[0-9]{2} "},
        {"%H:%M:%S.%e.%E", "[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\.[0-9]{6} "},
        {"%K", "[0-9a-f]{8} "},
        {"<%s:%#>", "<log_wrapper_test\\.cpp:[0-9]+> "},
        {"%P/%t", "[0-9]{1,6}/[0-9]{1,6} "},
        {"{%n}{%k}", "\\{log_wrapper_test\\}\\{TST\\} "},
        {"plain text", "plain text "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WithConsole([&](Checks& checks, const std::function<std::string()>& flush) {
                      auto* log = VantorLogWrapper::Instance();
                      checks.Expect(log->SetLogPrefixFormat(c.pattern), "pattern accepted");
                      checks.ExpectEq(log->GetLogPrefixFormat(), std::string(c.pattern),
                                      "read back");
                      log->SetLogLevel(kModule, log_info);
                      VNLOG_FMT(kModule, log_warn, "body");
                      std::vector<std::string> records = Records(flush());
                      std::string first = records.empty() ? "" : records[0];
                      // A full match, so a stray character before, inside or after the header
                      // fails the case. The line feed is part of the record.
                      checks.Expect(
                          std::regex_match(first, std::regex(std::string(c.expected) + "body\n")),
                          "header of " + first);
                  }),
                  "")
            << c.pattern;
    }
}

// Every record rendered while the pattern changes under it is whole: one
// pattern or the other, never a mix, never a formatter already gone.
TEST(LogPrefix, ChangedWhileThreadsLog) {
    EXPECT_EQ(WithConsole([](Checks& checks, const std::function<std::string()>& flush) {
                  auto* log = VantorLogWrapper::Instance();
                  log->SetLogLevel(kModule, log_info);
                  // Set before the threads start, so no record can carry the default pattern,
                  // which the check below would not accept.
                  log->SetLogPrefixFormat("[%k]");
                  constexpr int kThreads = 4;
                  constexpr int kRecords = 1000;
                  std::atomic<int> running{kThreads};
                  std::vector<std::thread> pool;
                  for (int t = 0; t < kThreads; ++t) {
                      pool.emplace_back([&] {
                          for (int i = 0; i < kRecords; ++i) VNLOG_FMT(kModule, log_info, "r");
                          running.fetch_sub(1);
                      });
                  }
                  // Changes the pattern for as long as a thread still logs. The second condition
                  // makes sure both patterns are set at least once even when the threads finish
                  // before the loop begins.
                  for (int flips = 0; running.load() > 0 || flips < 2; ++flips) {
                      log->SetLogPrefixFormat(flips % 2 == 0 ? "<%L>" : "[%k]");
                  }
                  // The threads must be done before flush, or records queued after the marker
                  // would be missing from the count.
                  for (auto& thread : pool) thread.join();
                  std::vector<std::string> records = Records(flush());
                  // 4 * 1000 + 1 = 4001: changing the pattern may not cost a record either. The
                  // last one is the marker, whose module and text differ, so the loop leaves it
                  // out.
                  checks.ExpectEq(records.size(), size_t{kThreads * kRecords + 1}, "records");
                  for (size_t i = 0; i + 1 < records.size(); ++i) {
                      // Only failures are recorded here, so thousands of good records add nothing
                      // to the report.
                      if (records[i] != "[TST] r\n" && records[i] != "<I> r\n")
                          checks.Expect(false, "record " + records[i]);
                  }
              }),
              "");
}

// "%%" is no escape for a percent sign, "%q" is an unknown letter, and "tail%" ends before its
// letter. The whole pattern is refused, not just the bad part.
TEST(LogPrefix, RejectedPatternsKeepThePrevious) {
    for (const char* bad : {"%%", "[%q]", "tail%"}) {
        EXPECT_EQ(RunInChildProcess([&] {
                      log_test::TempDir dir;
                      log_test::CapturedFd err(2, dir.File("stderr"));
                      Checks checks;
                      auto* log = VantorLogWrapper::Instance();
                      // A pattern other than the default is set first; otherwise "kept" could not
                      // be told from "reset to the default".
                      checks.Expect(log->SetLogPrefixFormat("[%L]"), "good pattern");
                      checks.Expect(!log->SetLogPrefixFormat(bad), "bad pattern refused");
                      checks.ExpectEq(log->GetErrorNo(), 2u, "KX_EINVAL");
                      checks.ExpectEq(log->GetLogPrefixFormat(), std::string("[%L]"), "kept");
                      return checks.failures;
                  }),
                  "")
            << bad;
    }
}

// Pins the text of the last error: source file and line, number, its meaning in brackets, then the
// detail and a line feed.
TEST(LogLastError, Texts) {
    EXPECT_EQ(
        RunInChildProcess([] {
            Checks checks;
            auto* log = VantorLogWrapper::Instance();
            std::string fresh;
            std::thread([&] { fresh = log->GetErrorMsg(); }).join();
            checks.ExpectEq(fresh, std::string("error: :0 0 [no error] \n"), "fresh thread");

            // A refused size reads as an argument refused, not as the guard
            // of numbers that are none.
            VantorLogWrapper::SetMaxPayloadSize(0);
            checks.ExpectEq(log->GetErrorNo(), 2u, "KX_EINVAL");
            // File and line point into the library's own source, so they are matched by shape and
            // may move; the number, the wording and the refused value are fixed.
            std::regex zero(
                "error: [a-z_]+\\.cpp:[0-9]+ 2 \\[invalid arguments\\] block_size invalid: 0\n");
            checks.Expect(std::regex_match(log->GetErrorMsg(), zero), log->GetErrorMsg());
            VantorLogWrapper::SetMaxPayloadSize(-5);
            // The sign has to survive into the message: a size turned unsigned on the way would
            // read as a number above four billion.
            checks.Expect(log->GetErrorMsg().find("block_size invalid: -5\n") != std::string::npos,
                          log->GetErrorMsg());

            checks.Expect(!log->ToggleSinkEnable("no-such-sink", true), "unknown sink");
            checks.ExpectEq(log->GetErrorNo(), 4u, "KX_ENOENT");
            // The refusal names the sink asked for and the sinks there are.
            std::regex enoent(
                "error: [a-z_]+\\.cpp:[0-9]+ 4 \\[no such resource exists\\] no such sink: "
                "\"no-such-sink\"; the sinks are file, console, tmg, sd, net, custom_file, plog\n");
            // The list and order of sinks are part of the expected text, so adding or renaming a
            // sink means changing this expression.
            checks.Expect(std::regex_match(log->GetErrorMsg(), enoent), log->GetErrorMsg());
            // The query answers an unknown name with false, the same answer as for a known sink
            // that is off.
            checks.Expect(!log->IsSinkEnabled("no-such-sink"), "unknown sink disabled");
            // The console tests depend on this default: they capture standard output without
            // enabling the sink.
            checks.Expect(log->IsSinkEnabled("console"), "console enabled by default");
            return checks.failures;
        }),
        "");
}

// A format that does not fit its arguments is an ordinary failure: the call returns false and sets
// the error number instead of throwing into the host.
TEST(LogLastError, MismatchedPrintfStyleFormat) {
    EXPECT_EQ(
        RunInChildProcess([] {
            log_test::TempDir dir;
            log_test::CapturedFd err(2, dir.File("stderr"));
            Checks checks;
            auto* log = VantorLogWrapper::Instance();
            bool ok = detail::LogPrintf(kModule, VNLOG_MODULE_ID("TST"), log_err, __FILE__,
                                        __LINE__, VNLOG_POS_ID, "%d %d", 1);
            checks.Expect(!ok, "mismatch fails");
            checks.ExpectEq(log->GetErrorNo(), 2u, "KX_EINVAL");
            // The text is read without a flush marker, so the report must have reached standard
            // error by the time the call returned.
            checks.Expect(err.Text().find(" mismatched format: %d %d") != std::string::npos,
                          "reported: " + err.Text());
            int one = 1;
            checks.Expect(
                !detail::LogFmtImpl(kModule, VNLOG_MODULE_ID("TST"), log_err, __FILE__, __LINE__,
                                    VNLOG_POS_ID, "{} {}", fmt::make_format_args(one)),
                "fmt mismatch fails");
            // The number was 2 already after the printf mismatch; the message checked next, which
            // quotes "{} {}", ties the error to this second call.
            checks.ExpectEq(log->GetErrorNo(), 2u, "fmt KX_EINVAL");
            // Here the error names the file of the logging call, not a source file of the library,
            // so a host can find the format that is wrong.
            checks.Expect(
                log->GetErrorMsg().find("log_wrapper_test.cpp:") != std::string::npos &&
                    log->GetErrorMsg().find(" mismatched format: {} {}\n") != std::string::npos,
                log->GetErrorMsg());
            return checks.failures;
        }),
        "");
}

}  // namespace

// The unnamed namespace is closed around this type because the specialisation of fmt::formatter
// below has to be declared in a namespace that encloses fmt, which means the global one.
struct LogTestPoint {
    int x;
    int y;
};

// A user type whose formatter is found by template lookup, to show that such arguments pass
// through the logger. Parsing is inherited from the string formatter.
template <>
struct fmt::formatter<LogTestPoint> : fmt::formatter<fmt::string_view> {
    // Writes straight to the output, so LogTestPoint{3, -4} reads "(3, -4)". A width or fill would
    // be parsed by the base but has no effect here.
    auto format(const LogTestPoint& p, fmt::format_context& ctx) const {
        return fmt::format_to(ctx.out(), "({}, {})", p.x, p.y);
    }
};

namespace {

// A payload reads exactly as fmt formats it, whatever the fields, escapes and
// argument types, cut where every payload is cut; a text fmt refuses logs
// nothing and fails.
TEST(LogFmtPayload, ReadsAsFmtFormatsIt) {
    // fmt itself gives the expected text: each format goes once through the logger and once
    // through fmt::vformat, and the two must agree. LogFmtImpl is called directly so that one
    // table can hold formats and argument lists chosen at run time.
    EXPECT_EQ(WithConsole([](Checks& checks, const std::function<std::string()>& flush) {
                  auto* log = VantorLogWrapper::Instance();
                  log->SetLogPrefixFormat("");
                  log->SetLogLevel(kModule, log_info);
                  // The arguments are named objects, and so are the lists made from them below: a
                  // fmt::format_args only refers to its list, and strings are referred to as well,
                  // so these must outlive the loops.
                  const int negative = -7;
                  const unsigned large = 4000000000u;
                  const long long least = INT64_MIN;
                  const unsigned long long most = UINT64_MAX;
                  const int int_least = INT32_MIN;
                  // Five arguments, with the extremes of their types among them. The refused
                  // format with six fields depends on this count.
                  const auto ints = fmt::make_format_args(negative, large, least, most, int_least);
                  const char* c_text = "c text";
                  const std::string text = "text";
                  const char letter = 'q';
                  const bool yes = true;
                  const void* address = reinterpret_cast<const void*>(0x1234);
                  const LogTestPoint point{3, -4};
                  const auto others =
                      fmt::make_format_args(c_text, text, letter, yes, address, point);
                  const double half = 1.5;
                  const float tenth = 0.1f;
                  const double huge = 1e300;
                  const auto floats = fmt::make_format_args(half, tenth, huge);
                  // Two of these with a dash make 1401 bytes, so the cut at 1118 falls inside the
                  // second one, after 417 of its bytes. The variant with " tail" has more text
                  // after the field where the limit is reached.
                  const std::string wide(700, 'w');
                  const auto long_texts = fmt::make_format_args(wide, wide);
                  const auto none = fmt::make_format_args();
                  // Braces are looked for 16 and 64 bytes of the text at a
                  // time: fields and refusals on both sides of those edges.
                  const std::string x15(15, 'x');
                  const std::string x62(62, 'x');
                  const std::string x63(63, 'x');
                  // The three fields sit at chosen offsets: the first has its braces at 15 and 16,
                  // across the 16 byte edge; the second at 62 and 63, just before the 64 byte
                  // edge; the third at 127 and 128, across the next one.
                  const std::string at_edges =
                      x15 + "{}" + x63.substr(0, 45) + "{}" + x63 + "{}";
                  // The opening brace is byte 63 and the closing one byte 64, so the pair is split
                  // by the edge.
                  const std::string across = x63 + "{}y";
                  // The field takes bytes 62 and 63, so the text ends exactly at the edge and
                  // nothing is left to look at behind it.
                  const std::string just_before = x62 + "{}";
                  // The braces lie at 15 and 16, and only two bytes follow: the remainder is far
                  // shorter than a full step.
                  const std::string short_tail = x15 + "{}ab";
                  const std::string fields_only = "{}{}{}{}{}";
                  const std::string no_fields = x63 + x63 + x15;
                  // The brace is byte 63 and the byte that makes it invalid is byte 64, on the
                  // other side of the edge. The next two strings put a lone closing brace at byte
                  // 64 and an opening one as the very last byte.
                  const std::string open_at_edge = x63 + "{x";
                  const std::string close_at_edge = x63 + "x}";
                  const std::string open_at_end = x63 + "{";
                  struct Case {
                      const char* format;
                      fmt::format_args args;
                  };
                  // Leaving arguments unused is allowed, so most formats can share ints. Two
                  // examples: "{{}} {} }} {{" reads "{} -7 } {", and "{:>6}|{:x}|{}" starts with "
                  // -7|ee6b2800|".
                  const Case cases[] = {
                      {"plain", none},
                      {"", none},
                      {"{}", ints},
                      {"a {} b {} c {} d {} e {} f", ints},
                      {"{}|{}|{}|{}|{}|{}", others},
                      {"{} {} {}", floats},
                      {"{{}} {} }} {{", ints},
                      {"{1} {0}", ints},
                      {"{:>6}|{:x}|{}", ints},
                      {"{}{}{}", others},
                      {"{}-{}", long_texts},
                      {"{}-{} tail", long_texts},
                      {"ends in a line feed {}\n", ints},
                      {at_edges.c_str(), ints},
                      {across.c_str(), ints},
                      {just_before.c_str(), ints},
                      {short_tail.c_str(), ints},
                      {fields_only.c_str(), ints},
                      {no_fields.c_str(), none},
                  };
                  std::vector<std::string> expected;
                  for (const auto& c : cases) {
                      checks.Expect(detail::LogFmtImpl(kModule, VNLOG_MODULE_ID("TST"), log_info,
                                                       __FILE__, __LINE__, VNLOG_POS_ID, c.format,
                                                       fmt::format_args(c.args)),
                                    std::string("logged: ") + c.format);
                      // 1118 bytes and the line feed make the 1119 of a cut record. The pattern is
                      // empty, so no header takes part of it.
                      std::string text = fmt::vformat(c.format, c.args).substr(0, 1118);
                      // A line feed is added only where the text does not end in one: the empty
                      // format gives "\n", and the format that brings its own is not given a
                      // second.
                      if (text.empty() || text.back() != '\n') text += '\n';
                      expected.push_back(text);
                  }
                  // Unpaired braces, a field without an argument, and numbered fields mixed with
                  // automatic ones. They use the same five arguments as the good cases, so only
                  // the format can be the reason for the refusal.
                  for (const char* refused :
                       {"{", "}", "a { b", "{} {} {} {} {} {}", "{0} {}", open_at_edge.c_str(),
                        close_at_edge.c_str(), open_at_end.c_str()}) {
                      checks.Expect(!detail::LogFmtImpl(kModule, VNLOG_MODULE_ID("TST"), log_info,
                                                        __FILE__, __LINE__, VNLOG_POS_ID, refused,
                                                        fmt::format_args(ints)),
                                    std::string("refused: ") + refused);
                  }
                  std::vector<std::string> records = Records(flush());
                  // The one record more is the flush marker. A refused format that still logged
                  // something would raise the count.
                  checks.ExpectEq(records.size(), expected.size() + 1, "records");
                  for (size_t i = 0; i < expected.size() && i < records.size(); ++i) {
                      checks.ExpectEq(records[i], expected[i],
                                      std::string("record of ") + cases[i].format);
                  }
              }),
              "");
}

// Levels belong to modules: lowering one must not let records of another through. The test asks
// LogLevelEnabled directly and needs no sink.
TEST(LogLevelFilter, GlobalMinimumAndModuleLevels) {
    EXPECT_EQ(RunInChildProcess([] {
                  Checks checks;
                  auto* log = VantorLogWrapper::Instance();
                  const uint64_t x = VNLOG_MODULE_ID("FLT_X");
                  const uint64_t y = VNLOG_MODULE_ID("FLT_Y");
                  // This question is also what makes the module known: FLT_Y is never given a
                  // level, yet GetLogLevel below answers log_err for it and log_never for a name
                  // not used before. Keep these calls ahead of that check.
                  checks.Expect(!detail::LogLevelEnabled("FLT_Y", y, log_warn), "warn below err");
                  checks.Expect(detail::LogLevelEnabled("FLT_Y", y, log_err), "err passes");
                  checks.ExpectEq(log->GetLogLevel("FLT_Y"), log_err, "module starts at err");
                  checks.ExpectEq(log->GetLogLevel("never-seen"), log_never, "unknown module");
                  checks.Expect(log->SetLogLevel("FLT_X", log_debug), "set X");
                  checks.Expect(detail::LogLevelEnabled("FLT_X", x, log_warn), "X warn");
                  checks.Expect(detail::LogLevelEnabled("FLT_X", x, log_debug), "X debug");
                  checks.Expect(!detail::LogLevelEnabled("FLT_X", x, log_trace), "X trace");
                  // Asked again after FLT_X was lowered to debug: the warning is now wanted by
                  // some module, and FLT_Y's own level must still stop it.
                  checks.Expect(!detail::LogLevelEnabled("FLT_Y", y, log_warn), "Y warn");
                  // A value outside the levels is refused and the module keeps the level it had.
                  checks.Expect(!log->SetLogLevel("FLT_X", static_cast<LogLevel>(9)), "9 refused");
                  checks.ExpectEq(log->GetLogLevel("FLT_X"), log_debug, "kept");
                  return checks.failures;
              }),
              "");
}

// Two threads log at once under different modules, and the marker is sent when both are done.
TEST(LogFlushMarker, ReturnsAfterEveryEarlierRecordIsWritten) {
    EXPECT_EQ(WithConsole([](Checks& checks, const std::function<std::string()>& flush) {
                  auto* log = VantorLogWrapper::Instance();
                  log->SetLogPrefixFormat("");
                  log->SetLogLevel(kModule, log_info);
                  // Levels are set per module and start at err, so without this call the info
                  // records of the second thread would be filtered out.
                  log->SetLogLevel("TST2", log_info);
                  constexpr int kPerThread = 2000;
                  std::thread other([] {
                      for (int i = 0; i < kPerThread; ++i) VNLOG_FMT("TST2", log_info, "b{}", i);
                  });
                  for (int i = 0; i < kPerThread; ++i) VNLOG_FMT(kModule, log_info, "a{}", i);
                  // Only records logged before the marker are covered by it, so the other thread
                  // must have finished first.
                  other.join();
                  std::vector<std::string> records = Records(flush());
                  checks.ExpectEq(records.size(), 2u * kPerThread + 1,
                                  "all records before the marker");
                  if (!records.empty())
                      checks.ExpectEq(records.back(), std::string("flush marker\n"), "marker last");
                  // The two threads may interleave in any way, but each one's records must appear
                  // in the order it logged them. One counter per thread checks this: after "a0",
                  // "b0", "a1" the counters stand at 2 and 1.
                  int next_a = 0;
                  int next_b = 0;
                  for (size_t i = 0; i + 1 < records.size(); ++i) {
                      const std::string& r = records[i];
                      int& next = r[0] == 'a' ? next_a : next_b;
                      checks.ExpectEq(r.substr(1), std::to_string(next) + "\n", "order");
                      ++next;
                  }
              }),
              "");
}

// Records of kModule from info up go, without prefix, to path alone.
std::string LogToFileOnly(const std::string& path, Checks& checks) {
    // Shared set-up for the file tests. It sets an empty prefix, so a test that wants a header
    // must set its pattern after this call.
    auto* log = VantorLogWrapper::Instance();
    log->SetLogPrefixFormat("");
    log->SetLogLevel(kModule, log_info);
    // Without this the records would also go to the console, which these tests do not capture.
    log->ToggleSinkEnable("console", false);
    // The sink name is null, which configures the sink called "file", and the last argument
    // enables it in the same call. The 2 allows rotation, so older records may be in a file with
    // ".1" added to its name.
    checks.Expect(log->SetFileSinkConfig(path, 64, 2, nullptr, true), "file sink");
    return path;
}

// Megabytes of records queued and written in many batches, then the marker:
// at its return the file holds every record, in order, the marker last.
TEST(LogFlushMarker, FileHoldsALongRunCompleteAtReturn) {
    // 30000 records of up to 97 bytes make about 2.9 million bytes. Only the current file is read
    // back, so the run must stay below the size at which the sink rotates.
    EXPECT_EQ(RunInChildProcess([] {
                  log_test::TempDir dir;
                  Checks checks;
                  auto* log = VantorLogWrapper::Instance();
                  const std::string path = LogToFileOnly(dir.File("run.log"), checks);
                  constexpr int kRecords = 30000;
                  const std::string filler(90, 'x');
                  for (int i = 0; i < kRecords; ++i)
                      VNLOG_FMT(kModule, log_info, "{} {}", i, filler);
                  log->SendFlushMarker(__FILE__, __LINE__);
                  std::vector<std::string> records = Records(log_test::ReadFile(path));
                  checks.ExpectEq(records.size(), static_cast<size_t>(kRecords) + 1, "records");
                  // Each record carries its index, so a gap, a repeat or a swap is seen at the
                  // first wrong line. The loop stops there, because after one lost record the
                  // remaining lines would differ as well.
                  for (size_t i = 0; i + 1 < records.size(); ++i) {
                      if (records[i] == std::to_string(i) + " " + filler + "\n") continue;
                      checks.Expect(false, "record " + std::to_string(i) + " in order");
                      break;
                  }
                  if (!records.empty())
                      checks.ExpectEq(records.back(), std::string("flush marker\n"), "marker last");
                  return checks.failures;
              }),
              "");
}

// The file sink loses its file (its directory is moved away) and cannot open
// it again: the flush marker still returns, once its records are written or
// counted lost; with the directory back, the records after it reach the
// file, and the count of those lost is exact.
TEST(LogFlushMarker, ReturnsWhileTheFileIsGoneAndLossesAreExact) {
    // Balances the books of the file sink over an outage: records that reached a file and records
    // reported lost must add up to those logged.
    EXPECT_EQ(RunInChildProcess(
                  [] {
                      log_test::TempDir dir;
                      log_test::CapturedFd err(2, dir.File("stderr"));
                      Checks checks;
                      auto* log = VantorLogWrapper::Instance();
                      const std::string sub = dir.File("sub");
                      const std::string path = LogToFileOnly(sub + "/app.log", checks);
                      int logged = 0;
                      // Numbers the records across its calls, so logged is the total the host has
                      // handed over, whatever became of each record.
                      auto log_some = [&](int count) {
                          for (int i = 0; i < count; ++i, ++logged)
                              VNLOG_FMT(kModule, log_info, "record {}", logged);
                      };
                      // Gives the sink a file in use before its directory is taken away.
                      log_some(100);
                      std::filesystem::rename(sub, dir.File("gone"));
                      // The wait ends well before the child's limit of 40 seconds, so a sink that
                      // never reports fails with a clear check rather than a time-out.
                      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                      // The sink finds out about the missing path only while it has records to
                      // write, so the loop keeps logging until the failed reopen is reported on
                      // standard error.
                      while (err.Text().find("cannot hold file lock") == std::string::npos &&
                             std::chrono::steady_clock::now() < deadline)
                          log_some(100);
                      checks.Expect(err.Text().find("cannot hold file lock") != std::string::npos,
                                    "the reopen failed");
                      // These five are logged when the reopen is known to have failed, so the
                      // marker after them has to return without a file to write to.
                      log_some(5);
                      log->SendFlushMarker(__FILE__, __LINE__);
                      std::filesystem::rename(dir.File("gone"), sub);
                      // The sink tries its file again at its pace, at least
                      // 10 ms after the last try.
                      std::this_thread::sleep_for(std::chrono::milliseconds(20));
                      // Gives the sink a reason to try its file again; the marker that follows
                      // waits for the outcome.
                      VNLOG_FMT(kModule, log_info, "after");
                      log->SendFlushMarker(__FILE__, __LINE__);
                      const std::string text = log_test::ReadFile(path);
                      checks.Expect(text.find("after\n") != std::string::npos, "after the return");
                      size_t reached = 0;
                      // The sink may have rotated during the run, so both the current file and the
                      // one before it are counted.
                      for (const std::string& part : {text, log_test::ReadFile(sub + "/app.log.1")})
                          for (const auto& record : Records(part))
                              reached += record.rfind("record ", 0) == 0 ? 1 : 0;
                      // The first marker, lost with the records before it,
                      // is no record the host logged: not counted.
                      const std::string lost = std::to_string(logged - reached);
                      checks.Expect(err.Text().find("write log resumed. log file " + path + ": " +
                                                    lost + " records were lost") !=
                                        std::string::npos,
                                    "report of the " + lost + " lost in:\n" + err.Text());
                      return checks.failures;
                  },
                  std::chrono::seconds(40)),
              "");
}

// A child forked beside logging threads has no log thread: its unbuffered
// records and its flush marker are written by the child itself, and the
// records its parent had queued are not written a second time.
TEST(LogFork, ChildWritesItsUnbufferedRecordsAndFlushMarker) {
    // After a fork only the calling thread exists in the child. The test forks three times while
    // four threads log, and each child proves by reading the file that its own records were
    // written.
    EXPECT_EQ(RunInChildProcess([] {
                  log_test::TempDir dir;
                  Checks checks;
                  auto* log = VantorLogWrapper::Instance();
                  const std::string path = LogToFileOnly(dir.File("fork.log"), checks);
                  constexpr int kThreads = 4;
                  std::atomic<bool> stop{false};
                  // The threads are held here while the fork takes place. A thread caught in the
                  // middle of a logging call would leave its locks taken in the child, where
                  // nobody could release them.
                  log_test::ForkGate gate(kThreads);
                  std::vector<std::thread> threads;
                  for (int t = 0; t < kThreads; ++t) {
                      threads.emplace_back([&stop, &gate, t] {
                          for (int i = 0; !stop.load(); ++i) {
                              gate.Pass(stop);
                              VNLOG_FMT(kModule, log_info, "parent {} {}", t, i);
                          }
                      });
                  }
                  // Reads the file itself, so a child can check its records without trusting what
                  // a logging call returned.
                  auto holds = [&path](const std::string& line) {
                      return log_test::ReadFile(path).find(line) != std::string::npos;
                  };
                  for (int round = 0; round < 3; ++round) {
                      kx_test::ChildProcess child;
                      checks.Expect(gate.Close(), "logging threads at the gate");
                      checks.Expect(child.Fork([&] {
                          // The fork copied the memory, so this setting holds in the child alone
                          // and the parent's threads go on buffering.
                          log->SetUnbufferedLevel(log_err);
                          VNLOG_FMT(kModule, log_err, "unbuffered from child {}", round);
                          // No marker has been sent yet: the record must be in the file as soon as
                          // the call returns. Exit code 1 means this failed, 2 that the buffered
                          // record was missing after the marker.
                          if (!holds(fmt::format("unbuffered from child {}\n", round))) return 1;
                          VNLOG_FMT(kModule, log_info, "buffered from child {}", round);
                          log->SendFlushMarker(__FILE__, __LINE__);
                          return holds(fmt::format("buffered from child {}\n", round)) ? 0 : 2;
                      }),
                                    "fork");
                      // The parent's threads go on as soon as the child exists, so they write to
                      // the same file while the child does.
                      gate.Open();
                      // The exit code is checked only when the helper yields one.
                      if (const auto code = log_test::GatedChildExit(child, std::chrono::seconds(20)))
                          checks.ExpectEq(*code, 0,
                                          "child " + std::to_string(round) + " wrote and returned");
                  }
                  stop = true;
                  for (auto& thread : threads) thread.join();
                  // Parent records may still be queued when the threads end; the marker brings
                  // them into the file before it is searched.
                  log->SendFlushMarker(__FILE__, __LINE__);
                  std::set<std::string> seen;
                  for (const auto& record : Records(log_test::ReadFile(path))) {
                      // Thread number and counter make each parent line unique, so a second copy
                      // means that a child wrote a record it had inherited in the queue.
                      if (record.rfind("parent ", 0) == 0 && !seen.insert(record).second) {
                          checks.Expect(false, "written twice: " + record);
                          break;
                      }
                  }
                  return checks.failures;
              }),
              "");
}

// A forked child's records name the child: its pid and its thread's id,
// not those its parent's logging thread had cached.
TEST(LogFork, ChildRecordsNameTheChild) {
    // Logs once before the fork and once after it from the same thread, then compares both headers
    // with the real process ids.
    EXPECT_EQ(RunInChildProcess([] {
                  log_test::TempDir dir;
                  Checks checks;
                  auto* log = VantorLogWrapper::Instance();
                  const std::string path = LogToFileOnly(dir.File("fork.log"), checks);
                  checks.Expect(log->SetLogPrefixFormat("%P/%t"), "pattern accepted");
                  // This record must come before the fork, so that any ids the logging thread
                  // keeps are those of the parent when the child starts.
                  VNLOG_FMT(kModule, log_info, "parent");
                  log->SendFlushMarker(__FILE__, __LINE__);
                  kx_test::ChildProcess child;
                  checks.Expect(child.Fork([log] {
                      VNLOG_FMT(kModule, log_info, "child");
                      log->SendFlushMarker(__FILE__, __LINE__);
                      return 0;
                  }),
                                "fork");
                  const pid_t child_pid = child.pid();
                  checks.ExpectEq(child.WaitExit(std::chrono::seconds(20)), 0, "child returned");
                  // Both numbers derive from the pid, since a process's first thread has the pid
                  // as its thread id on Linux. "%P" keeps the first six digits and "%t" the last
                  // six without leading zeros: 1234567 gives "123456/234567 " and 4321 gives
                  // "4321/4321 ".
                  const auto name = [](pid_t pid) {
                      return std::to_string(pid).substr(0, 6) + "/" + std::to_string(pid % 1000000) + " ";
                  };
                  std::vector<std::string> records = Records(log_test::ReadFile(path));
                  checks.Expect(std::find(records.begin(), records.end(), name(::getpid()) + "parent\n") !=
                                    records.end(),
                                "the parent's record names the parent");
                  checks.Expect(std::find(records.begin(), records.end(), name(child_pid) + "child\n") !=
                                    records.end(),
                                "the child's record names the child");
                  return checks.failures;
              }),
              "");
}

// The record is looked for without a flush marker, since a marker would also bring out a buffered
// record and hide the difference. The module's starting level lets err pass, so no level is set.
TEST(LogUnbuffered, RecordIsWrittenBeforeTheCallReturns) {
    EXPECT_EQ(RunInChildProcess([] {
                  log_test::TempDir dir;
                  log_test::CapturedFd out(1, dir.File("stdout"));
                  Checks checks;
                  auto* log = VantorLogWrapper::Instance();
                  log->SetLogPrefixFormat("");
                  log->SetUnbufferedLevel(log_err);
                  log->SetUnbufferedLevel(static_cast<LogLevel>(7));  // ignored
                  VNLOG_FMT(kModule, log_err, "urgent");
                  // Exactly one record: with no marker sent, there is no extra one to count.
                  checks.ExpectEq(Records(out.Text()).size(), 1u, "written at return");
                  return checks.failures;
              }),
              "");
}

// A stream record is logged when its wrapper goes out of scope, which is why each case has a block
// of its own. All four use log_err, which passes without setting a level.
TEST(LogStream, CutsEndsAndSharesOneRecord) {
    EXPECT_EQ(WithConsole([](Checks& checks, const std::function<std::string()>& flush) {
                  auto* log = VantorLogWrapper::Instance();
                  log->SetLogPrefixFormat("");
                  {
                      detail::StreamLogWrapper full(kModule, VNLOG_MODULE_ID("TST"), log_err,
                                                    __FILE__, __LINE__, VNLOG_POS_ID);
                      full.stream() << std::string(2000, 's');
                      // Has to be asked inside the block, while the wrapper and its stream still
                      // exist. The text written before the cut is still logged.
                      checks.Expect(full.stream().bad(), "stream bad after the cut");
                  }
                  {
                      // A wrapper that is never written to still logs a record, consisting of the
                      // line feed alone.
                      detail::StreamLogWrapper empty(kModule, VNLOG_MODULE_ID("TST"), log_err,
                                                     __FILE__, __LINE__, 1);
                  }
                  {
                      detail::StreamLogWrapper ends(kModule, VNLOG_MODULE_ID("TST"), log_err,
                                                    __FILE__, __LINE__, 2);
                      ends.stream() << "line\n";
                  }
                  {
                      detail::StreamLogWrapper first(kModule, VNLOG_MODULE_ID("TST"), log_err,
                                                     __FILE__, __LINE__, 3);
                      // Both copies end with the block, yet the text may be logged only once.
                      detail::StreamLogWrapper second = first;
                      first.stream() << "shared";
                  }
                  std::vector<std::string> records = Records(flush());
                  checks.ExpectEq(records.size(), 5u, "records");
                  // The count has been checked above; this only keeps the indexing within bounds
                  // when it was wrong.
                  if (records.size() == 5) {
                      checks.ExpectEq(records[0].size(), 1119u, "cut");
                      checks.ExpectEq(records[1], std::string("\n"), "empty");
                      checks.ExpectEq(records[2], std::string("line\n"), "no second line feed");
                      checks.ExpectEq(records[3], std::string("shared\n"),
                                      "one record for two copies");
                  }
              }),
              "");
}

// Switches the sink off and on again within one process, so the sink must be able to resume after
// having been disabled.
TEST(LogSinks, DisabledConsoleWritesNothing) {
    EXPECT_EQ(WithConsole([](Checks& checks, const std::function<std::string()>& flush) {
                  auto* log = VantorLogWrapper::Instance();
                  checks.Expect(log->ToggleSinkEnable("console", false), "disable");
                  checks.Expect(!log->IsSinkEnabled("console"), "disabled");
                  VNLOG_FMT(kModule, log_critical, "hidden");
                  // Completely empty, since the flush marker's record goes to the same disabled
                  // sink. The marker must still return.
                  checks.ExpectEq(flush(), std::string(), "nothing written");
                  checks.Expect(log->ToggleSinkEnable("console", true), "enable");
                  VNLOG_FMT(kModule, log_critical, "shown");
                  checks.Expect(flush().find("shown") != std::string::npos, "written again");
              }),
              "");
}

// Enabling is not asked for in these calls, so the arguments are checked even when the parameters
// would only be stored. Each refusal is followed by its error number: 1 for the size, 2 for the
// rotation counts and for a sink of another kind.
TEST(LogSinks, FileSinkCallsCheckArgumentsFirst) {
    EXPECT_EQ(
        RunInChildProcess([] {
            log_test::TempDir dir;
            log_test::CapturedFd err(2, dir.File("stderr"));
            Checks checks;
            auto* log = VantorLogWrapper::Instance();
            checks.Expect(!log->SetFileSinkConfig(dir.File("a.log"), 8193, 1, nullptr, false),
                          "size");
            checks.ExpectEq(log->GetErrorNo(), 1u, "KX_E2BIG");
            checks.Expect(!log->SetFileSinkConfig(dir.File("a.log"), 10, 2049, nullptr, false),
                          "rotate");
            checks.ExpectEq(log->GetErrorNo(), 2u, "KX_EINVAL");
            checks.Expect(!log->SetFileSinkConfig(dir.File("a.log"), 10, 0, nullptr, false),
                          "rotate 0");
            checks.ExpectEq(log->GetErrorNo(), 2u, "KX_EINVAL");
            checks.Expect(!log->SetFileSinkConfig(dir.File("a.log"), 10, 2, "console", false),
                          "console is not a file sink");
            checks.ExpectEq(log->GetErrorNo(), 2u, "KX_EINVAL");
            std::string name;
            uint64_t size = 0;
            uint32_t rotate = 0;
            // A name that belongs to no sink gives 4, unlike "console" above, which exists but is
            // no file sink and gives 2.
            checks.Expect(!log->GetFileSinkConfig(name, size, rotate, "missing"), "missing sink");
            checks.ExpectEq(log->GetErrorNo(), 4u, "KX_ENOENT");
            return checks.failures;
        }),
        "");
}

// A file sink whose lock file cannot be taken cannot be enabled: the call
// says so, with the error number, whether the sink was off or on before.
TEST(LogSinks, FileSinkThatCannotBeEnabledIsAFailure) {
    EXPECT_EQ(
        RunInChildProcess([] {
            log_test::TempDir dir;
            log_test::CapturedFd err(2, dir.File("stderr"));
            Checks checks;
            auto* log = VantorLogWrapper::Instance();
            // The lock file's place is taken by a directory.
            const std::string blocked = dir.File("blocked.log");
            // The sink takes its lock on a hidden file beside the log, a dot before the name and
            // ".lock" after it: blocked.log needs .blocked.log.lock. A directory of that name
            // cannot be opened as a lock file.
            std::filesystem::create_directory(dir.File(".blocked.log.lock"));
            checks.Expect(!log->SetFileSinkConfig(blocked, 10, 2, nullptr, true), "off: false");
            checks.ExpectEq(log->GetErrorNo(), 5u, "off: KX_EACCESS");
            checks.Expect(!log->IsSinkEnabled("file"), "off: still disabled");

            // A working file sink is needed first, so that the next call fails from the enabled
            // state.
            checks.Expect(log->SetFileSinkConfig(dir.File("good.log"), 10, 2, nullptr, true),
                          "good path");
            checks.Expect(log->IsSinkEnabled("file"), "enabled");
            checks.Expect(!log->SetFileSinkConfig(blocked, 10, 2, nullptr, true), "on: false");
            checks.ExpectEq(log->GetErrorNo(), 5u, "on: KX_EACCESS");
            // The sink does not fall back to good.log: after a failed change it is off, and a host
            // that wants its file back has to configure it again.
            checks.Expect(!log->IsSinkEnabled("file"), "on: now disabled");
            // Without enable the call only stores the parameters.
            checks.Expect(log->SetFileSinkConfig(blocked, 10, 2, nullptr, false), "stored only");
            return checks.failures;
        }),
        "");
}

}  // namespace
