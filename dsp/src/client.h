// A message channel between this process and one DSP core.
#pragma once

#include <cstdint>

namespace vantor::dsp {

class Client {
public:
    virtual int Connect() = 0;
    virtual int Send(const void* data, int32_t length) = 0;
    virtual int Recv(void* buffer, int32_t length, int32_t timeout) = 0;
    virtual int DisConnect() = 0;
    virtual ~Client() = default;

    bool connected() const { return connected_; }

protected:
    bool connected_ = false;
};

}  // namespace vantor::dsp
