// Bounds the error lines that the requests of one client make the service
// write: a client that floods the service with bad requests must not flood
// its log as well. Each client may write a few lines per period; the first
// line after some were held back says how many.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <unordered_map>

#include "qvx/utils/process_static.h"
#include "relay/relay_util.h"
#include "utils/qvx_log.h"
#include "qvx/utils/qvx_layout.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace relay {

class ClientLogLimiter {
public:
    static constexpr int kLinesPerPeriod = 20;
    static constexpr int64_t kPeriodMs = 1000;
    // Clients counted apart; beyond, the others share one count.
    static constexpr size_t kMaxClients = 1024;
    // Where the clients beyond kMaxClients are counted.
    static constexpr int32_t kOtherClients = INT32_MIN;

    ClientLogLimiter(int lines_per_period = kLinesPerPeriod, int64_t period_ms = kPeriodMs,
                     size_t max_clients = kMaxClients)
        : lines_per_period_(lines_per_period), period_ms_(period_ms), max_clients_(max_clients) {}

    // Whether a line of pid may be written at now_ms; suppressed is then set
    // to the lines of pid held back since its last written one. pid becomes
    // kOtherClients when it is counted with the clients beyond the bound.
    bool Allow(int32_t& pid, int64_t now_ms, uint64_t& suppressed) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = clients_.find(pid);
        if (it == clients_.end()) {
            if (clients_.size() >= max_clients_) {
                // Ids need not be real processes: the map stays bounded.
                std::erase_if(clients_, [&](const auto& entry) {
                    return entry.second.suppressed == 0 && now_ms - entry.second.start_ms >= period_ms_;
                });
                if (clients_.size() >= max_clients_) pid = kOtherClients;
            }
            it = clients_.try_emplace(pid, Window{now_ms, 0, 0}).first;
        }
        Window& window = it->second;
        if (now_ms - window.start_ms >= period_ms_) {
            window.start_ms = now_ms;
            window.lines = 0;
        }
        if (window.lines >= lines_per_period_) {
            ++window.suppressed;
            return false;
        }
        ++window.lines;
        suppressed = window.suppressed;
        window.suppressed = 0;
        return true;
    }

    // A client that has gone: what it held back is no longer told.
    void Forget(int32_t pid) {
        std::lock_guard<std::mutex> lock(mutex_);
        clients_.erase(pid);
    }

private:
    struct Window {
        int64_t start_ms;
        int lines;
        uint64_t suppressed;
    };

    const int lines_per_period_;
    const int64_t period_ms_;
    const size_t max_clients_;
    std::mutex mutex_;
    std::unordered_map<int32_t, Window> clients_;
};

// The service's one limiter of the error lines its clients cause.
inline ClientLogLimiter& ClientErrorLines() {
    static ProcessStatic<ClientLogLimiter> limiter;
    return limiter.Get();
}

}  // namespace relay
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx

// An error line that a request of client pid caused, within that client's
// share of lines; written at the caller's place.
#define QVX_LOGE_CLIENT(pid, ...)                                                                       \
    do {                                                                                                \
        int32_t counted_as_ = (pid);                                                                    \
        uint64_t suppressed_ = 0;                                                                       \
        if (::vantor::qvx::relay::ClientErrorLines().Allow(counted_as_, ::vantor::qvx::relay::SteadyMs(), \
                                                           suppressed_)) {                              \
            if (suppressed_ != 0 && counted_as_ == ::vantor::qvx::relay::ClientLogLimiter::kOtherClients) { \
                QVX_LOGE("{} error lines of other clients were suppressed.", suppressed_);             \
            } else if (suppressed_ != 0) {                                                              \
                QVX_LOGE("{} error lines of client {} were suppressed.", suppressed_, counted_as_);    \
            }                                                                                           \
            QVX_LOGE(__VA_ARGS__);                                                                      \
        }                                                                                               \
    } while (0)
