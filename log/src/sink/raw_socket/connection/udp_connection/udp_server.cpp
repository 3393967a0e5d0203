/*
 * Reads UDP datagrams on the watcher's thread and delivers them to a callback on a thread of its
 * own, with a bounded queue between the two. Init makes the socket, starts the dispatch thread and
 * then registers OnReadable with the watcher; Stop withdraws the handler first and joins the
 * thread after. The queue is guarded by its mutex. The record of drops has no lock: OnReadable
 * owns it until Stop has withdrawn the handler, and Stop then adds the last drops and closes the
 * run.
 */
#include "udp_server.h"

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "../../../../log_report.h"
#include "../../net_utils.h"
#include "kx_threads/thread_start.h"

// The way out of the process reaches this code only inside the waits that
// bound it.
// exit waits: kDrain kDirectWrite kFlush kSinkDisable kCommandChannelStop kForkLocks

namespace vantor::vnlog {

UdpServerUnix::UdpServerUnix(std::string ip, unsigned int port, RecvCallback callback,
                             UdpServerType type, size_t queue_limit)
    : UdpServerConnection(std::move(ip), port, std::move(callback)),
      udp_server_type_(type),
      queue_limit_(queue_limit) {
    // The constructor can only report this; Init is what refuses to start without a callback.
    if (!recv_callback_)
        ReportError(__FILE__, __LINE__, "UdpServerUnix::UdpServerUnix recv_callback_ is empty");
}

UdpServerUnix::~UdpServerUnix() {
    Stop();
    // Closed after Stop, which still needs the descriptor to withdraw the handler and to read the
    // last drop count.
    if (sock_ >= 0) ::close(sock_);
}

void UdpServerUnix::Stop() {
    // No handler of this object may run once it is gone.
    if (registered_) {
        // A watcher that is already gone has no handler left to withdraw.
        if (auto watcher = watcher_.lock()) watcher->RemoveIoData(sock_);
        registered_ = false;
    }
    {
        // The flag is set under the queue's lock. Otherwise the dispatch thread could find it
        // false, miss the notification and then sleep for good.
        std::lock_guard<std::mutex> lock(queue_mutex_);
        stop_.store(true);
        queue_cond_.notify_all();
    }
    // Waits for a running callback, so Stop must not be called from within the callback: a thread
    // cannot join itself. Records still queued are not delivered.
    if (dispatch_thread_.joinable()) dispatch_thread_.join();
    // Drops after the last datagram read come with no datagram to tell them.
    NoteDrops(TakeUnreadSocketDrops(), kSocketFull, false);
    EndDropRun("udp server stopped");
}

namespace {
// Indexed by DropCause, so the order here must follow that enum.
const char* const kDropReasons[] = {"the socket's receive buffer is full",
                                    "the receive queue is full"};
}  // namespace

uint64_t UdpServerUnix::TakeUnreadSocketDrops() {
    if (sock_ < 0) return 0;
    uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof(info);
    // The system writes back how many bytes it filled in. Unless they reach past the drops entry
    // there is no count to use, and the last seen value stays as it was.
    if (::getsockopt(sock_, SOL_SOCKET, SO_MEMINFO, info, &length) != 0 ||
        length <= static_cast<socklen_t>(SK_MEMINFO_DROPS * sizeof(uint32_t)))
        return 0;
    // With 4294967290 seen before and a total of 4 now, the unsigned difference is 10.
    const uint32_t total = info[SK_MEMINFO_DROPS];
    // The system's count wraps: the difference does not.
    const uint32_t unread = total - socket_drops_seen_;
    // OnReadable compares against the same field, so drops taken here are not counted again there.
    socket_drops_seen_ = total;
    return unread;
}

void UdpServerUnix::NoteDrops(uint64_t count, DropCause cause, bool report_start) {
    if (count == 0) return;
    // The total over the object's life, which EndDropRun does not reset. It is atomic because
    // GetDroppedCount may read it from another thread.
    dropped_count_.fetch_add(count, std::memory_order_relaxed);
    // Zero means that no run is open. If 3 drops at the socket open a run and 5 at the queue
    // follow, the first line tells of 3 and the closing one of 8, with shares of 3 and 5.
    if (run_drops_ == 0) {
        run_start_ = std::chrono::steady_clock::now();
        if (report_start) {
            ReportError(
                __FILE__, __LINE__,
                "receive log failed. udp server port %u: %s; %llu datagrams dropped, later drops "
                "are counted until receiving resumes",
                port_, kDropReasons[cause], static_cast<unsigned long long>(count));
        }
    }
    run_drops_ += count;
    run_cause_drops_[cause] += count;
}

void UdpServerUnix::EndDropRun(const char* what) {
    if (run_drops_ == 0) return;
    // Each cause of the run with its share.
    std::string shares;
    // NoteDrops raises the total and a cause's share together, so an open run has at least one
    // share and the closing bracket below always has its opening one.
    for (int cause = 0; cause < kDropCauses; ++cause) {
        if (run_cause_drops_[cause] == 0) continue;
        shares += shares.empty() ? " (" : ", ";
        shares += std::string(kDropReasons[cause]) + ": " + std::to_string(run_cause_drops_[cause]);
        run_cause_drops_[cause] = 0;
    }
    shares += ")";
    ReportError(__FILE__, __LINE__, "%s. udp server port %u: %llu datagrams were dropped%s", what,
                port_, static_cast<unsigned long long>(run_drops_), shares.c_str());
    // Back to zero, so that the next drop opens a new run with its own start time and report.
    run_drops_ = 0;
}

bool UdpServerUnix::SetNonBlocking(const char* kind) {
    // The present flags are read first so that the others survive. OnReadable reads until the
    // socket is empty, and on a blocking socket that last read would hold the watcher's thread.
    int flags = ::fcntl(sock_, F_GETFL, 0);
    if (flags < 0) {
        ReportError(__FILE__, __LINE__, "%s::Init fcntl F_GETFL failed", kind);
        return false;
    }
    if (::fcntl(sock_, F_SETFL, flags | O_NONBLOCK) < 0) {
        ReportError(__FILE__, __LINE__, "%s::Init fcntl F_SETFL failed. flags %d", kind, flags);
        return false;
    }
    return true;
}

namespace {
// Binds on every local interface. The ip_ of the server plays no part in the bind; it serves as
// the group a multicast server joins.
struct sockaddr_in WildcardAddress(uint32_t port) {
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    return address;
}
}  // namespace

bool UdpServerUnix::MakeMulticastSocket() {
    sock_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock_ < 0) {
        ReportError(__FILE__, __LINE__, "UdpServerMulticastUnix::Init make socket failed. %d",
                    errno);
        return false;
    }
    int on = 1;
    // This option and the next must be set before bind to let several sockets share the port.
    if (::setsockopt(sock_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        ReportError(__FILE__, __LINE__,
                    "UdpServerMulticastUnix::Init setsockopt SO_REUSEADDR failed.%d", errno);
        // As with the later failures here, the socket stays open in sock_ and the destructor
        // closes it.
        return false;
    }
    if (::setsockopt(sock_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on)) != 0) {
        ReportError(__FILE__, __LINE__,
                    "UdpServerMulticastUnix::Init setsockopt SO_REUSEPORT failed.%d", errno);
        return false;
    }
    struct sockaddr_in address = WildcardAddress(port_);
    if (::bind(sock_, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) {
        ReportError(__FILE__, __LINE__, "UdpServerMulticastUnix::Init bind failed.%d", errno);
        return false;
    }
    if (::setsockopt(sock_, IPPROTO_IP, IP_MULTICAST_LOOP, &on, sizeof(on)) != 0) {
        ReportError(__FILE__, __LINE__, "UdpServerMulticastUnix::Init IP_MULTICAST_LOOP failed %d",
                    errno);
        return false;
    }
    struct ip_mreq membership {};
    membership.imr_multiaddr.s_addr = ::inet_addr(ip_.c_str());
    // Leaves the choice of the interface that joins the group to the system.
    membership.imr_interface.s_addr = htonl(INADDR_ANY);
    if (::setsockopt(sock_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) != 0) {
        ReportError(__FILE__, __LINE__, "UdpServerMulticastUnix::Init IP_ADD_MEMBERSHIP failed %d.",
                    errno);
        return false;
    }
    return SetNonBlocking("UdpServerMulticastUnix");
}

// Shares its port as the multicast socket does, but has no group to join.
bool UdpServerUnix::MakeBroadcastSocket() {
    sock_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock_ == -1) {
        ReportError(__FILE__, __LINE__, "UdpServerBroadcastUnix::Init make socket failed.%d",
                    errno);
        return false;
    }
    int on = 1;
    if (::setsockopt(sock_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        ReportError(__FILE__, __LINE__,
                    "UdpServerBroadcastUnix::Init setsockopt SO_REUSEADDR failed.%d", errno);
        return false;
    }
    if (::setsockopt(sock_, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on)) != 0) {
        ReportError(__FILE__, __LINE__,
                    "UdpServerBroadcastUnix::Init setsockopt SO_REUSEPORT failed.%d", errno);
        return false;
    }
    struct sockaddr_in address = WildcardAddress(port_);
    if (::bind(sock_, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0) {
        ReportError(__FILE__, __LINE__, "UdpServerBroadcastUnix::Init bind failed.%d", errno);
        return false;
    }
    return SetNonBlocking("UdpServerBroadcastUnix");
}

// Sets no option for sharing the port, so a port in use makes bind fail. That failure is thrown
// while others return false, which lets a caller searching a range tell when to try the next port.
// The exception leaves Init before the dispatch thread is started.
bool UdpServerUnix::MakeUnicastSocket() {
    sock_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock_ == -1) {
        ReportError(__FILE__, __LINE__, "UdpServerUnix::MakeUnicastSocket make socket failed");
        return false;
    }
    struct sockaddr_in address = WildcardAddress(port_);
    if (::bind(sock_, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0)
        throw BindFailedException();
    return SetNonBlocking("UdpServerUnicastUnix");
}

bool UdpServerUnix::MakeSocket() {
    switch (udp_server_type_) {
        case kUdpServerMulticast:
            return MakeMulticastSocket();
        case kUdpServerBroadcast:
            return MakeBroadcastSocket();
        case kUdpServerUnicast:
            return MakeUnicastSocket();
        default:
            return false;
    }
}

bool UdpServerUnix::Init(std::shared_ptr<IOWatcher> watcher) {
    // Without a callback the dispatch thread would have nowhere to deliver.
    if (!recv_callback_ || !watcher) {
        ReportError(__FILE__, __LINE__,
                    "UdpServerUnix::Init MakeSocket failed. udp_server_type_ %d",
                    static_cast<int>(udp_server_type_));
        return false;
    }
    if (!MakeSocket()) {
        ReportError(__FILE__, __LINE__,
                    "UdpServerUnix::Init MakeSocket failed. udp_server_type_ %d",
                    static_cast<int>(udp_server_type_));
        return false;
    }
    // Each datagram then carries the system's count of drops at the socket.
    int on = 1;
    ::setsockopt(sock_, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof(on));
    // Started before the handler is registered, so that no datagram is read unless there is a
    // thread to deliver it.
    if (kx_threads::StartThread(kx_threads::ThreadRow::kNetUdpServer, dispatch_thread_, [this] {
            MarkLibraryThread();
            DispatchLoop();
        }) != 0) {
        ReportError(__FILE__, __LINE__, "UdpServerUnix::Init no thread for the socket's datagrams");
        return false;
    }
    IOData data{};
    data.fd = sock_;
    // Level-triggered: a pass reads a bounded number of datagrams and the
    // watcher reports the rest on its next pass, so that a flood can neither
    // hold the watcher's thread nor keep it from stopping.
    data.event.events = EPOLLIN;
    data.event.data.fd = sock_;
    // On failure the dispatch thread is already running; Stop, called by the destructor at the
    // latest, ends it.
    if (!watcher->AddIoData(data, [this](const IOEvent& event) { OnReadable(event); }))
        return false;
    // Held weakly, so the server does not keep the watcher alive.
    watcher_ = watcher;
    registered_ = true;
    return true;
}

void UdpServerUnix::OnReadable(const IOEvent& event) {
    constexpr int kReadsPerPass = 64;
    ssize_t count = 0;
    uint64_t queue_drops = 0;
    uint64_t socket_drops = 0;
    bool queued = false;
    for (int read = 0; read < kReadsPerPass; ++read) {
        // Each datagram gets a buffer of its own because the record moves on to the queue. The
        // system cuts a longer datagram to this size.
        auto record = std::make_shared<RawData>(kRecvBufferSize);
        struct sockaddr_in source {};
        struct iovec part {
            record->data, static_cast<size_t>(kRecvBufferSize)
        };
        // Room for one control message with its header and padding, aligned so that the header can
        // be read in place.
        alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(uint32_t))];
        struct msghdr message {};
        message.msg_name = &source;
        // recvmsg overwrites this length and the control length, so the message is set up anew for
        // each read.
        message.msg_namelen = sizeof(source);
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        count = ::recvmsg(event.fd, &message, 0);
        // The usual way out is EAGAIN, when the socket has been emptied; count keeps the -1 for
        // the check at the end.
        if (count == -1) break;
        // A datagram that carries no drop count adds nothing and leaves the last seen value alone.
        for (struct cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
             header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SO_RXQ_OVFL) continue;
            uint32_t total = 0;
            // Copied out bytewise, since the payload need not be aligned for a direct read.
            std::memcpy(&total, CMSG_DATA(header), sizeof(total));
            // The system's count wraps: the difference does not.
            socket_drops += static_cast<uint32_t>(total - socket_drops_seen_);
            socket_drops_seen_ = total;
        }
        // SetLength refuses 0, so an empty datagram keeps the initial length of 0 and is still
        // queued.
        record->SetLength(static_cast<int>(count));
        // The longest IPv4 text has 15 characters, plus the terminator.
        char text[16] = {};
        if (::inet_ntop(AF_INET, &source.sin_addr, text, sizeof(text)) != nullptr)
            record->source_ip = text;
        record->source_port = ntohs(source.sin_port);
        // Held to the end of this turn only, so the dispatch thread can take records between two
        // reads.
        std::lock_guard<std::mutex> lock(queue_mutex_);
        // A full queue drops the newest datagram, and reading goes on. With 250 of 256 places
        // taken and no record removed meanwhile, a pass of 10 queues 6 and counts 4.
        if (recv_queue_.size() >= queue_limit_) {
            ++queue_drops;
            continue;
        }
        recv_queue_.push_back(std::move(record));
        queue_cond_.notify_one();
        queued = true;
    }
    // Noted once per pass with the sums, so the line that opens a run covers the whole pass for
    // its cause, and no report is made under the queue's lock.
    NoteDrops(socket_drops, kSocketFull);
    NoteDrops(queue_drops, kQueueFull);
    // A run ends on a pass that queued something and dropped nothing, at least kDropRunPeriod
    // after its start. For a run begun at 0 s, a clean pass at 0.4 s leaves it open and one at 1.2
    // s closes it; drops in between join the same run. This keeps short bursts from giving two
    // lines each.
    if (queued && socket_drops == 0 && queue_drops == 0 && run_drops_ > 0 &&
        std::chrono::steady_clock::now() - run_start_ >= kDropRunPeriod)
        EndDropRun("receive log resumed");
    if (count == -1 && errno != EAGAIN)
        ReportError(__FILE__, __LINE__, "UdpServerUnicastUnix::Init recv is -1");
}

void UdpServerUnix::DispatchLoop() {
    SetThreadName("UdpServerUnix");
    while (!stop_.load()) {
        std::shared_ptr<RawData> record;
        {
            std::unique_lock<std::mutex> lock(queue_mutex_);
            queue_cond_.wait(lock, [this] { return !recv_queue_.empty() || stop_.load(); });
            // Stopping goes before records still waiting: the loop leaves without delivering them.
            if (stop_.load()) break;
            record = std::move(recv_queue_.front());
            recv_queue_.pop_front();
        }
        // Runs without the lock, so OnReadable can keep queueing during a slow callback. This one
        // thread makes every call, so callbacks do not overlap.
        recv_callback_(record);
    }
}

}  // namespace vantor::vnlog
