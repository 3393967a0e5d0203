/*
 * Builds a snapshot of ION heap use and of the processes behind it from the kernel's debug text.
 * ReadMemInfo looks for heap headings and hands the open file to ParseHeapSection, which reads on
 * from there and adds to the totals through AddClientUsage. Both advance the same stream and share
 * one line buffer. Afterwards each process found gets its resident size from /proc, and those
 * without one are dropped. The process map adds up between calls, so the caller clears it after
 * each use.
 */
#include "mem_info.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "monitor_util.h"
#include "system_paths.h"

namespace vantor::qvx {

namespace {

// The position in this table is the heap index used throughout, so its order must match
// kHeapLabels: id 2 is index 2, "carveout".
constexpr int kHeapIds[kIonHeapCount] = {6, 4, 2, 10, 5};
const char* const kHeapLabels[kIonHeapCount] = {"cma_reserved", "ion_cma", "carveout",
                                                "ion_uncache", "custom"};

// Cuts the name to 23 bytes, which leaves room for the terminator in the 24-byte field.
void SetName(ProcessMem& process, std::string_view name) {
    const size_t n = name.size() < sizeof process.name - 1 ? name.size() : sizeof process.name - 1;
    std::memcpy(process.name, name.data(), n);
    process.name[n] = '\0';
}

// An optional '-' and at least one digit, within a signed 32-bit value.
bool ParseInt32(std::string_view word, int32_t& value) {
    bool negative = false;
    if (!word.empty() && word[0] == '-') {
        negative = true;
        word.remove_prefix(1);
    }
    uint64_t magnitude = 0;
    // The sign is already removed, and the largest magnitude, 2147483648, has 10 digits. Longer
    // words are refused before they are parsed.
    if (word.size() > 10 || !ParseUint64(word, magnitude)) return false;
    if (magnitude > (negative ? 2147483648ull : 2147483647ull)) return false;
    // Negated in 64 bits, because 2147483648 does not fit a positive int32_t although -2147483648
    // is valid.
    value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                     : static_cast<int32_t>(magnitude);
    return true;
}

// Words of a line cut at blanks; the line end is trimmed off the last one.
std::vector<std::string_view> Words(const char* line) {
    std::vector<std::string_view> words;
    // Runs of blanks give empty pieces, which are dropped, so a word's position matches its column
    // however wide the padding is.
    for (std::string_view word : Split(line, ' ')) {
        size_t begin = 0;
        size_t end = word.size();
        while (begin < end && std::strchr(" \t\r\n\v\f", word[begin])) ++begin;
        while (end > begin && std::strchr(" \t\r\n\v\f", word[end - 1])) --end;
        if (end > begin) words.push_back(word.substr(begin, end - begin));
    }
    return words;
}

}  // namespace

int IonHeapIndex(int heap_id) {
    for (int i = 0; i < kIonHeapCount; ++i) {
        if (kHeapIds[i] == heap_id) return i;
    }
    return -1;
}

// The index is not checked: it must come from IonHeapIndex and not be -1.
const char* IonHeapLabel(int heap) { return kHeapLabels[heap]; }

// Creates the process entry on first sight. Several buffers of one process add up: 4096 and then
// 8192 bytes give 12288.
void MemInfo::AddClientUsage(int heap, int32_t pid, uint64_t bytes) {
    processes[pid].ion_bytes += bytes;
    ion_used[heap] += bytes;
}

// Moves through four states in order: the heap's total size, the client summary, the column header
// of the allocation table, and its rows. The file is left after the line that ended the section,
// so ReadMemInfo continues from there.
void MemInfo::ParseHeapSection(int heap, char* line, size_t line_size, FILE* file) {
    enum class State { kTotal, kClients, kHeader, kRows } state = State::kTotal;
    long client_col = -1, tgid_col = -1, size_col = -1, type_col = -1;
    bool seen_row = false;
    while (std::fgets(line, static_cast<int>(line_size), file) != nullptr) {
        if (line[0] == '-' || line[0] == '=') continue;
        if (state == State::kTotal) {
            const char* total = std::strstr(line, "heap total size");
            unsigned long value = 0;
            if (total != nullptr && std::sscanf(total, "heap total size %lu", &value) == 1) {
                ion_total[heap] = value;
                ion_used[heap] = 0;
                state = State::kClients;
            }
            continue;
        }
        if (state == State::kClients) {
            char name[24] = {};
            int pid = 0;
            unsigned long bytes = 0;
            // The first word is skipped, and %23s keeps the name within its 24 bytes. Lines that
            // do not fit are ignored until one mentions allocations.
            if (std::sscanf(line, "%*s %23s %d %lu\n", name, &pid, &bytes) == 3) {
                AddClientUsage(heap, pid, bytes);
                SetName(processes[pid], name);
            } else if (std::strstr(line, "allocations") != nullptr) {
                state = State::kHeader;
            }
            continue;
        }
        const std::vector<std::string_view> words = Words(line);
        if (state == State::kHeader) {
            if (words.size() >= 4) {
                // Columns are found by their titles, so their order may vary. Without a tgid
                // column the rows can not be tied to processes, and the client summary stands.
                for (size_t i = 0; i < words.size(); ++i) {
                    const long col = static_cast<long>(i);
                    if (words[i] == "client") client_col = col;
                    if (words[i] == "tgid") tgid_col = col;
                    if (words[i] == "size") size_col = col;
                    if (words[i] == "type") type_col = col;
                }
            }
            if (words.size() >= 4 && client_col >= 0 && size_col >= 0 && type_col >= 0) {
                if (tgid_col < 0) break;
                state = State::kRows;
            } else if (std::strstr(line, "total") != nullptr) {
                break;
            }
            continue;
        }
        // Rows of the allocation table.
        const long last = std::max(client_col, std::max(tgid_col, size_col));
        int32_t pid = 0;
        uint64_t bytes = 0;
        const bool valid = words.size() >= 4 && static_cast<long>(words.size()) > last &&
                           ParseInt32(words[tgid_col], pid) && ParseUint64(words[size_col], bytes);
        if (!valid) {
            // Lines that do not parse are passed over before the first row, but after it the first
            // such line ends the table.
            if (seen_row || std::strstr(line, "total") != nullptr) break;
            continue;
        }
        if (!seen_row) {
            // The allocation table supersedes the client summary.
            processes.clear();
            ion_used[heap] = 0;
            seen_row = true;
        }
        AddClientUsage(heap, pid, bytes);
        SetName(processes[pid], words[client_col]);
    }
    // Keeps used at or below total: 120 used of 100 is stored as 100. The screen subtracts the two
    // as unsigned values, which would otherwise wrap to a huge free size.
    if (ion_used[heap] > ion_total[heap]) ion_used[heap] = ion_total[heap];
}

void MemInfo::ReadMemInfo() {
    FILE* file = std::fopen(SystemPath("/sys/kernel/debug/ion/heaps/all_heap_info").c_str(), "r");
    // If the file can not be opened, which usually takes root rights and a mounted debugfs, the
    // previous values are left as they are.
    if (file == nullptr) return;
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (line[0] == '-') continue;
        int heap_id = 0;
        if (std::sscanf(line, "the heap id is %d\n", &heap_id) != 1) continue;
        const int heap = IonHeapIndex(heap_id);
        if (heap >= 0) ParseHeapSection(heap, line, sizeof line, file);
    }
    // A process that has ended has no status file, and one without user memory has no VmRSS line;
    // both are removed. erase returns the next element, so the loop goes on with a valid iterator.
    for (auto it = processes.begin(); it != processes.end();) {
        bool found = false;
        const std::string path =
            SystemPath("/proc/" + std::to_string(it->first) + "/status");
        if (FILE* status = std::fopen(path.c_str(), "r")) {
            char status_line[64];
            while (std::fgets(status_line, sizeof status_line, status) != nullptr) {
                const char* rss = std::strstr(status_line, "VmRSS:");
                if (rss == nullptr) continue;
                unsigned long kb = 0;
                if (std::sscanf(rss, "VmRSS: %lu", &kb) == 1) {
                    it->second.rss_kb = kb;
                    found = true;
                }
                break;
            }
            std::fclose(status);
        }
        it = found ? std::next(it) : processes.erase(it);
    }
    std::fclose(file);
}

}  // namespace vantor::qvx
