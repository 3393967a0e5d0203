// The layouts a host shares with the library (qvx/utils/host_layouts.def):
// each row is its class as built, the rows are the current tag's, every
// class the installed headers define has a row, and a host built against
// headers of another layout (another tag, or none) is refused by the
// dynamic loader at its start or first call, with its line, for each row a
// host makes or derives from, while the host built against these headers
// runs its task.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "compiled_paths.h"
#include "host_layout/layout_checks.h"
#include "qvx/op_manager/qvx_async_op.h"
#include "qvx/op_manager/qvx_op.h"
#include "qvx/op_manager/qvx_op_factory.h"
#include "qvx/profiler/operation_timer.h"
#include "qvx/relay/client_resource_manager.h"
#include "qvx/relay/client_session.h"
#include "qvx/relay/fair_request_queue.h"
#include "qvx/relay/file_lock.h"
#include "qvx/relay/fixed_name.h"
#include "qvx/relay/pidfd_proc_manager.h"
#include "qvx/relay/relay_message_queue.h"
#include "qvx/relay/service_session.h"
#include "qvx/schedule/backend_schedule.h"
#include "qvx/schedule/codec_backend_schedule.h"
#include "qvx/schedule/cpu_backend_schedule.h"
#include "qvx/schedule/dsp_backend_schedule.h"
#include "qvx/schedule/env_init.h"
#include "qvx/schedule/gpu_backend_schedule.h"
#include "qvx/schedule/isp_backend_schedule.h"
#include "qvx/schedule/load_balance.h"
#include "qvx/schedule/nmu_backend_schedule.h"
#include "qvx/schedule/nmu_simple_backend_schedule.h"
#include "qvx/schedule/sync_process_backend_schedule.h"
#include "qvx/schedule/task_schedule.h"
#include "qvx/task/qvx_base_task.h"
#include "qvx/task/qvx_release_task.h"
#include "qvx/task/qvx_special_task.h"
#include "qvx/task/qvx_task.h"
#include "qvx/task/qvx_task_factory.h"
#include "qvx/task/task_id.h"
#include "qvx/utils/adaptive_spin.h"
#include "qvx/utils/configuration.h"
#include "qvx/utils/lib_symbol_manager.h"
#include "qvx/utils/lifo_condition.h"
#include "qvx/utils/mem_statistics.h"
#include "qvx/utils/qvx_layout.h"
#include "qvx/utils/recyclable.h"
#include "qvx/utils/registry.h"
#include "qvx/utils/serializer.h"
#include "qvx/utils/thread.h"
#include "qvx/utils/time_util.h"
#include "qvx/utils/trace_event.h"
#include "qvx/utils/trace_manager.h"
#include "test_util.h"

using namespace vantor::qvx;
using TaskRegistry = Registry<QVXTask>;

// Each member and virtual function of the table handed to its row's tag.
#define LAYOUT_MEMBER(type, member, offset) KX_LAYOUT_TAKE(&type::member)
// This pass has to precede kMembers and kVirtuals, which read back through KX_LAYOUT_TAKEN() what
// it stores. The table is included repeatedly, each time with only the wanted macros defined, so
// it must itself supply empty definitions for the rest and clear them all at its end;
// LAYOUT_MEMBER could not be redefined below otherwise.
#define LAYOUT_VIRTUAL(type, function, slot, ...) KX_LAYOUT_TAKE(KX_LAYOUT_FUNCTION(type, function, __VA_ARGS__))
#include "utils/host_layouts.def"

namespace {

using kx_layout::HostCanMake;
using kx_layout::Kind;
using kx_layout::LandsAt;
using kx_layout::Member;
using kx_layout::Row;
using kx_layout::Slots;
using kx_layout::Virtual;
using enum kx_layout::Kind;

// One released layout. Only the last entry is compared with the current rows; earlier ones remain
// so that order and distinctness can be checked.
struct Tag {
    uint32_t number;
    uint64_t fingerprint;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Puts the size written in the table beside the compiler's sizeof, so a mismatch can be reported
// per class. The offsetof warning is silenced because it is raised for classes that are not
// standard-layout, such as those with virtual functions.
const Row kRows[] = {
#define LAYOUT_ROW(kind, name, type, size, past) \
    {kind, #name, #type, size, sizeof(type), past, LandsAt<type>(), HostCanMake<type>()},
#include "utils/host_layouts.def"
};
#pragma GCC diagnostic pop
// Again a written number beside a measured one: the offset from the row, then the one taken from
// the member itself.
const Member kMembers[] = {
#define LAYOUT_MEMBER(type, member, offset) {#type, #member, offset, KX_LAYOUT_TAKEN()},
#include "utils/host_layouts.def"
};
const Slots kSlots[] = {
#define LAYOUT_VIRTUALS(type, slots) {#type, slots, kx_layout::SlotsOf<type>()},
#include "utils/host_layouts.def"
};
const Virtual kVirtuals[] = {
#define LAYOUT_VIRTUAL(type, function, slot, ...) {#type, #function, slot, KX_LAYOUT_TAKEN()},
#include "utils/host_layouts.def"
};
// Table order matters here, since the last row is taken as the current tag.
const Tag kTags[] = {
#define LAYOUT_TAG(number, fingerprint) {number, fingerprint},
#include "utils/host_layouts.def"
};
// Classes excused from having a row. The reason given in the table is dropped here and serves its
// readers only.
const char* const kNotShared[] = {
#define NO_LAYOUT_SHARED(name, why) #name,
#include "utils/host_layouts.def"
};
// The rows of the other libraries, as written: their classes are built in
// those libraries' tests, and the tag holds them too.
const char* const kRowsOfOtherLibraries[] = {
#define LAYOUT_ROW_OF(library, kind, name, type, size, past) #library " " #type " " #size " " #past,
#define LAYOUT_MEMBER_OF(library, type, member, offset) #library " " #type "::" #member " " #offset,
#define LAYOUT_VIRTUALS_OF(library, type, slots) #library " " #type " slots " #slots,
#define LAYOUT_VIRTUAL_OF(library, type, function, slot, ...) #library " " #type "::" #function " slot " #slot,
#include "utils/host_layouts.def"
};

// What a tag's release holds in the table, whatever the rows' order.
uint64_t Fingerprint() {
    // Each byte is mixed in before the multiplication, so the order of characters counts, and the
    // uint64_t arithmetic wraps by definition. Reading through unsigned char gives the same value
    // whether plain char is signed or not. Changing either constant would change every
    // fingerprint, including those already recorded in the tags.
    auto hash = [](const std::string& text) {
        uint64_t h = 1469598103934665603ULL;
        for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
        return h;
    };
    // XOR makes the sum independent of row order, but two identical texts cancel out, so a row
    // entered twice counts as absent. If a class goes from "Foo 64 60" to "Foo 72 60", the first
    // hash drops out and the second comes in. A row's kind and name are not hashed, so changing
    // only those needs no new tag. The separators are part of the recorded values and must stay as
    // they are.
    uint64_t fingerprint = 0;
    for (const Row& row : kRows) {
        fingerprint ^= hash(std::string(row.type) + " " + std::to_string(row.size) + " " + std::to_string(row.past));
    }
    for (const Member& m : kMembers) {
        fingerprint ^= hash(std::string(m.type) + "::" + m.member + " " + std::to_string(m.offset));
    }
    for (const Slots& v : kSlots) fingerprint ^= hash(std::string(v.type) + " slots " + std::to_string(v.slots));
    for (const Virtual& v : kVirtuals) {
        fingerprint ^= hash(std::string(v.type) + "::" + v.function + " slot " + std::to_string(v.slot));
    }
    // These are hashed as spelled in the table, so writing 0x40 for 64 would move the fingerprint
    // although the layout is the same.
    for (const char* row : kRowsOfOtherLibraries) fingerprint ^= hash(row);
    return fingerprint;
}

std::string Hex(uint64_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

const std::string kMoveTheTag = " (qvx/utils/host_layouts.def): a host built against the headers of " +
                                std::string("layout_") + std::to_string(KX_QVX_LAYOUT_NUMBER) +
                                " would run corrupted under this build. Write the new layout in its row and move "
                                "the tag: KX_QVX_LAYOUT_NUMBER (qvx/include/qvx/utils/qvx_layout.h) one up, and "
                                "a row LAYOUT_TAG of that number with the fingerprint the tags' test prints";

TEST(HostLayouts, EachRowIsItsClassAsBuilt) {
    kx_layout::ExpectAsBuilt(kRows, kMembers, kSlots, kVirtuals, kMoveTheTag);
}

TEST(HostLayouts, TheRowsAreTheCurrentTagsLayouts) {
    // Guards the index below, as size minus one would wrap around for an empty table.
    ASSERT_GT(std::size(kTags), 0U);
    const Tag& current = kTags[std::size(kTags) - 1];
    EXPECT_EQ(current.number, static_cast<uint32_t>(KX_QVX_LAYOUT_NUMBER))
        << "the table's last tag is not the headers' (KX_QVX_LAYOUT_NUMBER)";
    for (size_t i = 1; i < std::size(kTags); ++i) {
        EXPECT_GT(kTags[i].number, kTags[i - 1].number) << "the tags are not in order";
        // Compares with all earlier tags, not just the previous one, so going back to an old
        // layout under a new number is reported too.
        for (size_t j = 0; j < i; ++j) {
            EXPECT_NE(kTags[i].fingerprint, kTags[j].fingerprint)
                << "tags " << kTags[j].number << " and " << kTags[i].number << " hold one layout";
        }
    }
    // Compared as hex text so that a failure prints the value in the form a LAYOUT_TAG row can
    // take. EachRowIsItsClassAsBuilt ties the rows to the compiler, and this check ties them to
    // the released tag; a layout change has to satisfy both.
    EXPECT_EQ(Hex(Fingerprint()), Hex(current.fingerprint))
        << "the rows are not the layouts tag " << current.number << " was released with (its fingerprint "
        << Hex(current.fingerprint) << ", the rows' " << Hex(Fingerprint())
        << "): a layout that moves is a new tag. Move KX_QVX_LAYOUT_NUMBER to " << current.number + 1
        << " and add LAYOUT_TAG(" << current.number + 1 << ", " << Hex(Fingerprint()) << ")";
}

TEST(HostLayouts, EveryClassOfTheInstalledHeadersHasARow) {
    std::set<std::string> rowed;
    // Uses the row's name, the one looked up in the headers, whereas the host programs below go by
    // its type.
    for (const Row& row : kRows) rowed.insert(row.name);
    for (const char* name : kNotShared) rowed.insert(name);
    const char* const roots[] = {QVX_INCLUDE_DIR};
    kx_layout::ExpectEveryClassRowed(roots, rowed, 50);
    for (const Row& row : kRows) {
        // Hosts() leaves out rows of this kind, so a class wrongly marked as made by the library
        // alone would escape the loader tests. This check catches it.
        if (row.kind == kLibraryMakes) {
            EXPECT_FALSE(row.host_can_make) << row.type << ": a host can make one, or one of its own class";
        }
    }
}

// ---- hosts of another layout ----

struct HostCase {
    std::string program;
    std::string layout;  // "other" or "untagged"
    std::string row;
};

// Found by GoogleTest through argument-dependent lookup; without it a failing case would be
// printed as raw bytes.
void PrintTo(const HostCase& c, std::ostream* os) { *os << c.layout << " " << c.row; }

// Builds one case per layout for task_host and for each row a host makes or derives from: three
// such rows give 2 * (1 + 3) = 8 cases. The paths follow HOST_LAYOUT_DIR/layout/type, so the build
// has to produce a program of that name for every new row of these kinds.
std::vector<HostCase> Hosts() {
    std::vector<HostCase> hosts;
    for (const char* layout : {"other", "untagged"}) {
        hosts.push_back({std::string(HOST_LAYOUT_DIR) + "/" + layout + "/task_host", layout, "task_host"});
        for (const Row& row : kRows) {
            if (row.kind != kHostDerives && row.kind != kHostMakes) continue;
            hosts.push_back({std::string(HOST_LAYOUT_DIR) + "/" + layout + "/" + row.type, layout, row.type});
        }
    }
    return hosts;
}

class HostOfAnotherLayout : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostOfAnotherLayout, IsRefusedByTheLoaderWithItsLine) {
    const HostCase& c = GetParam();
    kx_layout::ExpectRefusedByTheLoader(c.program, c.layout, c.row);
}

INSTANTIATE_TEST_SUITE_P(Rows, HostOfAnotherLayout, ::testing::ValuesIn(Hosts()),
                         [](const ::testing::TestParamInfo<HostCase>& info) {
                             // Test names allow only letters, digits and underscores, so a row's
                             // type has to be a plain identifier; the alias TaskRegistry provides
                             // one for a template instance.
                             return info.param.layout + "_" + info.param.row;
                         });

// The counterpart to the refusals: it shows that task_host does start when the layouts agree, so a
// refusal is not just a program that cannot run. The output is checked as well because an exit
// code of 0 alone would not prove that the op ran once and the release succeeded.
TEST(HostOfThisLayout, RunsItsTask) {
    const auto result = qvx_test::RunProcess(std::string(HOST_LAYOUT_DIR) + "/this/task_host", {}, {});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("the host's task ended with 0, its op ran 1 times, its release 0"),
              std::string::npos)
        << result.output;
}

}  // namespace
