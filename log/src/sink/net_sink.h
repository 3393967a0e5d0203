// The sink of type "net": every record goes over UDP to the log receivers
// listening at that moment.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "fork_hooked_sink.h"
#include "raw_socket/log_sender.h"

// The way out of the process reaches this code only inside the waits that
// bound it.
// exit waits: kDrain kDirectWrite kFlush kSinkDisable kCommandChannelStop kForkLocks

namespace vantor::vnlog {

class NetSink : public ForkHookedSink {
  public:
    explicit NetSink(const std::string& name);
    // With another port for the transport's group than the usual one, and
    // the send queue's bound and wait for room.
    NetSink(const std::string& name, uint16_t group_port,
            size_t queue_bytes = LogSender::kSendQueueBytes,
            std::chrono::milliseconds queue_wait = LogSender::kSendQueueWait);
    ~NetSink() override;

    bool Save(std::shared_ptr<LogMsg>& msg) override;
    bool SendLogOut(std::shared_ptr<LogMsg>& msg);
    bool Flush() override { return true; }
    bool OnSinkEnable() override;
    bool OnSinkDisable() override;
    // A switch-off the dispatcher reaches begins the sender's stop: its own
    // thread sends what is queued and ends, and the next enable or disable
    // finishes it. Neither the dispatcher nor the other sinks wait for it.
    bool BeginSwitchOff() override;
    void FinishSwitchOff() override;
    bool CheckConfig() override { return true; }
    // A child finds the sink idle: the transport, its threads and its
    // receivers stay the parent's; enabling the sink again in the child
    // starts a transport of the child's own.
    void LockForFork() override;
    void UnlockAfterFork() override;
    void ForgetPendingAfterFork() override;

    LogSender* GetLogSender() { return log_sender_.get(); }

  private:
    // sender_mutex_, once no disable is sending its queue out any more.
    std::unique_lock<std::mutex> LockWhenStopped();

    std::unique_ptr<LogSender> log_sender_;
    std::mutex sender_mutex_;
    // Under sender_mutex_: a stop begun by a switch-off, not yet finished,
    // and the process it was begun in (a forked child's copy is its
    // parent's, whose thread it has not: never joined there).
    std::unique_ptr<LogSender::Stopping> begun_stop_;
    uint64_t begun_in_ = 0;
};

}  // namespace vantor::vnlog
