/*
 * Runs the monitor as one event loop: a timer descriptor draws frames, standard input delivers
 * keys, and the monitors add their own descriptors to the same runner. Init must succeed before
 * Run does anything. Each timer tick refreshes the display, which calls Render to print the values
 * the monitors hold at that moment, while memory figures are read during the drawing itself.
 * Teardown stops the monitors, restores the terminal and only then frees what the loop used.
 */
#include "monitor_app.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "monitor_base.h"
#include "monitor_config.h"

namespace vantor::qvx::monitor {

namespace {

const char* const kBorder = "+------------------------------------------------+";
const char* const kSeparator = "|------------------------------------------------|";

constexpr int kFatalSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGABRT, SIGUSR1, SIGSEGV,  SIGUSR2,
                                 SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM};

// The display whose terminal a fatal signal restores; set while the
// application lives.
std::atomic<const Display*> g_signal_display{nullptr};
// Starts at 1 and is compared before it is raised: with 3 iterations, the ticks at 1 and 2 go on
// and the one at 3 draws its frame and stops the loop, so 3 frames appear.
uint32_t g_refresh_count = 1;

// Only async-signal-safe work: the terminal is restored, then the process
// ends by the same signal.
void OnFatalSignal(int signal_number) {
    // Null outside the application's lifetime, in which case there is no terminal state to
    // restore.
    if (const Display* display = g_signal_display.load()) display->RestoreFromSignal();
    ::signal(signal_number, SIG_DFL);
    // A signal is blocked while its own handler runs, so without unblocking it raise would leave
    // it pending and the process would not end by it.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal_number);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal_number);
    // Reached only if raise did not end the process; SIGTERM, number 15, would then give the
    // shell's usual status 143.
    _exit(128 + signal_number);
}

}  // namespace

MonitorApp::MonitorApp(const MonitorOption& option_in)
    : display(option_in.batch), option(option_in), runner(std::make_shared<WatchTaskRunner>()) {}

// The monitors go before the runner reference is dropped, because their destructors may still
// remove watch tasks from it. The signal pointer is cleared last, while display still exists, so a
// signal during teardown can still restore the terminal.
MonitorApp::~MonitorApp() {
    Stop();
    display.Restore();
    timer.Close();
    mem_info.processes.clear();
    ddr_monitor.reset();
    monitors.clear();
    runner.reset();
    // A signal from here on ends the process without touching the display.
    g_signal_display.store(nullptr);
}

// The handlers come first, so that a fatal signal during the rest of the setup restores the
// terminal too. A failure returns at once and leaves the parts already started to the destructor.
// A second call after success does nothing.
bool MonitorApp::Init() {
    if (initialised) return true;
    InstallSignalHandlers();
    if (!InitMonitors()) return false;
    if (!InitInput()) return false;
    initialised = InitDisplay();
    return initialised;
}

void MonitorApp::Run() {
    if (initialised) runner->Run();
}

// Each monitor is told to stop before any is destroyed, so they can wind down side by side. The
// flag makes a repeated call harmless.
void MonitorApp::Stop() {
    if (stopped) return;
    if (ddr_monitor) ddr_monitor->Stop();
    for (const auto& monitor : monitors) monitor->Stop();
    stopped = true;
}

void MonitorApp::InstallSignalHandlers() {
    // Stored before the handlers are installed, so that the first signal already finds the
    // display.
    g_signal_display.store(&display);
    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    for (int signal_number : kFatalSignals) sigaction(signal_number, &action, nullptr);
}

bool MonitorApp::InitMonitors() {
    MonitorConfig ddr_config;
    if (!GenDDRConfig(ddr_config, option)) return false;
    ddr_monitor = std::make_unique<DDRMonitor>(ddr_config);
    ddr_monitor->Start();
    std::vector<MonitorConfig> configs;
    if (!GenMonitorConfigs(configs, option)) return false;
    for (const MonitorConfig& config : configs) {
        std::shared_ptr<MonitorBase> monitor = CreateMonitor(config, runner);
        // A configuration that yields no monitor is skipped, and the others still run.
        if (!monitor) continue;
        monitors.push_back(monitor);
        monitor->Start();
    }
    return true;
}

bool MonitorApp::InitInput() {
    runner->AddTask(STDIN_FILENO, [this](int fd) { OnInput(fd); });
    return true;
}

bool MonitorApp::InitDisplay() {
    if (timer.Create() != 0) {
        std::fprintf(stderr, "timerfd_create failed, qvx monitor is not available, error:%s\n",
                     std::strerror(errno));
        display.Restore();
        return false;
    }
    if (timer.SetPeriodMs(option.delay) != 0) {
        display.Restore();
        return false;
    }
    // The renderer is set before the timer task is added, so no tick can refresh a display that
    // has nothing to draw with.
    display.SetRenderer([this] { Render(); });
    runner->AddTask(timer.Fd(), [this](int fd) { OnTimer(fd); });
    return true;
}

void MonitorApp::OnTimer(int fd) {
    uint64_t expirations = 0;
    // The read is needed even though the count is not used: it resets the timer descriptor, which
    // would otherwise stay readable and wake the loop without pause. Ticks missed meanwhile
    // collapse into one refresh.
    if (read(fd, &expirations, sizeof expirations) != static_cast<ssize_t>(sizeof expirations) &&
        option.batch)
        std::fprintf(stderr, "Read timer expire time failed\n");
    display.Refresh();
    if (option.iterations <= g_refresh_count) runner->Stop();
    ++g_refresh_count;
}

void MonitorApp::OnInput(int fd) {
    bool input_ended = false;
    if (!display.ReadKey(input_ended)) runner->Stop();
    // Input that stays readable at its end would wake the loop on every pass.
    if (input_ended) runner->RemoveTask(fd);
}

// Frames are drawn over one another. ClearRest removes what a longer previous frame left below,
// for instance after a process has ended, and must run before the cursor goes back to the top.
void MonitorApp::Render() {
    ShowHeader();
    ShowLoading();
    ShowDDR();
    ShowMemory();
    display.ClearRest();
    display.ReturnToTop();
    display.Flush();
}

void MonitorApp::ShowHeader() {
    display.PrintLine("%s", kBorder);
    display.PrintLine("| Monitor %s %33s|", GetVersion().c_str(), " ");
    display.PrintLine("%s", kSeparator);
}

void MonitorApp::ShowLoading() {
    display.Print("|");
    // The widths add up to the 48 columns between the borders: 14 + 1 + 19 + 1 + 13. Any change to
    // a row has to keep this sum, or the right edge no longer lines up.
    display.PrintReverse("%14s %19s %13s", "IP", "%LOADING", " ");
    display.PrintLine("|");
    for (const auto& monitor : monitors) {
        // The loads come back as one vector, so the loop works on a single set of values, and the
        // index becomes part of the label.
        const std::vector<float> loads = monitor->Loading();
        for (size_t i = 0; i < loads.size(); ++i) {
            const std::string label = monitor->Name() + std::to_string(i);
            display.PrintLine("|%11s%-8s%13.1f %16s", " ", label.c_str(),
                              static_cast<double>(loads[i]), "|");
        }
    }
    display.PrintLine("%s", kSeparator);
}

void MonitorApp::ShowDDR() {
    // The whole section is left out until the DDR monitor is ready, so the frame may grow by these
    // lines later.
    if (!ddr_monitor || !ddr_monitor->Ready()) return;
    display.PrintLine("| DDR Bandwidth %33s|", " ");
    display.PrintLine("%s", kSeparator);
    display.Print("|");
    display.PrintReverse("%18s %13s %15s", "Perf(MiB/s)", "All", " ");
    display.PrintLine("|");
    display.PrintLine("|%10s%-8s%13u %17s", " ", "Read",
                      static_cast<uint32_t>(ddr_monitor->ReadBandwidth()), "|");
    display.PrintLine("|%10s%-8s%13u %17s", " ", "Write",
                      static_cast<uint32_t>(ddr_monitor->WriteBandwidth()), "|");
    display.PrintLine("%s", kSeparator);
}

void MonitorApp::ShowMemory() {
    mem_info.ReadMemInfo();
    display.PrintLine("| ION Info %37s |", "");
    display.PrintLine("%s", kSeparator);
    display.Print("|");
    display.PrintReverse("%23s %8s %8s%7s", "total", "used", "free", " ");
    display.PrintLine("|");
    for (int heap = 0; heap < kIonHeapCount; ++heap) {
        const uint64_t total = mem_info.ion_total[heap];
        // A total of 0 means no section was parsed for this heap or it has no size, so it gets no
        // row.
        if (total == 0) continue;
        const uint64_t used = mem_info.ion_used[heap];
        const ScaledValue t = ScaleBytes(total);
        const ScaledValue u = ScaleBytes(used);
        // Can not wrap, because ParseHeapSection limits used to total.
        const ScaledValue f = ScaleBytes(total - used);
        display.PrintLine("|%1s%-14s%5lu.%u%c  %4lu.%u%c  %4lu.%u%c %7s", " ", IonHeapLabel(heap),
                          static_cast<unsigned long>(t.value), t.tenths, t.unit,
                          static_cast<unsigned long>(u.value), u.tenths, u.unit,
                          static_cast<unsigned long>(f.value), f.tenths, f.unit, "|");
    }
    display.PrintLine("%s", kSeparator);
    display.PrintLine("| Process Mem Info %29s |", "");
    display.PrintLine("%s", kSeparator);
    display.Print("|");
    display.PrintReverse("%10s %5s %19s %8s%3s", "PID", "PROC", "RSS", "KXMEM", " ");
    display.PrintLine("|");
    for (const auto& [pid, process] : mem_info.processes) {
        // rss_kb is in units of 1024 bytes while ScaleBytes takes bytes: 2048 becomes 2097152.
        const ScaledValue r = ScaleBytes(process.rss_kb * 1024);
        const ScaledValue m = ScaleBytes(process.ion_bytes);
        // Names of up to 23 characters are cut to 18 here to keep the column width.
        display.PrintLine("|%10d%2s%-18.18s%4lu.%u%c %4lu.%u%c %3s", pid, " ", process.name,
                          static_cast<unsigned long>(r.value), r.tenths, r.unit,
                          static_cast<unsigned long>(m.value), m.tenths, m.unit, "|");
    }
    display.PrintLine("%s", kBorder);
    // AddClientUsage adds to existing entries, so without this each frame would count the same
    // buffers again.
    mem_info.processes.clear();
}

}  // namespace vantor::qvx::monitor
