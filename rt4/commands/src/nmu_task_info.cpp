#include "nmu_task_info.h"

#include <fmt/format.h>

#include <cstring>
#include <span>

#include "command_error.h"

namespace kxrt4_cmd {
namespace {

struct PartText {
    const char* prefix;
    const char* no_offset;
    const char* bad_range;
    const char* verify;
};
constexpr PartText kBasicText{"task basic parse failed: ", "no record basic info offset", "get task basic data error",
                              "parse task basic error: "};
constexpr PartText kDetailText{"task detail parse failed: ", "no record detail info offset",
                               "get task detail data error", "parse task detail error: caused by "};

template <class Table>
kxrt4::Result<std::optional<Table>> ParsePart(std::span<const uint8_t> blob, const std::optional<kxfw_fb::TableInfo>& info,
                                              const PartText& text, const char* target) {
    if (!info) return std::optional<Table>();
    auto fail = [&](std::string message, kxrt4::source_location location = kxrt4::source_location::current()) {
        return Fail(kxrt4::Status::InternalError, text.prefix + message, target, location);
    };
    const auto offset = info->offset();
    if (!offset) return fail(text.no_offset);
    const uint64_t with_pad = info->size_with_pad();
    if (with_pad > UINT32_MAX) return fail(fmt::format("size_with_pad {} does not fit 32 bits", with_pad));
    const auto size_real = info->size_real();
    const uint64_t length = size_real ? *size_real : with_pad;
    // 8 + offset + length inside the blob, with no overflow on the way.
    if (*offset > blob.size() || blob.size() - *offset < 8 || blob.size() - 8 - *offset < length)
        return fail(text.bad_range);
    auto view = Table::VerifyRoot(blob.subspan(8 + *offset, length));
    if (!view) return fail(text.verify + view.error().Text());
    return std::optional<Table>(*view);
}

}  // namespace

template <class Basic, class Detail>
kxrt4::Result<TaskInfoViews<Basic, Detail>> ParseTaskInfo(const uint8_t* blob, uint64_t length, const char* target) {
    if (length < 8)
        return Fail(kxrt4::Status::InternalError,
                    fmt::format("task buffer size should greater than 8, but actual size is {}", length), target);
    uint64_t header_length;
    std::memcpy(&header_length, blob, sizeof header_length);
    if (header_length > length - 8) return Fail(kxrt4::Status::InternalError, "get task header data error", target);
    const std::span<const uint8_t> all(blob, length);
    auto header = kxfw_fb::TaskHeader::VerifyRoot(all.subspan(8, header_length));
    if (!header)
        return Fail(kxrt4::Status::InternalError, "parse task header error: caused by " + header.error().Text(),
                    target);
    auto basic = ParsePart<Basic>(all, header->basic_info(), kBasicText, target);
    if (!basic) return basic.take_error();
    auto detail = ParsePart<Detail>(all, header->detail_info(), kDetailText, target);
    if (!detail) return detail.take_error();
    return TaskInfoViews<Basic, Detail>{*header, basic.take(), detail.take()};
}

kxrt4::Result<NmuTaskInfo> NmuTaskInfo::Parse(const uint8_t* blob, uint64_t length) {
    auto views = ParseTaskInfo<kxfw_fb::nmu::TaskBasicInfo, kxfw_fb::nmu::TaskDetailInfo>(blob, length, kNmuTaskTarget);
    if (!views) return views.take_error();
    return NmuTaskInfo{views.take()};
}

kxrt4::Result<DspTaskInfos> DspTaskInfos::Parse(const uint8_t* blob, uint64_t length) {
    auto views = ParseTaskInfo<kxfw_fb::dsp::TaskBasicInfo, kxfw_fb::dsp::TaskDetailInfo>(blob, length,
                                                                                          "kxrt4_cmd::dsp_task");
    if (!views) return views.take_error();
    return DspTaskInfos{views.take()};
}

}  // namespace kxrt4_cmd
