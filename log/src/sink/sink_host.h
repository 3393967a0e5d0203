// What a sink asks of the library that holds it: the limits of its files
// and the modules it knows of. The log context is the host and installs
// itself; a sink without one sees the default limits and no module.
#pragma once

#include <cstdint>

namespace vantor::vnlog {

class SinkHost {
  public:
    virtual uint64_t GetMaxFileSize() const = 0;
    virtual uint32_t GetMaxRotateNum() const = 0;
    virtual bool FindModule(uint64_t id) = 0;

    // The installed host; null while none is.
    static SinkHost* Current();
    static void Install(SinkHost* host);
    static void Remove(const SinkHost* host);

    // Either limit of the installed host, or the default without one.
    static uint64_t MaxFileSize();
    static uint32_t MaxRotateNum();

  protected:
    ~SinkHost() = default;
};

}  // namespace vantor::vnlog
