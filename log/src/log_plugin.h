// A sink plug-in library: five entry points that add one sink type.
#pragma once

#include <atomic>
#include <mutex>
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

// The sinks that plug-in libraries made. Their classes have only the twelve
// operations of the plug-in interface, so nothing past them is ever called
// on one, and they have no fork hooks: every call into a plug-in sink runs
// under one lock of the library's, which a fork takes first of all, so
// that a child never inherits a plug-in's own lock held by a thread it
// lacks. Kept for the process in a list that is never freed, read without
// a lock.
class PluginSinks {
  public:
    static void Add(const BaseSink* sink);
    static void Remove(const BaseSink* sink);
    static bool Contains(const BaseSink* sink);
    // Held around every call into a plug-in sink and across a fork. A
    // plug-in's call may log, find, switch or set a sink, and fork: it may
    // take any lock of the library's that those take.
    static std::mutex& CallMutex();
    // Around a fork, on the forking thread: takes CallMutex(), unless this
    // thread holds it already (a fork made inside a plug-in's call), and
    // lets go of what it took, in the parent and in the child alike.
    static void LockForFork();
    static void UnlockAfterFork();

    // Holds CallMutex() for the scope when sink is a plug-in's.
    class Guard {
      public:
        explicit Guard(const BaseSink* sink);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

      private:
        bool held_;
    };

  private:
    struct Node {
        std::atomic<const BaseSink*> sink{nullptr};
        std::atomic<Node*> next{nullptr};
    };
    static std::atomic<Node*> head_;
};

}  // namespace vantor::vnlog
