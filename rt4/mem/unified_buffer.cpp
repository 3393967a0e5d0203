/*
 * Allocates NMU memory shared by host and cores, fills it from a byte span or a file, and frees it
 * again. All the factories go through one allocation step, which for a guarded block adds
 * read-only pages on both sides and hands out a pointer past the first of them; the way back to
 * the real start is needed when the block is freed. Loading runs through a small copier that can
 * feed a CRC object on the way, and the cache is cleaned once all bytes are in. A block has one
 * owner, and a move leaves the source empty.
 */
#include "unified_buffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <variant>

#include <fmt/format.h>

#include "nmu_memory.hpp"
#include "os.hpp"
#include "panic.hpp"

namespace kxrt4_mem {
namespace {

constexpr const char* kTarget = "kxrt4_mem::unified";
// A file is read in pieces of two CRC blocks into memory that stays in the
// second-level cache, and copied from there into the block: the copy takes
// the CRC-32C on its way when the sections are checked, and moves the bytes
// the same way when they are not, so the check costs its folding alone.
constexpr uint64_t kReadPiece = 2 * kxrt4::Crc32cBlocks::kBlockBytes;

// Copies bytes into the block from its start on, through crcs when given.
class BlockFiller {
public:
    // Start has to come before the first CopyIn, because CopyIn is given no destination. The
    // filler keeps no length of its own, so the copies together must not exceed the one passed
    // here.
    BlockFiller(uint8_t* data, uint64_t length, kxrt4::Crc32cBlocks* crcs) : data_(data), crcs_(crcs) {
        if (crcs_) crcs_->Start(data, length);
    }
    void Copy(const uint8_t* bytes, uint64_t length) {
        if (crcs_) {
            crcs_->CopyIn(bytes, length);
        } else {
            kxrt4::copy_bytes(data_ + done_, bytes, length);
        }
        done_ += length;
    }

private:
    uint8_t* data_;
    kxrt4::Crc32cBlocks* crcs_;
    uint64_t done_ = 0;
};

// The default argument is evaluated where Fail is called, so the log record points at the failing
// line instead of this helper.
kxrt4::AnyError Fail(kxrt4::Status status, std::string message,
                     kxrt4::source_location location = kxrt4::source_location::current()) {
    return kxrt4::make_logged_error(status, kTarget, std::move(message), location);
}

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::string AllocError::debug_text() const { return fmt::format("AllocError {{ len: {} }}", len); }

UnifiedBuffer::UnifiedBuffer(UnifiedBuffer&& other) noexcept
    : data_(other.data_), length_(other.length_), kind_(other.kind_) {
    // Emptying the source keeps its destructor from freeing the block a second time.
    other.data_ = nullptr;
    other.length_ = 0;
}

UnifiedBuffer& UnifiedBuffer::operator=(UnifiedBuffer&& other) noexcept {
    if (this != &other) {
        // The old block is freed before its pointer is overwritten; the check above keeps a
        // self-move from freeing the block it should keep.
        release();
        data_ = other.data_;
        length_ = other.length_;
        kind_ = other.kind_;
        other.data_ = nullptr;
        other.length_ = 0;
    }
    return *this;
}

// An exact block starts at its data. For a guarded one with 4096-byte pages the allocation begins
// 40960 bytes earlier, and that address, not data_, is the one to free.
uint8_t* UnifiedBuffer::base() const {
    if (data_ == nullptr || kind_ == Kind::Exact) return data_;
    return data_ - kGuardPages * kxrt4_os::mem::page_size();
}

void UnifiedBuffer::release() {
    if (data_ == nullptr) return;
    // The guard pages go with the block; their protection is not undone.
    nmu_free(base());
    data_ = nullptr;
    length_ = 0;
}

// Returns a null buffer on failure without logging, so that each caller picks its own report.
// Guarded example with 4096-byte pages: 5000 bytes round up to 8192, and 20 guard pages add 81920,
// so 90112 are requested.
UnifiedBuffer::Allocated UnifiedBuffer::allocate(uint64_t length, const char* label, uint32_t flag_word,
                                                 Kind kind) {
    Allocated result;
    const uint64_t page = kxrt4_os::mem::page_size();
    uint64_t total = length;
    if (kind == Kind::Guarded) {
        const uint64_t guards = 2 * kGuardPages * page;
        // Rounding up can add page - 1 bytes and the guards come on top; a sum past 64 bits would
        // wrap to a small allocation, so such a length is refused.
        if (length > UINT64_MAX - (page - 1) - guards) {
            result.error = AllocError{length};
            return result;
        }
        total = kxrt4_os::mem::align_up_to_page_size(length) + guards;
    }
    // Set before the attempt and left in place on success, so a caller must test the buffer, not
    // the error.
    result.error = AllocError{total};
    if (length == 0) return result;
    auto allocated = nmu_alloc_with_label(total, flag_word, label);
    if (std::holds_alternative<NmuAllocError>(allocated)) return result;
    auto* start = static_cast<uint8_t*>(std::get<void*>(allocated));
    if (kind == Kind::Exact) {
        result.buffer.reset(new UnifiedBuffer(start, length, kind));
        return result;
    }
    // Page protection works on whole pages, so the guards cannot be placed around an unaligned
    // start.
    if (reinterpret_cast<uintptr_t>(start) % page != 0) kxrt4::fatal_stop("Assuming address is page aligned");
    kxrt4_os::mem::protect_read_only(start, kGuardPages * page);
    kxrt4_os::mem::protect_read_only(start + total - kGuardPages * page, kGuardPages * page);
    result.buffer.reset(new UnifiedBuffer(start + kGuardPages * page, length, kind));
    return result;
}

// Of the caller's flags only the plain bit is passed on; the exact bit selects the kind. Flags 1
// become 9 and a guarded block, flags 5 become 13 and an exact one.
UnifiedBuffer::Allocated UnifiedBuffer::alloc_with_label(uint64_t length, const char* label, uint32_t flags) {
    if (flags & kFlagExact) return allocate(length, label, (flags & kFlagPlain) | 12, Kind::Exact);
    return allocate(length, label, (flags & kFlagPlain) | 8, Kind::Guarded);
}

kxrt4::Result<UnifiedBuffer> UnifiedBuffer::new_block(uint64_t length, const char* label, uint32_t flag_word) {
    if (length == 0) return Fail(kxrt4::Status::InvalidArgument, "Len cannot be empty");
    Allocated a = allocate(length, label, flag_word, Kind::Guarded);
    if (!a.buffer) return Fail(kxrt4::Status::ResourceExhausted, a.error.debug_text());
    // Moving out empties the object that a still holds, so its destruction at return frees
    // nothing.
    return std::move(*a.buffer);
}

kxrt4::Result<UnifiedBuffer> UnifiedBuffer::from_slice(std::span<const uint8_t> bytes, const char* label,
                                                      kxrt4::Crc32cBlocks* crcs) {
    // Refused here because allocate would answer a zero length with a null buffer, which reads as
    // exhausted memory.
    if (bytes.empty()) return Fail(kxrt4::Status::InvalidArgument, "Data cannot be empty");
    Allocated a = alloc_with_label(bytes.size(), label, kFlagPlain);
    // Not logged here: the caller says what could not be loaded (or, for a
    // model given by address, reports the status alone).
    if (!a.buffer) return kxrt4::AnyError(kxrt4::Status::ResourceExhausted, a.error.debug_text());
    BlockFiller(a.buffer->data(), a.buffer->length(), crcs).Copy(bytes.data(), bytes.size());
    // Must follow the whole copy: bytes written after the clean could still sit in the CPU cache
    // when a core reads the memory.
    nmu_cache_clean(a.buffer->data(), a.buffer->length());
    return std::move(*a.buffer);
}

kxrt4::Result<UnifiedBuffer> UnifiedBuffer::from_file(const std::string& file_name, const char* label,
                                                     kxrt4::Crc32cBlocks* crcs) {
    struct stat st {};
    if (::stat(file_name.c_str(), &st) != 0)
        return Fail(kxrt4::Status::InvalidArgument, fmt::format("Cannot get file `{}` length: {}", file_name,
                                                                kxrt4_os::os_error_text(errno)));
    // Opening a FIFO or a device waits for a peer or has side effects, and a
    // model is only ever a regular file: refuse before opening.
    if (!S_ISREG(st.st_mode))
        return Fail(kxrt4::Status::InvalidArgument,
                    fmt::format("Cannot open file `{}`: not a regular file", file_name));
    // O_NONBLOCK keeps the open from waiting if the path has become a FIFO since the stat call; it
    // does not change reads of a regular file.
    const int fd = ::open(file_name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return Fail(kxrt4::Status::InvalidArgument,
                    fmt::format("Cannot open file `{}`: {}", file_name, kxrt4_os::os_error_text(errno)));
    FdCloser closer{fd};
    return from_open_file(fd, static_cast<uint64_t>(st.st_size), file_name, label, crcs);
}

kxrt4::Result<UnifiedBuffer> UnifiedBuffer::from_open_file(int fd, uint64_t length, const std::string& file_name,
                                                          const char* label, kxrt4::Crc32cBlocks* crcs) {
    if (length == 0)
        return Fail(kxrt4::Status::BadData, fmt::format("Cannot read entire file to memory: file `{}` is empty",
                                                        file_name));
    // A file of a few pages is read at once: advice about its pages would
    // cost more than the pages themselves.
    const bool few_pages = length <= kFewPagesBytes;
    if (!few_pages) kxrt4_os::io::advise(fd, POSIX_FADV_SEQUENTIAL);
    Allocated a = alloc_with_label(length, label, kFlagPlain);
    if (!a.buffer)
        return Fail(kxrt4::Status::ResourceExhausted, fmt::format("Cannot malloc nmu memory with length {} bytes: {}",
                                                                  length, a.error.debug_text()));
    const uint64_t piece_bytes = std::min(length, kReadPiece);
    // The nothrow form turns a failed allocation into a status instead of an exception.
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[piece_bytes]);
    if (!piece)
        return Fail(kxrt4::Status::ResourceExhausted, fmt::format("Cannot read file `{}`: no memory for a piece of {} bytes",
                                                                  file_name, piece_bytes));
    BlockFiller filler(a.buffer->data(), length, crcs);
    uint64_t done = 0;
    while (done < length) {
        const uint64_t want = std::min(length - done, piece_bytes);
        uint64_t got = 0;
        // One read may return fewer bytes than asked, so the piece is filled up first. Each copy
        // but the last then hands over exactly two CRC blocks.
        while (got < want) {
            const ssize_t n = ::read(fd, piece.get() + got, want - got);
            if (n < 0) {
                if (errno == EINTR) continue;
                return Fail(kxrt4::Status::BadData, "Cannot read entire file to memory: " +
                                                        kxrt4_os::os_error_text(errno));
            }
            // End of file before the expected length, as when the file shrank after its size was
            // taken. Bytes added since then are not read.
            if (n == 0)
                return Fail(kxrt4::Status::BadData, "Cannot read entire file to memory: failed to fill whole buffer");
            got += static_cast<uint64_t>(n);
        }
        filler.Copy(piece.get(), got);
        done += got;
    }
    // Done after the last read, when the data is already in the block and the cached pages are no
    // longer needed for it.
    if (!few_pages) kxrt4_os::io::drop_file_cache(fd);
    nmu_cache_clean(a.buffer->data(), a.buffer->length());
    return std::move(*a.buffer);
}

}  // namespace kxrt4_mem
