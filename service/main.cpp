// qvx_service: the relay service daemon. It runs in the foreground, owning
// the processors and units on behalf of relay-mode client processes.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "crash_report.h"
#include "kx_qvx.h"
#include "qvx/relay/service_session.h"
#include "vnlog_wrapper/vnlog_wrapper.h"

namespace {

constexpr int kUsageError = 2;

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: qvx_service [-V | --version | -h | --help]\n"
                 "Runs the relay service in the foreground: programs started with\n"
                 "KX_QVX_ENABLE_RELAY_MODE=true send their tasks to it.\n"
                 "  -V, --version  print the version and exit\n"
                 "  -h, --help     print this help and exit\n");
    std::fflush(out);
}

bool Is(const char* argument, const char* short_name, const char* long_name) {
    return std::strcmp(argument, short_name) == 0 || std::strcmp(argument, long_name) == 0;
}

// SIGTERM (`kill`), SIGINT (Ctrl-C) and SIGHUP (the terminal gone) end the
// service as a stop: its monitoring loop returns and the exit removes its
// queue, lock file, start record and task-id counter, which a client would
// otherwise find and take for a live service's. A handler, not a waiting
// thread: threads the libraries started before main would take the signal
// with its default action. A second one ends the process at once.
volatile sig_atomic_t stop_signal = 0;

void OnStopSignal(int signal) {
    stop_signal = signal;
    vantor::qvx::ServiceStop();
}

void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && Is(argv[1], "-V", "--version")) {
        std::printf("QVX SERVICE version: %s\n", kxQVXGetVersion());
        std::fflush(stdout);
        return 0;
    }
    if (argc == 2 && Is(argv[1], "-h", "--help")) {
        PrintUsage(stdout);
        return 0;
    }
    if (argc > 1) {
        // A mistyped option must not start a daemon that owns the hardware.
        if (argc == 2) {
            std::fprintf(stderr, "qvx_service: unknown argument '%s'\n", argv[1]);
        } else {
            std::fprintf(stderr, "qvx_service: takes at most one argument, got %d\n", argc - 1);
        }
        PrintUsage(stderr);
        return kUsageError;
    }
    vantor::qvx::InstallCrashHandler();
    CatchStopSignals();
    // The monitoring loop ends when the service is stopped by a signal; a
    // start-up that fails must not look like success.
    const bool served = vantor::qvx::ServiceInit();
    if (served && stop_signal != 0) {
        std::fprintf(stderr, "qvx_service: stopped by signal %d (%s)\n", static_cast<int>(stop_signal),
                     strsignal(stop_signal));
        return 0;
    }
    if (served) return -1;
    // The records of what failed are written by the log library's thread:
    // they are out before the line that points at them.
    vantor::qvx::vnlog_wrapper::VantorLogWrapper::Instance()->SendFlushMarker(__FILE__, __LINE__);
    // The cause the start met, not a guess from what is there now.
    const std::string fault = vantor::qvx::ServiceStartFault();
    if (!fault.empty()) {
        std::fprintf(stderr, "qvx_service: not started: %s\n", fault.c_str());
    } else {
        std::fprintf(stderr, "qvx_service: not started: see the messages above\n");
    }
    return 1;
}
