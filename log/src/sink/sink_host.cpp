#include "sink_host.h"

#include <atomic>

#include "vnlog_wrapper/vnlog_wrapper.h"

namespace vantor::vnlog {

namespace {
std::atomic<SinkHost*> installed_host{nullptr};
}  // namespace

SinkHost* SinkHost::Current() {
    return installed_host.load(std::memory_order_acquire);
}

void SinkHost::Install(SinkHost* host) {
    installed_host.store(host, std::memory_order_release);
}

void SinkHost::Remove(const SinkHost* host) {
    SinkHost* expected = const_cast<SinkHost*>(host);
    installed_host.compare_exchange_strong(expected, nullptr);
}

uint64_t SinkHost::MaxFileSize() {
    SinkHost* host = Current();
    return host != nullptr ? host->GetMaxFileSize()
                           : ::vantor::qvx::vnlog_wrapper::kMaxLogFileSizeMiB;
}

uint32_t SinkHost::MaxRotateNum() {
    SinkHost* host = Current();
    return host != nullptr ? host->GetMaxRotateNum()
                           : ::vantor::qvx::vnlog_wrapper::kMaxLogRotateNum;
}

}  // namespace vantor::vnlog
