#include "march_params.hpp"

#include <atomic>
#include <mutex>

#include "fork_locks.hpp"
#include "panic.hpp"

namespace kxrt4 {
namespace {

// Instruction words given as their top 12 bits and low 52 bits.
constexpr uint64_t W(uint64_t top, uint64_t low) { return (top << 52) | low; }

constexpr uint64_t kM31PyramidLoad[] = {
    W(0x401, 0), W(0x402, 0), W(0x403, 0), W(0x404, 0), W(0x406, 0), W(0x408, 0), W(0x410, 0),
    W(0x411, 0), W(0x412, 0), W(0x413, 0), W(0x414, 0), W(0x415, 0), W(0x416, 0), W(0x417, 0),
    W(0x418, 0), W(0x419, 0), W(0x41A, 0), W(0x41B, 0), W(0x41F, 0x2200), W(0x420, 0),
    W(0x421, 0), W(0x422, 0), W(0x423, 0), W(0x424, 0), W(0x425, 0), W(0x426, 0),
    W(0x427, 0x40000030C30C3), W(0x428, 0x7787878787880), W(0x42B, 0), W(0x42C, 0),
    W(0x42D, 0), W(0x42E, 0), W(0x42F, 0), W(0x430, 0), W(0x431, 0), W(0x436, 1), W(0x43C, 0),
    W(0x43D, 0x1FFFFFF), W(0x43E, 0x103FF), W(0x43F, 0)};
constexpr uint64_t kM31TransLayout[] = {
    W(0x001, 0), W(0x002, 0), W(0x003, 0), W(0x004, 0), W(0x005, 0),
    W(0x006, 0), W(0x007, 0), W(0x008, 0), W(0x011, 0x10000), W(0x012, 0),
    W(0x036, 1), W(0x03C, 0), W(0x03E, 0x103FF), W(0x03F, 0)};
constexpr uint64_t kM31AaeResize[] = {
    W(0x081, 0), W(0x082, 0), W(0x083, 0), W(0x084, 0), W(0x085, 0),
    W(0x086, 0), W(0x087, 0), W(0x088, 0), W(0x089, 0), W(0x08B, 0),
    W(0x090, 0), W(0x091, 0), W(0x092, 0), W(0x093, 0), W(0x094, 0x10000000000),
    W(0x095, 0), W(0x096, 0), W(0x0BC, 0), W(0x0BE, 0x103FF), W(0x0BF, 0)};
constexpr uint64_t kM31NormalStore[] = {
    W(0x504, 0), W(0x505, 0), W(0x506, 0), W(0x507, 0), W(0x508, 0), W(0x509, 0),
    W(0x50A, 0), W(0x50B, 0), W(0x510, 0), W(0x511, 0), W(0x512, 0), W(0x513, 0),
    W(0x514, 0), W(0x515, 0), W(0x516, 0), W(0x517, 0), W(0x518, 0), W(0x51E, 0),
    W(0x51F, 0x2200), W(0x520, 0), W(0x521, 0x20000003FFFF), W(0x523, 0), W(0x524, 0),
    W(0x525, 0), W(0x526, 0x3FF), W(0x527, 0), W(0x528, 0), W(0x529, 0), W(0x52A, 0),
    W(0x536, 1), W(0x53C, 0), W(0x53D, 0x1FFFFFF), W(0x53E, 0x103FF), W(0x53F, 0)};

constexpr uint64_t kM30gPyramidLoad[] = {
    W(0x401, 0), W(0x402, 0), W(0x403, 0), W(0x404, 0), W(0x406, 0), W(0x408, 0),
    W(0x410, 0), W(0x411, 0), W(0x412, 0), W(0x413, 0), W(0x414, 0),
    W(0x415, 0x800000000000), W(0x416, 0), W(0x417, 0), W(0x418, 0), W(0x419, 0),
    W(0x41A, 0), W(0x41B, 0), W(0x41F, 0x2200), W(0x420, 0), W(0x421, 0), W(0x422, 0),
    W(0x423, 0), W(0x424, 0), W(0x425, 0), W(0x426, 0), W(0x427, 0x400000F3CF3CF),
    W(0x428, 0x8282828282830), W(0x43C, 0), W(0x43D, 0x1FFFF), W(0x43E, 0x103FF),
    W(0x43F, 0)};
constexpr uint64_t kM30gTransLayout[] = {
    W(0x001, 0), W(0x002, 0), W(0x003, 0), W(0x004, 0),       W(0x005, 0),
    W(0x006, 0), W(0x007, 0), W(0x008, 0), W(0x011, 0x10000), W(0x012, 0),
    W(0x03C, 0), W(0x03E, 0x3FF), W(0x03F, 0)};
constexpr uint64_t kM30gAaeResize[] = {
    W(0x081, 0), W(0x082, 0), W(0x083, 0), W(0x084, 0), W(0x085, 0),
    W(0x086, 0), W(0x087, 0), W(0x088, 0), W(0x089, 0), W(0x08B, 0),
    W(0x090, 0), W(0x091, 0), W(0x092, 0), W(0x093, 0), W(0x094, 0),
    W(0x095, 0), W(0x096, 0), W(0x0BC, 0), W(0x0BE, 0x3FF), W(0x0BF, 0)};
constexpr uint64_t kM30gNormalStore[] = {
    W(0x504, 0), W(0x505, 0), W(0x506, 0), W(0x507, 0), W(0x508, 0), W(0x509, 0),
    W(0x50A, 0), W(0x50B, 0), W(0x510, 0), W(0x511, 0), W(0x512, 0), W(0x513, 0),
    W(0x514, 0), W(0x515, 0), W(0x516, 0), W(0x517, 0), W(0x518, 0), W(0x51E, 0),
    W(0x51F, 0x2200), W(0x520, 0), W(0x521, 0x2000000F3030), W(0x53C, 0),
    W(0x53D, 0x1FFFF), W(0x53E, 0x103FF), W(0x53F, 0)};

constexpr uint64_t kM30pPyramidLoad[] = {
    W(0x401, 0), W(0x402, 0), W(0x403, 0), W(0x404, 0), W(0x406, 0), W(0x408, 0),
    W(0x410, 0), W(0x411, 0), W(0x412, 0), W(0x413, 0), W(0x414, 0),
    W(0x415, 0x800000000000), W(0x416, 0), W(0x417, 0), W(0x418, 0), W(0x419, 0),
    W(0x41A, 0), W(0x41B, 0), W(0x41F, 0x2200), W(0x420, 0), W(0x421, 0), W(0x422, 0),
    W(0x423, 0), W(0x424, 0), W(0x425, 0), W(0x426, 0), W(0x427, 0x40000030C30C3),
    W(0x428, 0x8787878787880), W(0x42B, 0), W(0x42C, 0), W(0x42D, 0), W(0x42E, 0),
    W(0x42F, 0), W(0x430, 0), W(0x43C, 0), W(0x43D, 0x1FFFF), W(0x43E, 0x103FF),
    W(0x43F, 0)};
constexpr uint64_t kM30pTransLayout[] = {
    W(0x701, 0), W(0x702, 0), W(0x703, 0), W(0x704, 0),       W(0x705, 0),
    W(0x706, 0), W(0x707, 0), W(0x708, 0), W(0x711, 0x10000), W(0x712, 0),
    W(0x73C, 0), W(0x73E, 0x3FF), W(0x73F, 0)};
constexpr uint64_t kM30pAaeResize[] = {
    W(0x781, 0), W(0x782, 0), W(0x783, 0), W(0x784, 0), W(0x785, 0),
    W(0x786, 0), W(0x787, 0), W(0x788, 0), W(0x789, 0), W(0x78B, 0),
    W(0x790, 0), W(0x791, 0), W(0x792, 0), W(0x793, 0), W(0x794, 0),
    W(0x795, 0), W(0x796, 0), W(0x7BC, 0), W(0x7BE, 0x3FF), W(0x7BF, 0)};
constexpr uint64_t kM30pNormalStore[] = {
    W(0x504, 0), W(0x505, 0), W(0x506, 0), W(0x507, 0), W(0x508, 0), W(0x509, 0),
    W(0x50A, 0), W(0x50B, 0), W(0x510, 0), W(0x511, 0), W(0x512, 0), W(0x513, 0),
    W(0x514, 0), W(0x515, 0), W(0x516, 0), W(0x517, 0), W(0x518, 0), W(0x51E, 0),
    W(0x51F, 0x2200), W(0x520, 0), W(0x521, 0x20000003FFFF), W(0x523, 0), W(0x524, 0),
    W(0x525, 0), W(0x526, 0x3FF), W(0x527, 0), W(0x528, 0), W(0x529, 0), W(0x53C, 0),
    W(0x53D, 0x1FFFF), W(0x53E, 0x103FF), W(0x53F, 0)};

const MarchInstGenParams kInstGenM31{0, 3, 0, 0, 0, 1, 1,
                                     kM31PyramidLoad, kM31TransLayout,
                                     kM31AaeResize, kM31NormalStore};
const MarchInstGenParams kInstGenM30g{1, 2, 1, 0, 0, 1, 1,
                                      kM30gPyramidLoad, kM30gTransLayout,
                                      kM30gAaeResize, kM30gNormalStore};
// m30a3 and m30p share one set.
const MarchInstGenParams kInstGenM30p{0, 3, 0, 14, 14, 15, 15,
                                      kM30pPyramidLoad, kM30pTransLayout,
                                      kM30pAaeResize, kM30pNormalStore};

constexpr MarchHwParams kHwM31{TargetFamily::m31};
constexpr MarchHwParams kHwM30g{TargetFamily::m30g};
constexpr MarchHwParams kHwM30a3{TargetFamily::m30a3};
constexpr MarchHwParams kHwM30p{TargetFamily::m30p};

constexpr NmuTaskTarget kTargetM31{TargetFamily::m31, "m31"};
constexpr NmuTaskTarget kTargetM30g{TargetFamily::m30g, "m30g"};
constexpr NmuTaskTarget kTargetM30a3{TargetFamily::m30a3, "m30a3"};
constexpr NmuTaskTarget kTargetM30p{TargetFamily::m30p, "m30p"};

std::mutex g_slot_mutex;
std::atomic<const MarchInstGenParams*> g_inst_gen_slot{nullptr};
std::atomic<const MarchHwParams*> g_hw_slot{nullptr};
std::atomic<const NmuTaskTarget*> g_target_slot{nullptr};

template <typename T>
const T& read_slot(const std::atomic<const T*>& slot, const char* what) {
    const T* value = slot.load(std::memory_order_acquire);
    if (!value) panic(std::string(what) + " is read before the process's NMU march is fixed");
    return *value;
}

template <typename T>
void fill_slot(std::atomic<const T*>& slot, const T& value) {
    if (!slot.load(std::memory_order_relaxed)) slot.store(&value, std::memory_order_release);
}

}  // namespace

const MarchHwParams& MarchHwParams::Get() { return read_slot(g_hw_slot, "MarchHwParams"); }

const MarchHwParams& MarchHwParams::ForFamily(TargetFamily family) {
    switch (family) {
        case TargetFamily::m31: return kHwM31;
        case TargetFamily::m30g: return kHwM30g;
        case TargetFamily::m30a3: return kHwM30a3;
        case TargetFamily::m30p: return kHwM30p;
    }
    return kHwM31;
}

NmuMarch MarchHwParams::Code() const {
    switch (family_) {
        case TargetFamily::m31: return NmuMarch::Nmu31;
        case TargetFamily::m30g: return NmuMarch::Nmu30g;
        case TargetFamily::m30a3: return NmuMarch::Nmu30a3;
        case TargetFamily::m30p: return NmuMarch::Nmu30p;
    }
    return NmuMarch::Nmu31;
}

uint32_t MarchHwParams::RegisterCount() const { return family_ == TargetFamily::m31 ? 48 : 32; }

uint64_t MarchHwParams::SramSize() const {
    switch (family_) {
        case TargetFamily::m31: return 0x400000;
        case TargetFamily::m30g: return 0x600000;
        case TargetFamily::m30a3:
        case TargetFamily::m30p: return 0x800000;
    }
    return 0;
}

uint32_t MarchHwParams::BusWordSize() const {
    return (family_ == TargetFamily::m31 || family_ == TargetFamily::m30g) ? 32 : 64;
}

uint32_t MarchHwParams::InstSize() const { return 8; }

std::optional<uint32_t> MarchHwParams::VpuAddrAlign() const {
    if (family_ == TargetFamily::m31) return std::nullopt;
    return 16;
}

uint32_t MarchHwParams::ResizeValueA() const { return family_ == TargetFamily::m30g ? 1 : 2; }
uint32_t MarchHwParams::ResizeValueB() const { return family_ == TargetFamily::m30g ? 1 : 3; }

std::optional<uint32_t> MarchHwParams::L2dmaAddr() const {
    switch (family_) {
        case TargetFamily::m30a3: return 0x50D00000u;
        case TargetFamily::m30p: return 0x3B3u * 0x100000u;
        default: return std::nullopt;
    }
}

std::optional<uint32_t> MarchHwParams::CoreBaseAddr(uint32_t index) const {
    switch (family_) {
        case TargetFamily::m31:
        case TargetFamily::m30g:
            if (index == 0) return 0x02800000u;
            return std::nullopt;
        case TargetFamily::m30a3:
            if (index <= 2) return 0x56500000u + index * 0x200000u;
            return std::nullopt;
        case TargetFamily::m30p:
            if (index <= 3) return 0x28000000u + index * 0x1000000u;
            return std::nullopt;
    }
    return std::nullopt;
}

const MarchInstGenParams& MarchInstGenParams::Get() {
    return read_slot(g_inst_gen_slot, "MarchInstGenParams");
}

const MarchInstGenParams& MarchInstGenParams::ForFamily(TargetFamily family) {
    switch (family) {
        case TargetFamily::m31: return kInstGenM31;
        case TargetFamily::m30g: return kInstGenM30g;
        case TargetFamily::m30a3:
        case TargetFamily::m30p: return kInstGenM30p;
    }
    return kInstGenM31;
}

const NmuTaskTarget& NmuTaskTarget::ForFamily(TargetFamily family) {
    switch (family) {
        case TargetFamily::m31: return kTargetM31;
        case TargetFamily::m30g: return kTargetM30g;
        case TargetFamily::m30a3: return kTargetM30a3;
        case TargetFamily::m30p: return kTargetM30p;
    }
    return kTargetM31;
}

const NmuTaskTarget& NmuTaskTarget::Get() { return read_slot(g_target_slot, "NmuTaskTarget"); }

std::mutex& fork::lock_of_MarchParams() { return g_slot_mutex; }

void fill_march_slots(NmuMarch march) {
    const TargetFamily family = march.Family();
    const fork::Step step;
    std::lock_guard lock(g_slot_mutex);
    fill_slot(g_inst_gen_slot, MarchInstGenParams::ForFamily(family));
    fill_slot(g_hw_slot, MarchHwParams::ForFamily(family));
    fill_slot(g_target_slot, NmuTaskTarget::ForFamily(family));
}

bool march_slots_filled() { return g_hw_slot.load(std::memory_order_acquire) != nullptr; }

}  // namespace kxrt4
