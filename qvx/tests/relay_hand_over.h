// An announcement sent through the service's socket by hand, with whatever
// descriptors a test hands over, as a client of its own making would.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "qvx/relay/fixed_name.h"

namespace relay_hand_over {

// Sends an announcement of len bytes naming pid on a connection of the
// caller's, with up to four descriptors; whether it all went.
inline bool SendOn(int connection, const std::vector<int>& descriptors, int32_t pid, size_t len = 88) {
    char hello[256] = {1};
    if (len > sizeof(hello) || descriptors.size() > 4) return false;
    std::memcpy(hello + 4, &pid, sizeof(pid));
    iovec data{hello, len};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    msghdr header{};
    header.msg_iov = &data;
    header.msg_iovlen = 1;
    if (!descriptors.empty()) {
        header.msg_control = control;
        header.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
        cmsghdr* rights = CMSG_FIRSTHDR(&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
        std::memcpy(CMSG_DATA(rights), descriptors.data(), sizeof(int) * descriptors.size());
    }
    return sendmsg(connection, &header, MSG_NOSIGNAL) == static_cast<ssize_t>(len);
}

// Sends an announcement naming pid with the descriptors given; the
// connection (the service's answer comes on it), or -1.
inline int SendHandOver(const std::vector<int>& descriptors, int32_t pid) {
    const int connection =
        vantor::qvx::ConnectSocket(vantor::qvx::FixedPath(vantor::qvx::FixedNameId::kServiceSocket), 5000);
    if (connection < 0) return -1;
    if (!SendOn(connection, descriptors, pid)) {
        close(connection);
        return -1;
    }
    return connection;
}

}  // namespace relay_hand_over
