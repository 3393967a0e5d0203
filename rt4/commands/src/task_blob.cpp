/*
 * Lays out a task as one contiguous block of pool memory. WriteTaskBlob plans the layout from the
 * header length and the sizes of the two tables, builds the header for that plan, checks it and
 * writes everything together with the header's checksum. The header length has to be known before
 * the offsets are, so TaskHeaderSize measures it once on a sample. CopyToTaskMemory is the plain
 * variant for data that needs no header.
 */
#include "task_blob.h"

#include <fmt/format.h>

#include <cstring>
#include <span>

#include "checksum.hpp"
#include "kxrt4_fb/task_blob.h"
#include "kxrt4_fb/task_schema.h"
#include "panic.hpp"

namespace kxrt4_cmd {
namespace {

// Called with sample values to measure the length and with the real layout to write it; both calls
// must set the same fields, or the lengths differ.
std::vector<uint8_t> BuildHeader(const kxfw_fb::TaskBlobLayout& layout) {
    kxrt4_fb::TableBuilder builder(1024);
    const auto b = kxfw_fb::TableInfo::Build(builder, {.offset = layout.basic_offset,
                                                       .size_with_pad = layout.basic_size_with_pad,
                                                       .size_real = static_cast<uint32_t>(layout.basic_size)});
    const auto d = kxfw_fb::TableInfo::Build(builder, {.offset = layout.detail_offset,
                                                       .size_with_pad = layout.detail_size_with_pad,
                                                       .size_real = static_cast<uint32_t>(layout.detail_size)});
    kxfw_fb::TaskHeader::Args args{.basic_info = b, .detail_info = d, .total_num_bytes = layout.total_num_bytes};
    // These two fields are signed 32-bit byte offsets; WriteTaskBlob limits the layout before the
    // casts are reached with real values.
    args.total_num_bytes_offset.emplace().set_byte_offset(static_cast<int32_t>(layout.total_offset));
    args.header_crc32c_offset.emplace().set_byte_offset(static_cast<int32_t>(layout.crc32c_offset));
    auto bytes = builder.Finish(kxfw_fb::TaskHeader::Build(builder, args));
    if (!bytes) kxrt4::panic("task header cannot be finished: " + bytes.error().message);
    return std::move(bytes).value();
}

}  // namespace

// Breaks a circle: the header stores the offsets of the tables, and those depend on the length of
// the header.
uint64_t TaskHeaderSize() {
    // Every scalar 1: a header with all fields present has this length.
    static const uint64_t size = [] {
        kxfw_fb::TaskBlobLayout ones;
        ones.basic_offset = ones.basic_size_with_pad = ones.basic_size = 1;
        ones.detail_offset = ones.detail_size_with_pad = ones.detail_size = 1;
        ones.total_num_bytes = ones.total_offset = ones.crc32c_offset = 1;
        return static_cast<uint64_t>(BuildHeader(ones).size());
    }();
    return size;
}

namespace {

// Made as the library loads, before a host can fork: no child copies the
// guard of its making held.
[[maybe_unused]] const uint64_t g_header_size_at_load = TaskHeaderSize();

}  // namespace

kxrt4::Result<nmu_mem_pool::NmuPoolAllocation> CopyToTaskMemory(const std::vector<uint8_t>& bytes, const char* task_kind,
                                                                const char* target) {
    auto block = nmu_mem_pool::alloc(bytes.size(), true);
    if (!block)
        return kxrt4::make_logged_error(
            kxrt4::Status::InternalError, target,
            fmt::format("Cannot alloc {} bytes from memory pool for {} Task raw data", bytes.size(), task_kind));
    // The copy comes before the cache clean, which would otherwise write back the block without
    // the new bytes.
    std::memcpy(block.value().data(), bytes.data(), bytes.size());
    nmu_mem_pool::clean(block.value());
    return block;
}

kxrt4::Result<nmu_mem_pool::NmuPoolAllocation> WriteTaskBlob(const std::vector<uint8_t>& basic,
                                                             const std::vector<uint8_t>& detail, const char* target) {
    auto fail = [&](std::string message, kxrt4::source_location location = kxrt4::source_location::current()) {
        return kxrt4::make_logged_error(kxrt4::Status::InternalError, target, std::move(message), location);
    };
    // The header keeps the real table sizes in 32 bits, so larger tables are refused before the
    // casts in BuildHeader.
    if (basic.size() > UINT32_MAX || detail.size() > UINT32_MAX)
        return fail("Task tables of 4 GiB or more cannot be represented");
    const uint64_t header_size = TaskHeaderSize();
    const auto layout = kxfw_fb::PlanTaskBlob(header_size, basic.size(), detail.size());
    // Keeps the offsets within signed 32 bits, with a few bytes of margin for what follows them.
    if (layout.crc32c_offset + 8 >= (uint64_t{1} << 31) || layout.detail_offset + detail.size() + 7 >= (uint64_t{1} << 31))
        return fail("A task blob of 2 GiB or more cannot be represented");
    const auto header = BuildHeader(layout);
    // The layout was planned for `header_size`; a header of another length would not fit the
    // planned offsets.
    if (header.size() != header_size)
        return fail(fmt::format("Unexpected header size: {} vs {}", header.size(), header_size));
    if (!kxfw_fb::TaskHeader::VerifyRoot(header)) return fail("The task header does not verify");
    auto allocation = nmu_mem_pool::alloc(layout.total_num_bytes, true);
    if (!allocation) return allocation.take_error();
    auto& blob = allocation.value();
    // The checksum covers the header bytes alone, not the tables.
    if (!kxfw_fb::WriteTaskBlob(layout, header, basic, detail, kxrt4::crc32c(header.data(), header.size()),
                                std::span<uint8_t>(blob.data(), blob.length())))
        return fail("Size not satisfy libnmu implementation");
    return allocation;
}

}  // namespace kxrt4_cmd
