// Helpers shared by the log tests: a private temporary directory, standard
// output captured into a file, and a body run in a child process of its own
// (the log core is created once per process, so each case that needs a fresh
// core runs in a fresh child).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace log_test {

class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vnlog_test_XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        path_ = made != nullptr ? made : "";
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Sends file descriptor fd (1 or 2) into a file until destroyed.
class CapturedFd {
  public:
    CapturedFd(int fd, const std::string& path) : fd_(fd), path_(path) {
        saved_ = ::dup(fd_);
        int file = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        ::dup2(file, fd_);
        ::close(file);
    }
    ~CapturedFd() {
        ::dup2(saved_, fd_);
        ::close(saved_);
    }
    std::string Text() const { return ReadFile(path_); }

  private:
    int fd_;
    std::string path_;
    int saved_;
};

// Runs body in a child process; returns "" when the body returned "" and the
// child ended normally, otherwise what went wrong.
inline std::string RunIsolated(const std::function<std::string()>& body) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "pipe failed";
    pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        return std::string("fork failed: ") + std::strerror(error);
    }
    if (pid == 0) {
        ::close(pipe_fds[0]);
        std::string result = body();
        [[maybe_unused]] ssize_t n = ::write(pipe_fds[1], result.data(), result.size());
        ::close(pipe_fds[1]);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string result;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipe_fds[0], buffer, sizeof(buffer))) > 0)
        result.append(buffer, static_cast<size_t>(n));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return result + " (child ended abnormally, status " + std::to_string(status) + ")";
    }
    return result;
}

// Collects failure texts inside a child body.
struct Checks {
    std::string failures;
    void Expect(bool condition, const std::string& what) {
        if (!condition) failures += what + "\n";
    }
    template <typename A, typename B>
    void ExpectEq(const A& actual, const B& expected, const std::string& what) {
        if (!(actual == expected)) {
            std::ostringstream text;
            text << what << ": got [" << actual << "] expected [" << expected << "]\n";
            failures += text.str();
        }
    }
};

}  // namespace log_test
