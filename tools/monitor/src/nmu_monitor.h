// Load of the neural processor's cores, from their busy state in the driver.
#pragma once

#include "monitor_base.h"

namespace vantor::qvx {

struct NmuCoreSet {
    uint32_t count = 0;
    bool opened = false;
    std::vector<void*> handles;
};

class NMUMonitor : public StatusMonitor {
public:
    NMUMonitor(const MonitorConfig& config, const std::shared_ptr<monitor::WatchTaskRunner>& runner);
    ~NMUMonitor() override;

    bool IsCoreBusy(uint32_t core) override;

private:
    NmuCoreSet cores;
};

}  // namespace vantor::qvx
