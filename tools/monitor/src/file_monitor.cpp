/*
 * Samples load values from text files that stay open for the monitor's lifetime. The constructor
 * opens the configured nodes and registers either one task for all of them or one per open node.
 * Each task loops until stopped is set: read, parse, store through SetLoading, rewind, sleep. A
 * node that can not be opened, read or parsed reports 0.
 */
#include "file_monitor.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace vantor::qvx {

namespace {
constexpr uint32_t kMaxSampleTimeMs = 3000;
}  // namespace

// The sample time is capped, so 5000 becomes 3000. An empty or missing node keeps descriptor -1
// and its index, so the numbering of the others does not shift.
FileMonitor::FileMonitor(const MonitorConfig& config,
                         const std::shared_ptr<monitor::WatchTaskRunner>& runner,
                         LoadingParser parser_in)
    : MonitorBase(config, runner), parser(std::move(parser_in)) {
    const size_t n = config.nodes.size();
    if (n == 0 && g_verbose)
        std::fprintf(stderr, "No loading node found for %s\n", config.name.c_str());
    SetCoreNum(static_cast<uint32_t>(n));
    fds.assign(n, -1);
    sample_time_ms = config.sample_time <= kMaxSampleTimeMs ? config.sample_time : kMaxSampleTimeMs;
    bool any_open = false;
    const std::string sample_text = std::to_string(sample_time_ms);
    for (size_t i = 0; i < n; ++i) {
        const std::string& path = config.nodes[i];
        if (path.empty()) continue;
        fds[i] = open(path.c_str(), (config.write_sample_time ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        if (fds[i] < 0) {
            if (g_verbose)
                std::fprintf(stderr, "%s%u loading node not exist,%s\n", config.name.c_str(),
                             static_cast<unsigned>(i), path.c_str());
            continue;
        }
        any_open = true;
        if (config.write_sample_time &&
            write(fds[i], sample_text.data(), sample_text.size()) < 1 && g_verbose) {
            std::fprintf(stderr, "Set sample time %s for %s failed, use default value\n",
                         sample_text.c_str(), path.c_str());
        }
    }
    // With no node open, ready stays as it was and no sampling task is registered.
    if (!any_open) return;
    ready.store(true);
    if (!config.task_per_node) {
        SetSamplingTasks({[this] { SampleAllNodes(); }});
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        if (fds[i] >= 0) AddSamplingTask([this, i] { SampleNode(i); });
    }
}

// Closing waits for Join, since a task still running would read these descriptors.
FileMonitor::~FileMonitor() {
    Join();
    for (int fd : fds) {
        if (fd >= 0) close(fd);
    }
}

float FileMonitor::ReadLoad(int fd, char* buffer) {
    if (fd < 0) return 0.0f;
    // One byte is left unread so that the zeroed buffer always ends in a terminator for the
    // parser.
    if (read(fd, buffer, kReadBuffer - 1) <= 0) return 0.0f;
    float value = 0.0f;
    return parser(value, buffer) == 1 ? value : 0.0f;
}

// The descriptor is kept open, so without the seek the next read would continue after the previous
// text.
void FileMonitor::Rewind(size_t node) {
    if (fds[node] >= 0) lseek(fds[node], 0, SEEK_SET);
}

void FileMonitor::SampleNode(size_t node) {
    char buffer[kReadBuffer] = {};
    while (!stopped.load()) {
        const auto start = std::chrono::steady_clock::now();
        SetLoading(static_cast<uint32_t>(node), ReadLoad(fds[node], buffer));
        Rewind(node);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
        const uint32_t period = GetSamplePeriod();
        // Reading time is taken off the period: 120 ms spent of 500 leaves 380 to sleep. If
        // reading took longer, the next sample follows at once.
        if (elapsed < static_cast<long>(period)) SleepMs(period - static_cast<uint32_t>(elapsed));
    }
}

// One thread serves all nodes, and the full period is slept after each pass, on top of the reading
// time.
void FileMonitor::SampleAllNodes() {
    char buffer[kReadBuffer] = {};
    while (!stopped.load()) {
        for (size_t i = 0; i < fds.size(); ++i) {
            SetLoading(static_cast<uint32_t>(i), ReadLoad(fds[i], buffer));
            Rewind(i);
        }
        const uint32_t period = GetSamplePeriod();
        if (period != 0) SleepMs(period);
    }
}

}  // namespace vantor::qvx
