// Stand-in of the IPC library with a simulated DSP firmware behind it. The
// firmware computes nothing: it answers each request on the channel it came
// from, with the code, delay or loss a test chose for the request's command.
// Replies wait in a per-channel queue ordered by the time they become due, so
// no thread is needed and timing is decided by the receiver's own wait. Each
// channel has its own condition, so traffic on one core's channel never wakes
// the receivers of another.
#include "kx_ipcfhal.h"
#include "kx_ipcfhal_sim.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One queued answer. Until due has passed, a receiver leaves it in the queue, which is how a
// chosen delay works without a timer.
struct Reply {
    Clock::time_point due;
    std::array<uint8_t, KX_IPCFHAL_SIM_REPLY_LEN> bytes{};
};

// Owned jointly by the channel map and by each receiver blocked on it, so deinit and reset can
// drop the map entry while a receiver still sleeps on cond.
struct Channel {
    int32_t core = 0;
    bool configured = false;
    // Tells a receiver that already holds the channel that it has left the map; a new call fails
    // at the lookup instead.
    bool closed = false;
    // Copied from the record at init, so later edits of the caller's record change nothing. Zero
    // means no limit.
    uint32_t max_len = 0;
    int32_t opener_pid = 0;
    std::deque<Reply> replies;  // kept ordered by due time
    // Waited on with the firmware mutex; lives as long as a waiter's reference.
    std::condition_variable cond;
};

using Key = std::pair<int32_t, int32_t>;

// A channel is identified by its two ids, not by the record's address: two records with equal ids
// reach the same channel.
Key KeyOf(const kx_ipcfhal_chan_t* chan) {
    const int32_t instance = chan->instance_id;  // copies: the record is packed
    const int32_t channel = chan->channel_id;
    return {instance, channel};
}

struct Failure {
    int32_t count = 0;
    int32_t result = 0;

    // Uses up one forced result, if any is left, and leaves *out alone otherwise. With count 2 and
    // result -11, two calls return -11 and the third runs normally.
    bool Take(int32_t* out) {
        if (count <= 0) return false;
        --count;
        *out = result;
        return true;
    }
};

// The values index both calls and kCallNames, so the order here and there must match; kCallKinds
// stays last because it sizes both arrays.
enum Call { kInit, kConfig, kSend, kRecv, kDeinit, kCallKinds };

constexpr std::array<const char*, kCallKinds> kCallNames{"init", "config", "send", "recv",
                                                         "deinit"};

// The most recent requests, indexed by their number since the last reset; older
// ones are overwritten so that long runs keep a fixed footprint.
class RequestLog {
  public:
    // Request n lands in slot n % kCapacity in both branches, because total_ equals ring_.size()
    // until the ring is full. Request 4096 then overwrites slot 0, where request 0 was.
    void Add(const kx_ipcfhal_sim_request_t& request) {
        if (ring_.size() < kCapacity) {
            ring_.push_back(request);
        } else {
            ring_[total_ % kCapacity] = request;
        }
        ++total_;
    }
    bool Get(uint64_t index, kx_ipcfhal_sim_request_t* out) const {
        // The first test also keeps the subtraction from wrapping. With 4097 requests logged,
        // index 0 is 4097 back and gone, while index 1 is 4096 back and still in slot 1.
        if (index >= total_ || total_ - index > ring_.size()) return false;
        *out = ring_[index % kCapacity];
        return true;
    }
    uint64_t total() const { return total_; }
    // Both are reset together: slots are computed from total_, so an emptied ring with an old
    // total would be filled from the wrong place.
    void Clear() {
        ring_.clear();
        total_ = 0;
    }

  private:
    static constexpr size_t kCapacity = KX_IPCFHAL_SIM_REQUEST_HISTORY;
    std::vector<kx_ipcfhal_sim_request_t> ring_;
    uint64_t total_ = 0;
};

// A reply held back for a test, with the channel it is due on.
struct HeldReply {
    // A key rather than a pointer, so a held reply does not keep a released channel alive; the
    // channel is looked up again on release.
    Key channel;
    // Lets an offline core's held replies be dropped without looking up their channels.
    int32_t core = 0;
    Reply reply;
};

// What the firmware leaves in the unread bytes of its replies.
struct UnreadFill {
    int32_t mode = KX_IPCFHAL_SIM_UNREAD_ZERO;
    uint8_t pattern = KX_IPCFHAL_SIM_UNREAD_DEFAULT_PATTERN;
};

// Only the mode comes from the environment; the pattern byte keeps its default. Runs when the
// state is first created and again at each reset.
UnreadFill UnreadFillOfEnvironment() {
    UnreadFill fill;
    const char* text = std::getenv("KX_IPCFHAL_SIM_UNREAD");
    if (text == nullptr || std::strcmp(text, "zero") == 0) return fill;
    if (std::strcmp(text, "pattern") == 0) {
        fill.mode = KX_IPCFHAL_SIM_UNREAD_PATTERN;
    } else if (std::strcmp(text, "request") == 0) {
        fill.mode = KX_IPCFHAL_SIM_UNREAD_REQUEST;
    } else {
        std::fprintf(stderr, "kxipcfhal stand-in: KX_IPCFHAL_SIM_UNREAD=\"%s\" is none of zero, "
                             "pattern, request: zero is used\n", text);
    }
    return fill;
}

// The whole simulated state. The one mutex guards every member and the contents of each channel
// too, and both kinds of condition are waited on with it.
struct Firmware {
    std::mutex mutex;
    std::condition_variable requests_cond;  // waiters of kx_ipcfhal_sim_wait_requests
    std::map<Key, std::shared_ptr<Channel>> channels;
    std::map<uint16_t, kx_ipcfhal_sim_behavior_t> behaviors;
    std::set<uint16_t> held_commands;
    std::deque<HeldReply> held;  // in sending order
    std::array<bool, KX_IPCFHAL_SIM_CORES> online{true, true};
    Failure fail_init, fail_config, fail_send, fail_recv;
    RequestLog requests;
    std::array<uint64_t, kCallKinds> calls{};
    UnreadFill unread = UnreadFillOfEnvironment();
};

Firmware& Sim() {
    static Firmware* firmware = new Firmware;  // outlives every static user at exit
    return *firmware;
}

// Counters are 64 bits wide but the interface returns 32: a count of 2^31 is reported as
// 2147483647 instead of turning negative.
int32_t ClampToInt32(uint64_t value) {
    return static_cast<int32_t>(std::min<uint64_t>(value, INT32_MAX));
}

// The -1 for an unknown instance makes init refuse it, so an open channel's core is a valid index
// into online.
int32_t CoreOfInstance(int32_t instance) {
    switch (instance) {
        case 22:
        case 23:
            return 0;
        case 42:
        case 43:
            return 1;
        default:
            return -1;
    }
}

template <typename T>
T ReadLe(const uint8_t* p) {
    // Copied instead of cast, since p points into a byte buffer and need not be aligned for T. The
    // bytes are taken in the host's order.
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

template <typename T>
void WriteLe(uint8_t* p, T value) {
    std::memcpy(p, &value, sizeof(T));
}

// After every reply due no later, so equal due times keep their sending order.
void QueueReply(Channel& channel, Reply reply) {
    // Finds the first reply due later than the new one. With replies due at 10, 20 and 20, a new
    // one due at 15 goes second and one due at 20 goes last, so a quick answer overtakes a delayed
    // one.
    auto it = std::upper_bound(
        channel.replies.begin(), channel.replies.end(), reply.due,
        [](Clock::time_point due, const Reply& queued) { return due < queued.due; });
    channel.replies.insert(it, reply);
}

// Builds the firmware's answer to one request; false when it sends none.
bool Answer(const Channel& channel, const Firmware& sim, const uint8_t* request, Reply* reply) {
    const auto command = ReadLe<uint16_t>(request + 32);
    // Zeroed, so a command without a chosen behaviour is answered at once with code 0 and the
    // right pid.
    kx_ipcfhal_sim_behavior_t behavior{};
    if (auto it = sim.behaviors.find(command); it != sim.behaviors.end()) behavior = it->second;
    if (behavior.lost) return false;
    uint32_t pid = ReadLe<uint32_t>(request + 60);
    if (command == 0 || command == 1) pid = static_cast<uint32_t>(channel.opener_pid);
    // Applied after the pid is chosen, so it also falsifies the opener's pid in replies to
    // commands 0 and 1.
    if (behavior.wrong_pid) pid += 1;
    reply->due = Clock::now() + std::chrono::milliseconds(behavior.delay_ms);
    // The fill covers all 64 bytes and must come before the fields below, which are written over
    // it; the other way round it would wipe them.
    switch (sim.unread.mode) {
        case KX_IPCFHAL_SIM_UNREAD_PATTERN:
            reply->bytes.fill(sim.unread.pattern);
            break;
        case KX_IPCFHAL_SIM_UNREAD_REQUEST:
            // The request buffer holds 80 bytes, so reading the reply's 64 from it stays inside.
            std::memcpy(reply->bytes.data(), request, KX_IPCFHAL_SIM_REPLY_LEN);
            break;
        default:
            reply->bytes.fill(0);
            break;
    }
    std::memcpy(reply->bytes.data() + 16, request + 16, 8);  // the op handle
    WriteLe<int32_t>(reply->bytes.data() + 32, behavior.code);
    WriteLe<uint32_t>(reply->bytes.data() + 36, pid);
    WriteLe<uint16_t>(reply->bytes.data() + 44, command);
    return true;
}

}  // namespace

extern "C" {

// The call is counted first and a forced failure comes before the argument checks. Refused calls
// therefore show in the call count, and even a null record uses up a forced failure. Config, send
// and recv follow the same order.
int32_t kx_ipcfhal_init(kx_ipcfhal_chan_t* chan) {
    auto& sim = Sim();
    std::lock_guard lock(sim.mutex);
    ++sim.calls[kInit];
    int32_t forced = 0;
    if (sim.fail_init.Take(&forced)) return forced;
    if (chan == nullptr) return KX_IPCFHAL_ERR_INVALID;
    const int32_t core = CoreOfInstance(chan->instance_id);
    if (core < 0 || chan->channel_id < 0 || chan->channel_id > 2) return KX_IPCFHAL_ERR_INVALID;
    const Key key = KeyOf(chan);
    // A second init under the same ids is refused rather than replacing the channel, which keeps
    // its queue and its receivers.
    if (sim.channels.count(key) != 0) return KX_IPCFHAL_ERR_BUSY;
    auto channel = std::make_shared<Channel>();
    channel->core = core;
    channel->max_len = chan->msg_max_len;
    channel->opener_pid = static_cast<int32_t>(getpid());
    sim.channels[key] = channel;
    return 0;
}

int32_t kx_ipcfhal_config(kx_ipcfhal_chan_t* chan) {
    auto& sim = Sim();
    std::lock_guard lock(sim.mutex);
    ++sim.calls[kConfig];
    int32_t forced = 0;
    if (sim.fail_config.Take(&forced)) return forced;
    if (chan == nullptr) return KX_IPCFHAL_ERR_INVALID;
    auto it = sim.channels.find(KeyOf(chan));
    if (it == sim.channels.end()) return KX_IPCFHAL_ERR_NOT_READY;
    // Send and recv refuse the channel until this is set. Configuring again is harmless and also
    // returns 0.
    it->second->configured = true;
    return 0;
}

int32_t kx_ipcfhal_send(const void* data, int32_t len, kx_ipcfhal_chan_t* chan) {
    auto& sim = Sim();
    std::lock_guard lock(sim.mutex);
    ++sim.calls[kSend];
    int32_t forced = 0;
    if (sim.fail_send.Take(&forced)) return forced;
    if (chan == nullptr || data == nullptr || len < 0) return KX_IPCFHAL_ERR_INVALID;
    auto it = sim.channels.find(KeyOf(chan));
    if (it == sim.channels.end() || !it->second->configured) return KX_IPCFHAL_ERR_NOT_READY;
    Channel& channel = *it->second;
    // The cast is sound because negative lengths were refused above. With a limit of 1024, a
    // message of 1024 bytes passes and one of 1025 does not.
    if (channel.max_len != 0 && static_cast<uint32_t>(len) > channel.max_len) {
        return KX_IPCFHAL_ERR_TOO_LONG;
    }
    // Tested before the request is logged, so a send to an offline core does not raise the request
    // count.
    if (!sim.online[channel.core]) return KX_IPCFHAL_ERR_PEER_OFFLINE;
    kx_ipcfhal_sim_request_t record{};
    record.core = channel.core;
    record.instance_id = chan->instance_id;
    record.channel_id = chan->channel_id;
    record.length = len;
    // A longer message is logged by its first 80 bytes, with its full size in length; a shorter
    // one leaves the zeros of record{} behind it.
    std::memcpy(record.bytes, data, std::min<size_t>(len, sizeof(record.bytes)));
    sim.requests.Add(record);
    sim.requests_cond.notify_all();
    Reply reply;
    // Only a message of exactly 80 bytes is answered. Any other accepted length is logged and
    // reported as sent, but gets no reply.
    if (len == KX_IPCFHAL_SIM_REQUEST_LEN && Answer(channel, sim, record.bytes, &reply)) {
        // Decided at send time: ending the hold later affects new requests only, and replies
        // already held still wait for their release.
        if (sim.held_commands.count(ReadLe<uint16_t>(record.bytes + 32)) != 0) {
            sim.held.push_back(HeldReply{KeyOf(chan), channel.core, reply});
        } else {
            QueueReply(channel, reply);
            channel.cond.notify_all();
        }
    }
    return len;
}

int32_t kx_ipcfhal_recv(void* buf, int32_t len, int32_t timeout, kx_ipcfhal_chan_t* chan) {
    auto& sim = Sim();
    std::unique_lock lock(sim.mutex);
    ++sim.calls[kRecv];
    int32_t forced = 0;
    if (sim.fail_recv.Take(&forced)) return forced;
    if (chan == nullptr || buf == nullptr || len < 0) return KX_IPCFHAL_ERR_INVALID;
    auto it = sim.channels.find(KeyOf(chan));
    if (it == sim.channels.end() || !it->second->configured) return KX_IPCFHAL_ERR_NOT_READY;
    // Own reference: deinit may erase the map entry while this call sleeps, and the condition must
    // outlive the wait.
    std::shared_ptr<Channel> channel = it->second;
    const bool forever = timeout < 0;
    // Fixed once before the loop, so early wake-ups do not lengthen the time-out.
    const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : timeout);
    for (;;) {
        // Checked before the queue, so a released channel delivers nothing more, even replies
        // already due.
        if (channel->closed) return KX_IPCFHAL_ERR_CLOSED;
        const auto now = Clock::now();
        // The queue is ordered by due time, so looking at the front is enough. This comes before
        // the deadline test, so a time-out of 0 still fetches a reply that is due.
        if (!channel->replies.empty() && channel->replies.front().due <= now) {
            const Reply reply = channel->replies.front();
            channel->replies.pop_front();
            // The reply has already left the queue, so a short buffer loses the rest: with len 16,
            // the other 48 bytes are gone.
            const int32_t n = std::min<int32_t>(len, KX_IPCFHAL_SIM_REPLY_LEN);
            std::memcpy(buf, reply.bytes.data(), n);
            return n;
        }
        if (!forever && now >= deadline) return KX_IPCFHAL_ERR_AGAIN;
        auto wake = forever ? Clock::time_point::max() : deadline;
        // Sleeps until the earlier of the two. With a 100 ms time-out, a reply due in 30 ms ends
        // the sleep at 30; one due in 250 ms leaves it at 100, and the call returns
        // KX_IPCFHAL_ERR_AGAIN.
        if (!channel->replies.empty()) wake = std::min(wake, channel->replies.front().due);
        if (wake == Clock::time_point::max()) {
            channel->cond.wait(lock);
        } else {
            // A notification can end the sleep early; the loop then recomputes wake, as the new
            // reply may be due before the one waited for.
            channel->cond.wait_until(lock, wake);
        }
    }
}

int32_t kx_ipcfhal_deinit(kx_ipcfhal_chan_t* chan) {
    auto& sim = Sim();
    std::lock_guard lock(sim.mutex);
    ++sim.calls[kDeinit];
    if (chan == nullptr) return KX_IPCFHAL_ERR_INVALID;
    auto it = sim.channels.find(KeyOf(chan));
    if (it == sim.channels.end()) return KX_IPCFHAL_ERR_NOT_READY;
    // Set before the map entry goes, since a sleeping receiver learns of the release only through
    // this flag.
    it->second->closed = true;
    it->second->cond.notify_all();
    // Its held replies go with it: a channel opened later under the same
    // name must not receive them.
    std::erase_if(sim.held, [key = it->first](const HeldReply& held) { return held.channel == key; });
    // Comes last because the key used above lives in this entry. Replies still queued go with the
    // channel once no receiver refers to it.
    sim.channels.erase(it);
    return 0;
}

// The texts are string literals: they stay valid for the whole run and must not be freed.
void kx_ipcfhal_trans_err(int32_t code, const char** text) {
    if (text == nullptr) return;
    switch (code) {
        case KX_IPCFHAL_ERR_AGAIN:
            *text = "no message within the time-out";
            break;
        case KX_IPCFHAL_ERR_INVALID:
            *text = "invalid channel record or argument";
            break;
        case KX_IPCFHAL_ERR_NOT_READY:
            *text = "channel not initialised or configured";
            break;
        case KX_IPCFHAL_ERR_BUSY:
            *text = "channel already initialised";
            break;
        case KX_IPCFHAL_ERR_PEER_OFFLINE:
            *text = "remote core does not answer";
            break;
        case KX_IPCFHAL_ERR_TOO_LONG:
            *text = "message too long for the channel";
            break;
        case KX_IPCFHAL_ERR_CLOSED:
            *text = "channel released";
            break;
        default:
            *text = code >= 0 ? "short transfer" : "unknown ipcf error";
            break;
    }
}

void kx_ipcfhal_sim_reset(void) {
    auto& sim = Sim();
    std::lock_guard lock(sim.mutex);
    // Dropping the channels alone would leave receivers asleep on them; closing each first makes
    // their calls return KX_IPCFHAL_ERR_CLOSED.
    for (auto& [key, channel] : sim.channels) {
        channel->closed = true;
        channel->cond.notify_all();
    }
    sim.channels.clear();
    sim.behaviors.clear();
    sim.held_commands.clear();
    sim.held.clear();
    sim.online.fill(true);
    sim.fail_init = sim.fail_config = sim.fail_send = sim.fail_recv = Failure{};
    sim.requests.Clear();
    sim.calls.fill(0);
    sim.unread = UnreadFillOfEnvironment();
    sim.requests_cond.notify_all();
}

void kx_ipcfhal_sim_set_unread_fill(int32_t mode, uint8_t pattern) {
    auto& sim = Sim();
    std::lock_guard lock(sim.mutex);
    const bool known = mode == KX_IPCFHAL_SIM_UNREAD_PATTERN || mode == KX_IPCFHAL_SIM_UNREAD_REQUEST;
    sim.unread = UnreadFill{known ? mode : KX_IPCFHAL_SIM_UNREAD_ZERO, pattern};
}

void kx_ipcfhal_sim_set_behavior(uint16_t command, const kx_ipcfhal_sim_behavior_t* behavior) {
    auto& sim = Sim();
    std::lock_guard lock(sim.mutex);
    // Null restores the default answer. Replies already queued or held keep what they were built
    // with.
    if (behavior == nullptr) {
        sim.behaviors.erase(command);
    } else {
        sim.behaviors[command] = *behavior;
    }
}

void kx_ipcfhal_sim_set_core_online(int32_t core, int32_t online) {
    auto& sim = Sim();
    std::lock_guard lock(sim.mutex);
    if (core < 0 || core >= KX_IPCFHAL_SIM_CORES) return;
    sim.online[core] = online != 0;
    if (!online) {
        for (auto& [key, channel] : sim.channels) {
            if (channel->core != core) continue;
            // The channels stay open and configured. A woken receiver finds its queue empty and
            // goes on waiting for the rest of its time-out.
            channel->replies.clear();
            channel->cond.notify_all();
        }
        std::erase_if(sim.held, [core](const HeldReply& held) { return held.core == core; });
    }
}

void kx_ipcfhal_sim_hold_replies(uint16_t command, int32_t hold) {
    auto& sim = Sim();
    std::lock_guard lock(sim.mutex);
    if (hold != 0) {
        sim.held_commands.insert(command);
    } else {
        sim.held_commands.erase(command);
    }
}

int32_t kx_ipcfhal_sim_release_held(int32_t count) {
    auto& sim = Sim();
    std::lock_guard lock(sim.mutex);
    int32_t released = 0;
    while (released < count && !sim.held.empty()) {
        HeldReply held = sim.held.front();
        sim.held.pop_front();
        auto it = sim.channels.find(held.channel);
        // Skipped without being counted, so the loop goes on to the next held reply and can still
        // release count of them.
        if (it == sim.channels.end()) continue;
        // The delay chosen for the command no longer matters. Due times taken in release order
        // keep the sending order, and these replies go ahead of queued ones not yet due.
        held.reply.due = Clock::now();
        QueueReply(*it->second, held.reply);
        it->second->cond.notify_all();
        ++released;
    }
    return released;
}

int32_t kx_ipcfhal_sim_held_replies(void) {
    std::lock_guard lock(Sim().mutex);
    return static_cast<int32_t>(Sim().held.size());
}

void kx_ipcfhal_sim_fail_init(int32_t count, int32_t result) {
    std::lock_guard lock(Sim().mutex);
    // Replaces what was left of an earlier setting instead of adding to it; a count of 0 cancels
    // it.
    Sim().fail_init = Failure{count, result};
}

void kx_ipcfhal_sim_fail_config(int32_t count, int32_t result) {
    std::lock_guard lock(Sim().mutex);
    Sim().fail_config = Failure{count, result};
}

void kx_ipcfhal_sim_fail_send(int32_t count, int32_t result) {
    std::lock_guard lock(Sim().mutex);
    Sim().fail_send = Failure{count, result};
}

void kx_ipcfhal_sim_fail_recv(int32_t count, int32_t result) {
    std::lock_guard lock(Sim().mutex);
    Sim().fail_recv = Failure{count, result};
}

int32_t kx_ipcfhal_sim_request_count(void) {
    std::lock_guard lock(Sim().mutex);
    // Counts requests the log has since overwritten too, so it can exceed the number that can
    // still be fetched.
    return ClampToInt32(Sim().requests.total());
}

int32_t kx_ipcfhal_sim_get_request(int32_t index, kx_ipcfhal_sim_request_t* out) {
    auto& sim = Sim();
    std::lock_guard lock(sim.mutex);
    if (out == nullptr || index < 0) return -1;
    return sim.requests.Get(static_cast<uint64_t>(index), out) ? 0 : -1;
}

int32_t kx_ipcfhal_sim_wait_requests(int32_t count, int32_t timeout_ms) {
    auto& sim = Sim();
    std::unique_lock lock(sim.mutex);
    // A negative count converts to a huge one and is never reached, as before.
    const auto enough = [&] { return sim.requests.total() >= static_cast<uint64_t>(count); };
    // The condition is tested before any sleep, so requests already received return 1 at once and
    // a time-out of 0 is a plain poll.
    return sim.requests_cond.wait_for(lock, std::chrono::milliseconds(timeout_ms), enough) ? 1 : 0;
}

int32_t kx_ipcfhal_sim_inject_reply(int32_t instance_id, int32_t channel_id, const void* reply) {
    auto& sim = Sim();
    std::lock_guard lock(sim.mutex);
    if (reply == nullptr) return KX_IPCFHAL_ERR_INVALID;
    auto it = sim.channels.find({instance_id, channel_id});
    // Being open is enough: the channel need not be configured nor its core online. Behaviours and
    // holds do not apply to an injected reply.
    if (it == sim.channels.end()) return KX_IPCFHAL_ERR_NOT_READY;
    Reply queued;
    queued.due = Clock::now();
    std::memcpy(queued.bytes.data(), reply, KX_IPCFHAL_SIM_REPLY_LEN);
    QueueReply(*it->second, queued);
    it->second->cond.notify_all();
    return 0;
}

int32_t kx_ipcfhal_sim_calls(const char* function) {
    auto& sim = Sim();
    std::lock_guard lock(sim.mutex);
    if (function == nullptr) return 0;
    for (int call = 0; call < kCallKinds; ++call) {
        // Matches the bare name, such as "send", without the library prefix; an unknown name gives
        // 0.
        if (std::strcmp(function, kCallNames[call]) == 0) return ClampToInt32(sim.calls[call]);
    }
    return 0;
}

int32_t kx_ipcfhal_sim_pending_replies(int32_t instance_id, int32_t channel_id) {
    auto& sim = Sim();
    std::lock_guard lock(sim.mutex);
    auto it = sim.channels.find({instance_id, channel_id});
    // Includes replies not yet due, but not held ones, which are kept outside the channel until
    // released.
    return it == sim.channels.end() ? -1 : static_cast<int32_t>(it->second->replies.size());
}

int32_t kx_ipcfhal_sim_open_channels(void) {
    std::lock_guard lock(Sim().mutex);
    return static_cast<int32_t>(Sim().channels.size());
}

}  // extern "C"
