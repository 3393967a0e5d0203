// Device-code relocation against the NMU stand-in's per-core addresses, the
// patch rules, the bound of every patched word, and the per-core SPU copies.
#include <cstring>

#include "kxm.h"
#include "loader_test_support.h"
#include "nmu_memory.hpp"
#include "parsing.h"
#include "unified_buffer.h"

namespace kxrt4_loader::testing {
namespace {

namespace parsing = kxm4::parsing;
using parsing::DeviceRelocation;
using parsing::Unit;

uint32_t WordAt(const uint8_t* p) {
    uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
}

class RelocationTest : public LoaderTest {
protected:
    SampleOptions Vpu() {
        SampleOptions o;
        o.with_vpu = true;
        return o;
    }
    const kxrt4_mem::UnifiedBuffer& ImageOf(const Loaded& l) {
        const auto* model = reinterpret_cast<const kxrt4_model::Kxm*>(l.handle.object);
        return *static_cast<const kxrt4_mem::UnifiedBuffer*>(model->model_image.get());
    }
    // The words the load wrote into the ACU and VPU code.
    void ExpectPatched(const Loaded& l, const std::vector<uint8_t>& file) {
        const auto& image = ImageOf(l);
        auto acu_text = FindInnerSection(file, ".korvane.acu_elf", ".text");
        auto vpu_text = FindInnerSection(file, ".korvane.vpu_elf", ".text");
        ASSERT_TRUE(acu_text && vpu_text);
        const uint64_t vpu_host = reinterpret_cast<uint64_t>(image.data()) + vpu_text->offset;
        const uint64_t entry_device = kxrt4_mem::core_device_iova(vpu_host + 0x40, 0);
        const uint64_t data_device = kxrt4_mem::core_device_iova(vpu_host + 0x80, 0);
        ASSERT_NE(entry_device, 0u);
        EXPECT_EQ(WordAt(image.data() + acu_text->offset + 0x20), static_cast<uint32_t>(entry_device >> 4));
        // VPU type 2 writes the word after the patch address only.
        EXPECT_EQ(WordAt(image.data() + vpu_text->offset + 0x10), 0xEEEEEEEEu);
        EXPECT_EQ(WordAt(image.data() + vpu_text->offset + 0x14), static_cast<uint32_t>(data_device >> 4));
    }
};

TEST_F(RelocationTest, OneCoreRelocatesWithItsAddresses) {
    kx_nmu_test_set_core_num(1);
    const auto file = SampleModel(Vpu());
    Loaded l = LoadFromMemory(file);
    ASSERT_EQ(l.status, KXRT4_STATUS_OK);
    Keep(l);
    ExpectPatched(l, file);
}

TEST_F(RelocationTest, CoresMustSeeTheImageAtOneAddress) {
    const auto file = SampleModel(Vpu());
    EXPECT_EQ(LoadFromFile(Write("m.kxm", file)).status, KXRT4_STATUS_INVALID_ARGUMENT);
    EXPECT_TRUE(Logged("kxrt4_loader::kxm4::parsing", "iova addr not equal for different core. host addr = "));
    EXPECT_TRUE(Logged("kxrt4_loader::kxm4::parsing", ", core_1 iova = "));
    kx_nmu_test_set_core_num(4);
    kx_nmu_test_set_uniform_device_iova(1);
    Loaded l = LoadFromMemory(file);
    ASSERT_EQ(l.status, KXRT4_STATUS_OK);
    Keep(l);
    ExpectPatched(l, file);
}

TEST_F(RelocationTest, RiscVVpuCodeIsLeftAsStored) {
    SampleOptions o = Vpu();
    o.vpu_machine = 243;
    o.vpu_relocations = false;
    const auto file = SampleModel(o);
    Loaded l = LoadFromMemory(file);
    ASSERT_EQ(l.status, KXRT4_STATUS_OK);
    Keep(l);
    auto acu_text = FindInnerSection(file, ".korvane.acu_elf", ".text");
    EXPECT_EQ(WordAt(ImageOf(l).data() + acu_text->offset + 0x20), 0u);
}

TEST_F(RelocationTest, ResolvingFailures) {
    kx_nmu_test_set_core_num(1);
    struct Case {
        SampleOptions options;
        Kxrt4Status file_status;
        std::string message;
    };
    std::vector<Case> cases;
    SampleOptions o = Vpu();
    o.vpu_relocations = false;
    cases.push_back({o, KXRT4_STATUS_INTERNAL_ERROR, "Acu or vpu elf miss dynamic reloc item"});
    o = Vpu();
    o.acu_relocation_symbol = "no_such_symbol";
    cases.push_back({o, KXRT4_STATUS_INVALID_ARGUMENT, "can not found symbol: no_such_symbol"});
    o = Vpu();
    o.acu_relocation_addend = int64_t{1} << 40;  // a target in no NMU block
    cases.push_back({o, KXRT4_STATUS_INTERNAL_ERROR, "device iova addr: 0 is not within the legal range(0, 2^36)"});
    o = Vpu();
    o.acu_relocation_addend = 8;
    cases.push_back({o, KXRT4_STATUS_INTERNAL_ERROR, "Vpu addr must be 16-byte aligned, but get virtual_addr: "});
    o = Vpu();
    o.acu_relocation_type = 12;
    cases.push_back({o, KXRT4_STATUS_INVALID_ARGUMENT, "Unsupported ELF relocation: 12 in acu"});
    o = Vpu();
    o.vpu_relocation_type = 5;
    cases.push_back({o, KXRT4_STATUS_INVALID_ARGUMENT, "Unsupported ELF relocation: 5 in vpu"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const auto file = SampleModel(c.options);
        EXPECT_EQ(LoadFromFile(Write("m.kxm", file)).status, c.file_status);
        EXPECT_EQ(LoadFromMemory(file).status, KXRT4_STATUS_BAD_DATA);
        EXPECT_TRUE(Logged("kxrt4_loader::kxm4::parsing", c.message));
    }
}

// A relocation offset is data of the file: one that points outside the ACU
// object must fail the load rather than write there.
TEST_F(RelocationTest, PatchOutsideTheRelocatedObjectFailsTheLoad) {
    kx_nmu_test_set_core_num(1);
    for (uint64_t offset : {uint64_t{0x1000 + (1u << 24)}, uint64_t{0x1000} - (uint64_t{1} << 32), ~uint64_t{3}}) {
        SCOPED_TRACE(offset);
        SampleOptions o = Vpu();
        o.acu_relocation_offset = offset;
        const auto file = SampleModel(o);
        EXPECT_EQ(LoadFromFile(Write("m.kxm", file)).status, KXRT4_STATUS_INVALID_ARGUMENT);
        EXPECT_TRUE(Logged("kxrt4_loader::kxm4::parsing", "lies outside the relocated acu object"));
    }
}

class PatchTest : public LoaderTest {
protected:
    void SetUp() override {
        LoaderTest::SetUp();
        image.assign(64, 0xAB);
    }
    DeviceRelocation At(uint64_t offset, Unit unit, uint32_t type, uint64_t device) {
        const uint64_t begin = reinterpret_cast<uint64_t>(image.data());
        return DeviceRelocation{0, type, begin + offset, device, unit, begin, begin + image.size()};
    }
    std::vector<uint8_t> image;
};

TEST_F(PatchTest, WordsByUnitAndType) {
    struct Case {
        Unit unit;
        uint32_t type;
        uint64_t device;
        uint32_t word;
        uint64_t at;  // from the patch address
    };
    const Case cases[] = {
        {Unit::Acu, 9, 0x123450, 0x12345, 0},  {Unit::Acu, 10, 0x123440, 0x91A2, 0},
        {Unit::Acu, 11, 0x123400, 0x1234, 0},  {Unit::Vpu, 2, 0x123450, 0x12345, 4},
        {Unit::Vpu, 3, 0x123400, 0x1234, 4},
    };
    for (const Case& c : cases) {
        image.assign(64, 0xAB);
        ASSERT_TRUE(parsing::patch(image, {At(8, c.unit, c.type, c.device)}));
        EXPECT_EQ(WordAt(image.data() + 8 + c.at), c.word) << c.type;
        EXPECT_EQ(WordAt(image.data() + 8 + (4 - c.at)), 0xABABABABu) << c.type;
    }
}

TEST_F(PatchTest, Refusals) {
    struct Case {
        DeviceRelocation r;
        std::string message;
    };
    const Case cases[] = {
        {At(6, Unit::Acu, 9, 0x1000), "nmu memory addr must 4-byte aligned"},
        {At(8, Unit::Acu, 9, 0x1008), "Vpu addr must be 16-byte aligned, but get iova addr: 4104"},
        {At(8, Unit::Acu, 10, 0x1010), "nmu memory addr must 32-byte aligned"},
        {At(8, Unit::Acu, 11, 0x1020), "nmu memory addr must 256-byte aligned"},
        {At(8, Unit::Acu, 7, 0x1000), "Unsupported ELF relocation: 7 in acu"},
        {At(64, Unit::Acu, 9, 0x1000), "lies outside the relocated acu object"},
        {At(60, Unit::Vpu, 2, 0x1000), "lies outside the relocated vpu object"},
    };
    for (const Case& c : cases) {
        image.assign(64, 0xAB);
        auto r = parsing::patch(image, {c.r});
        ASSERT_FALSE(r) << c.message;
        EXPECT_NE(r.error().message().find(c.message), std::string::npos) << r.error().message();
        EXPECT_EQ(std::count(image.begin(), image.end(), 0xAB), 64) << c.message;
    }
}

TEST_F(RelocationTest, SpuCodeIsCopiedOncePerCore) {
    kx_nmu_test_set_core_num(4);
    std::vector<uint8_t> code(5000);
    for (size_t i = 0; i < code.size(); ++i) code[i] = static_cast<uint8_t>(i * 7);
    auto placed = parsing::place_spu_code(code);
    ASSERT_TRUE(placed);
    const auto& block = *placed.value();
    EXPECT_EQ(block.length(), 32768u);
    for (uint64_t offset : {0u, 8192u, 16384u, 24576u})
        EXPECT_EQ(std::memcmp(block.data() + offset, code.data(), code.size()), 0) << offset;
    kx_nmu_test_block_t info{};
    ASSERT_EQ(kx_nmu_test_find_block(block.data(), &info), 0);
    EXPECT_STREQ(info.label, "spu_task");
    auto none = parsing::place_spu_code({});
    ASSERT_TRUE(none);
    EXPECT_FALSE(none.value());
}

}  // namespace
}  // namespace kxrt4_loader::testing
