// ION heap use and the memory of the processes that hold ION memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>

namespace vantor::qvx {

inline constexpr int kIonHeapCount = 5;

struct ProcessMem {
    uint64_t rss_kb = 0;
    uint64_t ion_bytes = 0;
    char name[24] = {};
};

struct MemInfo {
    uint64_t ion_total[kIonHeapCount] = {};
    uint64_t ion_used[kIonHeapCount] = {};
    // By process id, so that the screen lists them in a stable order.
    std::map<int32_t, ProcessMem> processes;

    void ReadMemInfo();
    void ParseHeapSection(int heap, char* line, size_t line_size, FILE* file);
    void AddClientUsage(int heap, int32_t pid, uint64_t bytes);
};

// The screen's label of a displayed heap; -1 for a heap id not displayed.
int IonHeapIndex(int heap_id);
const char* IonHeapLabel(int heap);

}  // namespace vantor::qvx
