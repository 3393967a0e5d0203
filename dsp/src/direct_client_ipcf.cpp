/*
 * Moves messages between this process and a DSP core over an IPC channel that a lock file reserves
 * for one process at a time. Constructing a client tries to reserve a channel; a connect step then
 * fills record_ from the built-in table and brings the channel up, and only then do Send and Recv
 * pass data. A client left without a channel can gain one later through LookForChannel, which
 * reserves and connects in one go. channel_mutex_ orders these steps, while connected_ tells Send
 * and Recv, which do not take the mutex, whether to go on.
 */
#include "direct_client_ipcf.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "dsp_log.h"
#include "fork_locks.h"
#include "kx_vdsp_core.h"
#include "qvx/relay/file_lock.h"
#include "qvx/relay/fixed_name.h"
#include "qvx/utils/time_util.h"

namespace vantor::dsp {

namespace {

// A channel's lock file is the fixed name of (core, index).
struct ChannelEntry {
    int32_t instance_id;
    int32_t channel_id;
    const char* name;
};

// The lock file is named by the position in this table, not by the ids in the entry, so processes
// that share the DSP must agree on the order: with two entries swapped in one of them, two
// processes could hold different locks for the same channel.
constexpr ChannelEntry kChannels[kChannelCores][kChannelsPerCore] = {
    {
        {22, 0, "vdsp0_ins0ch0"},
        {23, 0, "vdsp0_ins1ch0"},
        {22, 1, "vdsp0_ins0ch1"},
        {23, 1, "vdsp0_ins1ch1"},
        {22, 2, "vdsp0_ins0ch2"},
        {23, 2, "vdsp0_ins1ch2"},
    },
    {
        {42, 0, "vdsp1_ins0ch0"},
        {43, 0, "vdsp1_ins1ch0"},
        {42, 1, "vdsp1_ins0ch1"},
        {43, 1, "vdsp1_ins1ch1"},
        {42, 2, "vdsp1_ins0ch2"},
        {43, 2, "vdsp1_ins1ch2"},
    },
};

constexpr int32_t kAgain = -11;
constexpr int kSendTries = 3;
constexpr uint32_t kStateRunning = 2;

// Guards each lookup in the tables below; it also turns away the index -1 of a client without a
// channel.
bool ValidSlot(int core, int index) {
    return core >= 0 && core < kChannelCores && index >= 0 && index < kChannelsPerCore;
}

// The channel locks this process holds, by (core, index): a forked child
// closes its copies of their descriptors, so that a channel goes with its
// holder rather than with the last of its children. Written only in short
// steps under held_channels_lock, which the fork takes (fork_locks.def).
std::mutex held_channels_lock;
// The pointers are borrowed from the clients' flock_, so an entry must be cleared before its lock
// is destroyed.
qvx::FileLock* held_channels[kChannelCores][kChannelsPerCore] = {};

void NoteHeldChannel(int core, int index, qvx::FileLock* lock) {
    const std::lock_guard<std::mutex> hold(held_channels_lock);
    held_channels[core][index] = lock;
}

int64_t SteadyMs() { return static_cast<int64_t>(qvx::TimeUtil::CurrentTs() / 1000); }

const char* ErrorText(int32_t code) {
    const char* text = nullptr;
    kx_ipcfhal_trans_err(code, &text);
    // The text goes straight into log calls, so a code without a text gives an empty string
    // instead of null.
    return text != nullptr ? text : "";
}

}  // namespace

void TakeForForkHeldChannels() { kx_fork::TakeForFork(held_channels_lock); }

void InChildAfterForkHeldChannels() {
    for (auto& core : held_channels) {
        for (qvx::FileLock*& lock : core) {
            if (lock != nullptr) lock->LetGoOfCopyInChild();
            // Cleared so that the child's table names no channel as held, and a fork of the child
            // does not let go of the same copies again.
            lock = nullptr;
        }
    }
}

// For a valid slot, core 1 and index 3 give instance 43, channel 1 and the name vdsp1_ins1ch1.
// Outside the table, the record is all zero but for channel_id -1.
kx_ipcfhal_chan_t ChannelRecord(int core, int index) {
    kx_ipcfhal_chan_t record{};
    if (!ValidSlot(core, index)) {
        record.channel_id = -1;
        return record;
    }
    const ChannelEntry& entry = kChannels[core][index];
    record.instance_id = entry.instance_id;
    record.channel_id = entry.channel_id;
    // The record starts zeroed and the copy stops one byte short, so the name stays terminated
    // even if it were cut.
    std::strncpy(record.name, entry.name, sizeof(record.name) - 1);
    record.msg_buf_size = 64000;
    std::strncpy(record.dev_path, "/dev/ipcdrv", sizeof(record.dev_path) - 1);
    std::strncpy(record.drv_name, "ipcdrv", sizeof(record.drv_name) - 1);
    record.msg_max_len = 1024;
    return record;
}

std::string ChannelLockPath(int core, int index) {
    return ValidSlot(core, index) ? qvx::FixedPath(qvx::FixedNameId::kDspChannelLock, {core, index}) : std::string();
}

DirectClientIPCF::DirectClientIPCF(int core) : core_(core) {
    record_.channel_id = -1;
    DSP_LOGD("ipcf DirectClientIPCF");
    // No mutex is needed yet, as no other thread can know the object. A failure is not reported to
    // the maker: it shows as a null flock_.
    TakeChannel();
}

bool DirectClientIPCF::TakeChannel() {
    // Set before the search, so that a failed look also starts the waiting period: one at 10000 ms
    // holds off the next until 10500 ms.
    next_look_ms_.store(SteadyMs() + kChannelLookPeriodMs, std::memory_order_relaxed);
    if (core_ < 0 || core_ >= kChannelCores) {
        // No channel table for such a core: the client stays without channel.
        DSP_LOGE("ipcf get lock failed, no valid channel");
        return false;
    }
    int held = 0;
    for (int index = 0; index < kChannelsPerCore; ++index) {
        flock_ = std::make_shared<qvx::FileLock>(ChannelLockPath(core_, index));
        if (flock_->TryLock()) {
            DSP_LOGD("ipcf get lock success");
            NoteHeldChannel(core_, index, flock_.get());
            channel_index_ = index;
            return true;
        }
        // Counts only locks that another holder has. With four held and two refused for another
        // reason, held is 4 and the message below adds that the others can not be taken.
        if (flock_->RefusalErrno() == EWOULDBLOCK) ++held;
        DSP_LOGI("ipcf get lock failed, retry once agin");
        // After the last refusal flock_ stays null, which is how LookForChannel and ConnectHeld
        // recognise a client without a channel.
        flock_.reset();
        channel_index_ = -1;
    }
    DSP_LOGE("ipcf get lock failed, no valid channel");
    DSP_LOGE("vdsp core {} serves at most {} processes at once, one channel each: {} of its channels are held by "
             "other processes{}; this process's calls to the core fail with -700001 until it takes one, and it "
             "looks for a free channel again at its next call, at most every {} ms.",
             core_, kChannelsPerCore, held, held < kChannelsPerCore ? ", the others can not be taken (said above)" : "",
             kChannelLookPeriodMs);
    return false;
}

int DirectClientIPCF::LookForChannel() {
    if (connected()) return 0;
    // Between looks a call fails at once, without a lock.
    if (SteadyMs() < next_look_ms_.load(std::memory_order_relaxed)) return -100003;
    // A caller does not queue behind a look or connect under way on another thread; it answers
    // from the connection state as it stands.
    std::unique_lock<std::mutex> lock(channel_mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return connected() ? 0 : -100003;
    if (connected()) return 0;
    // Checked again under the mutex, since another thread may have finished a look after the first
    // check. A non-null flock_ here is a channel that is held but not connected, as DisConnect
    // leaves it.
    if (flock_ != nullptr || SteadyMs() < next_look_ms_.load(std::memory_order_relaxed)) return -100003;
    if (!TakeChannel()) return -100003;
    // The mutex is already held and is not recursive, so ConnectOrLetGo would deadlock here.
    return ConnectHeldOrLetGo();
}

DirectClientIPCF::~DirectClientIPCF() { LetGoOfChannel(); }

int DirectClientIPCF::Connect() {
    std::lock_guard<std::mutex> lock(channel_mutex_);
    return ConnectHeld();
}

int DirectClientIPCF::ConnectOrLetGo() {
    std::lock_guard<std::mutex> lock(channel_mutex_);
    return ConnectHeldOrLetGo();
}

int DirectClientIPCF::ConnectHeldOrLetGo() {
    const int rc = ConnectHeld();
    // A channel kept unconnected would be lost to this process, whose looks
    // are for a client without one, and to every other.
    if (rc != 0 && flock_ != nullptr) {
        LetGoOfChannel();
        DSP_LOGE("vdsp core {} channel could not be connected (ret {}): it is let go, and this process looks for a "
                 "free channel again at its next call, at most every {} ms.",
                 core_, rc, kChannelLookPeriodMs);
    }
    return rc;
}

// The table entry is cleared before the lock is destroyed: in the other order, a fork in between
// would leave the child following a dangling pointer.
void DirectClientIPCF::LetGoOfChannel() {
    if (flock_ != nullptr && ValidSlot(core_, channel_index_)) NoteHeldChannel(core_, channel_index_, nullptr);
    flock_.reset();
    channel_index_ = -1;
}

// The caller holds channel_mutex_. Connecting twice is harmless, as the second call returns 0
// before it touches record_.
int DirectClientIPCF::ConnectHeld() {
    if (connected_) return 0;
    if (flock_.get() == nullptr) {
        DSP_LOGE("flock_.get() is null pointer");
        return -100003;
    }
    record_ = ChannelRecord(core_, channel_index_);
    int rc = kx_ipcfhal_init(&record_);
    if (rc < 0) {
        DSP_LOGE("kx_ipcfhal_init failed, ret: {}", rc);
        return rc;
    }
    rc = kx_ipcfhal_config(&record_);
    if (rc < 0) {
        DSP_LOGE("kx_ipcfhal_config failed, ret {}", rc);
        // Undoes the init that succeeded. The caller gets -200003 for any config failure, and the
        // driver's own code is only logged.
        kx_ipcfhal_deinit(&record_);
        return -200003;
    }
    // Set last, so that a thread that reads true also finds record_ filled in and the channel
    // configured.
    connected_ = true;
    DSP_LOGD("IPCF connect to vdsp channel name {} success!", record_.name);
    return 0;
}

int DirectClientIPCF::Send(const void* data, int32_t length) {
    DSP_LOGD("IPCF send to vdsp channel name {}, len {}", record_.name, length);
    if (!connected_) {
        DSP_LOGE("ipcf is not connected");
        return -200003;
    }
    const int32_t instance_id = record_.instance_id;
    const int32_t channel_id = record_.channel_id;
    int rc = 0;
    for (int attempt = 0; attempt < kSendTries; ++attempt) {
        rc = kx_ipcfhal_send(data, length, &record_);
        // Only a full send counts: 40 bytes taken out of 80 is tried again with the whole message,
        // up to three tries in all.
        if (rc == length) return 0;
        DSP_LOGD("IPCF Ins {} Channel {} send failed, ret {}, retry once", instance_id, channel_id,
                 rc);
    }
    DSP_LOGE("kx_ipcfhal_send failed, {}", ErrorText(rc));
    uint32_t state = 0;
    // The core's state only chooses the log line; the result stays that of the last try.
    const int status_rc = InDriver([&] { return kx_vdsp_get_status(static_cast<uint32_t>(core_), &state); });
    if (status_rc != 0) {
        DSP_LOGE("Failed to get vdsp core {} status, ret: {}", core_, status_rc);
    } else if (state == kStateRunning) {
        DSP_LOGE("Vdsp core {} status is RUNNING, but can not process task correctly", core_);
    } else {
        DSP_LOGE("Vdsp core {} status is OFFLINE, please ensure that vdsp is started correctly",
                 core_);
    }
    // A send that moved no byte at all must not read as success.
    return rc == 0 ? -200003 : rc;
}

int DirectClientIPCF::Recv(void* buffer, int32_t length, int32_t timeout) {
    DSP_LOGD("IPCF try recv from vdsp channel name {}, len {}", record_.name, length);
    if (!connected_) {
        DSP_LOGE("ipcf is not connected");
        return -200003;
    }
    const int rc = kx_ipcfhal_recv(buffer, length, timeout, &record_);
    // Success is 0 whatever the byte count, which is not passed on.
    if (rc >= 0) return 0;
    // Returned without a log line, apart from the real failures below.
    if (rc == kAgain) return kAgain;
    const int32_t instance_id = record_.instance_id;
    const int32_t channel_id = record_.channel_id;
    DSP_LOGD("IPCF Ins {} Channel {} recv failed, ret {}, {}", instance_id, channel_id, rc,
             ErrorText(rc));
    return rc;
}

// Keeps flock_, so the channel stays reserved for this process and Connect can bring it up again.
// A repeated call finds connected_ false and does not deinit twice.
int DirectClientIPCF::DisConnect() {
    std::lock_guard<std::mutex> lock(channel_mutex_);
    DSP_LOGD("IPCF disconnect with vdsp channel name {}", record_.name);
    if (connected_) {
        kx_ipcfhal_deinit(&record_);
        connected_ = false;
    }
    return 0;
}

}  // namespace vantor::dsp
