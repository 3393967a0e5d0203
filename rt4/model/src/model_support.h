// What the object model needs of the runtime's foundation: statuses, the
// fatal stop, the misaligned-pointer check, logging under a target, object
// ids, the march's bus word, NMU cache maintenance and the shape-cache setting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "kxrt4/kxrt4_model.h"

namespace kxrt4_model {

inline constexpr Kxrt4Status kOk = KXRT4_STATUS_OK;
inline constexpr Kxrt4Status kDynamicValue = KXRT4_STATUS_DYNAMIC_VALUE;
inline constexpr Kxrt4Status kNullObject = KXRT4_STATUS_NULL_OBJECT;
inline constexpr Kxrt4Status kInvalidArgument = KXRT4_STATUS_INVALID_ARGUMENT;
inline constexpr Kxrt4Status kNotFound = KXRT4_STATUS_NOT_FOUND;
inline constexpr Kxrt4Status kBadData = KXRT4_STATUS_BAD_DATA;
inline constexpr Kxrt4Status kInternalError = KXRT4_STATUS_INTERNAL_ERROR;
inline constexpr Kxrt4Status kNotImplemented = KXRT4_STATUS_NOT_IMPLEMENTED;

// An internal failure: a status and its message (already logged when made).
struct Error {
    Kxrt4Status status = kOk;
    std::string message;
};

// Stops the process: a programming error or a broken invariant.
[[noreturn]] void Fatal(std::string_view message);

// Stops the process unless p is a multiple of alignment.
void CheckAligned(const void* p, size_t alignment);

// Logs at error level under the target and returns the error value; the
// record names the caller's file and line.
Error MakeError(Kxrt4Status status, std::string_view target, std::string message,
                const char* file = __builtin_FILE(), uint32_t line = __builtin_LINE());
void LogError(std::string_view target, std::string_view message,
              const char* file = __builtin_FILE(), uint32_t line = __builtin_LINE());

// The process-wide object-id counter (first id 1000).
uint64_t NextObjectId();

// Bus word of the process's NMU march (32 or 64 bytes); stops the process
// while no march is fixed.
uint64_t BusWordSize();

void NmuCacheClean(uint64_t address, uint64_t size);
void NmuCacheInvalidate(uint64_t address, uint64_t size);
void MapInfoInsert(uint64_t address, uint64_t size, const Kxrt4NmuMapInfo* infos, uint64_t count);
void MapInfoRemove(uint64_t address, uint64_t size);

// KXRT4_FLUSH_SHAPE_CACHE: when on, shape cache maintenance is skipped.
bool FlushShapeCacheEnabled();

// "0x" and lowercase hexadecimal digits.
std::string Hex(uint64_t v);

}  // namespace kxrt4_model
