/*
 * Keeps free record blocks on a bounded stack and decodes the payload of binary records. A store's
 * stack lies either in a heap array or in the same mapping as the store itself, and in_page tells
 * teardown which. Blocks still stacked at destruction go back to the shared block pool.
 */
#include "log_msg.h"

#include "record_block_pool.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

#include <cstdlib>
#include <cstring>

namespace vantor::vnlog {

BlockStore::BlockStore(int32_t size, int32_t cap) : block_size(size), capacity(cap) {
    if (capacity > 0) items = new char*[capacity];
}

BlockStore::~BlockStore() {
    while (top >= 0) RecordBlockPool::Blocks().Give(items[top--]);
    if (!in_page) delete[] items;
}

BlockStore* BlockStore::MakeInPage(int32_t size, int32_t cap) {
    const long page = ::sysconf(_SC_PAGESIZE);
    if (page <= 0 || cap <= 0) return nullptr;
    const size_t stack_at = (sizeof(BlockStore) + alignof(char*) - 1) / alignof(char*) * alignof(char*);
    const size_t wanted = stack_at + static_cast<size_t>(cap) * sizeof(char*);
    // Rounded up to whole pages: with 4096-byte pages, 8064 bytes wanted become 8192.
    const size_t length = (wanted + static_cast<size_t>(page) - 1) / static_cast<size_t>(page) *
                          static_cast<size_t>(page);
    void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    // Capacity 0 keeps the constructor from allocating an array; the stack behind the header is
    // attached next.
    auto* store = new (mapped) BlockStore(size, 0);
    store->items = reinterpret_cast<char**>(static_cast<char*>(mapped) + stack_at);
    store->capacity = cap;
    store->in_page = true;
    return store;
}

void BlockStore::Destroy(BlockStore* store) {
    if (store == nullptr) return;
    if (!store->in_page) {
        delete store;
        return;
    }
    const long page = ::sysconf(_SC_PAGESIZE);
    // Recomputes the mapped length from items and capacity, so neither may change after
    // MakeInPage.
    const size_t wanted = reinterpret_cast<char*>(store->items + store->capacity) -
                          reinterpret_cast<char*>(store);
    const size_t length = (wanted + static_cast<size_t>(page) - 1) / static_cast<size_t>(page) *
                          static_cast<size_t>(page);
    store->~BlockStore();
    ::munmap(store, length);
}

// Blocks already stacked stay until destruction; Push and Pop then refuse.
void BlockStore::Close() {
    std::lock_guard<std::mutex> lock(mutex);  // exit wait: kFewStores
    closed = true;
}

namespace {
int32_t ReadBigEndian32(const char* p) {
    // Through unsigned char, so that a byte of 0x80 or more is not sign-extended over the higher
    // ones.
    auto b = [p](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(p[i])); };
    return static_cast<int32_t>((b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3));
}
}  // namespace

bool ReadBinaryPayload(const LogMsg& msg, BinaryPayload& out) {
    const LogBuf& buf = msg.log_buf;
    const char* payload = buf.payload_addr;
    const char* end = payload + buf.payload_size;
    if (!msg.log_info.binary_log || buf.payload_size <= 0 || end > buf.end_addr) return false;
    const char* nul = static_cast<const char*>(std::memchr(payload, '\0', end - payload));
    if (nul == nullptr || end - (nul + 1) < 8) return false;
    out.description = payload;
    out.requested_length = ReadBigEndian32(nul + 1);
    out.stored_length = ReadBigEndian32(nul + 5);
    out.data = reinterpret_cast<const uint8_t*>(nul + 9);
    // A 20-byte payload described as "abc" has its data at offset 12, so at most 8 stored bytes
    // pass. On failure out may already be partly filled.
    if (out.stored_length < 0 || out.stored_length > end - (nul + 9)) return false;
    return true;
}

}  // namespace vantor::vnlog
