// qvx_service: the relay service daemon. It runs in the foreground, owning
// the processors and units on behalf of relay-mode client processes.
#include <cstdio>
#include <cstring>

#include "crash_report.h"
#include "kx_qvx.h"
#include "qvx/relay/service_session.h"

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
        std::printf("QVX SERVICE version: %s\n", kxQVXGetVersion());
        std::fflush(stdout);
        return 0;
    }
    vantor::qvx::InstallCrashHandler();
    // The monitoring loop ends only when the service stops; a start-up
    // that fails must not look like success.
    return vantor::qvx::ServiceInit() ? -1 : 1;
}
