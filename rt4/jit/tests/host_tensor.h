// Tensors over test-owned memory, as a host hands them to the kernels: a
// row-major buffer of 64-bit words (so every view is 8-byte aligned), either
// as a kxtl::Tensor or as a host descriptor value.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "kxtl/storage.h"
#include "kxtl/tensor.h"
#include "ude/value.h"

namespace kxrt4_jit::testing {

struct HostTensor {
    long shape[11] = {};
    long strides[11] = {};
    int64_t rank = 0;
    kxtl::ElementType type = kxtl::ElementType::ui8;
    std::vector<uint64_t> words;
    uint64_t bytes = 0;

    HostTensor(kxtl::ElementType element, std::vector<long> extents, uint64_t fill = 0) : type(element) {
        rank = static_cast<int64_t>(extents.size());
        const long width = kxtl::getElementByteWidth(element);
        long stride = width;
        for (int64_t i = rank - 1; i >= 0; --i) {
            shape[i] = extents[static_cast<size_t>(i)];
            strides[i] = stride;
            stride *= extents[static_cast<size_t>(i)];
        }
        bytes = static_cast<uint64_t>(stride);
        words.assign((bytes + 7) / 8, fill);
    }
    template <class T>
    void put(size_t index, T value) {
        std::memcpy(reinterpret_cast<char*>(words.data()) + index * sizeof(T), &value, sizeof(T));
    }
    int64_t word(size_t index) const { return static_cast<int64_t>(words[index]); }

    kxtl::Tensor tensor() {
        return kxtl::Tensor(ude::ArrayRef<long>(shape, static_cast<size_t>(rank)),
                            ude::ArrayRef<long>(strides, static_cast<size_t>(rank)), type, 0,
                            kxtl::Storage::createExternal(
                                ude::MutableArrayRef<char>(reinterpret_cast<char*>(words.data()), bytes), 0, 0));
    }
    ude::Value value() {
        ude::Value v{};
        v.tag = ude::TypeTag::Tensor;
        v.payload[ude::descriptor::elementType] = static_cast<uint64_t>(type);
        v.payload[ude::descriptor::rank] = static_cast<uint64_t>(rank);
        v.payload[ude::descriptor::shape] = reinterpret_cast<uintptr_t>(shape);
        v.payload[ude::descriptor::strides] = reinterpret_cast<uintptr_t>(strides);
        v.payload[ude::descriptor::data] = reinterpret_cast<uintptr_t>(words.data());
        v.payload[ude::descriptor::byteSize] = bytes;
        return v;
    }
};

// A region tensor [n, 4] of si32.
inline HostTensor roi_tensor(std::vector<std::vector<int32_t>> rows) {
    HostTensor t(kxtl::ElementType::si32, {static_cast<long>(rows.size()), 4});
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t i = 0; i < 4; ++i) t.put<int32_t>(r * 4 + i, rows[r][i]);
    return t;
}

}  // namespace kxrt4_jit::testing
