// A message channel between this process and one DSP core.
#pragma once

#include <atomic>
#include <cstdint>

namespace vantor::dsp {

class Client {
public:
    virtual int Connect() = 0;
    virtual int Send(const void* data, int32_t length) = 0;
    virtual int Recv(void* buffer, int32_t length, int32_t timeout) = 0;
    virtual int DisConnect() = 0;
    virtual ~Client() = default;
    // A client that found no free channel when it was made looks for one
    // again, at most once in a while, and connects the one it takes: 0
    // when it is connected now.
    virtual int LookForChannel() { return connected() ? 0 : -100003; }

    bool connected() const { return connected_.load(std::memory_order_acquire); }

protected:
    // Read by calling threads while teardown clears it.
    std::atomic<bool> connected_{false};
};

}  // namespace vantor::dsp
