// Exported description getters and the description table.
#include <cstring>

#include "description.h"
#include "ffi_support.h"

using namespace kxrt4_model;

extern "C" {

KXRT4_API Kxrt4Status kxrt4DescriptionGetData(Kxrt4ObjectHandle h, Kxrt4Array* out) {
    return Getter<Description>(h, out, Kxrt4Array{kEmptyText, 0}, [](const Description& d, Kxrt4Array& r) {
        if (d.length > 1) r = Kxrt4Array{d.data, d.length - 1};
        return kOk;
    }, 8);
}

KXRT4_API Kxrt4Status kxrt4DescriptionGetCategory(Kxrt4ObjectHandle h, int32_t* out) {
    return Answer<Description>(h, out, 0, [](const Description& d) { return static_cast<int32_t>(d.kind); });
}

static Kxrt4Status CreateString(const char* text, Kxrt4ObjectHandle* out) {
    return Guarded([&]() -> Kxrt4Status {
        if (out == nullptr) return kInvalidArgument;
        CheckAligned(out, 8);
        *out = EmptyHandle();
        auto* d = new Description{{}, Description::Kind::String, reinterpret_cast<const uint8_t*>(text),
                                  std::strlen(text) + 1};
        *out = OwnedHandle(d);
        return kOk;
    });
}

static Kxrt4Status CreateBinary(const void* data, uint64_t size, Kxrt4ObjectHandle* out) {
    return Guarded([&]() -> Kxrt4Status {
        if (out == nullptr) return kInvalidArgument;
        CheckAligned(out, 8);
        *out = EmptyHandle();
        const auto* bytes = static_cast<const uint8_t*>(data);
        if (size == 0 || bytes[size - 1] != 0) return kBadData;
        *out = OwnedHandle(new Description{{}, Description::Kind::Binary, bytes, size});
        return kOk;
    });
}

static Kxrt4Status DestroyDescription(Kxrt4ObjectHandle* h) {
    return DestroyOwned<Description>(h);
}

const Kxrt4DescriptionIapi KXRT4_DESCRIPTION_IAPI = {CreateString, CreateBinary, DestroyDescription};

}  // extern "C"
