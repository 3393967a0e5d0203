// The "sd" sink type: a file sink that starts a new file at every enable.
#pragma once

#include <string>

#include "file_base_sink.h"

namespace vantor::vnlog {

class SdSink : public FileBaseSink {
  public:
    explicit SdSink(const std::string& name);
    bool OnConfigCheck() override;
};

// Shared by the sinks whose every enable begins a new file anyway.
bool RefuseRotateOnOpen(bool rotate_on_open);

}  // namespace vantor::vnlog
