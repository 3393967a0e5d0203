// Relay requests as the service receives them, and the shared-buffer
// descriptors requests carry. The input is the request (the first 88
// bytes, or fewer) and then one buffer descriptor. The request goes the
// service's way for its type: the error reply made from it, the task of its
// type made, read, registered and given back. The descriptor is imported;
// its process and file are pinned to a buffer of this process (a negative
// value stays), so that the fuzzer never maps another process's files.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "kx_mem.h"
#include "qvx/relay/service_session.h"
#include "qvx/task/qvx_base_task.h"
#include "qvx/task/qvx_task_factory.h"
#include "qvx/utils/serializer.h"

using namespace vantor::qvx;

namespace {

struct Handle {
    int32_t pid;
    int32_t fd;
    uint64_t id;
};
static_assert(sizeof(Handle) == sizeof(kx_mem_common_buf_t::handle));

void Request(const uint8_t* data, size_t size) {
    std::vector<uint8_t> request(kRelayMsgSize, 0);
    std::memcpy(request.data(), data, std::min(size, request.size()));
    const int len = static_cast<int>(std::min(size, request.size()));
    (void)MakeErrorReply(request.data(), -1);
    int32_t type_id = 0;
    std::memcpy(&type_id, request.data(), sizeof(type_id));
    QVXBaseTask* task = QVXTaskFactory::GetIns().Create(type_id);
    if (task == nullptr) return;
    if (task->DeSerializeReq(request.data(), len) == 0) (void)task->Register();
    task->ClearCallback();
    task->Release();
    task->Free();
}

void Descriptor(const uint8_t* data, size_t size) {
    static kx_mem_common_buf_t own = [] {
        kx_mem_common_buf_t buffer{};
        if (kx_mem_module_open() != 0 || kx_mem_alloc_com_buf(8192, 0, &buffer) != 0)
            __builtin_trap();
        return buffer;
    }();
    kx_mem_common_buf_t desc{};
    std::memcpy(&desc, data, std::min(size, sizeof(desc)));
    Handle handle;
    Handle pinned;
    std::memcpy(&handle, desc.handle, sizeof(handle));
    std::memcpy(&pinned, own.handle, sizeof(pinned));
    if (handle.pid > 0) handle.pid = pinned.pid;
    if (handle.fd >= 0) handle.fd = pinned.fd;
    std::memcpy(desc.handle, &handle, sizeof(handle));
    Serializer owner;
    uint64_t virtual_address = 0;
    uint64_t physical_address = 0;
    if (DeSerializeBuffer(&desc, virtual_address, physical_address, &owner) != 0) return;
    // The address handed out must lie inside the mapping.
    volatile uint8_t first = *reinterpret_cast<const uint8_t*>(virtual_address);
    (void)first;
    owner.Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t request = std::min(size, kRelayRequestSize);
    Request(data, request);
    if (size > request) Descriptor(data + request, size - request);
    return 0;
}
