// The log lines of this process read back from a file, for tests that check
// what a refusal logs.
#pragma once

#include <string>

#include "test_util.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace dsp_test {

// Sends this process's log lines, prefixed "[module:level] ", to a file of
// its own; Take gives what was written since the last Take.
class LogCapture {
public:
    LogCapture() {
        auto* log = vantor::qvx::vnlog_wrapper::VantorLogWrapper::Instance();
        log->SetLogPrefixFormat("[%k:%L]");
        log->ToggleSinkEnable("console", false);
        log->SetFileSinkConfig(dir_.File("log"), 64, 2, nullptr, true);
    }
    std::string Take() {
        vantor::qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
        const std::string all = qvx_test::ReadFile(dir_.File("log"));
        std::string fresh = all.substr(seen_ < all.size() ? seen_ : all.size());
        seen_ = all.size();
        return fresh;
    }

private:
    qvx_test::TempDir dir_;
    size_t seen_ = 0;
};

}  // namespace dsp_test
