/*
 * Builds a fixed-length binary from two caller records and a hash of the map's points, and
 * remembers each generation for tests to inspect. The exported functions share one State, reached
 * through Get() and used under its mutex. A generation stores its records before it looks at the
 * forced failure or the map, so a failed call can still be read back, unless a null argument ended
 * it first.
 */
#include "kx_warpbin.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

struct State {
    std::mutex mutex;
    int32_t fail = 0;
    bool have_records = false;
    uint8_t size_record[KX_WARPBIN_SIZE_RECORD_LEN] = {};
    uint8_t map_record[KX_WARPBIN_MAP_RECORD_LEN] = {};
    int32_t mode = 0;
    int32_t live = 0;
};

// Constructed on the first call; the language makes that safe when several threads arrive at once.
State& Get() {
    static State state;
    return state;
}

uint64_t Fnv1a(const uint8_t* bytes, uint64_t size) {
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (uint64_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace

int32_t kxn_gen_gdc_cfg(const void* size_record, const void* map_record, int32_t mode, void** buffer,
                        uint64_t* size) {
    if (size_record == nullptr || map_record == nullptr || buffer == nullptr || size == nullptr) return -1;
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    std::memcpy(s.size_record, size_record, sizeof(s.size_record));
    std::memcpy(s.map_record, map_record, sizeof(s.map_record));
    s.mode = mode;
    s.have_records = true;
    // Returns with *buffer and *size untouched, as the other failures do.
    if (s.fail != 0) return s.fail;
    const auto* map = static_cast<const uint8_t*>(map_record);
    int32_t width = 0;
    int32_t height = 0;
    const uint8_t* points = nullptr;
    std::memcpy(&width, map + 8, 4);
    std::memcpy(&height, map + 12, 4);
    // Copied bytewise, so the caller's record needs no particular alignment.
    std::memcpy(&points, map + 296, sizeof(points));
    if (points == nullptr || width <= 0 || height <= 0) return -1;
    auto* out = static_cast<uint8_t*>(std::malloc(KX_WARPBIN_BINARY_LEN));
    if (out == nullptr) return -12;
    std::memcpy(out, "KXGDCCFG", 8);
    std::memcpy(out + 8, size_record, KX_WARPBIN_SIZE_RECORD_LEN);
    std::memcpy(out + 8 + KX_WARPBIN_SIZE_RECORD_LEN, map, 296);
    // Widened before multiplying, so that large maps do not overflow 32 bits; a 3 by 2 map hashes
    // 3 * 2 * 16 = 96 bytes.
    const uint64_t hash = Fnv1a(points, static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 16);
    std::memcpy(out + 8 + KX_WARPBIN_SIZE_RECORD_LEN + 296, &hash, 8);
    ++s.live;
    *buffer = out;
    *size = KX_WARPBIN_BINARY_LEN;
    return 0;
}

void kxn_free_gdc_cfg(void* buffer) {
    // Leaves the live count alone, since no generation counted a null buffer.
    if (buffer == nullptr) return;
    std::free(buffer);
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    --s.live;
}

void kxn_warpbin_test_fail(int32_t code) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.fail = code;
}

int32_t kxn_warpbin_test_last_records(uint8_t size_record[KX_WARPBIN_SIZE_RECORD_LEN],
                                      uint8_t map_record[KX_WARPBIN_MAP_RECORD_LEN], int32_t* mode) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.have_records) return -1;
    // Each output is optional: a null one is skipped.
    if (size_record != nullptr) std::memcpy(size_record, s.size_record, sizeof(s.size_record));
    if (map_record != nullptr) std::memcpy(map_record, s.map_record, sizeof(s.map_record));
    if (mode != nullptr) *mode = s.mode;
    return 0;
}

int32_t kxn_warpbin_test_live_buffers(void) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.live;
}

// The live count is kept, so buffers still out remain counted after a reset.
void kxn_warpbin_test_reset(void) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.fail = 0;
    s.have_records = false;
}
