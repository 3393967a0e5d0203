// Shared body buffers and their import in another process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "child_process.h"
#include "kx_mem_stub.h"
#include "kx_qvx_sys.h"
#include "qvx/utils/serializer.h"

using namespace vantor::qvx;

namespace {

// Drives a Serializer and the descriptor functions over an allocator that counts its calls.
// TryMallocKxmBuffer gives a Serializer its body buffer, SerializeBuffer turns an address into a
// descriptor, and DeSerializeBuffer maps that descriptor again and notes the mapping in an owner,
// whose Release frees it. Counts and forced failures outlive a single call, so the fixture resets
// them before and after a test; the parameterised fixtures build on it for descriptors that must
// be refused.
class QvxSharedBuffer : public ::testing::Test {
protected:
    void SetUp() override { kxmem_stub_reset(); }
    void TearDown() override { kxmem_stub_reset(); }
};

TEST_F(QvxSharedBuffer, BodyGrowsOnlyAndFreesOldAfterDescribingNew) {
    uint64_t live = kxmem_stub_live_buffers();
    {
        Serializer s;
        ASSERT_EQ(TryMallocKxmBuffer(&s.req_buf_, 100), 0);
        uint64_t first = s.req_buf_.virt_addr;
        EXPECT_NE(first, 0u);
        EXPECT_EQ(s.req_buf_.size, 100u);
        EXPECT_EQ(kxmem_stub_live_buffers(), live + 1);
        // 60 fits in 100, so the address stays and the allocation count remains 1. The later
        // request for 200 replaces the buffer, and the live count is still one above the start
        // because the old one was freed.
        ASSERT_EQ(TryMallocKxmBuffer(&s.req_buf_, 60), 0);
        EXPECT_EQ(s.req_buf_.virt_addr, first);
        EXPECT_EQ(kxmem_stub_calls(KXMEM_CALL_ALLOC), 1u);
        ASSERT_EQ(TryMallocKxmBuffer(&s.req_buf_, 200), 0);
        EXPECT_NE(s.req_buf_.virt_addr, 0u);
        EXPECT_EQ(s.req_buf_.size, 200u);
        EXPECT_EQ(kxmem_stub_live_buffers(), live + 1);
        EXPECT_EQ(kxmem_stub_last_alloc_flags(), 0x104000011u);  // cached
    }
    EXPECT_EQ(kxmem_stub_live_buffers(), live);  // the destructor freed the body
}

TEST_F(QvxSharedBuffer, FailuresKeepTheOldBuffer) {
    Serializer s;
    ASSERT_EQ(TryMallocKxmBuffer(&s.req_buf_, 16), 0);
    kx_mem_common_buf_t before = s.req_buf_;
    kxmem_stub_fail(KXMEM_CALL_ALLOC, -12);
    EXPECT_EQ(TryMallocKxmBuffer(&s.req_buf_, 64), -400001);
    kxmem_stub_fail(KXMEM_CALL_ALLOC, 0);
    // This failure comes after the new buffer was allocated, so unlike the one above it has
    // something to undo.
    kxmem_stub_fail(KXMEM_CALL_GET_BUF, -3);
    uint64_t live = kxmem_stub_live_buffers();
    EXPECT_EQ(TryMallocKxmBuffer(&s.req_buf_, 64), -400005);
    EXPECT_EQ(kxmem_stub_live_buffers(), live);  // the new buffer was freed again
    EXPECT_EQ(std::memcmp(&before, &s.req_buf_, sizeof(before)), 0);
}

// The base class refuses to convert requests and responses, so a subclass has to supply the
// conversions it needs. Release still succeeds with nothing to give back.
TEST_F(QvxSharedBuffer, DefaultSerializersRefuse) {
    Serializer s;
    EXPECT_EQ(s.SerializeReq(), -1);
    EXPECT_EQ(s.DeSerializeReq(nullptr, 0), -1);
    EXPECT_EQ(s.SerializeRsp(), -1);
    EXPECT_EQ(s.DeSerializeRsp(nullptr, 0), -1);
    EXPECT_EQ(s.GetTypeId(), 0);
    EXPECT_EQ(s.Release(), 0);
}

// A child process allocates and fills a buffer and hands over its
// descriptor; the parent imports it and sees the same bytes.
TEST_F(QvxSharedBuffer, ImportsBufferOfAnotherProcess) {
    int to_parent[2], to_child[2];
    ASSERT_EQ(pipe(to_parent), 0);
    ASSERT_EQ(pipe(to_child), 0);
    kx_test::ChildProcess child;
    // Distinct exit codes tell the parent which step failed in the child.
    ASSERT_TRUE(child.Fork([&] {
        kxQVXSysMem mem{};
        if (kxQVXMallocCached(&mem, 4096, 0) != 0) _exit(2);
        // 13 bytes are the 12 characters and the terminator. The address described below is 7
        // bytes in, where "bytes" begins.
        std::memcpy(mem.virAddr, "shared-bytes", 13);
        kx_mem_common_buf_t desc;
        if (SerializeBuffer(&desc, reinterpret_cast<uint64_t>(mem.virAddr) + 7) != 0) _exit(3);
        if (write(to_parent[1], &desc, sizeof(desc)) != sizeof(desc)) _exit(4);
        char ack;
        // Waiting here keeps the child's buffer alive until the parent has imported it and written
        // to it.
        if (read(to_child[0], &ack, 1) != 1) _exit(5);
        return std::memcmp(mem.virAddr, "SHARED", 6) == 0 ? 0 : 6;
    }));
    // With its own write end closed, the parent gets end of file if the child exits early.
    close(to_parent[1]);
    kx_mem_common_buf_t desc;
    ASSERT_TRUE(kx_test::ReadFromChild(to_parent[0], &desc, sizeof(desc), child.pid(), "the child"));
    EXPECT_EQ(desc.offset, 7u);
    uint64_t live = kxmem_stub_live_buffers();
    {
        Serializer owner;
        uint64_t vaddr = 0, paddr = 0;
        ASSERT_EQ(DeSerializeBuffer(&desc, vaddr, paddr, &owner), 0);
        EXPECT_EQ(paddr, desc.phys_addr + 7);
        EXPECT_STREQ(reinterpret_cast<const char*>(vaddr), "bytes");
        // Seven bytes back is the start of the buffer. The child finding these bytes there proves
        // shared memory and not a copy.
        std::memcpy(reinterpret_cast<char*>(vaddr) - 7, "SHARED", 6);
        EXPECT_EQ(owner.imported_bufs_.size(), 1u);
        EXPECT_EQ(kxmem_stub_live_buffers(), live + 1);
        EXPECT_EQ(owner.Release(), 0);
        EXPECT_TRUE(owner.imported_bufs_.empty());
        EXPECT_EQ(kxmem_stub_live_buffers(), live);
    }
    char ack = 1;
    ASSERT_EQ(write(to_child[1], &ack, 1), 1);
    EXPECT_EQ(child.WaitExit(), 0);
    for (int fd : {to_parent[0], to_child[0], to_child[1]}) close(fd);
}

// With no owner to record the mapping, the caller frees it by its address, separately from the
// original buffer. The two differ in virtual address but share the physical one.
TEST_F(QvxSharedBuffer, ImportWithoutOwnerRecordsNothing) {
    kxQVXSysMem mem{};
    ASSERT_EQ(kxQVXMallocCached(&mem, 128, 0), 0);
    kx_mem_common_buf_t desc;
    ASSERT_EQ(SerializeBuffer(&desc, reinterpret_cast<uint64_t>(mem.virAddr)), 0);
    uint64_t vaddr = 0, paddr = 0;
    ASSERT_EQ(DeSerializeBuffer(&desc, vaddr, paddr, nullptr), 0);
    EXPECT_NE(vaddr, reinterpret_cast<uint64_t>(mem.virAddr));  // its own mapping
    EXPECT_EQ(paddr, mem.phyAddr);
    EXPECT_EQ(kxQVXFreeMem(reinterpret_cast<void*>(vaddr)), 0);
    EXPECT_EQ(kxQVXFree(&mem), 0);
}

struct BadDescCase {
    const char* name;
    uint64_t offset;
    uint64_t length;  // bytes the reader needs at the imported address
    bool fail_import;
};

constexpr uint64_t kPage = 4096;

class QvxBadDescriptor : public QvxSharedBuffer, public ::testing::WithParamInterface<BadDescCase> {};

TEST_P(QvxBadDescriptor, IsRefusedAndLeavesOutputs) {
    kxQVXSysMem mem{};
    ASSERT_EQ(kxQVXMallocCached(&mem, kPage, 0), 0);
    kx_mem_common_buf_t desc;
    ASSERT_EQ(SerializeBuffer(&desc, reinterpret_cast<uint64_t>(mem.virAddr)), 0);
    desc.offset = GetParam().offset;
    if (GetParam().fail_import) kxmem_stub_fail(KXMEM_CALL_IMPORT, -9);
    uint64_t live = kxmem_stub_live_buffers();
    Serializer owner;
    // Marker values show that a refusal writes neither output. The live count was taken after mem
    // was allocated, so a mapping left behind by a failed import would show.
    uint64_t vaddr = 11, paddr = 22;
    EXPECT_EQ(DeSerializeBuffer(&desc, vaddr, paddr, &owner, GetParam().length), -400005);
    EXPECT_EQ(vaddr, 11u);
    EXPECT_EQ(paddr, 22u);
    EXPECT_TRUE(owner.imported_bufs_.empty());
    EXPECT_EQ(kxmem_stub_live_buffers(), live);
    kxmem_stub_fail(KXMEM_CALL_IMPORT, 0);
    EXPECT_EQ(kxQVXFree(&mem), 0);
}

// The buffer is 4096 bytes. An offset of 4096 is refused even for a length of 0, and 4095 + 8 =
// 4103 runs past the end. In the last row 8 + (2^64 - 5) wraps to 3, so a check on the plain sum
// would pass it; the length has to be compared with what is left after the offset.
INSTANTIATE_TEST_SUITE_P(QvxCases, QvxBadDescriptor,
                         ::testing::Values(BadDescCase{"ImportFails", 0, 0, true},
                                           BadDescCase{"OffsetAtEnd", kPage, 0, false},
                                           BadDescCase{"OffsetBeyond", 1ULL << 40, 0, false},
                                           BadDescCase{"OffsetWraps", ~0ULL - 4, 0, false},
                                           BadDescCase{"ReaderRunsPastTheEnd", kPage - 1, 8, false},
                                           BadDescCase{"ReaderLongerThanTheBuffer", 0, kPage + 1, false},
                                           BadDescCase{"ReaderLengthWraps", 8, ~0ULL - 4, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The accepted side of the boundary: 8 bytes at offset 4088 end exactly at 4096.
TEST_F(QvxSharedBuffer, ReaderThatEndsAtTheEndIsServed) {
    kxQVXSysMem mem{};
    ASSERT_EQ(kxQVXMallocCached(&mem, kPage, 0), 0);
    kx_mem_common_buf_t desc;
    ASSERT_EQ(SerializeBuffer(&desc, reinterpret_cast<uint64_t>(mem.virAddr) + kPage - 8), 0);
    Serializer owner;
    uint64_t vaddr = 0, paddr = 0;
    ASSERT_EQ(DeSerializeBuffer(&desc, vaddr, paddr, &owner, 8), 0);
    EXPECT_EQ(paddr, mem.phyAddr + kPage - 8);
    EXPECT_EQ(owner.Release(), 0);
    EXPECT_EQ(kxQVXFree(&mem), 0);
}

// A descriptor forged to name a file that the allocator did not export.
struct ForgedCase {
    const char* name;
    int (*open_file)(const std::string& dir);
};

// Mode 0444 does not limit the descriptor that creates the file, so it can still be filled; the
// reopened one can just read. A failed step gives -1, which the test asserts against.
int OpenReadOnlyFile(const std::string& dir) {
    std::string path = dir + "/read-only";
    int fd = open(path.c_str(), O_CREAT | O_RDWR, 0444);
    if (fd < 0 || ftruncate(fd, kPage) != 0 || pwrite(fd, "original", 8, 0) != 8) return -1;
    close(fd);
    return open(path.c_str(), O_RDONLY);
}

// The name kxmem and a full page of data must not be enough for the import to accept it.
int OpenForeignMemfd(const std::string&) {
    int fd = memfd_create("kxmem", 0);
    if (fd < 0 || ftruncate(fd, kPage) != 0 || pwrite(fd, "original", 8, 0) != 8) return -1;
    return fd;
}

class QvxForgedDescriptor : public QvxSharedBuffer, public ::testing::WithParamInterface<ForgedCase> {};

TEST_P(QvxForgedDescriptor, IsNotImported) {
    char pattern[] = "/tmp/qvx_forged.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    int fd = GetParam().open_file(dir);
    ASSERT_GE(fd, 0);
    kx_mem_common_buf_t desc{};
    // The id sits at byte 8, after two 4-byte numbers, the same place from which a later test
    // copies it.
    const struct {
        int32_t pid;
        int32_t fd;
        uint64_t id;
    } handle{getpid(), fd, 1};
    std::memcpy(desc.handle, &handle, sizeof(handle));
    desc.size = kPage;
    kx_mem_common_buf_t imported{};
    EXPECT_NE(kx_mem_import_com_buf(&desc, &imported), 0);
    // The refused import must also have left the file's contents alone.
    char bytes[9] = {};
    ASSERT_EQ(pread(fd, bytes, 8, 0), 8);
    EXPECT_STREQ(bytes, "original");
    close(fd);
    // The memfd case has no such file, and the failed unlink is ignored.
    unlink((dir + "/read-only").c_str());
    rmdir(dir.c_str());
}

INSTANTIATE_TEST_SUITE_P(QvxCases, QvxForgedDescriptor,
                         ::testing::Values(ForgedCase{"ReadOnlyFileOfTheProcess", OpenReadOnlyFile},
                                           ForgedCase{"MemfdTheAllocatorDidNotMake", OpenForeignMemfd}),
                         [](const auto& info) { return std::string(info.param.name); });

// A real buffer's descriptor with another buffer's id, or a physical
// address of its own choosing.
TEST_F(QvxSharedBuffer, ImportTakesTheIdentityFromTheBufferNotTheDescriptor) {
    kxQVXSysMem first{};
    kxQVXSysMem second{};
    ASSERT_EQ(kxQVXMallocCached(&first, kPage, 0), 0);
    ASSERT_EQ(kxQVXMallocCached(&second, kPage, 0), 0);
    kx_mem_common_buf_t desc;
    ASSERT_EQ(SerializeBuffer(&desc, reinterpret_cast<uint64_t>(first.virAddr)), 0);
    kx_mem_common_buf_t other;
    ASSERT_EQ(SerializeBuffer(&other, reinterpret_cast<uint64_t>(second.virAddr)), 0);
    kx_mem_common_buf_t imported{};
    kx_mem_common_buf_t wrong_id = desc;
    // This descriptor names the first buffer's file with the second buffer's id, and the mismatch
    // must be refused.
    std::memcpy(wrong_id.handle + 8, other.handle + 8, 8);
    EXPECT_NE(kx_mem_import_com_buf(&wrong_id, &imported), 0);
    kx_mem_common_buf_t wrong_phys = desc;
    // A false physical address does not stop the import, but the result carries the first buffer's
    // real one.
    wrong_phys.phys_addr = other.phys_addr;
    ASSERT_EQ(kx_mem_import_com_buf(&wrong_phys, &imported), 0);
    EXPECT_EQ(imported.phys_addr, first.phyAddr);
    EXPECT_EQ(kx_mem_free_buf_with_vaddr(imported.virt_addr), 0);
    EXPECT_EQ(kxQVXFree(&first), 0);
    EXPECT_EQ(kxQVXFree(&second), 0);
}

}  // namespace
