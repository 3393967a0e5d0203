// Helpers of the platform core's tests: running a helper program in a
// fresh process with its own environment, and private temporary dirs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qvx_test {

// The value of type V written at a byte offset of a message, wherever its
// alignment falls.
template <typename V>
V At(const uint8_t* data, size_t offset) {
    V value;
    std::memcpy(&value, data + offset, sizeof(value));
    return value;
}
template <typename V>
V At(const std::vector<uint8_t>& buf, size_t offset) {
    return At<V>(buf.data(), offset);
}

struct ProcessResult {
    int exit_code = -1;  // -1 when it did not exit normally or timed out
    std::string output;  // standard output and standard error, merged
};

// Runs program with args; env holds the only variables it sees (besides
// PATH, HOME, TMPDIR, the sanitizer settings and the relay's names of this
// test, unless env sets them). Killed after timeout_ms, the whole run's
// bound: then its output ends with its threads (ThreadsOf) and with what it
// writes when sent SIGUSR2.
ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& env, int timeout_ms = 30000);

// The threads of a running child: id, name, state and the first frames of
// the kernel's stack (where each one sleeps), a line each.
std::string ThreadsOf(pid_t pid);

// What a failed child's output shows: a sanitizer's first report, which
// the child's later lines would push out of sight, and the output's end.
std::string FailureText(const std::string& output);

// Path of the helper program built beside the test programs.
std::string ProbePath();

// A fresh directory under the system temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The calling thread's kernel id.
pid_t CurrentThreadId();
// True when a thread of this process sleeps in the kernel (blocked in a wait),
// not running or runnable. "Nothing happened" checks wait for this instead of
// sleeping for a while, so that they hold however loaded the machine is.
bool ThreadIsAsleep(pid_t tid);
// Waits, within a generous bound, until the thread sleeps in the kernel or
// done() holds; false when neither came in time.
bool WaitUntilAsleepOr(pid_t tid, const std::function<bool()>& done);

std::string ReadFile(const std::string& path);
int CountOccurrences(const std::string& text, const std::string& what);

}  // namespace qvx_test
