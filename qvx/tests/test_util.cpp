/*
 * Runs a helper program in a child process and collects its merged output through a pipe under one
 * deadline, and holds the small text, file and thread helpers around that. When the pipe closes in
 * time, the exit code is collected; at the deadline the child's threads and its own last words are
 * added to the output before it is killed. Colour codes are taken out at the end, and FailureText
 * can then cut a long output down to the parts that explain a failure. The functions share no
 * state; a TempDir owns the directory it made.
 */
#include "test_util.h"

#include "child_process.h"
#include "task_threads.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace qvx_test {

namespace {

// The console log colours its lines; the tests read plain text.
std::string StripTerminalCodes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // For ESC, "[31m", "X", j stops at the "m" and the loop's own step moves on to "X". A
        // sequence cut off by the end of the text is dropped whole.
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            size_t j = i + 2;
            while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == ';')) ++j;
            i = j;  // skips the final letter too
            continue;
        }
        out += text[i];
    }
    return out;
}

}  // namespace

std::string FailureText(const std::string& output) {
    constexpr size_t kEnd = 20000;
    constexpr size_t kReport = 12000;
    constexpr size_t kFailures = 6000;
    std::string text;
    // The child's own failures, which its log lines may push out of the
    // output's end: each with the lines that say what was expected.
    std::string failures;
    // The size is checked before a block is added, so the last block may carry the text past 6000.
    for (size_t at = output.find(": Failure\n"); at != std::string::npos && failures.size() < kFailures;
         at = output.find(": Failure\n", at + 1)) {
        // Back to the start of the line, so that the text in front of the mark is kept too.
        const size_t line = output.rfind('\n', at);
        const size_t start = line == std::string::npos ? 0 : line + 1;
        size_t end = at;
        // The first newline found ends the "Failure" line itself, so a block is that line and up
        // to six more. Output that ends sooner gives npos, and the block runs to its end.
        for (int lines = 0; lines < 7 && end != std::string::npos; ++lines) end = output.find('\n', end + 1);
        failures += output.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
    }
    if (!failures.empty()) text = "[the child's failures:]\n" + failures + "\n[...]\n";
    size_t report = std::string::npos;
    for (const char* mark : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer"}) {
        // npos is the largest size_t, so a mark that is absent never wins and the earliest one
        // present stays.
        report = std::min(report, output.find(mark));
    }
    // With 25000 characters the tail starts at 5000. A report at 1000 then adds the 4000
    // characters before the tail, not 12000, so nothing is shown twice; a report inside the tail
    // is not added at all.
    const size_t end = output.size() > kEnd ? output.size() - kEnd : 0;
    if (report != std::string::npos && report < end) {
        text += output.substr(report, std::min(kReport, end - report)) + "\n[...]\n";
    }
    return text + output.substr(end);
}

ProcessResult RunProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::pair<std::string, std::string>>& env, int timeout_ms) {
    ProcessResult result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return result;
    std::vector<std::string> env_strings;
    // The relay's names of this test's own go along (a variable of env
    // set to an empty prefix gives the service's names).
    for (const char* keep :
         {"PATH", "HOME", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TMPDIR", "QVX_TEST_NAME_PREFIX"}) {
        const bool given = std::any_of(env.begin(), env.end(), [keep](const auto& entry) { return entry.first == keep; });
        // A variable unset here stays unset in the child instead of becoming empty, and one given
        // in env is not passed twice.
        if (const char* v = std::getenv(keep); v != nullptr && !given) env_strings.push_back(std::string(keep) + "=" + v);
    }
    for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());

    pid_t pid = kx_test::ExecChild({program, argv, env_strings}, [&] {
        // The copies made by dup2 do not inherit close-on-exec, so they outlive the exec while
        // both original pipe ends close.
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
    });
    // While the parent held a write end, read would never report the end of the output and each
    // run would last until its deadline.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return result;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    bool timed_out = false;
    char buf[4096];
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        // A timeout or an interrupted poll goes back to the deadline check, which alone decides
        // that time is up.
        if (r <= 0) continue;
        ssize_t n = read(fds[0], buf, sizeof(buf));
        // The end of the output comes when the last holder of the write end closes it, which may
        // be a process the child started.
        if (n <= 0) break;
        result.output.append(buf, static_cast<size_t>(n));
    }
    if (timed_out) {
        // Where the child waits: its threads as the kernel sees them, then
        // what it says of its own step when asked (a child that tells it
        // handles SIGUSR2), read for a moment before it is killed.
        result.output += "\n[the child was still running at its bound of " + std::to_string(timeout_ms) +
                         " ms; its threads:]\n" + ThreadsOf(pid);
        // SIGUSR2 ends a process that does not handle it, so the threads had to be listed first.
        // The exit code stays -1 on this path.
        kx_test::SignalChild(pid, SIGUSR2);
        const auto told = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(told - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            ssize_t n = read(fds[0], buf, sizeof(buf));
            if (n <= 0) break;
            result.output.append(buf, static_cast<size_t>(n));
        }
        close(fds[0]);
        kx_test::KillChild(pid);
    } else {
        close(fds[0]);
        // One bound for the whole run: what the read took is not given again.
        const auto left = std::max(std::chrono::milliseconds(1000),
                                   std::chrono::duration_cast<std::chrono::milliseconds>(
                                       deadline - std::chrono::steady_clock::now()));
        // A child that closes its output 100 ms before the deadline still gets a full second to
        // exit.
        result.exit_code = kx_test::WaitChildExit(pid, left);
    }
    // Done on the whole output, since a colour code may be split between two reads.
    result.output = StripTerminalCodes(result.output);
    return result;
}

std::string ThreadsOf(pid_t pid) {
    std::string text;
    std::error_code ec;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    // With the error code, a process that is already gone gives no entries, and so an empty text,
    // instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
        const std::string dir = entry.path().string();
        std::string name = ReadFile(dir + "/comm");
        if (!name.empty() && name.back() == '\n') name.pop_back();
        // The state is the field after the parenthesised name.
        const std::string stat = ReadFile(dir + "/stat");
        // A thread's name may itself hold a parenthesis: in "12 (a) b) S 1" only the last one ends
        // the name, and the state is two characters on.
        const size_t name_end = stat.rfind(')');
        const char state = name_end != std::string::npos && name_end + 2 < stat.size() ? stat[name_end + 2] : '?';
        // The first frames say which call it sleeps in.
        std::istringstream frames(ReadFile(dir + "/stack"));
        std::string frame;
        std::string stack;
        for (int i = 0; i < 3 && std::getline(frames, frame); ++i) stack += (i == 0 ? "" : " ") + frame;
        text += "  " + entry.path().filename().string() + " " + name + " " + state + " " + stack + "\n";
    }
    return text;
}

std::string ProbePath() {
    char self[4096];
    // readlink writes no terminator, hence the byte kept free for it. If it fails, the helper is
    // looked for in the current directory.
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    std::string dir = ".";
    if (n > 0) {
        self[n] = '\0';
        dir = std::filesystem::path(self).parent_path().string();
    }
    return dir + "/qvx_probe";
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qvx_test_XXXXXX").string();
    // mkdtemp writes the chosen name over the X's, so it needs a writable, terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    char* made = mkdtemp(buf.data());
    path_ = made != nullptr ? made : "";
}

TempDir::~TempDir() {
    // An empty path means that no directory was made.
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
    // A file that cannot be opened reads as empty, which ThreadsOf relies on for threads that end
    // meanwhile.
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

int CountOccurrences(const std::string& text, const std::string& what) {
    int count = 0;
    // Matches do not overlap: "aa" is counted twice in "aaaa". The text searched for must not be
    // empty, or the position would not advance.
    for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + what.size())) ++count;
    return count;
}

// The kernel's id, not the std::thread one, is what ThreadIsAsleep takes.
pid_t CurrentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

bool ThreadIsAsleep(pid_t tid) { return kx_test::TaskThreadAsleep(tid); }

bool WaitUntilAsleepOr(pid_t tid, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // True does not tell which of the two came; a caller that needs to know checks again.
    while (!ThreadIsAsleep(tid) && !done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace qvx_test
