/*
 * Checks how a task blob is split into header, basic and detail views, and how the result is
 * cached. MakeBlob assembles a blob from real tables, with BlobSpec switches that leave out or
 * falsify single header fields, and NmuTaskInfo::Parse then has to accept it or refuse it with a
 * given message. The views point into the blob, so the blob must outlive what was parsed from it.
 * CachedNmuTaskInfo is tested from several threads, as it must give all of them one result.
 */
#include "nmu_task_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kxrt4_fb/task_blob.h"
#include "model_fixture.h"

namespace kxrt4_cmd {
namespace {

using kxrt4_fb::TableBuilder;

struct BlobSpec {
    // Turning this or `detail` off drops only the header's entry for the table; the table's bytes
    // are still written to the blob.
    bool basic = true;
    bool detail = true;
    // Applies to both tables: without it the header records just their padded sizes.
    bool size_real = true;
    bool basic_offset = true;
    int64_t basic_length_change = 0;  // added to the basic table's recorded length
};

// A blob as the task preparation lays it out, from real basic and detail tables.
std::vector<uint8_t> MakeBlob(const BlobSpec& spec, std::vector<uint8_t>* basic_out = nullptr) {
    // Offsets and sizes in the header depend on the layout, and the layout depends on the header's
    // size. The header is therefore built twice: once over a layout for a header of size 0, just
    // to measure it, and again over the final layout.
    TableBuilder basic_builder;
    const auto basic =
        std::move(basic_builder.Finish(kxfw_fb::nmu::TaskBasicInfo::Build(basic_builder, {.core_index = -1}))).value();
    TableBuilder detail_builder;
    const auto detail =
        std::move(detail_builder.Finish(kxfw_fb::nmu::TaskDetailInfo::Build(detail_builder, {}))).value();
    if (basic_out) *basic_out = basic;
    auto build_header = [&](const kxfw_fb::TaskBlobLayout& layout) {
        TableBuilder builder;
        kxfw_fb::TableInfo::Args basic_info{.size_with_pad = layout.basic_size_with_pad};
        if (spec.basic_offset) basic_info.offset = layout.basic_offset;
        kxfw_fb::TableInfo::Args detail_info{.offset = layout.detail_offset, .size_with_pad = layout.detail_size_with_pad};
        if (spec.size_real) {
            // Only the recorded length is falsified; layout and table bytes stay as they were.
            basic_info.size_real = static_cast<uint32_t>(layout.basic_size + spec.basic_length_change);
            detail_info.size_real = static_cast<uint32_t>(layout.detail_size);
        }
        kxfw_fb::TaskHeader::Args args;
        if (spec.basic) args.basic_info = kxfw_fb::TableInfo::Build(builder, basic_info);
        if (spec.detail) args.detail_info = kxfw_fb::TableInfo::Build(builder, detail_info);
        args.total_num_bytes = layout.total_num_bytes;
        args.total_num_bytes_offset.emplace().set_byte_offset(static_cast<int32_t>(layout.total_offset));
        args.header_crc32c_offset.emplace().set_byte_offset(static_cast<int32_t>(layout.crc32c_offset));
        return std::move(builder.Finish(kxfw_fb::TaskHeader::Build(builder, args))).value();
    };
    const size_t header_size = build_header(kxfw_fb::PlanTaskBlob(0, basic.size(), detail.size())).size();
    const auto layout = kxfw_fb::PlanTaskBlob(header_size, basic.size(), detail.size());
    const auto header = build_header(layout);
    std::vector<uint8_t> blob(layout.total_num_bytes);
    // Building twice works only if the header's size does not change with the numbers in it, which
    // is checked here.
    EXPECT_EQ(header.size(), header_size);
    EXPECT_TRUE(kxfw_fb::WriteTaskBlob(layout, header, basic, detail, 0, blob));
    return blob;
}

TEST(NmuTaskInfoParse, BlobParsesIntoItsThreeViews) {
    std::vector<uint8_t> basic;
    const auto blob = MakeBlob({}, &basic);
    auto info = NmuTaskInfo::Parse(blob.data(), blob.size());
    ASSERT_TRUE(info) << info.error().message();
    ASSERT_TRUE(info.value().basic_info && info.value().detail_info);
    EXPECT_EQ(info.value().basic_info->core_index(), -1);
    const auto& view = *info.value().basic_info;
    EXPECT_EQ(std::memcmp(view.underlying_buffer().data(), basic.data(), basic.size()), 0)
        << "the basic view is the table copied into the blob";
}

TEST(NmuTaskInfoParse, HeaderWithoutTablesHasNoViews) {
    const auto blob = MakeBlob({.basic = false, .detail = false});
    auto info = NmuTaskInfo::Parse(blob.data(), blob.size());
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_FALSE(info.value().basic_info);
    EXPECT_FALSE(info.value().detail_info);
}

TEST(NmuTaskInfoParse, MalformedBlobsAreErrors) {
    struct Case {
        const char* name;
        std::vector<uint8_t> blob;
        std::string message;
    };
    std::vector<uint8_t> huge_header = MakeBlob({});
    // The length word now claims as many bytes as the whole blob has. Since the header starts at
    // byte 8, it would end 8 bytes past the end.
    const uint64_t too_long = huge_header.size();
    std::memcpy(huge_header.data(), &too_long, 8);
    std::vector<uint8_t> bad_header = MakeBlob({});
    // Bytes 8 and 9 are the first two of the header, directly behind the length word, which stays
    // valid.
    bad_header[8] ^= 0xFF;
    bad_header[9] ^= 0xFF;
    // Eight zero bytes pass the size check but announce a header of length 0, which cannot be
    // parsed. In the last case the basic table claims 1 << 20 bytes more than it has.
    const Case cases[] = {
        {"seven bytes", std::vector<uint8_t>(7), "task buffer size should greater than 8, but actual size is 7"},
        {"length word only", std::vector<uint8_t>(8), "parse task header error: caused by "},
        {"header beyond the blob", huge_header, "get task header data error"},
        {"header damaged", bad_header, "parse task header error: caused by "},
        {"basic without offset", MakeBlob({.basic_offset = false}), "task basic parse failed: no record basic info offset"},
        {"basic beyond the blob", MakeBlob({.basic_length_change = 1 << 20}),
         "task basic parse failed: get task basic data error"},
    };
    kxrt4_model::testing::LogCapture log;
    // Each refusal records the line that refused, not the helper's.
    std::set<std::string> places;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = NmuTaskInfo::Parse(c.blob.data(), c.blob.size());
        ASSERT_FALSE(info);
        EXPECT_EQ(info.error().status(), kxrt4::Status::InternalError);
        // `rfind` with position 0 matches only at the start, so this is a prefix check; the text
        // after "caused by" is left open.
        EXPECT_EQ(info.error().message().rfind(c.message, 0), 0u) << info.error().message();
        EXPECT_TRUE(log.Has("kxrt4_cmd::nmu_task", c.message));
        const std::string place = kxrt4_model::testing::LogCapture::Place(log.Line("kxrt4_cmd::nmu_task", c.message));
        EXPECT_EQ(place.rfind("rt4/commands/src/nmu_task_info.cpp:", 0), 0u) << place;
        places.insert(place);
    }
    // Two of the seven share their text and their line (an empty and a damaged header).
    EXPECT_EQ(places.size(), 5u);
}

// The padded size is never smaller than the real one, so the view still covers the whole table.
TEST(NmuTaskInfoParse, SizeWithPadStandsInForAMissingRealSize) {
    const auto blob = MakeBlob({.size_real = false});
    auto info = NmuTaskInfo::Parse(blob.data(), blob.size());
    ASSERT_TRUE(info) << info.error().message();
    EXPECT_TRUE(info.value().basic_info);
}

TEST(NmuTaskInfoParse, RangeEndingAtTheBlobEndIsAccepted) {
    auto blob = MakeBlob({});
    // blob[0] is the lowest byte of the little-endian length word, so this shortcut holds while
    // the header is shorter than 256 bytes.
    auto header = kxfw_fb::TaskHeader::VerifyRoot(std::span<const uint8_t>(blob).subspan(8, blob[0]));
    ASSERT_TRUE(header);
    // Offsets count from the header, so 8 is added for the length word. What follows the detail
    // table, padding and end marker, is not needed for parsing: cutting there is accepted, and
    // cutting one byte earlier is not.
    const uint64_t detail_end = 8 + *header->detail_info()->offset() + *header->detail_info()->size_real();
    kxrt4_model::testing::LogCapture log;
    EXPECT_TRUE(NmuTaskInfo::Parse(blob.data(), detail_end));
    auto short_by_one = NmuTaskInfo::Parse(blob.data(), detail_end - 1);
    ASSERT_FALSE(short_by_one);
    EXPECT_EQ(short_by_one.error().message(), "task detail parse failed: get task detail data error");
}

TEST(CachedNmuTaskInfo, ParsesOnceAndRetriesAfterFailure) {
    const auto good = MakeBlob({});
    CachedNmuTaskInfo cache;
    kxrt4_model::testing::LogCapture log;
    EXPECT_FALSE(cache.Get(good.data(), 7)) << "a failure keeps nothing";
    const NmuTaskInfo* seen[4] = {};
    std::vector<std::thread> threads;
    // Each thread writes its own slot, so the array needs no lock; the joins come before the first
    // read.
    for (auto& s : seen)
        threads.emplace_back([&cache, &good, &s] { s = cache.Get(good.data(), good.size()).value(); });
    for (auto& t : threads) t.join();
    for (const auto* s : seen) EXPECT_EQ(s, seen[0]);
    // Null and 0 could not be parsed, so a value here can only come from the cache.
    EXPECT_EQ(cache.Get(nullptr, 0).value(), seen[0]) << "a filled cache does not parse again";
}

}  // namespace
}  // namespace kxrt4_cmd
