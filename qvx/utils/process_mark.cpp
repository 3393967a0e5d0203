#include "qvx/utils/process_mark.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <new>

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

// The highest mark this process, or one it was forked from, took; a fork
// copies it, and a child's mark is drawn above it.
std::atomic<uint64_t> highest_mark{0};

// The mark, in a page the kernel empties in every child a fork makes; null
// until mapped, and where the kernel cannot empty it (kWithoutPage).
std::atomic<std::atomic<uint64_t>*> mark_page{nullptr};
std::atomic<uint64_t> stands_for_no_page{0};
constexpr std::atomic<uint64_t>* kWithoutPage = &stands_for_no_page;

std::atomic<uint64_t>* MarkPage() {
    std::atomic<uint64_t>* page = mark_page.load(std::memory_order_acquire);
    if (page != nullptr) return page;
    std::atomic<uint64_t>* made = kWithoutPage;
    const long page_size = ::sysconf(_SC_PAGESIZE);
    void* mapped = page_size > 0 ? ::mmap(nullptr, static_cast<size_t>(page_size), PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                                 : MAP_FAILED;
    if (mapped != MAP_FAILED) {
        if (::madvise(mapped, static_cast<size_t>(page_size), MADV_WIPEONFORK) == 0) {
            made = new (mapped) std::atomic<uint64_t>(0);
        } else {
            ::munmap(mapped, static_cast<size_t>(page_size));
        }
    }
    // Two first asks at once: one page is kept.
    if (mark_page.compare_exchange_strong(page, made, std::memory_order_acq_rel)) return made;
    if (made != kWithoutPage) ::munmap(static_cast<void*>(made), static_cast<size_t>(page_size));
    return page;
}

// Without the page: the pid in its namespace names the process. A process
// that ended and whose pid another one of its descendants took is not told
// apart then.
uint64_t IdentityMark() {
    struct stat pid_namespace {};
    const uint64_t space = ::stat("/proc/self/ns/pid", &pid_namespace) == 0 ? pid_namespace.st_ino : 0;
    return (space << 32 | static_cast<uint32_t>(::getpid())) | uint64_t{1} << 63;
}

// Mapped while the library loads, before the host can fork.
[[maybe_unused]] const uint64_t mark_at_load = ThisProcessMark();

}  // namespace

uint64_t ThisProcessMark() {
    std::atomic<uint64_t>* page = MarkPage();
    if (page == kWithoutPage) return IdentityMark();
    const uint64_t mark = page->load(std::memory_order_acquire);
    if (mark != 0) return mark;
    // Raised before the mark is set: a fork that copies the mark copies a
    // higher one here, and its child's mark is another.
    uint64_t taken = 0;
    const uint64_t drawn = highest_mark.fetch_add(1, std::memory_order_acq_rel) + 1;
    // Two first asks at once in a child: one mark is kept.
    if (page->compare_exchange_strong(taken, drawn, std::memory_order_acq_rel)) return drawn;
    return taken;
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
