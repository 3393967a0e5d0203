// What a look from outside finds of a process: its mappings, the system
// call each of its threads is in, and the words on a thread's stack. For the
// judges of where a child waits (child_process.h, runtime_limits.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kx_test {

// A mapping of a process's, as its maps file gives it.
struct Mapping {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    char perms[5] = {};
    std::uintptr_t offset = 0;
    std::string line;
    bool Holds(std::uintptr_t at) const { return at >= begin && at < end; }
    bool Writable() const { return perms[1] == 'w'; }
    bool Executable() const { return perms[2] == 'x'; }
    // Memory the process mapped for itself, outside every file.
    bool Anonymous() const { return line.find('/') == std::string::npos && line.find('[') == std::string::npos; }
    // The file it maps, "" for none.
    std::string Path() const;
};

std::vector<Mapping> Mappings(pid_t pid);

// The mapping of mappings that holds at, or null.
const Mapping* Holding(const std::vector<Mapping>& mappings, std::uintptr_t at);

// The writable data of the file whose path holds file: its writable
// mappings and its zero-filled part, the anonymous mapping that starts where
// the last of them ends.
std::vector<const Mapping*> DataOf(const std::vector<Mapping>& mappings, const char* file);

// A system call a thread is in: its first argument (a futex's word), and
// its stack pointer and program counter as the call was made.
struct ThreadCall {
    std::uintptr_t word;
    std::uintptr_t sp;
    std::uintptr_t pc;
    pid_t thread;
};

// The calls numbered call that the threads of pid are in.
std::vector<ThreadCall> CallsOf(pid_t pid, long call);
std::vector<ThreadCall> FutexWaits(pid_t pid);

// Up to count words of pid's memory from at (a stack pointer) on; fewer
// where the memory ends.
std::vector<std::uintptr_t> WordsFrom(pid_t pid, std::uintptr_t at, size_t count);

}  // namespace kx_test
