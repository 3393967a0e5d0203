// Datagrams of the log's UDP command channel, handed to the channel as its
// server would hand them over, from a tool on this machine. The fuzzer
// sends nothing: replies are caught here instead of leaving the process.
#include <sys/socket.h>

#include <cstdint>
#include <memory>

#include "cmd_control.h"
#include "log_context.h"
#include "sink/raw_socket/connection/udp_connection/udp_connection.h"

using namespace vantor::vnlog;

// The process id the seeds address; a request for another pid is ignored.
constexpr int kPid = 4242;

extern "C" ssize_t sendto(int, const void*, size_t length, int, const struct sockaddr*,
                          socklen_t) {
    return static_cast<ssize_t>(length);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static CmdControl* control = [] {
        LogContext::Instance()->SetErrorOutputConsoleEnable(false);
        return new CmdControl(kPid, "fuzz");
    }();
    if (size == 0 || size > 65507) return 0;  // what one datagram can carry
    auto datagram = std::make_shared<RawData>(static_cast<int>(size));
    std::copy(data, data + size, datagram->data);
    datagram->SetLength(static_cast<int>(size));
    datagram->source_ip = "127.0.0.1";
    control->OnDataRecv(datagram);
    return 0;
}
