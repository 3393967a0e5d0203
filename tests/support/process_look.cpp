#include "process_look.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <sys/uio.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace kx_test {

std::string Mapping::Path() const {
    const size_t slash = line.find('/');
    return slash == std::string::npos ? std::string() : line.substr(slash);
}

std::vector<Mapping> Mappings(pid_t pid) {
    std::vector<Mapping> mappings;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    Mapping mapping;
    while (std::getline(maps, mapping.line))
        if (std::sscanf(mapping.line.c_str(), "%" SCNxPTR "-%" SCNxPTR " %4s %" SCNxPTR, &mapping.begin, &mapping.end,
                        mapping.perms, &mapping.offset) == 4)
            mappings.push_back(mapping);
    return mappings;
}

const Mapping* Holding(const std::vector<Mapping>& mappings, std::uintptr_t at) {
    for (const Mapping& mapping : mappings)
        if (mapping.Holds(at)) return &mapping;
    return nullptr;
}

std::vector<const Mapping*> DataOf(const std::vector<Mapping>& mappings, const char* file) {
    std::vector<const Mapping*> data;
    for (const Mapping& mapping : mappings)
        if (mapping.Writable() && mapping.line.find(file) != std::string::npos) data.push_back(&mapping);
    if (data.empty()) return data;
    const std::uintptr_t end = data.back()->end;
    for (const Mapping& mapping : mappings)
        if (mapping.begin == end && mapping.Writable() && mapping.Anonymous()) data.push_back(&mapping);
    return data;
}

std::vector<ThreadCall> CallsOf(pid_t pid, long call) {
    std::vector<ThreadCall> calls;
    if (pid <= 0) return calls;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) return calls;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        // The call's number, its six arguments, the stack pointer and the
        // program counter.
        std::ifstream in(tasks + "/" + entry->d_name + "/syscall");
        long number = -1;
        std::string fields[8];
        if (!(in >> number) || number != call) continue;
        bool whole = true;
        for (std::string& field : fields) whole = whole && static_cast<bool>(in >> field);
        if (!whole) continue;
        const auto hex = [](const std::string& field) {
            return static_cast<std::uintptr_t>(std::strtoull(field.c_str(), nullptr, 16));
        };
        calls.push_back({hex(fields[0]), hex(fields[6]), hex(fields[7]), static_cast<pid_t>(std::atol(entry->d_name))});
    }
    ::closedir(dir);
    return calls;
}

std::vector<ThreadCall> FutexWaits(pid_t pid) { return CallsOf(pid, SYS_futex); }

std::vector<std::uintptr_t> WordsFrom(pid_t pid, std::uintptr_t at, size_t count) {
    std::vector<std::uintptr_t> words(count);
    // Read page by page: a stack may end before count words do.
    size_t got = 0;
    while (got < count) {
        const std::uintptr_t from = at + got * sizeof(std::uintptr_t);
        const size_t page_left = (4096 - from % 4096) / sizeof(std::uintptr_t);
        const size_t want = std::min(count - got, std::max<size_t>(page_left, 1));
        iovec local{words.data() + got, want * sizeof(std::uintptr_t)};
        iovec remote{reinterpret_cast<void*>(from), want * sizeof(std::uintptr_t)};
        const ssize_t read = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
        if (read <= 0) break;
        got += static_cast<size_t>(read) / sizeof(std::uintptr_t);
        if (static_cast<size_t>(read) < want * sizeof(std::uintptr_t)) break;
    }
    words.resize(got);
    return words;
}

}  // namespace kx_test
