/*
 * Maps a byte range of an open file for reading, starting at the page boundary below it and
 * exposing only the bytes asked for. The old mapping is dropped first, so a failed call leaves the
 * object empty.
 */
#include "file_map.h"

#include <sys/mman.h>

#include <cerrno>

#include "os.hpp"

namespace kxrt4_memmap2 {

std::string ReadOnlyMap::Map(int fd, uint64_t offset, uint64_t length) {
    Unmap();
    const uint64_t page = kxrt4_os::mem::page_size();
    const uint64_t remainder = offset % page;
    // mmap refuses a length of zero, so an empty range on a page boundary maps one byte.
    const uint64_t mapped = length + remainder == 0 ? 1 : length + remainder;
    void* start = ::mmap(nullptr, mapped, PROT_READ, MAP_SHARED, fd, static_cast<off_t>(offset - remainder));
    if (start == MAP_FAILED) return kxrt4_os::os_error_text(errno);
    start_ = start;
    mapped_ = mapped;
    data_ = static_cast<const uint8_t*>(start) + remainder;
    length_ = length;
    return {};
}

void ReadOnlyMap::Unmap() {
    if (start_ != nullptr) ::munmap(start_, mapped_);
    start_ = nullptr;
    data_ = nullptr;
    mapped_ = length_ = 0;
}

}  // namespace kxrt4_memmap2
