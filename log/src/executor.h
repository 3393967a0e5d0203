// Owner of the log library's background threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kx_threads/thread_start.h"

namespace vantor::vnlog {

class Executor {
  public:
    Executor(int max_one_shot_tasks, int max_persistent_tasks);
    ~Executor();
    Executor(const Executor&) = delete;
    Executor& operator=(const Executor&) = delete;

    // Runs task on a thread of its own until it returns false; stop is called
    // by the destructor to make it return false.
    // false, with the error set, when no thread could start for it.
    bool PushPersistentTask(std::function<bool()>&& task, std::function<bool()>&& stop,
                            kx_threads::ThreadRow row);
    void LaunchOneShotWorker();
    bool PushOneShotTask(std::function<bool()>&& task);
    void StopOneShotWorker();
    // In a child made by fork: its threads were not copied; they are let go
    // without a join that would wait for ever.
    void ForgetThreadsAfterFork();
    // Stops every persistent task and joins its thread, but the calling
    // thread's own and a thread that has entered an exit (a sink's Save on
    // the dispatcher's thread that called exit), which are let go to end
    // with the process: an exit waits for nothing, the process's end aside.
    void StopThreads();

  private:
    // A persistent task's thread and how far it has come, for its joiner.
    struct Worker {
        enum State { kRunning, kReturned, kInExit };
        std::thread thread;
        // The thread rows' own name, never freed: an exit's watching thread
        // may still be writing it in its line after the join's wait ended
        // and the worker went.
        const char* name = "";
        std::mutex mutex;
        std::condition_variable changed;
        State state = kRunning;
        void Become(State next);
    };

    bool OneShotWorkerLoop();

    std::deque<std::function<bool()>*> one_shot_tasks_;
    std::vector<Worker*> workers_;
    std::vector<std::function<bool()>*> stop_funcs_;
    std::condition_variable cond_;
    std::mutex one_shot_mutex_;
    std::mutex persistent_mutex_;
    int64_t max_persistent_tasks_;
    int64_t max_one_shot_tasks_;
    bool worker_waiting_ = false;
    bool stop_one_shot_ = false;
};

}  // namespace vantor::vnlog
