// The monitor program's application: creates and starts the monitors, runs
// the one event loop (keys, display timer, the monitors' descriptors) and
// draws the frames.
#pragma once

#include <memory>
#include <vector>

#include "ddr_monitor.h"
#include "display.h"
#include "mem_info.h"
#include "monitor_option.h"
#include "monitor_util.h"
#include "watch_task_runner.h"

namespace vantor::qvx::monitor {

class MonitorApp {
public:
    explicit MonitorApp(const MonitorOption& option);
    ~MonitorApp();
    MonitorApp(const MonitorApp&) = delete;
    MonitorApp& operator=(const MonitorApp&) = delete;

    bool Init();
    void Run();
    void Stop();

private:
    void InstallSignalHandlers();
    bool InitMonitors();
    bool InitInput();
    bool InitDisplay();
    void OnInput(int fd);
    void OnTimer(int fd);

    void Render();
    void ShowHeader();
    void ShowLoading();
    void ShowDDR();
    void ShowMemory();

    Display display;
    MonitorOption option;
    std::shared_ptr<WatchTaskRunner> runner;
    std::vector<std::shared_ptr<MonitorBase>> monitors;
    std::unique_ptr<DDRMonitor> ddr_monitor;
    MemInfo mem_info;
    TimerFd timer;
    bool initialised = false;
    bool stopped = false;
};

}  // namespace vantor::qvx::monitor
