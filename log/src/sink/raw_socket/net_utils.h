// Small helpers of the network transport.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vantor::vnlog {

// Names the calling thread (the kernel keeps the first 15 bytes).
void SetThreadName(const std::string& name);
// The IPv4 addresses of the interfaces that are up and multicast-capable.
std::vector<std::string> GetIp();
// Every IPv4 address of this host's interfaces, whatever their flags.
std::vector<std::string> GetAllLocalIpv4();
// Whether text is an address of this host: loopback or one of its interfaces.
bool IsLocalIpv4(const std::string& text);
bool ValidPid(const std::string& text);
bool ValidIpv4(const std::string& text);

// Keeps an object alive until the process ends, never destroying it. A
// forked child holds copies of its parent's transport objects, whose
// threads, waits and locks belong to the parent: destroying them would join,
// signal or wait for threads the child does not have.
void KeepUndestroyed(std::shared_ptr<void> object);
// Held across a fork: a child keeps what its parent left it.
void LockKeptForFork();
void UnlockKeptAfterFork();
// Closes the child's copy of a descriptor it inherited from its parent; the
// parent's stays open.
void CloseInherited(int descriptor);

// Lets at most burst reports through per period and counts the ones held
// back, so that a stream of bad datagrams cannot flood the report channel.
class ReportThrottle {
  public:
    using Clock = std::chrono::steady_clock;

    ReportThrottle(int burst, Clock::duration period) : burst_(burst), period_(period) {}

    // True when a report may be written at now; held_back is then the number
    // of reports held back since the last one let through.
    bool Allow(Clock::time_point now, uint64_t& held_back);

  private:
    std::mutex mutex_;
    const int burst_;
    const Clock::duration period_;
    bool started_ = false;
    Clock::time_point window_start_{};
    int used_ = 0;
    uint64_t held_back_ = 0;
};

}  // namespace vantor::vnlog
