/*
 * Cuts payloads into packs that name this endpoint's own address, sends them to one remote or to
 * the group, and joins received packs again before handing the payload to the owner's callback.
 * Built packs also go into a send cache, from which requests for lost packs are answered, while a
 * timer asks other senders for packs still missing here. Both connections feed the same
 * reassembly; the single one accepts requests as well as data. Init has to succeed before anything
 * is sent, since it opens the sockets and settles the address written into the packs.
 */
#include "com_raw_socket.h"

#include <cerrno>
#include <ctime>
#include <vector>

#include "../../log_report.h"

// The way out of the process reaches this code only inside the waits that
// bound it.
// exit waits: kDrain kDirectWrite kFlush kSinkDisable kCommandChannelStop kForkLocks

namespace vantor::vnlog {

namespace {
// A request names a count of ids in one byte.
constexpr size_t kIdsPerRequest = RawSocketProtocol::kMaxRequestIds;

// nanosleep writes the unslept time back into pause, so after a signal the loop sleeps just the
// rest instead of starting over.
void PauseOneMicrosecond() {
    struct timespec pause {
        0, 1000
    };
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}
}  // namespace

// Wraps the callback in one that drops the source address, then delegates to the other
// constructor.
ComRawSocket::ComRawSocket(const GroupSocketAttr& group_attr, const SingleSocketAttr& single_attr,
                           PayloadCallback recv_callback, std::string domain_name)
    : ComRawSocket(group_attr, single_attr,
                   PayloadFromCallback([callback = std::move(recv_callback)](char* data, int len,
                                                                             const std::string&) {
                       // The wrapper itself is never empty, so the test of recv_callback_ in
                       // HandleRecvedNormalData can't catch an empty callback here; this one does.
                       if (callback) callback(data, len);
                   }),
                   std::move(domain_name)) {}

ComRawSocket::ComRawSocket(const GroupSocketAttr& group_attr, const SingleSocketAttr& single_attr,
                           PayloadFromCallback recv_callback, std::string domain_name)
    : group_attr_(group_attr),
      single_attr_(single_attr),
      recv_callback_(std::move(recv_callback)),
      domain_name_(std::move(domain_name)) {
    // Both connections and the timer get lambdas holding a bare this, so none of their threads may
    // outlive the object; the destructor sees to that.
    group_connection_ = std::make_shared<GroupConnection>(
        group_attr_,
        [this](std::shared_ptr<RawData> raw) { GroupDataRecvCallback(std::move(raw)); });
    single_connection_ = std::make_shared<SingleConnection>(
        single_attr_,
        [this](std::shared_ptr<RawData> raw) { SingleDataRecvCallback(std::move(raw)); });
    recv_cache_ = std::make_shared<DataRecverCache>();
    send_cache_ = std::make_shared<DataSenderCache>(kSendCacheCapacity);
    protocol_ = std::make_shared<RawSocketProtocol>();
    spiliter_ = std::make_shared<DataSpiliter>(kPackSize);
    timer_ =
        std::make_shared<ReliableTimer>(kTimerIntervalMs, [this] { OnTimterIntervalCallback(); });
    io_watcher_ = std::make_shared<IOWatcherUnix>();
}

// Every thread that calls back into this object (the watcher's, the timer's,
// both servers' dispatch threads) ends before anything it uses is released.
ComRawSocket::~ComRawSocket() {
    // Stop waits for the loop to finish its round, which can take about kWaitMs (100 ms) when no
    // descriptor is ready.
    io_watcher_->Stop();
    timer_->stop();
    group_connection_->Stop();
    single_connection_->Stop();
    group_connection_.reset();
    single_connection_.reset();
    timer_.reset();
    // Released after the connections, which were handed this watcher in Init.
    io_watcher_.reset();
}

// Brings the parts up in order of need: the epoll set, its thread, the two connections that use
// it, and last the timer. A failure returns at once and leaves what already runs to the
// destructor.
bool ComRawSocket::Init() {
    if (!io_watcher_->Init()) {
        ReportError(__FILE__, __LINE__, "ComRawSocket::Init failed.is null");
        return false;
    }
    io_watcher_->Start();
    if (!group_connection_->Init(io_watcher_)) {
        ReportError(__FILE__, __LINE__, "ComRawSocket::Init group_connection_ Init failed");
        return false;
    }
    if (!single_connection_->Init(io_watcher_)) {
        ReportError(__FILE__, __LINE__, "ComRawSocket::Init single_connection_ Init failed");
        return false;
    }
    // Takes the address back from the connection once it is set up, because packs and requests
    // carry it as their return address. It must be done before the timer starts, whose thread
    // reads single_attr_ without a lock.
    single_attr_ = single_connection_->GetSingleSocketAttr();
    timer_->start();
    return true;
}

// Turns a payload into encoded packs ready to send. Each names the single connection's address,
// even when it leaves through the group connection, so that requests for lost packs come back to
// SingleDataRecvCallback.
std::vector<std::shared_ptr<RawSocketNormalData>> ComRawSocket::PreparePacks(char* data, int len) {
    auto packs = spiliter_->SpilitData(data, len);
    for (auto& pack : packs) {
        pack->ip = single_attr_.ip;
        pack->port = single_attr_.port;
        pack->domain_name = domain_name_;
        protocol_->BuildNormalData(pack);
    }
    // Cached after encoding: a resend uses the raw_data that BuildNormalData left in the pack.
    send_cache_->AddData(packs);
    return packs;
}

// Sends a list of one record, so whole has exactly one entry. If that entry is 0 although no errno
// came back, EIO stands in, so a -1 never comes with an errno of 0.
int ComRawSocket::SingleSend(char* data, int len, const std::string& remote_ip,
                             uint16_t remote_port) {
    std::vector<char> whole;
    int error = SingleSendMany({{data, len}}, remote_ip, remote_port, whole);
    if (error == 0 && whole.front() != 0) return len;
    errno = error != 0 ? error : EIO;
    return -1;
}

// Flattens the packs of all records into one list for SendMany, then maps failed datagrams back to
// their records. With two packs from record 0 and one from record 1, owner is {0, 0, 1}; if the
// second datagram fails, whole ends as {0, 1}.
int ComRawSocket::SingleSendMany(const std::vector<std::pair<char*, int>>& records,
                                 const std::string& remote_ip, uint16_t remote_port,
                                 std::vector<char>& whole) {
    whole.assign(records.size(), 1);
    std::vector<std::shared_ptr<RawData>> datagrams;
    std::vector<size_t> owner;
    for (size_t i = 0; i < records.size(); ++i) {
        for (auto& pack : PreparePacks(records[i].first, records[i].second)) {
            if (!pack->raw_data) continue;
            datagrams.push_back(pack->raw_data);
            owner.push_back(i);
        }
    }
    std::vector<char> sent;
    // The loop below reads sent[k] for each datagram, so SendMany must leave one entry per
    // datagram in sent.
    int error = single_connection_->SendMany({remote_ip, remote_port}, datagrams, sent);
    for (size_t k = 0; k < datagrams.size(); ++k) {
        if (sent[k]) continue;
        whole[owner[k]] = 0;
        // Send failures have a throttle of their own, so a flood of bad datagrams can't use up
        // their share of reports.
        if (MayReport(send_report_throttle_, "failed sends"))
            ReportError(
                __FILE__, __LINE__,
                "ComRawSocket::SingleSend single_connection_ Send failed ret %d remote_ip %s "
                "remote_port %d",
                -1, remote_ip.c_str(), remote_port);
    }
    return error;
}

void ComRawSocket::ForEachDescriptor(void (*visit)(int descriptor)) const {
    group_connection_->ForEachDescriptor(visit);
    single_connection_->ForEachDescriptor(visit);
    // This is -1 before the epoll set is created or when creating it failed, so visit has to cope
    // with a negative descriptor.
    visit(io_watcher_->Descriptor());
}

// Returns len without looking at the results of the sends; receivers that miss a pack ask for it
// by request.
int ComRawSocket::GroupSend(char* data, int len) {
    auto packs = PreparePacks(data, len);
    for (auto& pack : packs) {
        if (!pack->raw_data) continue;
        group_connection_->Send(pack->raw_data);
        // The pause spaces the datagrams out, so a payload of many packs doesn't leave in one
        // burst.
        PauseOneMicrosecond();
    }
    return len;
}

bool ComRawSocket::MayReport() {
    return MayReport(report_throttle_, "bad datagrams");
}

// A true answer uses up one of the throttle's reports, so call it only when a report is about to
// follow. If 25 datagrams fail within a second, 10 reports pass and 15 are counted; the next one
// allowed is preceded by a line giving that 15.
bool ComRawSocket::MayReport(ReportThrottle& throttle, const char* what) {
    uint64_t held_back = 0;
    if (!throttle.Allow(ReportThrottle::Clock::now(), held_back)) return false;
    if (held_back > 0)
        ReportError(__FILE__, __LINE__, "ComRawSocket: %llu reports of %s held back",
                    static_cast<unsigned long long>(held_back), what);
    return true;
}

std::shared_ptr<RawSocketData> ComRawSocket::Parse(const std::shared_ptr<RawData>& raw,
                                                   const char* caller) {
    auto message = protocol_->ParseData(raw, false);
    // The order of the tests matters: a datagram that decodes never reaches MayReport and so
    // spends none of the allowance.
    if (message || !MayReport()) return message;
    // Decoded again, now reporting why it fails.
    protocol_->ParseData(raw, true);
    ReportError(__FILE__, __LINE__, "ComRawSocket::%s ParseData failed", caller);
    return message;
}

void ComRawSocket::GroupDataRecvCallback(std::shared_ptr<RawData> raw) {
    auto message = Parse(raw, "GroupDataRecvCallback");
    if (!message) return;
    // Packs of another domain are dropped without a report, before their type is looked at.
    if (message->domain_name != domain_name_) return;
    if (message->msg_type != Normal) {
        if (!MayReport()) return;
        ReportError(__FILE__, __LINE__, "ComRawSocket::GroupDataRecvCallback msg_type wrong %d",
                    message->msg_type);
        return;
    }
    auto pack = std::dynamic_pointer_cast<RawSocketNormalData>(message);
    if (!pack) {
        ReportError(__FILE__, __LINE__,
                    "ComRawSocket::GroupDataRecvCallback dynamic_pointer_castfailed");
        return;
    }
    HandleRecvedNormalData(pack);
}

// Takes data packs, among them those sent again on request, and the requests of other receivers
// for packs sent from here.
void ComRawSocket::SingleDataRecvCallback(std::shared_ptr<RawData> raw) {
    auto message = Parse(raw, "SingleDataRecvCallback");
    if (!message) return;
    if (message->domain_name != domain_name_) return;
    if (message->msg_type == Normal) {
        auto pack = std::dynamic_pointer_cast<RawSocketNormalData>(message);
        if (!pack) {
            ReportError(__FILE__, __LINE__,
                        "ComRawSocket::SingleDataRecvCallback dynamic_pointer_cast to "
                        "RawSocketNormalData failed");
            return;
        }
        HandleRecvedNormalData(pack);
    } else if (message->msg_type == Request) {
        auto request = std::dynamic_pointer_cast<RawSocketRequestData>(message);
        if (!request) {
            ReportError(
                __FILE__, __LINE__,
                "ComRawSocket::SingleDataRecvCallback dynamic_pointer_cast to RawSocketRequestData "
                "failed");
            return;
        }
        // The answer goes where the request came from, not wherever it says.
        if (raw && !raw->source_ip.empty()) request->ip = raw->source_ip;
        HandleRecvedRequestData(request);
    } else if (MayReport()) {
        ReportError(__FILE__, __LINE__, "ComRawSocket::SingleDataRecvCallback msg_type wrong %d",
                    message->msg_type);
    }
}

// Stores the pack and, once it completes its payload, joins the stored packs and calls the owner
// back. It runs on the dispatch thread of whichever connection received the pack, so the callback
// can be entered from either.
void ComRawSocket::HandleRecvedNormalData(std::shared_ptr<RawSocketNormalData> pack) {
    bool complete = false;
    std::string uuid = pack->uuid;
    std::string source = pack->raw_data ? pack->raw_data->source_ip : std::string();
    recv_cache_->AddData(pack, complete);
    if (!complete) return;
    auto packs = recv_cache_->GetData(uuid);
    size_t total = 0;
    for (const auto& held : packs) total += held->data_len;
    std::vector<char> buffer(total);
    size_t offset = 0;
    // The running offset relies on GetData returning the packs in payload order. With packs of
    // 40000 and 500 bytes, total is 40500 and the second is copied to offset 40000.
    for (const auto& held : packs) {
        if (held->data_len > 0)
            std::copy(held->data, held->data + held->data_len, buffer.data() + offset);
        offset += held->data_len;
    }
    // The cache lets go of the payload before the callback runs. The callback gets a local buffer,
    // so it must copy what it wants to keep after returning.
    recv_cache_->RemoveData(uuid);
    if (recv_callback_) recv_callback_(buffer.data(), static_cast<int>(total), source);
}

// Looks up each requested pack in the send cache and sends it again. Without a receiver check set,
// requests from any endpoint are answered.
void ComRawSocket::HandleRecvedRequestData(std::shared_ptr<RawSocketRequestData> request) {
    // Packs go again only to a receiver that announced itself: a request
    // names its return address, and a resend is many times its size.
    if (receiver_check_ && !receiver_check_(request->ip, request->port)) {
        if (MayReport())
            ReportError(__FILE__, __LINE__,
                        "ComRawSocket::HandleRecvedRequestData request from unknown receiver %s:%d",
                        request->ip.c_str(), request->port);
        return;
    }
    for (uint16_t id : request->pack_ids) {
        auto pack = send_cache_->GetData(request->uuid, id);
        // The cache is bounded, so the packs of an older payload may be gone by now; the remaining
        // ids are still tried.
        if (!pack || !pack->raw_data) {
            if (!MayReport()) continue;
            ReportError(__FILE__, __LINE__,
                        "ComRawSocket::HandleRecvedRequestData GetData failed.uuid %s pack_id %d",
                        request->uuid.c_str(), id);
            continue;
        }
        // The pack goes again, exactly as first sent, to the endpoint that asks.
        single_connection_->Send({request->ip, request->port}, pack->raw_data);
    }
}

// Runs on the timer's thread at kTimerIntervalMs. Payloads that waited too long are dropped first,
// so nothing more is requested for them.
void ComRawSocket::OnTimterIntervalCallback() {
    recv_cache_->CleanLongTimeoutData();
    auto lacks = recv_cache_->GetTimeoutData();
    for (auto& [uuid, info] : lacks) {
        if (info.lost_pack_ids.empty()) continue;
        // Requests go to where the packs came from; the named address may be
        // the sender's wildcard.
        const std::string& remote = info.source_ip.empty() ? info.ip : info.source_ip;
        // Splits a long list of lost ids over several requests. With a limit of N and 2N + 3 ids
        // lost, three requests go out, the last with 3 ids.
        for (size_t first = 0; first < info.lost_pack_ids.size(); first += kIdsPerRequest) {
            auto request = std::make_shared<RawSocketRequestData>();
            request->uuid = uuid;
            request->domain_name = info.domain_name;
            // The request names this endpoint's single connection, where the missing packs are to
            // arrive.
            request->ip = single_attr_.ip;
            request->port = single_attr_.port;
            size_t last = std::min(info.lost_pack_ids.size(), first + kIdsPerRequest);
            request->pack_ids.assign(info.lost_pack_ids.begin() + static_cast<long>(first),
                                     info.lost_pack_ids.begin() + static_cast<long>(last));
            if (!protocol_->BuildRequestData(request)) continue;
            int result = single_connection_->Send({remote, info.port}, request->raw_data);
            if (result < 1)
                ReportError(
                    __FILE__, __LINE__,
                    "ComRawSocket::OnTimterIntervalCallback single_connection_ Send failed ret %d "
                    "remote_ip %s remote_port %d",
                    result, remote.c_str(), info.port);
        }
    }
}

}  // namespace vantor::vnlog
