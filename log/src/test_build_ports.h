// The library's fixed ports (the command channel's, the net sink's), which
// in a test build are a test program's own when it names a block of ports
// (VNLOG_TEST_CMD_PORT, the block's first: the command channel's, its
// fourth the net sink's), so that its channels never answer a tool meant for a
// running program, nor meet another run's. A value that is no port (0 to
// 65535) counts as unset.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace vantor::vnlog {

inline constexpr const char* kTestPortVariable = "VNLOG_TEST_CMD_PORT";
inline constexpr int kCommandChannelInBlock = 0;
inline constexpr int kNetSinkInBlock = 3;

// The port at index of the test program's block in a test build that names
// one, 0 when the block names port 0 (a channel no tool reaches); fixed
// otherwise.
inline uint16_t PortOfThisBuild(uint16_t fixed, [[maybe_unused]] int index) {
#ifdef KX_VNLOG_TEST_SEAMS
    if (const char* own = std::getenv(kTestPortVariable)) {
        char* end = nullptr;
        errno = 0;
        const long port = std::strtol(own, &end, 10);
        if (end != own && *end == '\0' && errno == 0 && port >= 0 && port <= 65535) {
            if (port == 0) return 0;
            if (port + index <= 65535) return static_cast<uint16_t>(port + index);
        }
    }
#endif
    return fixed;
}

}  // namespace vantor::vnlog
