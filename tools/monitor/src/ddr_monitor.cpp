#include "ddr_monitor.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "monitor_util.h"
#include "system_paths.h"

namespace vantor::qvx {

namespace {

constexpr size_t kLineBuffer = 512;
constexpr size_t kMaxLine = kLineBuffer - 2;

bool ReadFirstLine(const std::string& path, std::string& line) {
    std::ifstream file(path);
    if (!file.is_open()) return false;
    std::getline(file, line);
    return true;
}

}  // namespace

bool DetectZarn6P(bool batch) {
    std::string line;
    if (ReadFirstLine(SystemPath("/sys/class/boardinfo/soc_name"), line))
        return line.rfind("Zarn6P", 0) == 0 || line.rfind("zarn6p", 0) == 0;
    if (batch) std::fprintf(stderr, "Get board info failed, error:%s\n\n", std::strerror(errno));
    if (!ReadFirstLine(SystemPath("/sys/devices/system/nmu/core_num"), line)) {
        if (batch)
            std::fprintf(stderr, "Get nmu core num failed, error:%s\n\n", std::strerror(errno));
        return false;
    }
    return line == "4";
}

bool IsZarn6P(bool batch) {
    static const bool answer = DetectZarn6P(batch);
    return answer;
}

DDRMonitor::DDRMonitor(const MonitorConfig& config) : MonitorBase(config, nullptr) {
    SetSamplingTasks({[this] { ReadLoop(); }});
    command = std::string("zrut_ddr -t ") + (IsZarn6P(config.batch) ? "nmu_p0 " : "nmu ") +
              "-p " + std::to_string(100000) + " -n 2 ";
    if (pipe2(wake_fds, O_CLOEXEC | O_NONBLOCK) != 0) wake_fds[0] = wake_fds[1] = -1;
    ready.store(true);
}

DDRMonitor::~DDRMonitor() {
    Stop();
    Join();
    if (wake_fds[0] >= 0) close(wake_fds[0]);
    if (wake_fds[1] >= 0) close(wake_fds[1]);
}

void DDRMonitor::Stop() {
    if (stopped.load()) return;
    MonitorBase::Stop();
    // The reader owns the descriptor while it runs: it is woken and closes
    // it itself, so that no descriptor opened meanwhile by another thread
    // can take its number under the reader's feet.
    if (wake_fds[1] >= 0) {
        const char byte = 1;
        if (write(wake_fds[1], &byte, 1) < 0) {
            // Full: a wake-up is pending already.
        }
    } else {
        ClosePty();
    }
}

void DDRMonitor::ClosePty() {
    std::lock_guard lock(pty_mutex);
    if (pty_fd >= 0) close(pty_fd);
    pty_fd = -1;
}

void DDRMonitor::ParseLine(const char* line) {
    if (line[0] == '-') return;
    std::vector<std::string_view> fields = Split(line, '|');
    if (fields.size() < 3) return;
    // The tool draws its rows as a table, "| Read | ... | 1534 |": what
    // follows the closing bar is no field.
    const std::string_view rest = fields.back();
    if (rest.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos &&
        std::string_view(line).find_last_not_of(" \t\r\n\v\f") ==
            static_cast<size_t>(rest.data() - line) - 1)
        fields.pop_back();
    std::atomic<uint64_t>* target = nullptr;
    if (fields.front() == "Read") {
        target = &read_bandwidth;
    } else if (fields.front() == "Write") {
        target = &write_bandwidth;
    } else {
        return;
    }
    uint64_t value = 0;
    if (ParseUint64(fields.back(), value)) {
        target->store(value);
    } else if (Config().batch && g_verbose) {
        std::fprintf(stderr, "Invalid data format, get: %s\n", line);
    }
}

void DDRMonitor::ReadLoop() {
    const bool batch = Config().batch;
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child < 0) {
        if (batch) std::fprintf(stderr, "Create pty failed, error:%s\n\n", std::strerror(errno));
        ready.store(false);
        return;
    }
    if (child == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        if (batch)
            std::fprintf(stderr, "Run cmd:%s failed, error:%s\n", command.c_str(),
                         std::strerror(errno));
        _exit(1);
    }
    {
        std::lock_guard lock(pty_mutex);
        pty_fd = master;
    }

    char buffer[kLineBuffer];
    size_t used = 0;
    bool open = true;
    while (open && !stopped.load()) {
        pollfd fds[2] = {{master, POLLIN, 0}, {wake_fds[0], POLLIN, 0}};
        const int ready_count = poll(fds, wake_fds[0] >= 0 ? 2 : 1, -1);
        if (ready_count < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0 || (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        const ssize_t n = read(master, buffer + used, kMaxLine - used);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // end of input, or the tool's side has gone (EIO)
        used += static_cast<size_t>(n);
        // Hand over every complete line; a line longer than the buffer is
        // handed over in pieces.
        size_t start = 0;
        for (size_t i = 0; i < used; ++i) {
            if (buffer[i] != '\n') continue;
            const char saved = buffer[i + 1];
            buffer[i + 1] = '\0';
            ParseLine(buffer + start);
            buffer[i + 1] = saved;
            start = i + 1;
        }
        if (start == 0 && used == kMaxLine) {
            buffer[used] = '\0';
            ParseLine(buffer);
            start = used;
        }
        std::memmove(buffer, buffer + start, used - start);
        used -= start;
        open = !stopped.load();
    }
    ClosePty();

    int status = 0;
    pid_t waited = -1;
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) {
        if (batch)
            std::fprintf(stderr, "Wait subprocess exit failed, error:%s\n", std::strerror(errno));
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        if (batch && g_verbose)
            std::fprintf(stderr,
                         "Run command:%s failed, exit status:%d, please check the previous log\n",
                         command.c_str(), WEXITSTATUS(status));
        ready.store(false);
    }
}

}  // namespace vantor::qvx
