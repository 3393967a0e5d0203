// A holder that takes something named outside the process (a lock file),
// forks a helper without exec, as a pre-forking server does, and ends while
// the helper lives on: for rows that show what a helper keeps of its
// holder's once the holder has gone.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <functional>

#include <gtest/gtest.h>

#include "child_process.h"

namespace kx_test {

class HolderWithHelper {
public:
    // take() runs in the holder: what it took (0 or more), below 0 for
    // nothing. The helper is forked once it has, and runs (its fork
    // handlers done) before the holder ends. Returns once the holder ended.
    explicit HolderWithHelper(const std::function<int32_t()>& take) {
        int told[2];
        if (pipe(told) != 0 || pipe(helper_end_) != 0) return;
        const pid_t holder = ForkChild([&] {
            close(helper_end_[1]);
            int32_t said[2] = {take(), -1};
            int running[2];
            if (said[0] >= 0 && pipe(running) == 0) {
                const pid_t helper = fork();
                if (helper == 0) {
                    close(running[0]);
                    (void)!write(running[1], "r", 1);
                    // Until the test's end of the pipe closes.
                    char none = 0;
                    (void)!read(helper_end_[0], &none, 1);
                    _exit(0);
                }
                close(running[1]);
                char runs = 0;
                if (helper > 0 && read(running[0], &runs, 1) == 1) said[1] = helper;
            }
            (void)!write(told[1], said, sizeof(said));
            return 0;
        });
        close(told[1]);
        close(helper_end_[0]);
        int32_t said[2] = {-1, -1};
        told_ = ReadFromChild(told[0], said, sizeof(said), holder, "the holder");
        close(told[0]);
        holder_code_ = WaitChildExit(holder);
        taken_ = said[0];
        helper_ = said[1];
    }
    ~HolderWithHelper() { EndHelper(); }
    HolderWithHelper(const HolderWithHelper&) = delete;
    HolderWithHelper& operator=(const HolderWithHelper&) = delete;

    // Whether the holder took what it takes, started its helper and ended
    // with 0.
    ::testing::AssertionResult Ready() const {
        if (!told_) return told_;
        if (taken_ < 0) return ::testing::AssertionFailure() << "the holder took nothing";
        if (helper_ <= 0) return ::testing::AssertionFailure() << "the holder could not start its helper";
        if (holder_code_ != 0) return ::testing::AssertionFailure() << "the holder ended with " << holder_code_;
        return ::testing::AssertionSuccess();
    }
    int32_t taken() const { return taken_; }

    // Lets the helper go, this process's child once the holder ended, and
    // waits for its end: its exit code.
    int EndHelper() {
        if (helper_end_[1] >= 0) close(helper_end_[1]);
        helper_end_[1] = -1;
        const int code = helper_ > 0 ? WaitChildExit(helper_) : -1;
        helper_ = -1;
        return code;
    }

private:
    int helper_end_[2] = {-1, -1};
    ::testing::AssertionResult told_ = ::testing::AssertionFailure() << "no pipe to the holder";
    int32_t taken_ = -1;
    pid_t helper_ = -1;
    int holder_code_ = -1;
};

}  // namespace kx_test
