// The exported loading functions: their argument checks, the failure table
// for memory and files with statuses and log lines, and freeing.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>

#include "loader_test_support.h"
#include "unified_buffer.h"

namespace kxrt4_loader::testing {
namespace {

// These tests drive the exported create, get and destroy functions the way a C caller would, and
// judge each call by its status, by what is left in the out handle and by the captured log. Bad
// bytes come from SampleModel with a section dropped or from short literals, and they go in
// through memory or through a file written to the test's directory. The same damage can end in
// different statuses: a full load from a file keeps the container's status, while a load from
// memory and both kinds of header load report bad data. Checks on log order note the line count
// before a call and scan only from there.
constexpr const char* kParseFailure =
    "Parse to parse Kxm file. Kxm file is corrupted, or libkxrt4.so needs to be updated";
// Matched as a substring of a captured line, so rewording the logged message means changing this
// text too.
constexpr const char* kNotElf =
    "Expect KXM model in ELF format. Note that very old KXM file not in ELF format is no longer supported";

using EntryPointsTest = LoaderTest;

TEST_F(EntryPointsTest, SampleLoadsFromMemoryAndFileWithAnOwnedHandle) {
    const auto bytes = SampleModel();
    Loaded from_memory = LoadFromMemory(bytes);
    ASSERT_EQ(from_memory.status, KXRT4_STATUS_OK);
    Keep(from_memory);
    EXPECT_NE(from_memory.handle.object, 0u);
    // Only the low three bits of owner are compared, so the other bits may differ from load to
    // load.
    EXPECT_EQ(from_memory.handle.owner & 7, 3u);
    Loaded from_file = LoadFromFile(Write("m.kxm", bytes));
    ASSERT_EQ(from_file.status, KXRT4_STATUS_OK);
    Keep(from_file);
    EXPECT_TRUE(Logged("kxrt4_loader::parsing", "Load kxm from file; filename=\"" + dir_.File("m.kxm") + "\""));
}

TEST_F(EntryPointsTest, CallerBytesMayBeOverwrittenAtOnce) {
    auto bytes = SampleModel();
    Loaded l = LoadFromMemory(bytes);
    ASSERT_EQ(l.status, KXRT4_STATUS_OK);
    Keep(l);
    // The bytes are zeroed before anything is read through the handle. If the load still pointed
    // into the caller's buffer, the graph name below would read as zeros and not as "main".
    std::fill(bytes.begin(), bytes.end(), 0);
    const char* name = nullptr;
    Kxrt4ObjectHandle graph{};
    ASSERT_EQ(kxrt4KxmGetGraph(l.handle, 0, &graph), KXRT4_STATUS_OK);
    ASSERT_EQ(kxrt4GraphGetName(graph, &name), KXRT4_STATUS_OK);
    EXPECT_STREQ(name, "main");
}

TEST_F(EntryPointsTest, ArgumentChecksComeInOrder) {
    const auto bytes = SampleModel();
    // The slot starts with non-zero values so that a call which clears it can be told from one
    // which leaves it alone. It is refilled before later checks for the same reason.
    Kxrt4ObjectHandle out{1, 2};
    EXPECT_EQ(kxrt4KxmCreateByAddress({}, bytes.data(), bytes.size(), 0, nullptr), KXRT4_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(kxrt4KxmCreateByAddress({}, nullptr, 10, 0, &out), KXRT4_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(out.object, 0u);
    EXPECT_EQ(out.owner, 0u);
    out = {1, 2};
    EXPECT_EQ(kxrt4KxmCreateByFilename({}, nullptr, 0, &out), KXRT4_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(out.object, 0u);
    // 0xC3 opens a two-byte UTF-8 sequence, but the terminator follows it, so the name ends in the
    // middle of a character.
    const char bad_utf8[] = {'m', static_cast<char>(0xC3), 0};
    EXPECT_EQ(kxrt4KxmCreateByFilename({}, bad_utf8, 0, &out), KXRT4_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(kxrt4KxmHeaderCreateByFilename({}, bad_utf8, &out), KXRT4_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(kxrt4KxmHeaderCreateByAddress({}, nullptr, 4, &out), KXRT4_STATUS_INVALID_ARGUMENT);
    // The 2 variants refuse a null leading handle before looking at the out slot.
    out = {1, 2};
    EXPECT_EQ(kxrt4KxmHeaderCreateByAddress2({}, bytes.data(), bytes.size(), &out), KXRT4_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(kxrt4KxmHeaderCreateByFilename2({}, "x", &out), KXRT4_STATUS_INVALID_ARGUMENT);
    // The values 1 and 2 survive here, unlike in the calls above, which zero the slot before they
    // return the error.
    EXPECT_EQ(out.object, 1u);
    EXPECT_EQ(out.owner, 2u);
    int context = 0;
    // The address of a local int is enough to get past the null check on the leading handle.
    EXPECT_EQ(kxrt4KxmHeaderCreateByAddress2({reinterpret_cast<uint64_t>(&context), 0}, bytes.data(), bytes.size(), &out),
              KXRT4_STATUS_OK);
    EXPECT_EQ(kxrt4KxmHeaderDestroy(&out), KXRT4_STATUS_OK);
}

TEST_F(EntryPointsTest, MisalignedOutParameterStops) {
    const auto bytes = SampleModel();
    // The 16-byte alignment fixes storage + 4 at 4 modulo 16, so it is never a multiple of 8.
    // Without alignas the array could start at an address where adding 4 gives an aligned pointer,
    // and no death would follow.
    alignas(16) uint8_t storage[32] = {};
    auto* misaligned = reinterpret_cast<Kxrt4ObjectHandle*>(storage + 4);
    // EXPECT_DEATH runs the call in a child process, so the stop does not end the test run. The
    // address differs between runs and is matched by a pattern.
    EXPECT_DEATH(kxrt4KxmCreateByAddress({}, bytes.data(), bytes.size(), 0, misaligned),
                 "KXRT4: Caller BUG: misaligned pointer: address must be a multiple of 8 but is 0x[0-9a-f]+");
    EXPECT_DEATH(kxrt4KxmDestroy(misaligned), "misaligned pointer");
}

TEST_F(EntryPointsTest, MemoryFailuresReportBadDataWithTheParseLine) {
    const std::vector<uint8_t> not_elf{'h', 'e', 'l', 'l', 'o', ' ', 'k', 'x', 'm'};
    // The first three bytes of the four-byte ELF magic: input too short to hold the magic must get
    // the same refusal as text.
    const std::vector<uint8_t> three{0x7F, 'E', 'L'};
    for (const auto* bytes : {&not_elf, &three}) {
        SCOPED_TRACE(bytes->size());
        const size_t before = Lines().size();
        Loaded l = LoadFromMemory(*bytes);
        EXPECT_EQ(l.status, KXRT4_STATUS_BAD_DATA);
        EXPECT_EQ(l.handle.object, 0u);
        // The refusal, then the parse line.
        size_t refusal = Lines().size(), parse_line = Lines().size();
        for (size_t i = before; i < Lines().size(); ++i) {
            if (Lines()[i].find(kNotElf) != std::string::npos) refusal = std::min(refusal, i);
            if (Lines()[i].find(kParseFailure) != std::string::npos) parse_line = i;
        }
        // Both indexes start at Lines().size(), which means not found. With 12 lines and no
        // refusal, 12 < 11 fails here; with no parse line, 10 < 12 passes here but 12 < 12 fails
        // in the next check.
        EXPECT_LT(refusal, parse_line);
        EXPECT_LT(parse_line, Lines().size());
    }
    // A failure of the container with another status is still -11 from memory.
    Loaded missing = LoadFromMemory(DropSection(SampleModel(), ".korvane.kxm_info"));
    // The same model loaded from a file gives KXRT4_STATUS_INVALID_ARGUMENT in FileFailureTable,
    // so the two expectations must not be merged.
    EXPECT_EQ(missing.status, KXRT4_STATUS_BAD_DATA);
    EXPECT_TRUE(Logged("kxrt4_loader::kxm4::parsing", "Missing .korvane.kxm_info section"));
}

TEST_F(EntryPointsTest, MemoryAllocationFailureIsResourceExhausted) {
    kx_nmu_test_fail(KX_NMU_TEST_OP_MEM_ALLOC, -3, 1);
    Loaded l = LoadFromMemory(SampleModel());
    EXPECT_EQ(l.status, KXRT4_STATUS_RESOURCE_EXHAUSTED);
    // Running out of device memory must not be reported as a damaged model, so no captured line
    // may carry the word ERROR.
    for (const auto& line : Lines()) EXPECT_EQ(line.find("ERROR"), std::string::npos) << line;
}

TEST_F(EntryPointsTest, FileFailureTable) {
    const std::string missing = dir_.File("missing.kxm");
    const std::string text = Write("text.kxm", {'n', 'o', 't', ' ', 'e', 'l', 'f'});
    const std::string empty = Write("empty.kxm", {});
    const std::string no_info = Write("no_info.kxm", DropSection(SampleModel(), ".korvane.kxm_info"));
    struct Case {
        std::string path;
        Kxrt4Status status;
        std::string target;
        std::string message;
        bool parse_line;
    };
    // The parse line is expected once a file has been opened and its content refused. A path that
    // cannot be opened as a regular file fails earlier, without that line.
    const Case cases[] = {
        {missing, KXRT4_STATUS_INVALID_ARGUMENT, "kxrt4_loader::kxm4::parsing",
         "Cannot open file `" + missing + "`: No such file or directory", false},
        {text, KXRT4_STATUS_BAD_DATA, "kxrt4_loader::parsing", kNotElf, true},
        {empty, KXRT4_STATUS_BAD_DATA, "kxrt4_loader::parsing", kNotElf, true},
        {dir_.File(""), KXRT4_STATUS_INVALID_ARGUMENT, "kxrt4_loader::kxm4::parsing", "not a regular file", false},
        // A failure of the container keeps its own status.
        {no_info, KXRT4_STATUS_INVALID_ARGUMENT, "kxrt4_loader::kxm4::parsing", "Missing .korvane.kxm_info section",
         true},
    };
    // The container's refusals (a missing file, a directory, a model without
    // its info) each record the line that refused, not one helper's.
    std::set<std::string> container_places;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Earlier rows leave their own parse lines in the log. The directory row expects none but
        // comes after two rows that log one, so its scan has to start here.
        const size_t before = Lines().size();
        Loaded l = LoadFromFile(c.path);
        EXPECT_EQ(l.status, c.status);
        EXPECT_EQ(l.handle.object, 0u);
        EXPECT_TRUE(Logged(c.target, c.message));
        if (c.target == "kxrt4_loader::kxm4::parsing") {
            const std::string place = kxrt4_model::testing::LogCapture::Place(log_.Line(c.target, c.message));
            // rfind with position 0 can match only at the start, which makes this a prefix test;
            // the line number after the colon is left free.
            EXPECT_EQ(place.rfind("rt4/loader/src/parsing.cpp:", 0), 0u) << place;
            container_places.insert(place);
        }
        bool parse_line = false;
        for (size_t i = before; i < Lines().size(); ++i)
            parse_line = parse_line || Lines()[i].find(kParseFailure) != std::string::npos;
        EXPECT_EQ(parse_line, c.parse_line);
    }
    // Three rows use the container's target, and a set drops duplicates. If two of them logged
    // from one shared helper line, the size would be 2.
    EXPECT_EQ(container_places.size(), 3u);
}

TEST_F(EntryPointsTest, FileAllocationFailures) {
    const auto bytes = SampleModel();
    const std::string model = Write("m.kxm", bytes);
    kx_nmu_test_fail(KX_NMU_TEST_OP_MEM_ALLOC, -3, 1);
    EXPECT_EQ(LoadFromFile(model).status, KXRT4_STATUS_RESOURCE_EXHAUSTED);
    // The size is rounded up to whole 4096-byte pages and 20 more pages are added. For 5000 bytes
    // that is 2 * 4096 + 81920 = 90112. The message quotes both numbers, the plain size first.
    const uint64_t total = (bytes.size() + 4095) / 4096 * 4096 + 20 * 4096;
    EXPECT_TRUE(Logged("kxrt4_mem::unified", "Cannot malloc nmu memory with length " + std::to_string(bytes.size()) +
                                                 " bytes: AllocError { len: " + std::to_string(total) + " }"));
    const std::string text = Write("text.kxm", {'n', 'o', 't', ' ', 'e', 'l', 'f'});
    kx_nmu_test_fail(KX_NMU_TEST_OP_MEM_ALLOC, -3, 1);
    // The text is not ELF, yet the status is not bad data: memory for the file is allocated before
    // its content is checked.
    EXPECT_EQ(LoadFromFile(text).status, KXRT4_STATUS_RESOURCE_EXHAUSTED);
    EXPECT_TRUE(Logged("kxrt4_mem::unified", "Cannot load kxm file from `" + text + "`"));
}

// The pages of the model's file that the page cache holds.
size_t ResidentPages(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return SIZE_MAX;
    struct stat st {};
    ::fstat(fd, &st);
    const size_t length = static_cast<size_t>(st.st_size);
    // Mapping the file without touching it reads no pages in, so the measurement does not disturb
    // the count. The mapping stays valid after the descriptor is closed. An empty file cannot be
    // mapped and ends as SIZE_MAX.
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return SIZE_MAX;
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((length + page - 1) / page);
    // SIZE_MAX stands for a failed measurement. It equals neither 0 nor a real page count, so the
    // caller's comparison fails and does not pass by accident.
    size_t count = SIZE_MAX;
    // mincore fills one byte per page, and only the lowest bit of each is defined, hence the mask
    // in the count.
    if (::mincore(map, length, resident.data()) == 0)
        count = static_cast<size_t>(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
    ::munmap(map, length);
    return count;
}

// A load leaves the runtime its own copy of the file: the page cache is asked
// to drop the file's pages, except for a file of a few pages, whose advice
// would cost more than the pages.
TEST_F(EntryPointsTest, OnlyAFileOfMoreThanAFewPagesIsDroppedFromThePageCache) {
    struct Case {
        uint64_t weight_bytes;
        bool dropped;
    };
    for (const Case c : {Case{64, false}, Case{uint64_t{1} << 20, true}}) {
        SampleOptions options;
        options.weight_bytes = c.weight_bytes;
        const auto bytes = SampleModel(options);
        SCOPED_TRACE(bytes.size());
        // Ties both samples to the threshold. If kFewPagesBytes changes so that a sample lands on
        // the wrong side, the test stops here and not at a puzzling page count.
        ASSERT_EQ(bytes.size() > kxrt4_mem::UnifiedBuffer::kFewPagesBytes, c.dropped);
        const std::string path = Write("m" + std::to_string(c.weight_bytes) + ".kxm", bytes);
        // Written back first: the page cache keeps dirty pages whatever it is advised.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::fsync(fd), 0);
        ::close(fd);
        Loaded l = LoadFromFile(path);
        ASSERT_EQ(l.status, KXRT4_STATUS_OK);
        Keep(l);
        const size_t pages = (bytes.size() + 4095) / 4096;
        // The small file must still be cached in full: its size is rounded up to pages, so 5000
        // bytes would count as 2.
        EXPECT_EQ(ResidentPages(path), c.dropped ? 0 : pages);
    }
}

// Opening a FIFO for reading waits for a writer, and advising its page cache
// fails: a load of one must fail at once, not hang or stop the process.
TEST_F(EntryPointsTest, FifoPathFailsWithoutStopping) {
    const std::string fifo = dir_.File("pipe.kxm");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(LoadFromFile(fifo).status, KXRT4_STATUS_INVALID_ARGUMENT);
    EXPECT_TRUE(Logged("kxrt4_loader::kxm4::parsing", "Cannot open file `" + fifo + "`: not a regular file"));
    Kxrt4ObjectHandle header{};
    // The header load refuses the same path with bad data, where the full load above reports an
    // invalid argument.
    EXPECT_EQ(kxrt4KxmHeaderCreateByFilename({}, fifo.c_str(), &header), KXRT4_STATUS_BAD_DATA);
}

TEST_F(EntryPointsTest, HeaderFailuresAreBadData) {
    Kxrt4ObjectHandle header{};
    EXPECT_EQ(kxrt4KxmHeaderCreateByFilename({}, dir_.File("missing").c_str(), &header), KXRT4_STATUS_BAD_DATA);
    const std::string text = Write("text.kxm", {'n', 'o', 't', ' ', 'e', 'l', 'f'});
    EXPECT_EQ(kxrt4KxmHeaderCreateByFilename({}, text.c_str(), &header), KXRT4_STATUS_BAD_DATA);
    EXPECT_TRUE(Logged("kxrt4_loader::parsing", kNotElf));
    const std::vector<uint8_t> three{0x7F, 'E', 'L'};
    EXPECT_EQ(kxrt4KxmHeaderCreateByAddress({}, three.data(), three.size(), &header), KXRT4_STATUS_BAD_DATA);
    // A header load needs the checksum section too, so an otherwise whole model without it is
    // refused.
    const auto no_checksum = DropSection(SampleModel(), ".korvane.kxm_checksum");
    EXPECT_EQ(kxrt4KxmHeaderCreateByAddress({}, no_checksum.data(), no_checksum.size(), &header),
              KXRT4_STATUS_BAD_DATA);
    EXPECT_TRUE(Logged("kxrt4_loader::kxm4::parsing", "Missing section .korvane.kxm_checksum"));
    EXPECT_EQ(header.object, 0u);
}

TEST_F(EntryPointsTest, HeaderAndFullLoadAgree) {
    const auto bytes = SampleModel();
    Kxrt4ObjectHandle from_memory{}, from_file{};
    ASSERT_EQ(kxrt4KxmHeaderCreateByAddress({}, bytes.data(), bytes.size(), &from_memory), KXRT4_STATUS_OK);
    ASSERT_EQ(kxrt4KxmHeaderCreateByFilename({}, Write("m.kxm", bytes).c_str(), &from_file), KXRT4_STATUS_OK);
    Loaded model = LoadFromMemory(bytes);
    ASSERT_EQ(model.status, KXRT4_STATUS_OK);
    Keep(model);
    int32_t march = 0, model_march = 0;
    const char* build_id = nullptr;
    for (auto h : {from_memory, from_file}) {
        ASSERT_EQ(kxrt4KxmHeaderGetNmuMarch(h, &march), KXRT4_STATUS_OK);
        ASSERT_EQ(kxrt4KxmHeaderGetBuildId(h, &build_id), KXRT4_STATUS_OK);
        // The sample's build id is 32 bytes counting up from 00 to 1f, given as 64 lower-case hex
        // digits.
        EXPECT_STREQ(build_id, "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    }
    ASSERT_EQ(kxrt4KxmGetNmuMarch(model.handle, &model_march), KXRT4_STATUS_OK);
    EXPECT_EQ(march, model_march);
    EXPECT_EQ(march, kxrt4_model::testing::kTestMarchCode);
    const char* march_name = nullptr;
    ASSERT_EQ(kxrt4KxmHeaderGetNmuMarchName(from_file, &march_name), KXRT4_STATUS_OK);
    EXPECT_STREQ(march_name, "tarsk-e");
    EXPECT_TRUE(Logged("kxrt4_loader::parsing", "Load kxm header from file " + dir_.File("m.kxm")));
    // The headers are destroyed by hand, and only after the last use of build_id and march_name,
    // which were obtained through them.
    kxrt4KxmHeaderDestroy(&from_memory);
    kxrt4KxmHeaderDestroy(&from_file);
}

TEST_F(EntryPointsTest, DestroyIsHarmlessOnEmptySlots) {
    EXPECT_EQ(kxrt4KxmDestroy(nullptr), KXRT4_STATUS_OK);
    Kxrt4ObjectHandle empty{};
    EXPECT_EQ(kxrt4KxmDestroy(&empty), KXRT4_STATUS_OK);
    Loaded l = LoadFromMemory(SampleModel());
    ASSERT_EQ(l.status, KXRT4_STATUS_OK);
    // This handle is not passed to Keep because the test destroys it itself. The call zeroes the
    // slot, which turns the second destroy below into the empty-slot case.
    EXPECT_EQ(kxrt4KxmDestroy(&l.handle), KXRT4_STATUS_OK);
    EXPECT_EQ(l.handle.object, 0u);
    EXPECT_EQ(l.handle.owner, 0u);
    EXPECT_EQ(kxrt4KxmDestroy(&l.handle), KXRT4_STATUS_OK);
}

}  // namespace
}  // namespace kxrt4_loader::testing
