// The IPC channel of one DSP core: each core offers six channels, and each
// process holds the lowest free one, chosen by a lock file per channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "client.h"
#include "kx_ipcfhal.h"
#include "qvx/utils/qvx_layout.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
class FileLock;
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx

namespace vantor::dsp {

inline constexpr int kChannelsPerCore = 6;
inline constexpr int kChannelCores = 2;
// A client that found every channel of its core taken looks for a free one
// at most this often (milliseconds), at its calls; between looks they fail
// at once.
inline constexpr int64_t kChannelLookPeriodMs = 500;

// The built-in record and lock file of (core, channel index); an empty path
// for a slot outside the table.
kx_ipcfhal_chan_t ChannelRecord(int core, int index);
std::string ChannelLockPath(int core, int index);

class DirectClientIPCF : public Client {
public:
    explicit DirectClientIPCF(int core);
    ~DirectClientIPCF() override;

    int Connect() override;
    int Send(const void* data, int32_t length) override;
    int Recv(void* buffer, int32_t length, int32_t timeout) override;
    int DisConnect() override;
    // A client without channel (every one of its core was held) takes the
    // lowest free one and connects it, looking at most once a
    // kChannelLookPeriodMs; -100003 while it holds none. A client that
    // holds its channel is not connected again here.
    int LookForChannel() override;
    // Connect, but a held channel that fails to connect is let go of, for
    // a later look to take one again (the engine's first connect).
    int ConnectOrLetGo();

    int channel_index() const { return channel_index_; }
    const kx_ipcfhal_chan_t& record() const { return record_; }

private:
    // Takes the lowest free channel of the core; false, with why said,
    // when none is free.
    bool TakeChannel();
    int ConnectHeld();
    int ConnectHeldOrLetGo();
    // Lets go of the held channel's lock, if any (its file goes with it).
    void LetGoOfChannel();

    int32_t core_ = 0;
    kx_ipcfhal_chan_t record_{};
    int32_t channel_index_ = -1;
    std::shared_ptr<qvx::FileLock> flock_;
    // Held by a look and by the connection steps: the calling threads that
    // look share the client with the engine's.
    std::mutex channel_mutex_;
    // Steady-clock millisecond before which no look starts.
    std::atomic<int64_t> next_look_ms_{0};
};

}  // namespace vantor::dsp
