// Shared helpers of the tests of the DSP op framework and of the libraries
// over it: the platform prepared before the DSP client starts, images in
// shared memory, and an op completion that can be awaited.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kx_ipcfhal_sim.h"
#include "kx_mem_stub.h"
#include "kx_qvx_sys.h"
#include "kx_vdsp.h"
#include "kx_vdsp_core.h"
#include "kx_dsp_records.h"
#include "qvx/relay/fixed_name.h"
#include "qvx/utils/configuration.h"

namespace dsp_test {

inline constexpr int kDspCores = 2;
inline constexpr int kWaitMs = 10000;

// The DSP client reads the number of DSP cores once, when it is first
// used: the cores are configured before any op is built.
inline void ConfigureDspCores(int cores = kDspCores) {
    vantor::qvx::Configuration::GetInstance().SetDeviceCoreNum(vantor::qvx::BackendType::DSP,
                                                               static_cast<uint32_t>(cores));
}

inline uint32_t Mappings(uint32_t core) { return kx_vdsp_test_mapping_count(core); }

// Runs fn with this process taken for the relay service.
template <typename Fn>
auto AsService(Fn fn) {
    struct Restore {
        ~Restore() { vantor::qvx::Configuration::GetInstance().is_service_ = false; }
    } restore;
    vantor::qvx::Configuration::GetInstance().is_service_ = true;
    return fn();
}

// Shared memory from the platform core's allocator, freed with the object.
class SharedBuffer {
public:
    explicit SharedBuffer(uint64_t size) {
        if (kxQVXMalloc(&mem_, size, 0) != 0) mem_ = kxQVXSysMem{};
    }
    ~SharedBuffer() {
        if (mem_.virAddr != nullptr) kxQVXFree(&mem_);
    }
    SharedBuffer(const SharedBuffer&) = delete;
    SharedBuffer& operator=(const SharedBuffer&) = delete;

    void* data() const { return mem_.virAddr; }
    uint64_t phy() const { return mem_.phyAddr; }
    const kxQVXSysMem& mem() const { return mem_; }

private:
    kxQVXSysMem mem_{};
};

// A Y image (one byte per pixel) or an NV12 image over its own buffers.
class TestImage {
public:
    TestImage(int32_t width, int32_t height, uint8_t format = KX_VP_IMAGE_FORMAT_Y)
        : y_(static_cast<uint64_t>(width) * height), uv_(static_cast<uint64_t>(width) * height / 2 + 2) {
        image_.imageFormat = format;
        image_.imageType = KX_VP_IMAGE_TYPE_U8C1;
        image_.width = width;
        image_.height = height;
        image_.stride = width;
        image_.dataVirAddr = y_.data();
        image_.dataPhyAddr = y_.phy();
        if (format == KX_VP_IMAGE_FORMAT_NV12) {
            image_.uvVirAddr = uv_.data();
            image_.uvPhyAddr = uv_.phy();
            image_.uvStride = width;
        }
    }
    const kxVPImage& image() const { return image_; }

private:
    SharedBuffer y_;
    SharedBuffer uv_;
    kxVPImage image_{};
};

// Records the completion function's calls.
struct Completion {
    std::mutex mutex;
    std::condition_variable cond;
    int calls = 0;

    void Done() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            ++calls;
        }
        cond.notify_all();
    }
    bool Wait(int count, int timeout_ms = kWaitMs) {
        std::unique_lock<std::mutex> lock(mutex);
        return cond.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return calls >= count; });
    }
    int Calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

}  // namespace dsp_test

namespace dsp_test {

// The fixed names the DSP client creates, as this test program names them
// (another run's are left alone): load tables, their locks and the channel
// locks of both cores.
inline void RemoveDspFixedNames() {
    using vantor::qvx::FixedNameId;
    using vantor::qvx::FixedPath;
    for (int core = 0; core < kDspCores; ++core) {
        shm_unlink(FixedPath(FixedNameId::kDspLoadingTable, {core}).c_str());
        unlink(FixedPath(FixedNameId::kDspLoadingLock, {core}).c_str());
        for (int index = 0; index < 6; ++index) {
            unlink(FixedPath(FixedNameId::kDspChannelLock, {core, index}).c_str());
        }
    }
}

// One request as the simulated firmware received it.
struct SentRequest {
    int32_t core = -1;
    uint64_t op = 0;
    uint16_t command = 0;
    uint8_t priority = 0;
    uint32_t spec_size = 0;
    uint64_t spec_addr = 0;
    int32_t custom_id = -1;
};

inline bool GetRequest(int32_t index, SentRequest* out) {
    kx_ipcfhal_sim_request_t seen{};
    if (kx_ipcfhal_sim_get_request(index, &seen) != 0) return false;
    out->core = seen.core;
    std::memcpy(&out->op, seen.bytes + 16, 8);
    std::memcpy(&out->command, seen.bytes + 32, 2);
    std::memcpy(&out->priority, seen.bytes + 34, 1);
    std::memcpy(&out->spec_size, seen.bytes + 36, 4);
    std::memcpy(&out->spec_addr, seen.bytes + 40, 8);
    std::memcpy(&out->custom_id, seen.bytes + 72, 4);
    return true;
}

}  // namespace dsp_test

#include <mqueue.h>
#include <signal.h>
#include <sys/wait.h>

#include <functional>
#include <thread>

#include "child_process.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/task/task_id.h"

namespace dsp_test {

// Bound for every wait on another process.
inline constexpr auto kProcessBound = std::chrono::seconds(20);

template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds bound = kProcessBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The service's queue and lock and the task-id counter it creates.
// Removes the relay's fixed names a test's own service left behind; false,
// touching nothing, while a running service holds them.
inline bool RemoveRelayFixedNames() {
    if (vantor::qvx::ServerMessageQueues::Available()) return false;
    mq_unlink(vantor::qvx::ServerMessageQueues::GetPidFile().c_str());
    unlink(vantor::qvx::ServerMessageQueues::GetPidLock().c_str());
    unlink(vantor::qvx::ServerMessageQueues::GetStartRecord().c_str());
    shm_unlink(vantor::qvx::UniqueTaskIdShmName().c_str());
    return true;
}

inline constexpr const char* kLiveService =
    "a service holds the relay names of this test (QVX_TEST_NAME_PREFIX): a run of it with the same prefix is still up";

// Forks a relay-mode client that runs body and exits with its result; -1,
// with a test failure, when fork failed.
inline pid_t SpawnClient(const std::function<int()>& body) {
    return kx_test::ForkChild([&body] {
        vantor::qvx::Configuration::GetInstance().relay_mode_ = true;
        const int code = body();
        // Static destructors would join threads the parent owns, which a
        // forked child does not have: the client's queues go by hand.
        vantor::qvx::ClientMessageQueues::RemoveNames(getpid());
        return code;
    });
}

// Exit status of a child, -1 when it ended otherwise, did not end in time
// (it is killed then) or never started.
inline int WaitChild(pid_t pid) { return kx_test::WaitChildExit(pid, kProcessBound); }

// The exit statuses of a holding client and of the one that ran while it
// held; other is -1 when the holder ended before it held.
struct HeldRun {
    int holder = -1;
    int other = -1;
};

// Runs holder in a client that calls hold() once it holds what the test is
// about (hold returns when the other client has ended, false when the pipe
// failed), then other in a second client, then lets the holder go on.
inline HeldRun RunWhileHeld(const std::function<int(const std::function<bool()>& hold)>& holder,
                            const std::function<int()>& other) {
    int held[2];
    int go[2];
    HeldRun run;
    if (pipe(held) != 0) return run;
    if (pipe(go) != 0) {
        close(held[0]);
        close(held[1]);
        return run;
    }
    const pid_t holding = SpawnClient([&] {
        return holder([&] {
            char byte = 0;
            return write(held[1], "h", 1) == 1 && read(go[0], &byte, 1) == 1;
        });
    });
    // A holder that ends before it holds ends the read.
    close(held[1]);
    close(go[0]);
    char byte = 0;
    if (read(held[0], &byte, 1) == 1) {
        run.other = WaitChild(SpawnClient(other));
        if (write(go[1], "g", 1) != 1) run.other = -1;
    }
    close(go[1]);
    close(held[0]);
    run.holder = WaitChild(holding);
    return run;
}

// Waits for the queues of a service the test started while it runs: a
// service that ends first fails at once, with its status.
inline ::testing::AssertionResult ServiceReady(kx_test::ChildProcess& service) {
    return service.AwaitReady([] { return vantor::qvx::ServerMessageQueues::Serving(); }, "the service",
                              kProcessBound);
}

// A service process: the child runs body, which ends the process itself.
inline ::testing::AssertionResult ForkService(kx_test::ChildProcess& service, const std::function<void()>& body) {
    return service.Fork([&body] {
        body();
        return 127;
    });
}

}  // namespace dsp_test

#include <gtest/gtest.h>

#include "qvx/relay/service_session.h"

namespace dsp_test {

// A test with a relay service: one forked from the test program (set up
// by configure before it starts serving) or, with a path, that program.
// The relay's and the DSP client's fixed names are removed before and
// after.
class RelayServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(RemoveRelayFixedNames()) << kLiveService;
        names_cleared_ = true;
        RemoveDspFixedNames();
    }
    void TearDown() override {
        // A service that SetUp found running holds names that are not this
        // test's.
        if (!names_cleared_) return;
        service_.Kill();
        RemoveRelayFixedNames();
        RemoveDspFixedNames();
    }

    void StartService(const std::function<void()>& configure, const char* program = nullptr) {
        if (program != nullptr) {
            ASSERT_TRUE(service_.Exec({program}));
        } else {
            ASSERT_TRUE(ForkService(service_, [&configure] {
                configure();
                _exit(vantor::qvx::ServiceInit() ? 0 : 3);
            }));
        }
        ASSERT_TRUE(ServiceReady(service_));
    }

    kx_test::ChildProcess service_;
    bool names_cleared_ = false;
};

}  // namespace dsp_test
