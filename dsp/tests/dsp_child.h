// The DSP client tests' forked children, through the tests' process helper
// (which the benchmark built without tests does not have).
#pragma once

#include <chrono>
#include <functional>

#include "child_process.h"

namespace vantor::dsp::test {

// Runs fn in a forked child; its exit code (-1 when it did not exit).
inline int RunInChild(const std::function<int()>& fn) {
    return kx_test::WaitChildExit(kx_test::ForkChild(fn), std::chrono::seconds(60));
}

}  // namespace vantor::dsp::test
