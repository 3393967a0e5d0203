// A sink plug-in library: five entry points that add one sink type.
#pragma once

#include <optional>
#include <string>

#include "dyn_loader.h"
#include "inside_the_library.h"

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

// The sinks whose code is not this library's (BaseSink::outside_): those
// plug-in libraries made and those of types registered from outside.
// Nothing past the twelve operations of the plug-in interface is ever
// called on one, and no fork hooks: every call into their code runs under
// one call lock of the library's, which these calls share and a fork takes
// whole, so that a child never inherits such a sink's own lock held by a
// thread it lacks.
class PluginSinks {
  public:
    // Around a fork, on the forking thread: takes the call lock whole (a
    // fork made inside a call waits for the other calls only), and lets go
    // of what it took, in the parent and in the child alike.
    static void LockForFork();
    static void UnlockAfterFork(bool in_child);

    // A share of the call lock for the scope, when wanted. A thread inside
    // a call takes it again without a wait. While a fork waits, a new share
    // waits for it a short while at most (the calls under way drain and the
    // fork gets in), then goes ahead beside the calls under way: a call may
    // wait for another thread that calls in too. While it is held the
    // thread runs the sink's code, whose records are taken (CallingOut).
    class Guard {
      public:
        explicit Guard(const BaseSink* sink);
        explicit Guard(bool wanted);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

      private:
        bool held_;
        std::optional<CallingOut> calling_out_;
    };
};

}  // namespace vantor::vnlog
