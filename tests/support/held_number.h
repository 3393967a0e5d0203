// A number that this process holds apart from every other process that
// shares its network namespace (every run of the tests on the machine, and
// the isolated runs inside them), for as long as it lives: a port of its
// own, a user of its own.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

namespace kx_test {

// Holds the first free number of [first, first + count), tried from
// first + start % count on, and gives it; -1 when every one is held. A
// number is held by a socket bound to an abstract name of kind and the
// number, which the kernel lets go as the process ends, however it ends
// (its descriptor is closed at exec and stays open until then).
inline long HoldANumber(const char* kind, long first, long count, long start) {
    for (long i = 0; i < count; ++i) {
        const long number = first + (start + i) % count;
        const int held = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (held < 0) return -1;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const int length = std::snprintf(address.sun_path + 1, sizeof(address.sun_path) - 1, "kx_test_%s_%ld", kind, number);
        if (::bind(held, reinterpret_cast<const sockaddr*>(&address),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(length))) == 0)
            return number;
        ::close(held);
    }
    return -1;
}

}  // namespace kx_test
