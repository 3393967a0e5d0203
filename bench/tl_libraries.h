// The tensor library's kernels by registration name, as a host finds them
// (the reference library from UDE_LIBRARY_MAIN, the fast platform library
// from its handle), and the descriptors a host gives them. An older build of
// the library may be loaded beside this one (KX_BENCH_OLD_KXTL, the path of
// its libkxtl), so that one process times both in interleaved rounds.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kxtl/element_type.h"
#include "kxtl/library_manager.h"
#include "ude/kernel.h"
#include "ude/library.h"
#include "ude/value.h"

namespace kx_bench {

// The reference library, the fast platform library, and the vector unit's
// kernels (kxtl::getVpuCHandle).
enum class Library { reference, fast, vector };

// This program's own library, or the older one.
enum class Build { current, old };

// The two libraries of a build.
struct Libraries {
    ude::Library* reference = nullptr;
    ude::Library* fast = nullptr;
};

// The older library's, loaded once with its own symbols ahead of this
// program's (each copy keeps its own state), after the check that it takes
// records as this one does; none when KX_BENCH_OLD_KXTL is unset or the
// library does not load.
inline Libraries OldLibraries() {
    static const Libraries old = [] {
        Libraries found;
        const char* path = std::getenv("KX_BENCH_OLD_KXTL");
        if (path == nullptr || *path == '\0') return found;
        void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        if (handle == nullptr) {
            std::fprintf(stderr, "KX_BENCH_OLD_KXTL: %s\n", dlerror());
            return found;
        }
        using Main = ude::Library* (*)(std::int64_t*, std::int64_t*);
        using Handle = ude::Library* (*)();
        using Abi = std::int64_t (*)();
        const auto abi = reinterpret_cast<Abi>(dlsym(handle, "UDE_ABI_CHECK"));
        const auto main = reinterpret_cast<Main>(dlsym(handle, "UDE_LIBRARY_MAIN"));
        const auto fast = reinterpret_cast<Handle>(dlsym(handle, "_ZN4kxtl12getQvxHandleEv"));
        if (abi == nullptr || main == nullptr || fast == nullptr || abi() != UDE_ABI_CHECK()) {
            std::fprintf(stderr, "KX_BENCH_OLD_KXTL: %s is no library of this record layout\n", path);
            return found;
        }
        std::int64_t first = 0, second = 0;
        found.reference = main(&first, &second);
        found.fast = fast();
        return found;
    }();
    return old;
}

// A function of the older library by its symbol, or null.
inline void* OldSymbol(const char* symbol) {
    if (OldLibraries().reference == nullptr) return nullptr;
    // The handle the loading above holds, found again.
    void* handle = dlopen(std::getenv("KX_BENCH_OLD_KXTL"), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD | RTLD_DEEPBIND);
    if (handle == nullptr) return nullptr;
    void* found = dlsym(handle, symbol);
    dlclose(handle);
    return found;
}

// Whether an older library is loaded beside this program's.
inline bool HasOldLibrary() { return OldLibraries().reference != nullptr; }

// The first kernel of that name in the library of that build, or null.
inline const ude::Kernel* Find(Library which, const std::string& name, Build build = Build::current) {
    static ude::Library* reference = [] {
        std::int64_t first = 0, second = 0;
        return UDE_LIBRARY_MAIN(&first, &second);
    }();
    ude::Library* library = nullptr;
    if (which == Library::vector && build == Build::old) {
        using Handle = ude::Library* (*)();
        const auto vector = reinterpret_cast<Handle>(OldSymbol("_ZN4kxtl13getVpuCHandleEv"));
        library = vector != nullptr ? vector() : nullptr;
    } else if (which == Library::vector) {
        library = kxtl::getVpuCHandle();
    } else if (build == Build::old) {
        library = which == Library::reference ? OldLibraries().reference : OldLibraries().fast;
    } else {
        library = which == Library::reference ? reference : kxtl::getQvxHandle();
    }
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
