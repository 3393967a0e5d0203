// A sink plug-in library: five entry points that add one sink type.
#pragma once

#include <string>

#include "dyn_loader.h"

namespace vantor::vnlog {

class BaseSink;

class LogPlugin {
  public:
    using InitFunc = int (*)(void* arg);
    using ReleaseFunc = void (*)();
    using GetSinkTypeFunc = const char* (*)();
    using CreateSinkFunc = BaseSink* (*)(const char* sink_name);
    using DestroySinkFunc = void (*)(BaseSink* sink);

    LogPlugin();
    ~LogPlugin();
    LogPlugin(const LogPlugin&) = delete;
    LogPlugin& operator=(const LogPlugin&) = delete;

    bool Load(const std::string& path, void* arg);
    std::string GetFileName() const;
    // Empty when the library names no type.
    std::string GetSinkType() const;
    BaseSink* CreateSink(const std::string& name);
    void DestorySink(BaseSink* sink);
    bool Unload();

  private:
    DynLoader* loader_;
    InitFunc init_ = nullptr;
    ReleaseFunc release_ = nullptr;
    GetSinkTypeFunc get_sink_type_ = nullptr;
    CreateSinkFunc create_sink_ = nullptr;
    DestroySinkFunc destroy_sink_ = nullptr;
};

}  // namespace vantor::vnlog
