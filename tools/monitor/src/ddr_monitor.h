// DDR read and write bandwidth, read from the outside measuring tool's
// output under a pseudo-terminal.
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "monitor_base.h"

namespace vantor::qvx {

class DDRMonitor : public MonitorBase {
public:
    explicit DDRMonitor(const MonitorConfig& config);
    ~DDRMonitor() override;

    void Stop() override;
    void ParseLine(const char* line);

    uint64_t ReadBandwidth() const { return read_bandwidth.load(); }
    uint64_t WriteBandwidth() const { return write_bandwidth.load(); }
    const std::string& Command() const { return command; }

private:
    void ReadLoop();
    void ClosePty();

    std::atomic<uint64_t> read_bandwidth{0};
    std::atomic<uint64_t> write_bandwidth{0};
    int pty_fd = -1;
    std::mutex pty_mutex;
    // Wakes the reader when Stop comes while it waits for output.
    int wake_fds[2] = {-1, -1};
    std::string command;
};

// Whether the board is a Zarn6P, from the board name or else the NMU core
// count; DetectZarn6P looks every time, IsZarn6P once per process.
bool DetectZarn6P(bool batch);
bool IsZarn6P(bool batch);

}  // namespace vantor::qvx
