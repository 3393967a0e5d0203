// Exported functions of memspaces, buffers, logical devices and dynamic
// information.
#include "ffi_support.h"
#include "memspace.h"

using namespace kxrt4_model;

extern "C" {

KXRT4_API Kxrt4Status kxrt4MemspaceGetName(Kxrt4ObjectHandle h, const char** out) {
    return Answer<Memspace>(h, out, kEmptyText, [](const Memspace& m) { return m.name.c_str(); });
}

KXRT4_API Kxrt4Status kxrt4MemspaceGetUsage(Kxrt4ObjectHandle h, int32_t* out) {
    return Answer<Memspace>(h, out, 0, [](const Memspace& m) { return static_cast<int32_t>(m.Usage()); });
}

KXRT4_API Kxrt4Status kxrt4MemspaceGetAlignment(Kxrt4ObjectHandle h, uint64_t* out) {
    return Answer<Memspace>(h, out, uint64_t{0}, [](const Memspace& m) { return m.alignment; });
}

KXRT4_API Kxrt4Status kxrt4MemspaceGetSize(Kxrt4ObjectHandle h, uint64_t* out) {
    return Getter<Memspace>(h, out, uint64_t{0}, [](const Memspace& m, uint64_t& r) {
        if (m.HasDynamicSize()) return kDynamicValue;
        r = m.Size();
        return kOk;
    });
}

KXRT4_API Kxrt4Status kxrt4MemspaceGetConstantBuffer(Kxrt4ObjectHandle h, Kxrt4ObjectHandle* out) {
    return Getter<Memspace>(h, out, EmptyHandle(), [](const Memspace& m, Kxrt4ObjectHandle& r) {
        if (!m.IsConstant()) return kNotFound;
        r = LentHandle(m, m.constant_buffer.get());
        return kOk;
    });
}

KXRT4_API Kxrt4Status kxrt4MemspaceGetLocation(Kxrt4ObjectHandle h, int32_t* out) {
    return Answer<Memspace>(h, out, 0, [](const Memspace& m) { return static_cast<int32_t>(m.location); });
}

KXRT4_API Kxrt4Status kxrt4MemspaceGetNumLogicalDevices(Kxrt4ObjectHandle h, uint64_t* out) {
    return Answer<Memspace>(h, out, uint64_t{0}, [](const Memspace& m) { return m.LogicalDevices().size(); });
}

KXRT4_API Kxrt4Status kxrt4MemspaceGetLogicalDevice(Kxrt4ObjectHandle h, uint64_t index, Kxrt4ObjectHandle* out) {
    return Getter<Memspace>(h, out, EmptyHandle(), [index](const Memspace& m, Kxrt4ObjectHandle& r) {
        const auto& devices = m.LogicalDevices();
        if (index >= devices.size()) {
            LogError("kxrt4_graph::memspace::ffi", "Pos " + std::to_string(index) + " out of bound");
            return kInvalidArgument;
        }
        r = SlotHandle(devices[index]);
        return kOk;
    });
}

static Kxrt4Status CreateBufferFfi(Kxrt4ObjectHandle memspace, uint64_t address, std::optional<uint64_t> size,
                                   Kxrt4ObjectHandle* out) {
    return Guarded([&]() -> Kxrt4Status {
        if (out == nullptr) return kInvalidArgument;
        CheckAligned(out, 8);
        *out = EmptyHandle();
        if (memspace.object == 0) return kNullObject;
        Arc<Memspace> share = ShareFromHandle<Memspace>(memspace);
        if (!share) return kInvalidArgument;
        BufferResult made = CreateBuffer(share, address, size);
        if (!made.buffer) return made.error.status;
        *out = OwnedHandle(made.buffer.release());
        return kOk;
    });
}

KXRT4_API Kxrt4Status kxrt4BufferCreate(Kxrt4ObjectHandle memspace, uint64_t address, Kxrt4ObjectHandle* out) {
    return CreateBufferFfi(memspace, address, std::nullopt, out);
}

KXRT4_API Kxrt4Status kxrt4BufferCreateWithSize(Kxrt4ObjectHandle memspace, uint64_t address, uint64_t size,
                                                Kxrt4ObjectHandle* out) {
    return CreateBufferFfi(memspace, address, size, out);
}

KXRT4_API Kxrt4Status kxrt4BufferDestroy(Kxrt4ObjectHandle* buffer) {
    return DestroyOwned<Buffer>(buffer);
}

KXRT4_API Kxrt4Status kxrt4BufferGetAddress(Kxrt4ObjectHandle h, uint64_t* out) {
    return Answer<Buffer>(h, out, uint64_t{0}, [](const Buffer& b) { return b.address; });
}

KXRT4_API Kxrt4Status kxrt4BufferGetSize(Kxrt4ObjectHandle h, uint64_t* out) {
    return Answer<Buffer>(h, out, uint64_t{0}, [](const Buffer& b) { return b.size; });
}

KXRT4_API Kxrt4Status kxrt4BufferGetMemspace(Kxrt4ObjectHandle h, Kxrt4ObjectHandle* out) {
    return Answer<Buffer>(h, out, EmptyHandle(),
                          [](const Buffer& b) { return SlotHandle(b.memspace); });
}

KXRT4_API Kxrt4Status kxrt4BufferAddMapInfoNmu(Kxrt4ObjectHandle h, const Kxrt4NmuMapInfo* infos, uint64_t count) {
    return Guarded([&]() -> Kxrt4Status {
        if (h.object == 0) return kNullObject;
        const fh::Held<Buffer> b = fh::hold<Buffer>(h);
        if (!b) return kInvalidArgument;
        // A null record list carries no records, whatever the count says.
        MapInfoInsert(b->address, b->size, infos, infos == nullptr ? 0 : count);
        b->nmu_map_info_added = true;
        return kOk;
    });
}

KXRT4_API Kxrt4Status kxrt4LogicalDeviceGetCategory(Kxrt4ObjectHandle h, int32_t* out) {
    return Answer<LogicalDevice>(h, out, 0, [](const LogicalDevice& d) { return static_cast<int32_t>(d.category); });
}

KXRT4_API Kxrt4Status kxrt4LogicalDeviceGetCoreIndex(Kxrt4ObjectHandle h, int32_t* out) {
    return Answer<LogicalDevice>(h, out, -1, [](const LogicalDevice& d) { return d.core_index; });
}

static Kxrt4Status LogicalDeviceCreate(uint32_t category, int32_t core_index, Kxrt4ObjectHandle* out) {
    return Guarded([&]() -> Kxrt4Status {
        if (out == nullptr) return kInvalidArgument;
        CheckAligned(out, 8);
        *out = EmptyHandle();
        if (category < 1 || category > 3) {
            LogError("kxrt4_graph::logical_device::ffi", "Invalid device category " + std::to_string(category));
            return kInvalidArgument;
        }
        *out = ShareIntoHandle(Arc<LogicalDevice>::Make(
            LogicalDevice{{}, NextObjectId(), static_cast<DeviceCategory>(category), core_index}));
        return kOk;
    });
}

static Kxrt4Status LogicalDeviceRelease(Kxrt4ObjectHandle* device) {
    return Guarded([&]() -> Kxrt4Status {
        if (device == nullptr) return kOk;
        CheckAligned(device, 8);
        if (device->object == 0) return kNullObject;
        return fh::destroy_shared<LogicalDevice>(device);
    });
}

const Kxrt4LogicalDeviceIapi KXRT4_LOGICAL_DEVICE_IAPI = {LogicalDeviceCreate, LogicalDeviceRelease};

KXRT4_API Kxrt4Status kxrt4DynamicInfoGetMemspace(Kxrt4ObjectHandle h, Kxrt4ObjectHandle* out) {
    return Answer<DynamicInfo>(h, out, EmptyHandle(), [](const DynamicInfo& d) { return SlotHandle(d.memspace); });
}

KXRT4_API Kxrt4Status kxrt4DynamicInfoGetShapeOffset(Kxrt4ObjectHandle h, uint64_t* out) {
    return Answer<DynamicInfo>(h, out, uint64_t{0}, [](const DynamicInfo& d) { return d.shape_offset; });
}

KXRT4_API Kxrt4Status kxrt4DynamicInfoGetStrideOffset(Kxrt4ObjectHandle h, uint64_t* out) {
    return Answer<DynamicInfo>(h, out, uint64_t{0}, [](const DynamicInfo& d) { return d.stride_offset; });
}

}  // extern "C"
