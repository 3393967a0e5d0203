// Read-only shared mappings of files, for reading a model header without
// copying the file.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kxrt4_memmap2 {

class ReadOnlyMap {
public:
    // Maps [offset, offset + length) of the open file; the file offset handed
    // to the system is rounded down to the page size. "" on success, else
    // the system error's text.
    std::string Map(int fd, uint64_t offset, uint64_t length);
    ReadOnlyMap() = default;
    ReadOnlyMap(const ReadOnlyMap&) = delete;
    ReadOnlyMap& operator=(const ReadOnlyMap&) = delete;
    ~ReadOnlyMap() { Unmap(); }
    void Unmap();
    std::span<const uint8_t> bytes() const { return {data_, length_}; }

private:
    void* start_ = nullptr;
    uint64_t mapped_ = 0;
    const uint8_t* data_ = nullptr;
    uint64_t length_ = 0;
};

}  // namespace kxrt4_memmap2
