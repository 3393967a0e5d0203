// Test double of the allocator's buffer lookup by virtual address.
#include <kx_nmu.h>

#include <cstdint>
#include <cstring>

extern "C" __attribute__((visibility("default"))) int kx_mem_get_buf_type_and_buf_with_vaddr(
    void* vaddr, uint32_t* type, void* buffer_record, int flags) {
    (void)flags;
    kx_nmu_test_block_t block;
    // A null out pointer or a failed block lookup gives -1 with neither output written.
    if (!type || !buffer_record || kx_nmu_test_find_block(vaddr, &block) != 0) return -1;
    *type = 1;
    // The 48-byte record is zeroed first, so bytes 20 to 23, between the 4-byte id and the start,
    // read as 0.
    auto* record = static_cast<uint8_t*>(buffer_record);
    std::memset(record, 0, 48);
    std::memcpy(record + 8, &block.size, 8);
    std::memcpy(record + 16, &block.id, 4);
    std::memcpy(record + 24, &block.start, 8);
    return 0;
}
