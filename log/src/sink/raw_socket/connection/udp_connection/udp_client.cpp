/*
 * Sends UDP datagrams over IPv4, either to the remote fixed at Init or to one named with the call.
 * Single sends go through the one unconnected socket and return what sendto gave. Batches first
 * get a socket connected to their remote from a fixed table, then go to the kernel in groups, with
 * a mark for each datagram that went out. The table has no lock: its descriptors are atomic so
 * that ForEachDescriptor can read them, but its other fields belong to the one thread that sends
 * batches.
 */
#include "udp_client.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "../../../../log_report.h"

namespace vantor::vnlog {

// A size of zero or less leaves data null and capacity 0, and SetLength then accepts nothing. The
// bytes of a new buffer are not initialised.
RawData::RawData(int size) {
    if (size > 0) {
        data = new char[static_cast<size_t>(size)];
        capacity = size;
    }
}

RawData::~RawData() {
    delete[] data;
}

void RawData::SetLength(int n) {
    if (n > 0 && n <= capacity) length = n;
}

UdpClientUnix::UdpClientUnix(std::string ip, unsigned int port, UdpClientType type)
    : UdpClientConnection(std::move(ip), port), udp_client_type_(type) {}

// The client owns its socket; it is closed with it.
UdpClientUnix::~UdpClientUnix() {
    // sock_ starts at 0 and becomes -1 when the socket call fails, so a positive value alone
    // counts as open.
    if (sock_ > 0) ::close(sock_);
}

namespace {
// Fills address and port in network byte order, the form ConnectedTo compares. inet_addr reads
// numeric addresses and looks up no host names.
struct sockaddr_in MakeAddress(const std::string& ip, unsigned int port) {
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = ::inet_addr(ip.c_str());
    return address;
}

// Returns the bytes sent or -1. Null data is accepted with length 0, which sends an empty
// datagram.
int SendOn(int sock, const struct sockaddr_in& address, const std::shared_ptr<RawData>& data) {
    if (!data || (data->data == nullptr && data->length > 0)) return -1;
    return static_cast<int>(::sendto(sock, data->data, static_cast<size_t>(data->length), 0,
                                     reinterpret_cast<const struct sockaddr*>(&address),
                                     sizeof(address)));
}
}  // namespace

bool UdpClientUnix::Init() {
    switch (udp_client_type_) {
        case kUdpClientMulticast:
            sock_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (sock_ < 0) {
                ReportError(__FILE__, __LINE__,
                            "UdpClientMulticastUnix::Init make socket failed.%d", errno);
                return false;
            }
            remote_addr_ = MakeAddress(ip_, port_);
            return true;
        case kUdpClientBroadcast: {
            sock_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (sock_ < 0) {
                ReportError(__FILE__, __LINE__,
                            "UdpClientBroadcastUnix::Init make socket failed.%d", errno);
                return false;
            }
            int on = 1;
            // Without this option the system refuses to send to a broadcast address.
            if (::setsockopt(sock_, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0) {
                ReportError(__FILE__, __LINE__,
                            "UdpClientBroadcastUnix::Init setsockopt SOL_SOCKET fail:%d", errno);
                return false;
            }
            remote_addr_ = MakeAddress(ip_, port_);
            return true;
        }
        case kUdpClientUnicast:
            sock_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            // Having no default remote is no failure here: SendToRemote and SendManyToRemote take
            // theirs with the call.
            if (ip_.empty() || port_ == 0) return true;
            remote_addr_ = MakeAddress(ip_, port_);
            return true;
        default:
            return false;
    }
}

int UdpClientUnix::Send(std::shared_ptr<RawData> data) {
    return SendOn(sock_, remote_addr_, data);
}

int UdpClientUnicastUnix::SendToRemote(std::string ip, unsigned int port,
                                       std::shared_ptr<RawData> data) {
    return SendOn(sock_, MakeAddress(ip, port), data);
}

UdpClientUnicastUnix::~UdpClientUnicastUnix() {
    for (Connected& remote : connected_) {
        // The slot is emptied before the close, so it never names a descriptor number the system
        // may already have given out again. The base class closes the unconnected socket
        // afterwards.
        const int fd = remote.fd.exchange(-1);
        if (fd >= 0) ::close(fd);
    }
}

void UdpClientUnicastUnix::ForEachDescriptor(void (*visit)(int descriptor)) const {
    if (Descriptor() >= 0) visit(Descriptor());
    for (const Connected& remote : connected_) {
        // Loaded once, so that the value tested is the value visited.
        const int fd = remote.fd.load();
        if (fd >= 0) visit(fd);
    }
}

int UdpClientUnicastUnix::ConnectedTo(const struct sockaddr_in& address) {
    // One pass looks for the remote and for the slot to replace. Free slots have used 0 while
    // taken ones start at 1, so free slots go first. With used values 5, 0 and 3 the second slot
    // is chosen; with 5, 2 and 3 it is again the second, and its socket is closed.
    Connected* oldest = &connected_[0];
    for (Connected& remote : connected_) {
        if (remote.fd.load(std::memory_order_relaxed) >= 0 &&
            remote.address == address.sin_addr.s_addr && remote.port == address.sin_port) {
            remote.used = ++uses_;
            return remote.fd.load(std::memory_order_relaxed);
        }
        if (remote.used < oldest->used) oldest = &remote;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return sock_;
    if (::connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return sock_;
    }
    // Reached only after connect succeeded, so a failure leaves the older remote its socket. The
    // new descriptor is in the slot before the previous one is closed.
    const int previous = oldest->fd.exchange(fd);
    if (previous >= 0) ::close(previous);
    oldest->address = address.sin_addr.s_addr;
    oldest->port = address.sin_port;
    oldest->used = ++uses_;
    return fd;
}

int UdpClientUnicastUnix::SendManyToRemote(const std::string& ip, unsigned int port,
                                           const std::vector<std::shared_ptr<RawData>>& datagrams,
                                           std::vector<char>& sent) {
    // Bounds the arrays on the stack: 150 valid datagrams are prepared in groups of 64, 64 and 22.
    constexpr size_t kPerCall = 64;
    sent.assign(datagrams.size(), 0);
    struct sockaddr_in address = MakeAddress(ip, port);
    const int sock = ConnectedTo(address);
    // A connected socket takes no address of its own.
    const bool connected = sock != sock_;
    struct mmsghdr messages[kPerCall];
    struct iovec parts[kPerCall];
    size_t which[kPerCall];
    int first_error = 0;
    size_t next = 0;
    while (next < datagrams.size()) {
        size_t count = 0;
        for (; next < datagrams.size() && count < kPerCall; ++next) {
            const std::shared_ptr<RawData>& data = datagrams[next];
            // A bad record takes no place in the group, so message and datagram indexes drift
            // apart and which maps them back. If datagram 1 of 0, 1 and 2 is null, message 1
            // carries datagram 2, and its success marks sent[2].
            if (!data || (data->data == nullptr && data->length > 0) || data->length < 0) {
                if (first_error == 0) first_error = EINVAL;
                continue;
            }
            parts[count] = {data->data, static_cast<size_t>(data->length)};
            messages[count] = {};
            messages[count].msg_hdr.msg_name = connected ? nullptr : &address;
            messages[count].msg_hdr.msg_namelen = connected ? 0 : sizeof(address);
            messages[count].msg_hdr.msg_iov = &parts[count];
            messages[count].msg_hdr.msg_iovlen = 1;
            which[count] = next;
            ++count;
        }
        size_t done = 0;
        while (done < count) {
            // The call may send fewer than asked and gives an error only when its first message
            // fails. With 5 messages, a result of 3 marks three and the next call starts at the
            // fourth; if that one fails it is passed over and the fifth is still tried.
            int result = ::sendmmsg(sock, messages + done, static_cast<unsigned>(count - done), 0);
            if (result < 0) {
                if (errno == EINTR) continue;
                // The first of the rest failed: the others are tried still.
                if (first_error == 0) first_error = errno;
                ++done;
                continue;
            }
            for (size_t k = done; k < done + static_cast<size_t>(result); ++k) sent[which[k]] = 1;
            done += static_cast<size_t>(result);
        }
    }
    // An error does not mean that nothing went out: sent must be read to know which datagrams to
    // send again.
    return first_error;
}

}  // namespace vantor::vnlog
