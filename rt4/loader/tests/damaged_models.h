// Damaged copies of a model whose weights span several CRC blocks and file
// reads, and how each must fail from a file with the section checksums
// checked and without: the status, a message, and the same error lines in
// the same order as the load of the same bytes from memory, which takes no
// CRCs while it copies.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <vector>

#include "checksum.hpp"
#include "loader_test_support.h"
#include "parsing.h"

namespace kxrt4_loader::testing {

struct Expected {
    Kxrt4Status status = KXRT4_STATUS_OK;
    std::string message;  // logged at error level; none when the load succeeds
};

struct DamagedModel {
    std::string what;
    std::vector<uint8_t> bytes;
    Expected checked;    // with KXRT4_ENABLE_CRC_CHECK
    Expected unchecked;  // without
};

inline std::vector<DamagedModel> DamagedModels() {
    SampleOptions o;
    o.with_spu = true;
    o.weight_bytes = 5 * kxrt4::Crc32cBlocks::kBlockBytes + 777;
    const std::vector<uint8_t> good = SampleModel(o);
    const auto acu = FindSection(good, ".korvane.acu_elf");
    const auto weights = FindInnerSection(good, ".korvane.acu_elf", ".rodata");
    const auto strings = FindSection(good, ".korvane.string_info");
    if (!acu || !weights || !strings) return {};
    const auto crc_of = [](const std::vector<uint8_t>& file, const SectionPlace& s) {
        return kxrt4::crc32c(file.data() + s.offset, s.size);
    };
    const auto mismatch = [&](const std::vector<uint8_t>& file, const std::string& name, const SectionPlace& s) {
        return fmt::format("CRC mismatch in section '{}': expected {:08x}, actual {:08x}", name, crc_of(good, s),
                           crc_of(file, s));
    };
    std::vector<DamagedModel> models;
    models.push_back({"intact", good, {}, {}});
    // Weight bytes at the ends of the section, of CRC blocks and of reads.
    const uint64_t block = kxrt4::Crc32cBlocks::kBlockBytes;
    const uint64_t last = weights->offset + weights->size - 1;
    for (uint64_t at : {weights->offset, block - 1, block, 2 * block + 17, 4 * block - 1, 4 * block, last}) {
        if (at < weights->offset || at > last) continue;
        auto bytes = FlipByte(good, at);
        const std::string message = mismatch(bytes, ".korvane.acu_elf", *acu);
        models.push_back({fmt::format("weight byte {} flipped", at), std::move(bytes),
                          {KXRT4_STATUS_INVALID_ARGUMENT, message}, {}});
    }
    // Two damaged sections: the note's order says which is reported.
    auto both = FlipByte(FlipByte(good, last), strings->offset);
    const std::string first = mismatch(both, ".korvane.string_info", *strings);
    models.push_back({"strings and weights", std::move(both), {KXRT4_STATUS_INVALID_ARGUMENT, first}, {}});
    // A damaged header: the section table past the end, a section outside the file.
    auto table = good;
    const uint64_t past = good.size() + 1;
    for (int i = 0; i < 8; ++i) table[40 + i] = static_cast<uint8_t>(past >> (8 * i));
    const Expected no_table{KXRT4_STATUS_INVALID_ARGUMENT, "section header table out of range"};
    models.push_back({"section table past the end", std::move(table), no_table, no_table});
    const Expected outside{KXRT4_STATUS_INVALID_ARGUMENT, " out of range"};
    models.push_back({"ACU object outside the file", SetSectionOffset(good, ".korvane.acu_elf", good.size()), outside,
                      outside});
    // Short files.
    const auto cut = [&good](uint64_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + n); };
    models.push_back({"cut in the weights", cut(weights->offset + 2 * block), no_table, no_table});
    const Expected short_header{KXRT4_STATUS_INVALID_ARGUMENT, "ELF header out of range"};
    models.push_back({"cut in the ELF header", cut(40), short_header, short_header});
    const Expected not_elf{KXRT4_STATUS_BAD_DATA, kxm4::parsing::kNotElfMessage};
    models.push_back({"cut in the magic", cut(3), not_elf, not_elf});
    return models;
}

class DamagedLoadTest : public LoaderTest {
protected:
    // The error lines logged since `from`, without their time, thread and
    // place: "ERROR <target>: <message>".
    std::vector<std::string> ErrorsSince(size_t from) const {
        std::vector<std::string> errors;
        for (size_t i = from; i < Lines().size(); ++i) {
            const std::string& line = Lines()[i];
            const size_t level = line.find(" ERROR ");
            const size_t tid = line.find(" tid:");
            if (level == std::string::npos || tid == std::string::npos) continue;
            const size_t place = line.find(' ', tid + 1);
            const size_t text = place == std::string::npos ? place : line.find(": ", place + 1);
            if (text == std::string::npos) continue;
            errors.push_back(line.substr(level + 1, line.find(']', level) - level - 1) + ": " + line.substr(text + 2));
        }
        return errors;
    }

    void ExpectLoads(const DamagedModel& model, const Expected& expected) {
        SCOPED_TRACE(model.what);
        size_t from = Lines().size();
        Loaded file = LoadFromFile(Write("m.kxm", model.bytes));
        if (file.status == KXRT4_STATUS_OK) Keep(file);
        const auto file_errors = ErrorsSince(from);
        from = Lines().size();
        Loaded memory = LoadFromMemory(model.bytes);
        if (memory.status == KXRT4_STATUS_OK) Keep(memory);
        const auto memory_errors = ErrorsSince(from);

        EXPECT_EQ(file.status, expected.status);
        EXPECT_EQ(memory.status, expected.status == KXRT4_STATUS_OK ? KXRT4_STATUS_OK : KXRT4_STATUS_BAD_DATA);
        EXPECT_EQ(file_errors, memory_errors);
        if (expected.status == KXRT4_STATUS_OK) {
            EXPECT_TRUE(file_errors.empty());
            return;
        }
        ASSERT_FALSE(file_errors.empty());
        EXPECT_NE(file_errors.front().find(expected.message), std::string::npos) << file_errors.front();
    }
};

}  // namespace kxrt4_loader::testing
