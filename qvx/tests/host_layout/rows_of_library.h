// The layouts' test of another library of the runtime: its rows of
// qvx/utils/host_layouts.def (those of KX_LAYOUT_ROWS_<library>, which the
// including test defines to keep its arguments), each as built; every
// class of the library's installed headers (KX_LAYOUT_HEADER_ROOTS) with a
// row; and a host of another layout of each polymorphic row a host makes
// or derives from (rows_of.cmake's programs) refused by the dynamic loader.
// Included once, by that test, after the library's headers.
#pragma once

#include <cctype>
#include <ostream>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "compiled_paths.h"
#include "host_layout/layout_checks.h"

#ifndef KX_LAYOUT_ROWS_kxvp
#define KX_LAYOUT_ROWS_kxvp(...)
#endif
#ifndef KX_LAYOUT_ROWS_kxhpl
#define KX_LAYOUT_ROWS_kxhpl(...)
#endif

#define LAYOUT_MEMBER_OF(library, type, member, offset) KX_LAYOUT_ROWS_##library(KX_LAYOUT_TAKE(&type::member))
#define LAYOUT_VIRTUAL_OF(library, type, function, slot, ...) \
    KX_LAYOUT_ROWS_##library(KX_LAYOUT_TAKE(KX_LAYOUT_FUNCTION(type, function, __VA_ARGS__)))
#include "utils/host_layouts.def"

namespace kx_layout_of_library {

using namespace kx_layout;
using enum kx_layout::Kind;

struct RowOf {
    Row row;
    bool polymorphic;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
const std::vector<RowOf> kRows = {
#define LAYOUT_ROW_OF(library, kind, name, type, size, past)                                                   \
    KX_LAYOUT_ROWS_##library({{kind, #name, #type, size, sizeof(type), past, LandsAt<type>(), HostCanMake<type>()}, \
                              std::is_polymorphic_v<type>}, )
#include "utils/host_layouts.def"
};
#pragma GCC diagnostic pop
const std::vector<Member> kMembers = {
#define LAYOUT_MEMBER_OF(library, type, member, offset) \
    KX_LAYOUT_ROWS_##library({#type, #member, offset, KX_LAYOUT_TAKEN()}, )
#include "utils/host_layouts.def"
};
const std::vector<Slots> kSlots = {
#define LAYOUT_VIRTUALS_OF(library, type, slots) KX_LAYOUT_ROWS_##library({#type, slots, SlotsOf<type>()}, )
#include "utils/host_layouts.def"
};
const std::vector<Virtual> kVirtuals = {
#define LAYOUT_VIRTUAL_OF(library, type, function, slot, ...) \
    KX_LAYOUT_ROWS_##library({#type, #function, slot, KX_LAYOUT_TAKEN()}, )
#include "utils/host_layouts.def"
};

const std::string kMoveTheTag =
    " (qvx/utils/host_layouts.def): a host built against the headers of this layout would run corrupted under "
    "this build. Write the new layout in its row and move the tag: KX_QVX_LAYOUT_NUMBER "
    "(qvx/include/qvx/utils/qvx_layout.h) one up, and a row LAYOUT_TAG of that number with the fingerprint the "
    "platform core's tags' test (qvx_host_layout_test) prints";

TEST(HostLayoutsOfTheLibrary, EachRowIsItsClassAsBuilt) {
    std::vector<Row> rows;
    std::set<std::string> counted;
    for (const Slots& s : kSlots) counted.insert(s.type);
    for (const RowOf& r : kRows) {
        rows.push_back(r.row);
        EXPECT_TRUE(!r.polymorphic || counted.count(r.row.type) != 0)
            << r.row.type << " has virtual functions and no LAYOUT_VIRTUALS_OF row" << kMoveTheTag;
    }
    ExpectAsBuilt(rows, kMembers, kSlots, kVirtuals, kMoveTheTag);
}

TEST(HostLayoutsOfTheLibrary, EveryClassOfTheInstalledHeadersHasARow) {
    std::set<std::string> rowed;
    for (const RowOf& r : kRows) rowed.insert(r.row.name);
    const char* const roots[] = {KX_LAYOUT_HEADER_ROOTS};
    ExpectEveryClassRowed(roots, rowed, 0);
    for (const RowOf& r : kRows) {
        if (r.row.kind == kLibraryMakes) {
            EXPECT_FALSE(r.row.host_can_make) << r.row.type << ": a host can make one, or one of its own class";
        }
    }
}

struct HostCase {
    std::string program;
    std::string layout;
    std::string row;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.layout << " " << c.row; }

// rows_of.cmake's programs: one a polymorphic row a host makes or derives
// from, named by its type as a C identifier.
std::vector<HostCase> Hosts() {
    std::vector<HostCase> hosts;
    for (const char* layout : {"other", "untagged"}) {
        for (const RowOf& r : kRows) {
            if (!r.polymorphic || (r.row.kind != kHostDerives && r.row.kind != kHostMakes)) continue;
            std::string name = r.row.type;
            for (char& c : name) {
                if (std::isalnum(static_cast<unsigned char>(c)) == 0) c = '_';
            }
            hosts.push_back({std::string(HOST_LAYOUT_DIR) + "/" + layout + "/" + name, layout, name});
        }
    }
    return hosts;
}

class HostOfAnotherLayout : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostOfAnotherLayout, IsRefusedByTheLoaderWithItsLine) {
    const HostCase& c = GetParam();
    ExpectRefusedByTheLoader(c.program, c.layout, c.row);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostOfAnotherLayout, ::testing::ValuesIn(Hosts()),
                         [](const ::testing::TestParamInfo<HostCase>& info) {
                             return info.param.layout + "_" + info.param.row;
                         });

}  // namespace kx_layout_of_library
