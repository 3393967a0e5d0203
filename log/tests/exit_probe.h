// A wait of the exit-wait table that never ends, met by a way to end: the
// process ends at the row's bound with the first exit's code, saying so.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "child_process.h"
#include "exit_watch.h"
#include "test_support.h"
#include "vantor_log.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace log_test {

// The names the tests of the exit and of the host ways share.
namespace exit_names {
using ::log_test::ReadFile;
using ::log_test::TempDir;
using ::log_test::WaitFor;
using ::vantor::qvx::vnlog_wrapper::VantorLogWrapper;
using vantor::vnlog::ExitWaitId;
using vantor::vnlog::ExitWatch;
using vantor::vnlog::VantorLog;
namespace wrapper = ::vantor::qvx::vnlog_wrapper;
}  // namespace exit_names

// The line a bound that passed leaves on standard error.
constexpr const char* kGaveUp = "the exit gave up after";

// Runs reach in a child of its own whose waits of row never end, with a
// bound of 300 ms; "" when it ended with code at that bound, one line on
// standard error naming the row's wait and the code, or what went wrong.
inline std::string BoundEndsTheProcess(::vantor::vnlog::ExitWaitId row, int code,
                                       const std::function<void()>& reach) {
    constexpr int kBoundMs = 300;
    TempDir dir;
    const std::string err = dir.File("err.txt");
    kx_test::ChildProcess child;
    const auto start = std::chrono::steady_clock::now();
    if (!child.Fork([&] {
            CapturedFd captured(2, err);
            ::vantor::vnlog::ExitWatch::StallForTests(row, kBoundMs);
            reach();
            return 1;
        }))
        return "no child";
    const std::optional<int> status = child.Wait(std::chrono::seconds(30));
    const auto took = std::chrono::steady_clock::now() - start;
    if (!status) {
        child.Kill();
        return "no end within 30 s";
    }
    std::string wrong;
    if (kx_test::StatusText(*status) != kx_test::StatusText(code << 8))
        wrong += "ended with " + kx_test::StatusText(*status) + "; ";
    const std::string said = ReadFile(err);
    const std::string what = ::vantor::vnlog::RowOf(row).text;
    const size_t at = said.find(kGaveUp);
    if (at == std::string::npos || said.find(kGaveUp, at + 1) != std::string::npos)
        wrong += "not one line of the bound; ";
    const size_t end = said.find('\n', at);
    const std::string line = at == std::string::npos ? "" : said.substr(at, end - at);
    if (line.find(what) == std::string::npos) wrong += "the line names another wait; ";
    if (line.find("ends with " + std::to_string(code) + ",") == std::string::npos)
        wrong += "the line names another code; ";
    if (took < std::chrono::milliseconds(kBoundMs)) wrong += "ended before the bound; ";
    return wrong.empty() ? "" : wrong + "standard error: " + said;
}

}  // namespace log_test
