// The IPC channel of one DSP core: each core offers six channels, and each
// process holds the lowest free one, chosen by a lock file per channel.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "client.h"
#include "kx_ipcfhal.h"

namespace vantor::qvx {
class FileLock;
}

namespace vantor::dsp {

inline constexpr int kChannelsPerCore = 6;
inline constexpr int kChannelCores = 2;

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

    int channel_index() const { return channel_index_; }
    const kx_ipcfhal_chan_t& record() const { return record_; }

private:
    int32_t core_ = 0;
    kx_ipcfhal_chan_t record_{};
    int32_t channel_index_ = -1;
    std::shared_ptr<qvx::FileLock> flock_;
};

}  // namespace vantor::dsp
