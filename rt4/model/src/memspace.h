// Memspaces, the buffers bound to them, logical devices, the location of a
// dynamic tensor's run-time shapes, check points and communication sides.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "handle.hpp"
#include "model_support.h"
#include "shared_object.h"
#include "unified_buffer.h"

namespace kxrt4_model {

enum class MemspaceUsage : int32_t {
    GraphInput = 1,
    GraphOutput = 2,
    Constant = 3,
    Temporary = 4,
    Intermediate = 5,
    NodeCache = 6,
    Internal = 7,
};

enum class MemspaceLocation : int32_t { Ddr = 1, L1m = 2, L2m = 3 };

enum class DeviceCategory : int32_t { Nmu = 1, Cpu = 2, Dsp = 3 };

struct MemspaceCategory {
    enum class Kind : uint8_t {
        ModelInput = 0,
        ModelOutput = 1,
        Heap = 2,
        Intermediate = 3,
        Param = 4,
        Inst = 5,
        Context = 6,
        HardwarePerf = 7,
        Internal = 8,
    };
    enum class InputKind : uint8_t { Ddr = 0, PyramidY = 1, PyramidUv = 2 };
    Kind kind = Kind::Heap;
    uint32_t index = 0;  // ModelInput and ModelOutput
    InputKind input_kind = InputKind::Ddr;

    std::string Text() const;
};

struct LogicalDevice : kxrt4::handle::KindHeader<kxrt4::handle::ObjectKind::LogicalDevice> {
    uint64_t unique_id;
    DeviceCategory category;
    int32_t core_index;
};

class Memspace;

class Buffer : public kxrt4::handle::KindHeader<kxrt4::handle::ObjectKind::Buffer> {
public:
    Buffer(uint64_t address, uint64_t size, Weak<Memspace> memspace)
        : address(address), size(size), memspace(std::move(memspace)) {}
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    uint64_t address;
    uint64_t size;
    std::optional<kxrt4_mem::UnifiedBuffer> owned_block;  // freed with the buffer; caller memory is not
    Weak<Memspace> memspace;
    bool nmu_map_info_added = false;
};

class Memspace : public kxrt4::handle::KindHeader<kxrt4::handle::ObjectKind::Memspace> {
public:
    struct Regular {
        bool minimum = false;  // the size is a minimum: the memspace has a dynamic size
        uint64_t size = 0;
        MemspaceUsage usage = MemspaceUsage::Temporary;
    };

    // A memspace of Regular contents.
    static Arc<Memspace> MakeRegular(std::string name, Regular contents, MemspaceCategory category,
                                     uint64_t alignment, MemspaceLocation location);
    // A Constant memspace over data inside the model image.
    static Arc<Memspace> MakeConstant(std::string name, uint64_t address, uint64_t size,
                                      MemspaceCategory category, uint64_t alignment, MemspaceLocation location);
    // The per-core hardware-performance area of an NMU node.
    static Arc<Memspace> MakeHardwarePerf(uint32_t core_index);

    bool IsConstant() const { return constant_buffer != nullptr; }
    bool HasDynamicSize() const { return !IsConstant() && regular.minimum; }
    uint64_t Size() const { return IsConstant() ? constant_buffer->size : regular.size; }
    MemspaceUsage Usage() const { return IsConstant() ? MemspaceUsage::Constant : regular.usage; }

    void SetLogicalDevices(std::vector<Arc<LogicalDevice>> devices);
    bool LogicalDevicesSet() const { return logical_devices.Get() != nullptr; }
    const std::vector<Arc<LogicalDevice>>& LogicalDevices() const;

    std::string name;
    std::unique_ptr<Buffer> constant_buffer;  // Constant contents
    Regular regular;                          // Regular contents
    MemspaceCategory category;
    uint64_t unique_id = 0;
    uint64_t alignment = 1;
    SetOnceCell<std::vector<Arc<LogicalDevice>>> logical_devices;
    MemspaceLocation location = MemspaceLocation::Ddr;
};

inline bool SameMemspace(const Memspace* a, const Memspace* b) {
    return a == b || (a && b && a->unique_id == b->unique_id);
}

// Where a dynamic tensor's run-time dims and strides live.
struct DynamicInfo : kxrt4::handle::KindHeader<kxrt4::handle::ObjectKind::DynamicInfo> {
    Arc<Memspace> memspace;
    uint64_t shape_offset = 0;
    uint64_t stride_offset = 0;
};

struct CheckPoint {
    Arc<Memspace> memspace;
    uint64_t offset = 0;
    uint32_t magic = 0;
};

// A node's begin and end check points must mark two places of one memspace.
std::optional<Error> CheckPointPair(const CheckPoint& begin, const CheckPoint& end);

// The side of a communication between tasks: DSP 0, NMU 1, CPU 2, GPU 3.
enum class CommObjectType : uint8_t { Dsp = 0, Nmu = 1, Cpu = 2, Gpu = 3 };
struct CommObjectTypeResult {
    std::optional<CommObjectType> value;
    Error error;
};
CommObjectTypeResult ToCommObjectType(uint8_t model_value);

// Makes a buffer for a memspace after the buffer rules; size absent means
// the memspace's own size.
struct BufferResult {
    std::unique_ptr<Buffer> buffer;
    Error error;
};
BufferResult CreateBuffer(const Arc<Memspace>& memspace, uint64_t address, std::optional<uint64_t> size);

}  // namespace kxrt4_model
