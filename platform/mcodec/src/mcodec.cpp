// libmcodec stand-in: codec instances with a state machine and buffer
// queues. Each queued input yields one output as the unit would deliver it:
// a baseline JPEG header, a few bytes of a video bitstream, or a frame of
// the configured size and format in allocator memory. Nothing is coded.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "kx_mem.h"
#include "kx_mm_mc.h"
#include "kx_mm_mc_test.h"

namespace {

// Simulates the codec units with one process-wide table of instances, guarded by a single mutex
// and condition variable. Queueing an input records a job and at once, on the caller's thread,
// turns waiting jobs into outputs as long as output slots are free. A finished output's index goes
// to the ready queue, or to a side queue while tests hold outputs back. Dequeueing lends the slot
// to the caller, and queueing it back frees it and lets the next waiting job run. Slots carry
// generation numbers, so an outdated buffer record is refused. Waiting calls look their instance
// up again after waking, because another thread may have released it.
constexpr int32_t kMaxBuffers = 1024;
// Ample for what the writers below produce: 23 bytes for a JPEG, 9 or 10 for a video chunk.
constexpr uint64_t kStreamBufferSize = 4096;
constexpr int32_t kDefaultDecodeWidth = 1920;
constexpr int32_t kDefaultDecodeHeight = 1080;

// Input slots go from kFree to kDequeued and back. Output slots go from kFree through kReady,
// filled but not handed out, to kHeld, lent to the caller, and back.
enum class SlotState { kFree, kDequeued, kReady, kHeld };

struct OutputSlot {
    SlotState state = SlotState::kFree;
    // Stays with the slot when the slot becomes free, so the next output can reuse it;
    // FreeInstance gives it back at release.
    kx_mem_common_buf_t mem{};
    media_codec_buffer_t desc{};
    // Renewed for each output. A record from an earlier use of the same slot no longer matches
    // when it is queued back.
    uint64_t generation = 0;
};

struct InputSlot {
    SlotState state = SlotState::kFree;
    uint64_t generation = 0;
};

// What one queued input asks of the unit.
struct Job {
    // Taken when the input is queued, so a later change of the test decode size does not touch
    // waiting jobs. Encoder jobs leave both at 0 and use the instance's size.
    int32_t width = 0;
    int32_t height = 0;
};

struct Instance {
    int32_t codec_id = 0;
    bool encoder = false;
    bool jpeg = false;
    bool h265 = false;
    int32_t state = MC_STATE_INITIALIZED;
    int32_t width = 0;
    int32_t height = 0;
    int32_t pix_fmt = 0;
    // Set by configure, while the slot vectors get their length at start. Between the two calls
    // the counts are already positive and the vectors still empty.
    int32_t input_count = 0;
    int32_t output_count = 0;
    std::vector<InputSlot> inputs;
    std::vector<OutputSlot> outputs;
    // Jobs waiting for a free output slot. Queueing frees the input slot at once, so this may grow
    // longer than the number of inputs.
    std::deque<Job> pending;
    // Slot indexes in order of production, which is the order of delivery.
    std::deque<int32_t> ready;
    // Indexes produced while outputs are held back; they move to ready when the hold is lifted.
    std::deque<int32_t> kept;
    // Outputs produced so far. Zero makes a video encoder write its first chunk as a key picture.
    uint64_t frames = 0;
};

struct Fault {
    int32_t code = 0;
    int32_t count = 0;
};

struct Library {
    std::mutex mutex;
    // Shared by the waiters of all instances and for both directions, so wake it with notify_all;
    // notify_one could reach a thread waiting for something else.
    std::condition_variable cond;
    std::map<uint64_t, std::unique_ptr<Instance>> live;
    // Starts at 1, so the handle 0 of a cleared or released context matches no instance. Numbers
    // are not reused.
    uint64_t next_id = 1;
    // One counter for inputs and outputs of all instances, so a record from one instance is
    // refused by another even where the slot index is the same.
    uint64_t next_generation = 1;
    Fault faults[MC_CALL_COUNT];
    int32_t calls[MC_CALL_COUNT] = {};
    int32_t calls_on_dead = 0;
    int32_t wrong_format = -1;
    // Negative means off, as real states start at 0.
    int32_t forced_state = -1;
    bool hold = false;
    int32_t decode_width = kDefaultDecodeWidth;
    int32_t decode_height = kDefaultDecodeHeight;
};

// The function-local static is initialised once even if several threads make the first call,
// before there is a mutex to take.
Library& Lib() {
    static Library* library = new Library();  // outlives every static user
    return *library;
}

// Indexed by mc_test_call_t, so the order has to follow that enum, and a new call needs its name
// at the same position.
const char* const kCallNames[MC_CALL_COUNT] = {
    "get_default_context", "initialize", "configure", "start", "get_state", "stop",
    "release", "dequeue_input_buffer", "queue_input_buffer", "dequeue_output_buffer", "queue_output_buffer",
};

// Runs under the library's mutex, which keeps lines of one process whole and in call order.
void Trace(mc_test_call_t call, int32_t codec_id) {
    // Read once per process; changing the variable after the first call has no effect.
    static const char* path = std::getenv("KX_MCODEC_TRACE");
    if (path == nullptr || *path == '\0') return;
    // Opened for appending and closed again per call, so the line is written out at once and other
    // processes can add to the same file.
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s %d\n", kCallNames[call], codec_id);
        std::fclose(file);
    }
}

// Counts the call and gives an injected fault's code, or 0.
int32_t Enter(Library& lib, mc_test_call_t call, int32_t codec_id) {
    Trace(call, codec_id);
    // Counted before the fault is looked at, so calls that fail by injection show up in the
    // counters too.
    ++lib.calls[call];
    Fault& fault = lib.faults[call];
    if (fault.count > 0) {
        // A fault armed with count 2 hits two calls of this kind, whichever instance they name,
        // and the third goes through.
        --fault.count;
        return fault.code;
    }
    return 0;
}

bool IsVideoId(int32_t id) { return id == 0 || id == 1 || (id >= 36 && id <= 39); }
bool IsJpegId(int32_t id) { return id == 3 || id == 42 || id == 43; }
// Tells the codecs apart among video ids: 1, 38 and 39 are H.265, leaving 0, 36 and 37 as H.264.
bool IsH265Id(int32_t id) { return id == 1 || id == 38 || id == 39; }

// 4:2:0 in 8 bits suits both kinds; beyond that JPEG adds the 4:4:4 formats and video the 10-bit
// one. YUV444 on a video id therefore fails in configure.
bool KnownFormat(bool jpeg, int32_t fmt) {
    if (fmt == MC_PIXEL_FORMAT_YUV420P || fmt == MC_PIXEL_FORMAT_NV12) return true;
    if (jpeg) return fmt == MC_PIXEL_FORMAT_YUV444 || fmt == MC_PIXEL_FORMAT_YUV444P;
    return fmt == MC_PIXEL_FORMAT_NV12_10BIT_MSB;
}

// Needs the mutex held and a context that is not null. The pointer is good while the lock is kept;
// a wait gives the lock up, so look up again afterwards. A miss is counted for the tests.
Instance* Find(Library& lib, const media_codec_context_t* context) {
    auto it = lib.live.find(context->instance);
    if (it == lib.live.end()) {
        ++lib.calls_on_dead;
        return nullptr;
    }
    return it->second.get();
}

// Example: bytes 0x07 0x80 give 7 * 256 + 128 = 1920.
uint16_t BigEndian16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Frame size of a JPEG bitstream from its first baseline frame header.
bool JpegSize(const uint8_t* data, uint32_t size, int32_t* width, int32_t* height) {
    if (data == nullptr) return false;
    // The furthest byte read is i + 8, and the bound keeps it inside the data. Input of fewer than
    // 10 bytes is not searched at all.
    for (uint32_t i = 0; i + 9 < size; ++i) {
        // From the marker, two bytes of marker, two of length and one of precision come first, so
        // the height is at 5 and the width at 7. Other frame types, such as progressive 0xFFC2, do
        // not match.
        if (data[i] == 0xFF && data[i + 1] == 0xC0) {
            *height = BigEndian16(data + i + 5);
            *width = BigEndian16(data + i + 7);
            return *width > 0 && *height > 0;
        }
    }
    // Without a marker the outputs stay untouched, so the size the caller put there beforehand
    // remains in use.
    return false;
}

int32_t SamplesNumerator(int32_t fmt) {
    // Bytes per pixel, times two.
    switch (fmt) {
        // Doubling keeps the one and a half bytes of 8-bit 4:2:0 whole, as 3. Three bytes per
        // pixel give 6, for 4:4:4 as well as for 4:2:0 with two-byte samples.
        case MC_PIXEL_FORMAT_YUV444:
        case MC_PIXEL_FORMAT_YUV444P: return 6;
        case MC_PIXEL_FORMAT_NV12_10BIT_MSB: return 6;
        default: return 3;
    }
}

// Makes the slot's memory at least size bytes, keeping a block that is large enough. Old contents
// are not carried over when it grows, so call it before writing.
bool EnsureMemory(OutputSlot& slot, uint64_t size) {
    if (slot.mem.virt_addr != 0 && slot.mem.size >= size) return true;
    if (slot.mem.virt_addr != 0) kx_mem_free_buf_with_vaddr(slot.mem.virt_addr);
    slot.mem = kx_mem_common_buf_t{};
    if (kx_mem_alloc_com_buf(size, 0, &slot.mem) != 0) {
        // Leaves the slot clearly empty after a failure, so neither a later attempt nor
        // FreeInstance frees an address that was not allocated.
        slot.mem = kx_mem_common_buf_t{};
        return false;
    }
    return true;
}

// Writes start marker, baseline frame header and end marker, without picture data. Height comes
// before width, high byte first: 1080 becomes 0x04 0x38. JpegSize reads the same size back;
// dimensions above 65535 would lose their upper bits.
void WriteJpeg(uint8_t* out, int32_t width, int32_t height, uint32_t* size) {
    const uint8_t header[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08,
                              static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
                              static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width), 0x03,
                              0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xD9};
    std::memcpy(out, header, sizeof(header));
    *size = sizeof(header);
}

void WriteVideo(uint8_t* out, bool h265, uint64_t frame, uint32_t* size) {
    uint32_t n = 0;
    const uint8_t start[] = {0, 0, 0, 1};
    std::memcpy(out, start, 4);
    n = 4;
    if (h265) {
        // The NAL header names the picture type: 0x26 is an IDR picture and 0x02 a trailing one,
        // with a second header byte after it. H.264 has a single byte, 0x65 for IDR and 0x41
        // otherwise.
        out[n++] = frame == 0 ? 0x26 : 0x02;
        out[n++] = 0x01;
    } else {
        out[n++] = frame == 0 ? 0x65 : 0x41;
    }
    // The low 32 bits of the frame number make successive chunks differ. They are copied bytewise
    // because out + n need not be aligned for a 32-bit store.
    const uint32_t counter = static_cast<uint32_t>(frame);
    std::memcpy(out + n, &counter, sizeof(counter));
    *size = n + 4;
}

// Turns one pending job into an output in a free slot.
bool ProduceOne(Library& lib, Instance& inst) {
    if (inst.pending.empty()) return false;
    int32_t index = -1;
    // Takes the lowest free index, so slot numbers say nothing about the order of outputs; the
    // ready queue keeps that.
    for (int32_t i = 0; i < inst.output_count; ++i) {
        if (inst.outputs[i].state == SlotState::kFree) {
            index = i;
            break;
        }
    }
    // The job stays pending until the caller queues an output back.
    if (index < 0) return false;
    // Copied, not yet removed: if memory runs out below, the job stays at the front for a later
    // attempt.
    Job job = inst.pending.front();
    OutputSlot& slot = inst.outputs[index];
    media_codec_buffer_t& d = slot.desc;
    std::memset(&d, 0, sizeof(d));
    if (inst.encoder) {
        if (!EnsureMemory(slot, kStreamBufferSize)) return false;
        uint8_t* out = reinterpret_cast<uint8_t*>(slot.mem.virt_addr);
        uint32_t size = 0;
        if (inst.jpeg) {
            WriteJpeg(out, inst.width, inst.height, &size);
        } else {
            WriteVideo(out, inst.h265, inst.frames, &size);
        }
        d.type = 1;
        d.stream.vir_ptr = out;
        d.stream.phy_ptr = slot.mem.phys_addr;
        d.stream.size = size;
        d.stream.buf_index = index;
    } else {
        const int32_t fmt = inst.pix_fmt;
        const int32_t bytes = fmt == MC_PIXEL_FORMAT_NV12_10BIT_MSB ? 2 : 1;
        // Packed 4:4:4 has three bytes per pixel in its one plane, so width 1920 gives 5760; other
        // formats give 1920, or 3840 with two-byte samples.
        const int32_t stride = job.width * (fmt == MC_PIXEL_FORMAT_YUV444 ? 3 : bytes);
        const int32_t rows = (job.height + 15) / 16 * 16;  // room for a 16-aligned view
        // For 1920x1080 in 8 bits, rows is 1088 and the plane 1920 * 1088 = 2088960 bytes. The
        // factor is widened first so the product is computed in 64 bits.
        const uint64_t plane = static_cast<uint64_t>(job.width) * rows * bytes;
        // Reserves one plane beyond the format's size: 8-bit NV12 at 1920x1080 asks for 3133440 +
        // 2088960 = 5222400 bytes.
        if (!EnsureMemory(slot, plane * SamplesNumerator(fmt) / 2 + plane)) return false;
        uint8_t* base = reinterpret_cast<uint8_t*>(slot.mem.virt_addr);
        const uint64_t phys = slot.mem.phys_addr;
        uint64_t offsets[3] = {0, 0, 0};
        if (fmt == MC_PIXEL_FORMAT_NV12 || fmt == MC_PIXEL_FORMAT_NV12_10BIT_MSB) {
            offsets[1] = static_cast<uint64_t>(stride) * rows;
        } else if (fmt == MC_PIXEL_FORMAT_YUV420P) {
            // Each chroma plane is a quarter of the luma plane; at 1920x1080 they begin at 2088960
            // and 2611200.
            offsets[1] = plane;
            offsets[2] = plane + plane / 4;
        } else if (fmt == MC_PIXEL_FORMAT_YUV444P) {
            offsets[1] = plane;
            offsets[2] = 2 * plane;
        }
        // Packed 4:4:4 is one plane; a third offset marks the planar formats, and the rest are
        // NV12 kinds with luma and interleaved chroma. Unused pointers stay null from the memset.
        const int planes = fmt == MC_PIXEL_FORMAT_YUV444 ? 1 : (offsets[2] != 0 ? 3 : 2);
        d.type = 0;
        for (int p = 0; p < planes; ++p) {
            d.frame.vir_ptr[p] = base + offsets[p];
            d.frame.phy_ptr[p] = phys + offsets[p];
        }
        d.frame.width = job.width;
        d.frame.height = job.height;
        d.frame.pix_fmt = fmt;
        // Changes the reported format while the memory keeps the configured layout. The next
        // decoded frame of any instance uses it up; encoder outputs pass it by.
        if (lib.wrong_format >= 0) {
            d.frame.pix_fmt = lib.wrong_format;
            lib.wrong_format = -1;
        }
        d.frame.stride = stride;
        d.frame.vstride = stride;
    }
    // From here on nothing can fail, so the job can be removed and the slot marked.
    inst.pending.pop_front();
    ++inst.frames;
    slot.generation = lib.next_generation++;
    d.slot = index;
    // The same number goes into the slot and the record; queueing the output back compares the
    // two.
    d.generation = slot.generation;
    slot.state = SlotState::kReady;
    // A kept output is kReady too, so its slot is not free for another job, but a dequeue looks at
    // the ready queue and does not see it.
    if (lib.hold) {
        inst.kept.push_back(index);
    } else {
        inst.ready.push_back(index);
    }
    return true;
}

// Runs jobs until none waits, no slot is free or memory fails. Needs the mutex held, and wakes
// waiters if at least one output was made.
void Produce(Library& lib, Instance& inst) {
    bool any = false;
    while (ProduceOne(lib, inst)) any = true;
    if (any) lib.cond.notify_all();
}

// Frees the memory of all slots, including outputs the caller still holds, so their pointers end
// with the instance. Instance has no destructor for this, hence it has to run before the erase.
void FreeInstance(Instance& inst) {
    for (OutputSlot& slot : inst.outputs) {
        if (slot.mem.virt_addr != 0) kx_mem_free_buf_with_vaddr(slot.mem.virt_addr);
        slot.mem = kx_mem_common_buf_t{};
    }
}

// Waits up to timeout_ms for pred under the library's lock.
template <typename Pred>
bool WaitFor(Library& lib, std::unique_lock<std::mutex>& lock, int32_t timeout_ms, Pred pred) {
    // Tried before the timeout is looked at, so a zero or negative timeout still succeeds when
    // there is something to take.
    if (pred()) return true;
    if (timeout_ms <= 0) return false;
    // Gives the mutex up while asleep and holds it again when pred runs and on return. Other
    // threads can thus release the instance meanwhile, so pred must look up what it needs.
    return lib.cond.wait_for(lock, std::chrono::milliseconds(timeout_ms), pred);
}

}  // namespace

extern "C" {

int32_t kx_mm_mc_get_default_context(int32_t codec_id, int32_t encoder, media_codec_context_t* context) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    // Comes before the null check, unlike in the other calls, because the codec id is a parameter
    // here and not read from the context.
    if (int32_t code = Enter(lib, MC_CALL_GET_DEFAULT_CONTEXT, codec_id)) return code;
    if (context == nullptr || (!IsVideoId(codec_id) && !IsJpegId(codec_id))) return MC_ERR_INVALID_PARAMS;
    // Clears the handle as well, so use this on a context without a live instance, or that
    // instance can no longer be released through it.
    std::memset(context, 0, sizeof(*context));
    context->codec_id = codec_id;
    context->encoder = encoder != 0 ? 1 : 0;
    if (encoder != 0) {
        context->enc.width = 1920;
        context->enc.height = 1080;
        context->enc.pix_fmt = MC_PIXEL_FORMAT_NV12;
        context->enc.frame_buf_count = 5;
        context->enc.external_frame_buf = 1;
        context->enc.bitstream_buf_count = 5;
        if (IsJpegId(codec_id)) {
            context->quality_factor = 50;
        } else {
            mc_rate_control_params_t& rc = context->video_enc.rc_params;
            rc.mode = IsH265Id(codec_id) ? MC_AV_RC_MODE_H265CBR : MC_AV_RC_MODE_H264CBR;
            // Filled by position, so it depends on the field order of the struct: intra period 28,
            // intra QP 30, bit rate 5000, frame rate 30, and so on up to qp_map_enable 0.
            rc.cbr = mc_video_cbr_params_t{28, 30, 5000, 30, 30, 3000, 0, 8, 51, 8, 51, 8, 51, 1, 2, 10, 0};
            context->video_enc.gop_params.decoding_refresh_type = 2;
            context->video_enc.gop_params.gop_preset_idx = 2;
        }
    } else {
        context->dec.feed_mode = 1;
        context->dec.pix_fmt = MC_PIXEL_FORMAT_NV12;
        context->dec.bitstream_buf_size = IsJpegId(codec_id) ? 10485760 : 3145728;
        context->dec.bitstream_buf_count = 5;
        context->dec.external_bitstream_buf = 1;
        context->dec.frame_buf_count = 5;
    }
    return 0;
}

int32_t kx_mm_mc_initialize(media_codec_context_t* context) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    if (context == nullptr) return MC_ERR_INVALID_PARAMS;
    if (int32_t code = Enter(lib, MC_CALL_INITIALIZE, context->codec_id)) return code;
    const int32_t id = context->codec_id;
    if (!IsVideoId(id) && !IsJpegId(id)) return MC_ERR_INVALID_PARAMS;
    // Refuses a context whose instance is still live, since a new handle would overwrite the one
    // needed to release it. The handle must hold a defined value beforehand, such as the 0 from
    // the default context.
    if (lib.live.count(context->instance) != 0) return MC_ERR_NOT_ALLOWED;
    auto inst = std::make_unique<Instance>();
    inst->codec_id = id;
    inst->encoder = context->encoder != 0;
    inst->jpeg = IsJpegId(id);
    inst->h265 = IsH265Id(id);
    context->instance = lib.next_id++;
    lib.live.emplace(context->instance, std::move(inst));
    return 0;
}

int32_t kx_mm_mc_configure(media_codec_context_t* context) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    if (context == nullptr) return MC_ERR_INVALID_PARAMS;
    if (int32_t code = Enter(lib, MC_CALL_CONFIGURE, context->codec_id)) return code;
    Instance* inst = Find(lib, context);
    if (inst == nullptr) return MC_ERR_INVALID_INSTANCE;
    // Configuring is possible once; the values are copied, so changes to the context after success
    // do nothing.
    if (inst->state != MC_STATE_INITIALIZED) return MC_ERR_NOT_ALLOWED;
    if (inst->encoder) {
        inst->width = context->enc.width;
        inst->height = context->enc.height;
        inst->pix_fmt = context->enc.pix_fmt;
        inst->input_count = context->enc.frame_buf_count;
        inst->output_count = context->enc.bitstream_buf_count;
        // A refusal leaves the state at initialized, so the caller can correct the context and
        // configure again.
        if (inst->width <= 0 || inst->height <= 0) return MC_ERR_INVALID_PARAMS;
    } else {
        inst->pix_fmt = context->dec.pix_fmt;
        inst->input_count = context->dec.bitstream_buf_count;
        inst->output_count = context->dec.frame_buf_count;
        if (context->dec.bitstream_buf_size <= 0) return MC_ERR_INVALID_PARAMS;
    }
    if (!KnownFormat(inst->jpeg, inst->pix_fmt)) return MC_ERR_INVALID_PARAMS;
    // Checked here because start sizes the slot vectors from these counts without looking again.
    if (inst->input_count < 1 || inst->input_count > kMaxBuffers || inst->output_count < 1 ||
        inst->output_count > kMaxBuffers) {
        return MC_ERR_INVALID_PARAMS;
    }
    inst->state = MC_STATE_CONFIGURED;
    return 0;
}

int32_t kx_mm_mc_start(media_codec_context_t* context, const mc_av_codec_startup_params_t* /*params*/) {
    // A unit slow to start, once per process: KX_MCODEC_FIRST_START_DELAY_MS.
    static std::atomic<bool> delayed{false};
    // The exchange lets one thread sleep even if several start together, and the flag is left
    // alone while the variable is unset. The sleep comes before the lock, so other calls go on
    // meanwhile.
    if (const char* delay = std::getenv("KX_MCODEC_FIRST_START_DELAY_MS"); delay != nullptr && !delayed.exchange(true)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(delay)));
    }
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    if (context == nullptr) return MC_ERR_INVALID_PARAMS;
    if (int32_t code = Enter(lib, MC_CALL_START, context->codec_id)) return code;
    Instance* inst = Find(lib, context);
    if (inst == nullptr) return MC_ERR_INVALID_INSTANCE;
    if (inst->state != MC_STATE_CONFIGURED) return MC_ERR_NOT_ALLOWED;
    // Slots come into being here, which is why buffer calls find none before start. Output memory
    // follows later, when a slot is first filled.
    inst->inputs.assign(static_cast<size_t>(inst->input_count), InputSlot{});
    inst->outputs.assign(static_cast<size_t>(inst->output_count), OutputSlot{});
    inst->state = MC_STATE_STARTED;
    return 0;
}

int32_t kx_mm_mc_get_state(media_codec_context_t* context, int32_t* state) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    if (context == nullptr || state == nullptr) return MC_ERR_INVALID_PARAMS;
    if (int32_t code = Enter(lib, MC_CALL_GET_STATE, context->codec_id)) return code;
    // Looked up even while a state is forced, so a dead handle still gets its error.
    Instance* inst = Find(lib, context);
    if (inst == nullptr) return MC_ERR_INVALID_INSTANCE;
    *state = lib.forced_state >= 0 ? lib.forced_state : inst->state;
    return 0;
}

int32_t kx_mm_mc_stop(media_codec_context_t* context) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    if (context == nullptr) return MC_ERR_INVALID_PARAMS;
    if (int32_t code = Enter(lib, MC_CALL_STOP, context->codec_id)) return code;
    Instance* inst = Find(lib, context);
    if (inst == nullptr) return MC_ERR_INVALID_INSTANCE;
    // Accepted from initialized and configured as well as started.
    if (inst->state == MC_STATE_STOPPED) return MC_ERR_NOT_ALLOWED;
    inst->state = MC_STATE_STOPPED;
    // Wakes threads blocked in a dequeue; they see the changed state and return MC_ERR_NOT_ALLOWED
    // at once, not after their timeout.
    lib.cond.notify_all();
    return 0;
}

int32_t kx_mm_mc_release(media_codec_context_t* context) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    if (context == nullptr) return MC_ERR_INVALID_PARAMS;
    if (int32_t code = Enter(lib, MC_CALL_RELEASE, context->codec_id)) return code;
    // Searches by itself, not through Find, because erase needs the iterator. Release works in any
    // state, without a stop before it.
    auto it = lib.live.find(context->instance);
    if (it == lib.live.end()) {
        ++lib.calls_on_dead;
        return MC_ERR_INVALID_INSTANCE;
    }
    FreeInstance(*it->second);
    lib.live.erase(it);
    // A second release of this context now reports an invalid instance, and the context may be
    // initialized again.
    context->instance = 0;
    lib.cond.notify_all();
    return 0;
}

int32_t kx_mm_mc_dequeue_input_buffer(media_codec_context_t* context, media_codec_buffer_t* buffer,
                                      int32_t timeout_ms) {
    Library& lib = Lib();
    std::unique_lock<std::mutex> lock(lib.mutex);
    if (context == nullptr || buffer == nullptr) return MC_ERR_INVALID_PARAMS;
    if (int32_t code = Enter(lib, MC_CALL_DEQUEUE_INPUT, context->codec_id)) return code;
    if (Find(lib, context) == nullptr) return MC_ERR_INVALID_INSTANCE;
    // Copied before waiting, because a release on another thread sets the context's handle to 0.
    const uint64_t id = context->instance;
    int32_t index = -1;
    auto free_slot = [&] {
        auto it = lib.live.find(id);
        // Counts as done when the instance is gone or not running, so the wait ends early; the
        // checks after it choose the error code.
        if (it == lib.live.end() || it->second->state != MC_STATE_STARTED) return true;
        for (size_t i = 0; i < it->second->inputs.size(); ++i) {
            if (it->second->inputs[i].state == SlotState::kFree) {
                index = static_cast<int32_t>(i);
                return true;
            }
        }
        return false;
    };
    if (!WaitFor(lib, lock, timeout_ms, free_slot)) return MC_ERR_WAIT_TIMEOUT;
    auto it = lib.live.find(id);
    if (it == lib.live.end()) return MC_ERR_INVALID_INSTANCE;
    if (it->second->state != MC_STATE_STARTED || index < 0) return MC_ERR_NOT_ALLOWED;
    InputSlot& slot = it->second->inputs[index];
    slot.state = SlotState::kDequeued;
    slot.generation = lib.next_generation++;
    // The caller gets no memory with an input buffer: it puts its own pointers and sizes in and
    // leaves slot and generation alone.
    std::memset(buffer, 0, sizeof(*buffer));
    // An encoder takes raw frames in, a decoder bitstream chunks; outputs are the other way round.
    buffer->type = it->second->encoder ? 0 : 1;
    buffer->frame.frame_index = index;
    buffer->slot = index;
    buffer->generation = slot.generation;
    return 0;
}

int32_t kx_mm_mc_queue_input_buffer(media_codec_context_t* context, media_codec_buffer_t* buffer,
                                    int32_t /*timeout_ms*/) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    if (context == nullptr || buffer == nullptr) return MC_ERR_INVALID_PARAMS;
    if (int32_t code = Enter(lib, MC_CALL_QUEUE_INPUT, context->codec_id)) return code;
    Instance* inst = Find(lib, context);
    if (inst == nullptr) return MC_ERR_INVALID_INSTANCE;
    if (inst->state != MC_STATE_STARTED) return MC_ERR_NOT_ALLOWED;
    const int32_t index = buffer->slot;
    // The index is checked before it is used. The state refuses a buffer queued twice, and the
    // generation one left over from an earlier dequeue of the same slot.
    if (index < 0 || index >= inst->input_count || inst->inputs[index].state != SlotState::kDequeued ||
        inst->inputs[index].generation != buffer->generation) {
        return MC_ERR_INVALID_PARAMS;
    }
    Job job;
    if (inst->encoder) {
        // Refused input leaves the slot dequeued, so the caller can complete the record and queue
        // it again.
        if (buffer->frame.vir_ptr[0] == nullptr) return MC_ERR_INVALID_PARAMS;
    } else {
        if (buffer->stream.vir_ptr == nullptr || buffer->stream.size == 0) return MC_ERR_INVALID_PARAMS;
        job.width = lib.decode_width;
        job.height = lib.decode_height;
        if (inst->jpeg) {
            // A size found in the JPEG header replaces the test decode size; without a header that
            // size stays.
            JpegSize(buffer->stream.vir_ptr, buffer->stream.size, &job.width, &job.height);
        }
    }
    // Free at once, since nothing refers to the input data after this call.
    inst->inputs[index].state = SlotState::kFree;
    inst->pending.push_back(job);
    Produce(lib, *inst);
    // Produce wakes waiters just for new outputs; this one is for threads waiting for the input
    // slot freed above.
    lib.cond.notify_all();
    return 0;
}

int32_t kx_mm_mc_dequeue_output_buffer(media_codec_context_t* context, media_codec_buffer_t* buffer, void* /*info*/,
                                       int32_t timeout_ms) {
    Library& lib = Lib();
    std::unique_lock<std::mutex> lock(lib.mutex);
    if (context == nullptr || buffer == nullptr) return MC_ERR_INVALID_PARAMS;
    if (int32_t code = Enter(lib, MC_CALL_DEQUEUE_OUTPUT, context->codec_id)) return code;
    if (Find(lib, context) == nullptr) return MC_ERR_INVALID_INSTANCE;
    const uint64_t id = context->instance;
    auto ready = [&] {
        auto it = lib.live.find(id);
        // Also true for a vanished or stopped instance, as in the input dequeue. Past the checks
        // below, ready is therefore not empty.
        return it == lib.live.end() || it->second->state != MC_STATE_STARTED || !it->second->ready.empty();
    };
    if (!WaitFor(lib, lock, timeout_ms, ready)) return MC_ERR_WAIT_TIMEOUT;
    auto it = lib.live.find(id);
    if (it == lib.live.end()) return MC_ERR_INVALID_INSTANCE;
    Instance& inst = *it->second;
    if (inst.state != MC_STATE_STARTED) return MC_ERR_NOT_ALLOWED;
    const int32_t index = inst.ready.front();
    inst.ready.pop_front();
    // Lent to the caller from here on; its memory is not reused until it is queued back.
    inst.outputs[index].state = SlotState::kHeld;
    *buffer = inst.outputs[index].desc;
    return 0;
}

int32_t kx_mm_mc_queue_output_buffer(media_codec_context_t* context, media_codec_buffer_t* buffer,
                                     int32_t /*timeout_ms*/) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    if (context == nullptr || buffer == nullptr) return MC_ERR_INVALID_PARAMS;
    if (int32_t code = Enter(lib, MC_CALL_QUEUE_OUTPUT, context->codec_id)) return code;
    Instance* inst = Find(lib, context);
    if (inst == nullptr) return MC_ERR_INVALID_INSTANCE;
    const int32_t index = buffer->slot;
    // Uses the vector's size, not output_count, which configure sets before any slot exists. The
    // state is not checked, so outputs can be returned after a stop.
    if (index < 0 || index >= static_cast<int32_t>(inst->outputs.size()) ||
        inst->outputs[index].state != SlotState::kHeld || inst->outputs[index].generation != buffer->generation) {
        return MC_ERR_INVALID_PARAMS;
    }
    inst->outputs[index].state = SlotState::kFree;
    // With 5 output slots and 7 queued inputs two jobs wait, and each of the first two returns
    // turns one into an output.
    Produce(lib, *inst);
    return 0;
}

void kx_mm_mc_test_fail(mc_test_call_t call, int32_t code, int32_t count) {
    if (call < 0 || call >= MC_CALL_COUNT) return;
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    // Replaces a fault already armed for this call; a count of 0 disarms it.
    lib.faults[call] = Fault{code, count};
}

void kx_mm_mc_test_wrong_format_once(int32_t pix_fmt) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    lib.wrong_format = pix_fmt;
}

void kx_mm_mc_test_hold_outputs(int32_t hold) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    lib.hold = hold != 0;
    if (lib.hold) return;
    // Lifting the hold covers all instances. Kept outputs go behind those already ready, front
    // first, so the order of production is preserved.
    for (auto& entry : lib.live) {
        Instance& inst = *entry.second;
        while (!inst.kept.empty()) {
            inst.ready.push_back(inst.kept.front());
            inst.kept.pop_front();
        }
    }
    lib.cond.notify_all();
}

void kx_mm_mc_test_set_decode_size(int32_t width, int32_t height) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    lib.decode_width = width;
    lib.decode_height = height;
}

void kx_mm_mc_test_force_state(int32_t state) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    lib.forced_state = state;
}

int32_t kx_mm_mc_test_calls(mc_test_call_t call) {
    if (call < 0 || call >= MC_CALL_COUNT) return 0;
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    return lib.calls[call];
}

int32_t kx_mm_mc_test_calls_on_dead(void) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    return lib.calls_on_dead;
}

int32_t kx_mm_mc_test_live_instances(void) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    return static_cast<int32_t>(lib.live.size());
}

int32_t kx_mm_mc_test_outputs_held(void) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    int32_t held = 0;
    for (auto& entry : lib.live) {
        // Counts outputs in callers' hands; those in ready or kept are left out.
        for (const OutputSlot& slot : entry.second->outputs) held += slot.state == SlotState::kHeld ? 1 : 0;
    }
    return held;
}

void kx_mm_mc_test_reset(void) {
    Library& lib = Lib();
    std::lock_guard<std::mutex> lock(lib.mutex);
    // The handle and generation counters are not reset, so records and handles from before cannot
    // match anything made afterwards.
    for (Fault& fault : lib.faults) fault = Fault{};
    for (int32_t& count : lib.calls) count = 0;
    lib.calls_on_dead = 0;
    lib.wrong_format = -1;
    lib.forced_state = -1;
    lib.hold = false;
    lib.decode_width = kDefaultDecodeWidth;
    lib.decode_height = kDefaultDecodeHeight;
}

}  // extern "C"
