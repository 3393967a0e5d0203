#include "net_utils.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

// The way out of the process reaches this code only inside the waits that
// bound it.
// exit waits: kDrain kDirectWrite kFlush kSinkDisable kCommandChannelStop kForkLocks

namespace vantor::vnlog {

void SetThreadName(const std::string& name) {
    ::prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
}

namespace {
std::vector<std::string> ListIpv4(bool multicast_only) {
    std::vector<std::string> result;
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return result;
    for (struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        if (multicast_only &&
            ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_MULTICAST) == 0))
            continue;
        char text[16] = {};
        auto* address = reinterpret_cast<struct sockaddr_in*>(entry->ifa_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) != nullptr)
            result.emplace_back(text);
    }
    ::freeifaddrs(list);
    return result;
}
}  // namespace

std::vector<std::string> GetIp() {
    return ListIpv4(true);
}

std::vector<std::string> GetAllLocalIpv4() {
    return ListIpv4(false);
}

bool IsLocalIpv4(const std::string& text) {
    if (text.rfind("127.", 0) == 0) return true;
    for (const auto& address : GetAllLocalIpv4())
        if (address == text) return true;
    return false;
}

bool ValidPid(const std::string& text) {
    if (text.empty() || text.size() > 10) return false;
    size_t start = text[0] == '-' ? 1 : 0;
    if (start == text.size()) return false;
    for (size_t i = start; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

bool ValidIpv4(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if ((c < '0' || c > '9') && c != '.') return false;
    int fields = 0;
    size_t position = 0;
    while (position <= text.size()) {
        size_t dot = text.find('.', position);
        if (dot == std::string::npos) dot = text.size();
        std::string field = text.substr(position, dot - position);
        position = dot + 1;
        if (field.empty()) continue;
        ++fields;
        // A long run of digits is above 255 whatever its value.
        size_t first = field.find_first_not_of('0');
        if (first != std::string::npos && field.size() - first > 3) return false;
        if (std::strtoul(field.c_str(), nullptr, 10) > 255) return false;
    }
    return fields == 4;
}

namespace {

struct Kept {
    std::mutex mutex;
    std::vector<std::shared_ptr<void>> objects;
};

// Made in static storage and never destroyed, so that a leak check does
// not count what is kept on purpose; not from the allocator, for a fork's
// handler may make it, the fork a signal handler's that interrupted an
// allocation.
Kept& KeptObjects() {
    alignas(Kept) static unsigned char storage[sizeof(Kept)];
    static Kept* kept = new (storage) Kept();
    return *kept;
}

}  // namespace

void KeepUndestroyed(std::shared_ptr<void> object) {
    Kept& kept = KeptObjects();
    std::lock_guard<std::mutex> lock(kept.mutex);
    kept.objects.push_back(std::move(object));
}

void LockKeptForFork() {
    KeptObjects().mutex.lock();
}

void UnlockKeptAfterFork() {
    KeptObjects().mutex.unlock();
}

void CloseInherited(int descriptor) {
    if (descriptor >= 0) ::close(descriptor);
}

bool ReportThrottle::Allow(Clock::time_point now, uint64_t& held_back) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_ || now - window_start_ >= period_) {
        started_ = true;
        window_start_ = now;
        used_ = 0;
    }
    if (used_ >= burst_) {
        ++held_back_;
        return false;
    }
    ++used_;
    held_back = held_back_;
    held_back_ = 0;
    return true;
}

}  // namespace vantor::vnlog
