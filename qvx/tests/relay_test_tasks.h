// Relayable tasks of the relay tests. The test program registers them at
// load, so a service started from it can rebuild them.
#pragma once

#include <fcntl.h>
#include <mqueue.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "kx_qvx.h"
#include "qvx/op_manager/qvx_op.h"
#include "qvx/relay/client_session.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/relay/service_session.h"
#include "qvx/task/qvx_release_task.h"
#include "qvx/task/qvx_task.h"
#include "qvx/task/qvx_task_factory.h"
#include "qvx/task/task_id.h"
#include "qvx/utils/backend_type.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/msg_pool.h"
#include "qvx/utils/serializer.h"
#include "relay/relay_identity.h"
#include "relay/relay_util.h"
#include "relay_names_left.h"
#include "runtime_limits.h"

namespace relay_test {

inline constexpr int kFreedTypeId = 30;      // as kDoubleTypeId, given back after its response
inline constexpr int kDoubleTypeId = 40;     // doubles a value in its shared body
inline constexpr int kBadBodyTypeId = 41;    // its body cannot be imported
inline constexpr int kNoRegisterTypeId = 42; // refuses to register
inline constexpr int kBadRspTypeId = 43;     // its response cannot be written
inline constexpr int kSilentTypeId = 44;     // never finishes in the service
inline constexpr int kKeptTypeId = 45;       // as kDoubleTypeId, from a pool of two
inline constexpr int kEmptyTypeId = 47;      // EmptyTask: one op that does nothing, no shared buffer
inline constexpr int kUnknownTypeId = 999;

// Bound for every wait on another process.
inline constexpr auto kBound = std::chrono::seconds(20);

template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds bound = kBound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct Body {
    int32_t input;
    int32_t output;
};

class DoubleOp : public vantor::qvx::QVXOp {
public:
    int Infer() override {
        body->output = body->input * 2;
        return 0;
    }
    const char* GetType() override { return "DoubleOp"; }
    int64_t CheckBackend(vantor::qvx::BackendType type) override { return type == vantor::qvx::CPU ? 0 : -1; }
    std::vector<uint8_t> GetSupportBackends() override { return {vantor::qvx::CPU}; }

    Body* body = nullptr;
};

// A task whose input and result travel in its shared body buffer.
class DoubleTask : public vantor::qvx::QVXTask {
public:
    int GetTypeId() override { return type_id; }
    const char* GetType() override { return "DoubleTask"; }
    uint64_t GetSupportBackend() override { return KX_QVX_VALID_BACKEND_MASK; }
    std::vector<vantor::qvx::QVXOp*> GetNextSeg() override {
        if (dispatched) return {};
        dispatched = true;
        op.body = service_body;
        op.SetTask(this);
        return {&op};
    }
    void Reset() override {
        dispatched = false;
        service_body = nullptr;
        op.Reset();
        vantor::qvx::QVXTask::Reset();
    }

    int SerializeReq() override {
        int ret = vantor::qvx::TryMallocKxmBuffer(&req_buf_, sizeof(Body));
        if (ret != 0) return ret;
        vantor::qvx::QVXTask::SerializeReq();
        std::memcpy(msg_.data() + 24, &req_buf_, sizeof(req_buf_));
        auto* body = reinterpret_cast<Body*>(req_buf_.virt_addr);
        body->input = input;
        body->output = 0;
        return 0;
    }
    int DeSerializeReq(const void* data, int len) override {
        vantor::qvx::QVXTask::DeSerializeReq(data, len);
        kx_mem_common_buf_t desc;
        std::memcpy(&desc, static_cast<const uint8_t*>(data) + 24, sizeof(desc));
        uint64_t virt = 0;
        uint64_t phys = 0;
        // A descriptor the allocator cannot import.
        if (type_id == kBadBodyTypeId) desc.size = 0;
        int ret = vantor::qvx::DeSerializeBuffer(&desc, virt, phys, this, sizeof(Body));
        if (ret != 0) return ret;
        service_body = reinterpret_cast<Body*>(virt);
        return 0;
    }
    int32_t Register() override {
        if (type_id == kNoRegisterTypeId) return -1;
        return vantor::qvx::QVXTask::Register();
    }
    int32_t Submit() override {
        // In the service this one is kept without ever running.
        if (type_id == kSilentTypeId && vantor::qvx::Configuration::GetInstance().is_service_) return 0;
        return vantor::qvx::QVXTask::Submit();
    }
    int SerializeRsp() override {
        vantor::qvx::QVXTask::SerializeRsp();
        return type_id == kBadRspTypeId ? KX_QVX_ERR_OP_COMMAND : 0;
    }
    int DeSerializeRsp(const void* data, int len) override {
        vantor::qvx::QVXTask::DeSerializeRsp(data, len);
        output = reinterpret_cast<Body*>(req_buf_.virt_addr)->output;
        return 0;
    }

    int type_id = kDoubleTypeId;
    int32_t input = 0;
    int32_t output = 0;
    bool dispatched = false;
    Body* service_body = nullptr;
    DoubleOp op;
};

// A task that needs no shared buffer (a client of another pid namespace has
// none the memory stand-in can import, and a peer written by hand sends
// none): its one op does nothing.
class EmptyOp : public vantor::qvx::QVXOp {
public:
    int Infer() override { return 0; }
    const char* GetType() override { return "EmptyOp"; }
    int64_t CheckBackend(vantor::qvx::BackendType type) override { return type == vantor::qvx::CPU ? 0 : -1; }
    std::vector<uint8_t> GetSupportBackends() override { return {vantor::qvx::CPU}; }
};

class EmptyTask : public vantor::qvx::QVXTask {
public:
    int GetTypeId() override { return type_id; }
    const char* GetType() override { return "EmptyTask"; }
    uint64_t GetSupportBackend() override { return KX_QVX_VALID_BACKEND_MASK; }
    std::vector<vantor::qvx::QVXOp*> GetNextSeg() override {
        if (given_) return {};
        given_ = true;
        op_.SetTask(this);
        return {&op_};
    }
    void Reset() override {
        QVXTask::Reset();
        op_.Reset();
        given_ = false;
    }
    int type_id = kEmptyTypeId;

private:
    EmptyOp op_;
    bool given_ = false;
};

// A DoubleTask whose one op in the service is an Op (a DoubleOp that does
// something else).
template <typename Op>
class DoubleTaskWithOp : public DoubleTask {
public:
    std::vector<vantor::qvx::QVXOp*> GetNextSeg() override {
        if (dispatched) return {};
        dispatched = true;
        own_op.body = service_body;
        own_op.SetTask(this);
        return {&own_op};
    }
    void Reset() override {
        own_op.Reset();
        DoubleTask::Reset();
    }

    Op own_op;
};

using names_left::RemoveFixedNames;

// A service played by hand: takes in one client waiting at its socket and
// tells it at once that it is in (its queues are then the service's to
// Connect and Watch under its number). Its announcement, with its number in
// place of its pid, in message; false when none came.
inline bool TakeInAnnounced(vantor::qvx::ServerMessageQueues& service, uint8_t* message, int32_t& len,
                            int32_t* number = nullptr) {
    vantor::qvx::relay::Arrival arrival;
    if (service.TakeIn(arrival) != 0) return false;
    vantor::qvx::relay::WriteField<int32_t>(arrival.message, 4, arrival.number);
    std::memcpy(message, arrival.message, static_cast<size_t>(arrival.len));
    len = arrival.len;
    if (number != nullptr) *number = arrival.number;
    return vantor::qvx::ServerMessageQueues::Answer(arrival, 0);
}

// True once no process of pid runs: gone, or a zombie its parent has yet
// to reap.
inline bool ProcessGone(int32_t pid) {
    if (kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t end = line.rfind(')');
    return end != std::string::npos && end + 2 < line.size() && (line[end + 2] == 'Z' || line[end + 2] == 'X');
}

// Its output into the descriptor args[0], which it inherited.
inline void WriteInto(const std::vector<long>& args) {
    const int into = static_cast<int>(args.at(0));
    dup2(into, STDOUT_FILENO);
    dup2(into, STDERR_FILENO);
    close(into);
}

// The test's own directory for temporary files.
inline std::string TempDirectory() { return std::getenv("TMPDIR") != nullptr ? std::getenv("TMPDIR") : "/tmp"; }

// A file of the test's own directory, open for a child to inherit.
class OutputFile {
public:
    OutputFile() {
        std::string directory = TempDirectory() + "/kx_relay_output_XXXXXX";
        if (mkdtemp(directory.data()) == nullptr) return;
        directory_ = directory;
        path_ = directory + "/output";
        descriptor_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    }
    ~OutputFile() {
        if (descriptor_ >= 0) close(descriptor_);
        if (!path_.empty()) unlink(path_.c_str());
        if (!directory_.empty()) rmdir(directory_.c_str());
    }
    int descriptor() const { return descriptor_; }
    std::string Text() const { return names_left::ReadText(path_); }
    // True once the text holds what.
    bool Shows(const std::string& what) const {
        return WaitUntil([&] { return Text().find(what) != std::string::npos; }, std::chrono::seconds(10));
    }

private:
    std::string directory_;
    std::string path_;
    int descriptor_ = -1;
};

// Registers Task under type_id, made from a pool of Count.
template <typename Task, size_t Count>
void RegisterPooled(int type_id, const char* name) {
    vantor::qvx::QVXTaskFactory::GetIns().Register(
        type_id,
        [type_id] {
            Task* task = vantor::qvx::MsgPoolSingle<Task, Count>::Alloc();
            if (task != nullptr) task->type_id = type_id;
            return static_cast<vantor::qvx::QVXBaseTask*>(task);
        },
        name);
}

// Names a child program's role (and its numbers) in its environment.
inline constexpr const char* kChildRoleEnv = "KX_RELAY_TEST_ROLE";

// This process's environment, with the variable that names a child
// program's role (and its numbers) set to role and args, and the running
// test's name, which the role's limits of the sanitizers' runtime are
// looked up by (it plays a part of that test).
inline std::vector<std::string> RoleEnvironment(const std::string& role, const std::vector<long>& args) {
    // Appended piece by piece: g++ 12 warns of a bound that operator+ on a
    // temporary does not cross.
    std::string value(kChildRoleEnv);
    value += '=';
    value += role;
    for (long arg : args) value += ":" + std::to_string(arg);
    std::vector<std::string> env;
    const auto sets = [](const char* entry, const char* variable) {
        return std::strncmp(entry, variable, std::strlen(variable)) == 0 && entry[std::strlen(variable)] == '=';
    };
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!sets(*entry, kChildRoleEnv) && !sets(*entry, kx_test::kCurrentTestNameVariable)) env.emplace_back(*entry);
    }
    env.push_back(value);
    env.push_back(kx_test::CurrentTestNameEntry());
    return env;
}

// Starts this test program again, as a child that plays role with args (see
// RunChildRole); the caller reaps it with WaitChild. The child is a new
// program (fork, then exec at once), not a bare fork of this process, whose
// other threads it would lack: ThreadSanitizer refuses to run such a child.
inline pid_t Spawn(const std::string& role, const std::vector<long>& args = {}) {
    // The child only calls exec.
    return kx_test::ExecChild({"/proc/self/exe", {"relay-test-child"}, RoleEnvironment(role, args)});
}

// Exit code of a launcher that may not make a pid namespace.
inline constexpr int kNoPidNamespace = 77;

// In a child's role: makes a pid namespace of its own (sharing every other
// namespace with the caller's, its IPC one among them) and runs role with
// args there as its pid 1; its code, or kNoPidNamespace, said why. Pid 1 of
// its namespace takes no signal it has no handler for: it goes with this
// process, whatever ends that.
inline int RunRoleAsPidOne(const std::string& role, const std::vector<long>& args) {
    if (unshare(CLONE_NEWPID) != 0) {
        std::fprintf(stderr, "NO-NAMESPACE[unshare(CLONE_NEWPID): %s]\n", std::strerror(errno));
        return kNoPidNamespace;
    }
    const pid_t child = kx_test::ExecChild({"/proc/self/exe", {"relay-test-child"}, RoleEnvironment(role, args)},
                                           [] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
    if (child <= 0) return 42;
    int status = 0;
    if (waitpid(child, &status, 0) != child) return 43;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 44;
}

struct ChildRole {
    const char* name;
    int (*run)(const std::vector<long>& args);
    // Runs as a relay-mode client; a service or a process that only speaks
    // through raw queues does not.
    bool relay_client;
};

// In a child started by Spawn, runs its role and exits with the role's
// result; in any other program, returns.
inline void RunChildRole(const ChildRole* roles, size_t count) {
    const char* value = getenv(kChildRoleEnv);
    if (value == nullptr) return;
    std::string text(value);
    size_t colon = text.find(':');
    const std::string name = text.substr(0, colon);
    std::vector<long> args;
    while (colon != std::string::npos) {
        size_t next = text.find(':', colon + 1);
        args.push_back(std::stol(text.substr(colon + 1, next - colon - 1)));
        colon = next;
    }
    kx_test::TakeCurrentTestName();
    int code = 125;
    for (size_t i = 0; i < count; ++i) {
        if (name != roles[i].name) continue;
        if (roles[i].relay_client) vantor::qvx::Configuration::GetInstance().relay_mode_ = true;
        code = roles[i].run(args);
    }
    // The session's threads are not stopped: the queues are cleaned by hand.
    vantor::qvx::ClientMessageQueues::RemoveNames(getpid());
    _exit(code);
}

// Makes a child started by Spawn play its role before any test runs.
class ChildRoles : public ::testing::Environment {
public:
    ChildRoles(const ChildRole* roles, size_t count) : roles_(roles), count_(count) {}
    void SetUp() override { RunChildRole(roles_, count_); }

private:
    const ChildRole* roles_;
    size_t count_;
};

// Exit status of a child, -1 when it ended otherwise or did not end within
// the bound (it is killed then).
inline int WaitChild(pid_t pid, std::chrono::milliseconds bound = kBound) {
    return kx_test::WaitChildExit(pid, bound);
}

// Plays a child program's role (RunChildRole) before any test runs.
class ChildRolesEnvironment : public ::testing::Environment {
public:
    ChildRolesEnvironment(const ChildRole* roles, size_t count) : roles_(roles), count_(count) {}
    void SetUp() override { RunChildRole(roles_, count_); }

private:
    const ChildRole* roles_;
    size_t count_;
};

// The role of a plain service, "service" in a program's table of roles:
// it serves until it is killed.
inline int RoleServeUntilKilled(const std::vector<long>&) { return vantor::qvx::ServiceInit() ? 0 : 3; }

// A test beside a service of its own, spawned in the role "service" from
// the test program; what an earlier run left at the names is gone first.
class BesideAService : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(RemoveFixedNames()); }
    void TearDown() override {
        service_.Kill();
        WaitUntil([] { return RemoveFixedNames(); });
    }
    void StartService() {
        service_ = kx_test::ChildProcess(Spawn("service"));
        ASSERT_TRUE(service_.AwaitReady([] { return vantor::qvx::ServerMessageQueues::Serving(); }, "the service"));
    }
    kx_test::ChildProcess service_;
};

inline void AskServiceStop(int) { vantor::qvx::ServiceStop(); }

// The service as the qvx_service program runs it: a stop signal asks it to
// stop, and the process ends through exit, as main's return ends it.
inline int RoleStoppableService(const std::vector<long>&) {
    struct sigaction action {};
    action.sa_handler = AskServiceStop;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGTERM, &action, nullptr) != 0) return 4;
    std::exit(vantor::qvx::ServiceInit() ? 0 : 3);
}

// Registers Task under type_id, made from a pool of Pooled of its own, so
// that a service started from the test program rebuilds it; true, for a
// registration at load.
template <class Task, size_t Pooled>
bool RegisterPooledTask(int type_id, const char* name) {
    vantor::qvx::QVXTaskFactory::GetIns().Register(
        type_id,
        [type_id]() -> vantor::qvx::QVXBaseTask* {
            auto* task = vantor::qvx::MsgPoolSingle<Task, Pooled>::Alloc();
            if (task != nullptr) task->type_id = type_id;
            return task;
        },
        name);
    return true;
}

// What an op writes into its shared body once it runs in the service.
inline constexpr int32_t kOpRunning = -1;
// The code of a service whose task went on running into the exit's
// freeing: what the task uses was being destroyed under it.
inline constexpr int kRanIntoTheFreeing = 42;

// Destroyed by the exit before the task pools made before its first use
// are, so that an op can tell when the exit has begun to free what it uses.
struct ExitSentinel {
    std::atomic<bool> alive{true};
    ~ExitSentinel() { alive = false; }
};

// An op's run that is deaf to its cancel (a unit that does not stop in
// time): says it runs in output, runs for ms, and ends the service with
// kRanIntoTheFreeing when its exit began meanwhile.
inline void RunDeafToTheStop(int32_t& output, std::chrono::milliseconds ms) {
    static ExitSentinel sentinel;
    std::atomic_ref<int32_t>(output).store(kOpRunning);
    std::this_thread::sleep_for(ms);
    if (!sentinel.alive) {
        std::fprintf(stderr, "a task ran on into the exit of its stopped service\n");
        std::fflush(stderr);
        _exit(kRanIntoTheFreeing);
    }
}

// An op that holds its service's stop for the stop's whole wait for a task
// (kServiceStopWaitMs) and runs on past it.
class OutlivingOp : public DoubleOp {
public:
    int Infer() override {
        RunDeafToTheStop(body->output, std::chrono::milliseconds(3 * vantor::qvx::kServiceStopWaitMs));
        body->output = body->input * 2;
        return 0;
    }
};

using OutlivingTask = DoubleTaskWithOp<OutlivingOp>;

// A client's part beside an op deaf to the stop: submits one Task of type_id
// with input, says so once it runs in the service (a byte on the descriptor
// said), and waits to be killed. Else 10 (no session), 11 (not submitted),
// 12 (never ran) or 13 (not said).
template <class Task>
int SubmitAndAwaitKill(int said, int type_id, int32_t input) {
    if (!vantor::qvx::ClientSession::GetInstance().IsInitialized()) return 10;
    auto* task = new Task;
    task->type_id = type_id;
    task->input = input;
    task->sched_param_.priority = 10;
    task->sched_param_.backend = KX_QVX_VALID_BACKEND_MASK;
    if (task->CheckStatusAndUpdateSubmit() != 0 || task->Submit() != 0) return 11;
    if (!WaitUntil([&] {
            return std::atomic_ref<int32_t>(reinterpret_cast<Body*>(task->req_buf_.virt_addr)->output).load() ==
                   kOpRunning;
        })) {
        return 12;
    }
    const char byte = 1;
    if (write(said, &byte, 1) != 1) return 13;
    for (;;) pause();
}

}  // namespace relay_test
