#include "log_sender.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "../../log_report.h"
#include "../../os_utils.h"
#include "../sink_host.h"
#include "net_utils.h"
#include "kx_threads/thread_start.h"

// The way out of the process reaches this code only inside the waits that
// bound it.
// exit waits: kDrain kDirectWrite kFlush kSinkDisable kCommandChannelStop kForkLocks

namespace vantor::vnlog {

LogSender::LogSender(uint16_t group_port, size_t queue_bytes, std::chrono::milliseconds queue_wait)
    : group_port_(group_port), queue_bytes_(queue_bytes), queue_wait_(queue_wait) {}

LogSender::~LogSender() {
    if (MadeByAnotherProcess()) LeaveParentsTransport();
    if (inited_) DeInit();
    // A failed Init may have left both behind, the timer running.
    if (refresh_timer_) refresh_timer_->stop();
    refresh_timer_.reset();
    com_raw_socket_.reset();
}

bool LogSender::MadeByAnotherProcess() const {
    // The owner first: in its own process the stop's atomics are not read.
    return owner_process_ != os::utils::process_token() &&
           (com_raw_socket_ || refresh_timer_ || send_queue_ || IsStopping());
}

void LogSender::LockForFork() {
    receivers_mutex_.lock();
}

void LogSender::UnlockAfterFork() {
    receivers_mutex_.unlock();
}

void LogSender::CloseParentsDescriptors() {
    if (!MadeByAnotherProcess() || parents_descriptors_closed_) return;
    if (com_raw_socket_) com_raw_socket_->ForEachDescriptor(&CloseInherited);
    // A stop the parent was making: its endpoint, queue and thread are the
    // parent's as well, held by a thread the child lacks.
    if (ComRawSocket* stopping = stopping_socket_.exchange(nullptr))
        stopping->ForEachDescriptor(&CloseInherited);
    parents_descriptors_closed_ = true;
}

void LogSender::LeaveParentsTransport() {
    if (!MadeByAnotherProcess()) return;
    CloseParentsDescriptors();
    // The numbers closed were those of the transport now left.
    parents_descriptors_closed_ = false;
    stopping_.store(false, std::memory_order_release);
    KeepUndestroyed(std::move(com_raw_socket_));
    KeepUndestroyed(std::move(refresh_timer_));
    KeepUndestroyed(std::move(send_queue_));
    {
        std::lock_guard<std::mutex> lock(receivers_mutex_);
        receivers_.clear();
        receiver_count_.store(0, std::memory_order_relaxed);
    }
    // The parent counts and reports its own losses; the heartbeats that name
    // it are its own too.
    lost_records_ = 0;
    pid_text_.clear();
    local_targets_.clear();
    inited_ = false;
}

bool LogSender::Init() {
    if (MadeByAnotherProcess()) LeaveParentsTransport();
    if (inited_) return true;
    // One transport at a time: the one a stop still sends through first.
    if (IsStopping()) return false;
    if (refresh_timer_) refresh_timer_->stop();
    com_raw_socket_.reset();
    owner_process_ = os::utils::process_token();
    refresh_timer_ =
        std::make_unique<ReliableTimer>(kRefreshIntervalMs, [this] { RefreshReceiver(); });
    GroupSocketAttr group;
    group.type = 0;
    group.ip = kGroupAddress;
    group.port = group_port_;
    SingleSocketAttr single;
    com_raw_socket_ = std::make_unique<ComRawSocket>(
        group, single,
        ComRawSocket::PayloadFromCallback(
            [this](char* data, int len, const std::string& source_ip) {
                ProcessIncommingMessage(data, len, source_ip);
            }),
        "default");
    com_raw_socket_->SetReceiverCheck(
        [this](const std::string& ip, uint16_t port) { return IsReceiver(ip, port); });
    std::vector<std::string> addresses = GetIp();
    if (addresses.empty()) return false;
    addresses.emplace_back("0.0.0.0");
    pid_text_ = std::to_string(::getpid());
    // Made afresh: those of an earlier enable may name another process.
    local_targets_.clear();
    local_ips_.clear();
    for (const auto& address : addresses) {
        local_targets_.insert(address + ":" + pid_text_);
        local_targets_.insert(address + ":0");
        local_ips_.insert(address);
    }
    local_ips_.erase("0.0.0.0");
    refresh_timer_->start();
    inited_ = com_raw_socket_->Init();
    if (!inited_) return false;
    send_queue_ = std::make_shared<SendQueue>();
    SendQueue& queue = *send_queue_;
    queue.now = now_;
    queue.socket = com_raw_socket_.get();
    const int error = kx_threads::StartThread(kx_threads::ThreadRow::kNetLogSender, queue.thread, [this, &queue] {
        MarkLibraryThread();
        SendLoop(queue);
    });
    return error == 0;
}

bool LogSender::DeInit() {
    Stopping stopping;
    if (BeginStop(stopping)) FinishStop(stopping);
    return true;
}

bool LogSender::BeginStop(Stopping& stopping) {
    if (MadeByAnotherProcess()) LeaveParentsTransport();
    if (!inited_ || IsStopping()) return false;
    inited_ = false;
    if (send_queue_) {
        // Records still queued go out first; none is taken after this.
        std::lock_guard<std::mutex> lock(send_queue_->mutex);
        send_queue_->stop = true;
        send_queue_->cond.notify_one();
        send_queue_->room.notify_all();
    }
    stopping.queue_ = std::move(send_queue_);
    stopping.socket_ = std::move(com_raw_socket_);
    stopping.timer_ = std::move(refresh_timer_);
    stopping_socket_.store(stopping.socket_.get(), std::memory_order_relaxed);
    stopping_.store(true, std::memory_order_release);
    return true;
}

void LogSender::FinishStop(Stopping& stopping) {
    // The thread needs the endpoint until the queue is empty.
    if (stopping.queue_) {
        SendQueue& queue = *stopping.queue_;
        if (queue.thread.joinable()) queue.thread.join();
        if (queue.refused > 0) NoteLoss(queue.refused, "the send queue is full");
    }
    if (stopping.timer_) stopping.timer_->stop();
    stopping.timer_.reset();
    stopping_socket_.store(nullptr, std::memory_order_relaxed);
    stopping.socket_.reset();
    stopping.queue_.reset();
    // Read by the endpoint's heartbeats until it is gone.
    pid_text_.clear();
    EndLossRun("sink disabled");
    stopping_.store(false, std::memory_order_release);
}

bool LogSender::Prepare(std::shared_ptr<LogMsg>& record, Pending& pending) {
    if (MadeByAnotherProcess()) LeaveParentsTransport();
    if (!inited_ || !record) return false;
    // Nobody to send to: the record is done with.
    if (receiver_count_.load(std::memory_order_relaxed) == 0) return true;
    pending.record_.module_id = record->log_info.module_id;
    const LogBuf& buffer = record->log_buf;
    int32_t size = buffer.header_size + buffer.payload_size;
    bool has_bytes = size > 0 && buffer.header_addr != nullptr;
    pending.record_.encoded = LogContentMessage::Encode(
        has_bytes ? buffer.header_addr : nullptr, has_bytes ? static_cast<uint32_t>(size) : 0);
    pending.queue_ = send_queue_;
    pending.bound_ = queue_bytes_;
    pending.wait_ = queue_wait_;
    return true;
}

bool LogSender::Enqueue(Pending& pending) {
    SendQueue& queue = *pending.queue_;
    const size_t cost = QueuedBytes(pending.record_);
    std::unique_lock<std::mutex> lock(queue.mutex);
    // One record larger than the whole bound still goes alone.
    auto fits = [&] { return queue.records.empty() || queue.bytes + cost <= pending.bound_; };
    if (queue.stop) return false;
    const bool waiting = queue.thread_state != SendQueue::Thread::kSending;
    if (!fits()) {
        if (waiting) queue.cond.notify_one();
        bool room = !queue.overflowing &&
                    queue.room.wait_for(lock, pending.wait_, [&] { return queue.stop || fits(); });
        // Stopped meanwhile: the sink was disabled, and the record is refused.
        if (queue.stop) return false;
        if (!room) {
            // Reported by the sending thread: the caller goes on.
            queue.overflowing = true;
            ++queue.refused;
            if (queue.thread_state != SendQueue::Thread::kSending) queue.cond.notify_one();
            return false;
        }
    }
    if (queue.records.empty()) queue.oldest = queue.now();
    queue.bytes += cost;
    queue.records.push_back(std::move(pending.record_));
    // A collecting thread wakes by itself when the oldest record is due: a
    // record wakes it only when its batch is full.
    if (queue.thread_state == SendQueue::Thread::kIdle ||
        (queue.thread_state == SendQueue::Thread::kCollecting &&
         queue.records.size() >= kSendBatch))
        queue.cond.notify_one();
    return true;
}

void LogSender::WaitForBatch(SendQueue& queue, std::unique_lock<std::mutex>& lock,
                             Clock::time_point last_sent) {
    while (!queue.stop && queue.refused == 0 && queue.records.size() < kSendBatch) {
        const Clock::time_point now = queue.now();
        // Each timed wait lasts at most the delay, so that a clock that
        // moves apart from the condition's is read again in that time.
        if (!queue.records.empty()) {
            if (now >= queue.oldest + kSendDelay) return;
            queue.thread_state = SendQueue::Thread::kCollecting;
            queue.cond.wait_for(lock, std::min<Clock::duration>(queue.oldest + kSendDelay - now,
                                                                kSendDelay));
        } else if (now < last_sent + kSendDelay) {
            // Lingers a delay after a batch: at a steady pace the next
            // records find it collecting, and their callers do not wake it.
            queue.thread_state = SendQueue::Thread::kCollecting;
            queue.cond.wait_for(lock,
                                std::min<Clock::duration>(last_sent + kSendDelay - now, kSendDelay));
        } else {
            queue.thread_state = SendQueue::Thread::kIdle;
            queue.cond.wait(lock);
        }
        queue.thread_state = SendQueue::Thread::kSending;
    }
}

void LogSender::SendLoop(SendQueue& queue) {
    SetThreadName("LogSender");
    std::vector<Outgoing> batch;
    batch.reserve(kSendBatch);
    std::unique_lock<std::mutex> lock(queue.mutex);
    Clock::time_point last_sent = queue.now();
    for (;;) {
        WaitForBatch(queue, lock, last_sent);
        if (queue.refused > 0) {
            uint64_t refused = queue.refused;
            queue.refused = 0;
            lock.unlock();
            NoteLoss(refused, "the send queue is full");
            lock.lock();
        }
        if (queue.records.empty()) {
            if (queue.stop) return;
            continue;
        }
        batch.clear();
        while (!queue.records.empty() && batch.size() < kSendBatch) {
            queue.bytes -= QueuedBytes(queue.records.front());
            batch.push_back(std::move(queue.records.front()));
            queue.records.pop_front();
        }
        if (queue.overflowing && queue.bytes <= queue_bytes_ / 2) queue.overflowing = false;
        queue.room.notify_all();
        lock.unlock();
        std::string reason;
        size_t failed = SendToReceivers(*queue.socket, batch, reason);
        bool whole = failed == 0;
        last_sent = queue.now();
        lock.lock();
        // A run of losses ends once the sender has caught up: a record went
        // out whole and nothing waits or was turned away. Bursts come and go
        // quickly; a run lasts at least a period, so that they give two
        // lines a period at most.
        bool caught_up = whole && queue.records.empty() && queue.refused == 0;
        if (whole && !(caught_up && lost_records_ > 0 &&
                       std::chrono::steady_clock::now() - loss_run_start_ >= kLossRunPeriod))
            continue;
        lock.unlock();
        if (whole)
            EndLossRun("send log resumed");
        else
            NoteLoss(failed, reason);
        lock.lock();
    }
}

size_t LogSender::SendToReceivers(ComRawSocket& socket, std::vector<Outgoing>& records,
                                  std::string& reason) {
    std::vector<char> failed(records.size(), 0);
    std::vector<std::pair<char*, int>> payloads;
    std::vector<size_t> chosen;
    std::vector<char> whole;
    // Sent from a copy: the table's lock, which a fork takes, is never held
    // while a send waits on the network.
    std::vector<std::pair<std::string, ReceiverInfo>> receivers;
    {
        std::lock_guard<std::mutex> lock(receivers_mutex_);
        receivers.assign(receivers_.begin(), receivers_.end());
    }
    for (const auto& [id, receiver] : receivers) {
        payloads.clear();
        chosen.clear();
        // The receiver id goes into each record's bytes: this receiver's
        // batch is sent before the next one's is written.
        for (size_t i = 0; i < records.size(); ++i) {
            if (receiver.module_id != kAnyModule && receiver.module_id != records[i].module_id)
                continue;
            LogContentMessage::PutReceiverId(records[i].encoded, id);
            payloads.emplace_back(records[i].encoded.data(),
                                  static_cast<int>(records[i].encoded.size()));
            chosen.push_back(i);
        }
        if (payloads.empty()) continue;
        int error = receiver.refused
                        ? ECONNREFUSED
                        : socket.SingleSendMany(payloads, receiver.ip, receiver.port, whole);
        if (error == 0) continue;
        if (error == ECONNREFUSED) {
            // Nobody receives there: what went out since it left is lost
            // as well, and so is the rest until it is heard from again.
            for (size_t index : chosen) failed[index] = 1;
            if (!receiver.refused) {
                std::lock_guard<std::mutex> lock(receivers_mutex_);
                auto it = receivers_.find(id);
                if (it != receivers_.end()) it->second.refused = true;
            }
        } else {
            for (size_t k = 0; k < chosen.size(); ++k)
                if (!whole[k]) failed[chosen[k]] = 1;
        }
        if (reason.empty())
            reason = "receiver " + receiver.ip + ":" + std::to_string(receiver.port) + ": " +
                     std::strerror(error);
    }
    return static_cast<size_t>(std::count(failed.begin(), failed.end(), 1));
}

void LogSender::NoteLoss(uint64_t count, const std::string& reason) {
    if (count == 0) return;
    if (lost_records_ == 0) {
        loss_run_start_ = std::chrono::steady_clock::now();
        ReportError(__FILE__, __LINE__,
                    "send log failed. net sink: %s; %llu records lost, later "
                    "losses are counted until sending resumes",
                    reason.c_str(), static_cast<unsigned long long>(count));
    }
    lost_records_ += count;
}

void LogSender::EndLossRun(const char* what) {
    if (lost_records_ == 0) return;
    ReportError(__FILE__, __LINE__, "%s. net sink: %llu records were lost", what,
                static_cast<unsigned long long>(lost_records_));
    lost_records_ = 0;
}

void LogSender::ProcessIncommingMessage(char* data, int len, const std::string& source_ip) {
    if (data == nullptr || len <= 0) return;
    HeartbeatMessage message;
    if (!message.DeseriliazeFrom(std::string(data, static_cast<size_t>(len)))) return;
    std::string key = FieldText(message.receiver_id, sizeof(message.receiver_id));
    std::lock_guard<std::mutex> lock(receivers_mutex_);
    if (message.offline) {
        receivers_.erase(key);
        receiver_count_.store(receivers_.size(), std::memory_order_relaxed);
        return;
    }
    auto it = receivers_.find(key);
    if (it != receivers_.end()) {
        it->second.expire_time = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        it->second.refused = false;
        return;
    }
    AcceptNewReceiver(message, source_ip);
}

void LogSender::AcceptNewReceiver(const HeartbeatMessage& message, const std::string& source_ip) {
    // Records go only to the address the heartbeat came from; the address a
    // heartbeat names could point anywhere.
    if (source_ip.empty()) return;
    std::string target = FieldText(message.target, sizeof(message.target));
    if (!IdMatched(target, source_ip) || !ModuleMatched(message.module_id)) return;
    if (receivers_.size() >= kMaxReceivers) {
        if (!receivers_full_reported_) {
            ReportError(__FILE__, __LINE__, "LogSender::AcceptNewReceiver receivers full %d",
                        static_cast<int>(kMaxReceivers));
            receivers_full_reported_ = true;
        }
        return;
    }
    size_t from_source = 0;
    for (const auto& [id, receiver] : receivers_)
        if (receiver.ip == source_ip) ++from_source;
    if (from_source >= kMaxReceiversPerSource) {
        if (!source_full_reported_) {
            ReportError(__FILE__, __LINE__,
                        "LogSender::AcceptNewReceiver receivers from %s full %d", source_ip.c_str(),
                        static_cast<int>(kMaxReceiversPerSource));
            source_full_reported_ = true;
        }
        return;
    }
    ReceiverInfo info;
    info.ip = source_ip;
    info.port = message.port;
    info.module_id = message.module_id;
    info.expire_time = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    receivers_.emplace(FieldText(message.receiver_id, sizeof(message.receiver_id)),
                       std::move(info));
    receiver_count_.store(receivers_.size(), std::memory_order_relaxed);
}

bool LogSender::IsReceiver(const std::string& ip, uint16_t port) {
    std::lock_guard<std::mutex> lock(receivers_mutex_);
    for (const auto& [id, receiver] : receivers_)
        if (receiver.ip == ip && receiver.port == port) return true;
    return false;
}

bool LogSender::IdMatched(const std::string& target, const std::string& ip) {
    size_t colon = target.find(':');
    std::string host = colon == std::string::npos ? target : target.substr(0, colon);
    if (host != "127.0.0.1") return local_targets_.count(target) != 0;
    if (local_ips_.count(ip) == 0) return false;
    std::string process = colon == std::string::npos ? std::string() : target.substr(colon + 1);
    return process == "0" || process == pid_text_;
}

bool LogSender::ModuleMatched(uint64_t module_id) {
    if (module_id == kAnyModule) return true;
    SinkHost* host = SinkHost::Current();
    return host != nullptr && host->FindModule(module_id);
}

void LogSender::RefreshReceiver() {
    auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(receivers_mutex_);
    for (auto it = receivers_.begin(); it != receivers_.end();) {
        if (it->second.expire_time < now)
            it = receivers_.erase(it);
        else
            ++it;
    }
    receiver_count_.store(receivers_.size(), std::memory_order_relaxed);
}

std::unordered_map<std::string, LogSender::ReceiverInfo> LogSender::GetReceivers() {
    std::lock_guard<std::mutex> lock(receivers_mutex_);
    return receivers_;
}

}  // namespace vantor::vnlog
