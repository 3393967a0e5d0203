// The tensor library's kernels by registration name, as a host finds them
// (the reference library from UDE_LIBRARY_MAIN, the fast platform library
// from its handle), and the descriptors a host gives them.
#pragma once

#include <cstdint>
#include <string>

#include "kxtl/element_type.h"
#include "kxtl/library_manager.h"
#include "ude/kernel.h"
#include "ude/library.h"
#include "ude/value.h"

namespace kx_bench {

enum class Library { reference, fast };

// The first kernel of that name in the library, or null.
inline const ude::Kernel* Find(Library which, const std::string& name) {
    static ude::Library* reference = [] {
        std::int64_t first = 0, second = 0;
        return UDE_LIBRARY_MAIN(&first, &second);
    }();
    ude::Library* library = which == Library::reference ? reference : kxtl::getQvxHandle();
    if (library == nullptr) return nullptr;
    for (const auto& kernel : library->kernels)
        if (kernel->name != nullptr && name == kernel->name) return kernel.get();
    return nullptr;
}

// A host's descriptor of an f32 vector: one extent, one byte stride, bytes
// from its first element.
inline ude::Value F32Vector(long* shape, long* strides, const float* data, std::uint64_t bytes) {
    ude::Value value{};
    value.tag = ude::TypeTag::Tensor;
    value.payload[ude::descriptor::elementType] = kxtl::getElementTypeCode(kxtl::ElementType::f32);
    value.payload[ude::descriptor::rank] = 1;
    value.payload[ude::descriptor::shape] = reinterpret_cast<std::uintptr_t>(shape);
    value.payload[ude::descriptor::strides] = reinterpret_cast<std::uintptr_t>(strides);
    value.payload[ude::descriptor::data] = reinterpret_cast<std::uintptr_t>(data);
    value.payload[ude::descriptor::byteSize] = bytes;
    return value;
}

}  // namespace kx_bench
