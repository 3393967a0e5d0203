// Load of the image and codec units, read from the loading file that each
// unit instance's driver publishes.
#pragma once

#include <functional>

#include "monitor_base.h"

namespace vantor::qvx {

using LoadingParser = std::function<long(float&, const char*)>;

class FileMonitor : public MonitorBase {
public:
    FileMonitor(const MonitorConfig& config,
                const std::shared_ptr<monitor::WatchTaskRunner>& runner, LoadingParser parser);
    ~FileMonitor() override;

    uint32_t GetSamplePeriod() const override { return sample_time_ms; }

private:
    static constexpr size_t kReadBuffer = 64;

    float ReadLoad(int fd, char* buffer);
    void Rewind(size_t node);
    void SampleNode(size_t node);
    void SampleAllNodes();

    std::vector<int> fds;
    LoadingParser parser;
    uint32_t sample_time_ms = 0;
};

}  // namespace vantor::qvx
