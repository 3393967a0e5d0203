// A test program whose children end through exit: in such a child the
// blocks of its parent's other threads, which it lacks, are reachable from
// nothing, so the leak check is off in it once it says so. Included once in
// each program that needs it.
#pragma once

#include <atomic>

#if defined(__SANITIZE_ADDRESS__)
namespace {
// Set in a child that ends through exit.
std::atomic<bool> leaks_unchecked{false};
}  // namespace

extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() {
    return leaks_unchecked.load() ? 1 : 0;
}
#endif

namespace {
// Said by a run's process that ends through exit with blocks of its
// parent's threads in it.
[[maybe_unused]] void LeaksUnchecked() {
#if defined(__SANITIZE_ADDRESS__)
    leaks_unchecked.store(true);
#endif
}
}  // namespace
