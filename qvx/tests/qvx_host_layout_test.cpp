// The layouts a host shares with the library (qvx/utils/host_layouts.def):
// each row is its class as built, the rows are the current tag's, every
// class the installed headers define has a row, and a host built against
// headers of another layout (another tag, or none) is refused by the
// dynamic loader at its start or first call, with its line, for each row a
// host makes or derives from, while the host built against these headers
// runs its task.
#include <cxxabi.h>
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

namespace {

using namespace vantor::qvx;
using TaskRegistry = Registry<QVXTask>;

enum class Kind { kHostDerives, kHostMakes, kLibraryHandsOut, kLibraryMakes };
using enum Kind;

// Where a host's first member lands when it derives from Base.
template <typename Base>
struct DerivedPast : Base {
    char past;
};
template <typename T>
constexpr size_t LandsAt() {
    if constexpr (!std::is_final_v<T>) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
        return offsetof(DerivedPast<T>, past);
#pragma GCC diagnostic pop
    } else {
        return sizeof(T);
    }
}
// Whether a host can make one, or a class of its own derived from it.
template <typename T>
struct Probe : T {};
template <typename T>
constexpr bool HostCanMake() {
    if constexpr (std::is_final_v<T>) {
        return std::is_default_constructible_v<T>;
    } else {
        return std::is_default_constructible_v<Probe<T>>;
    }
}

struct Row {
    Kind kind;
    const char* name;  // as the headers define it
    const char* type;
    size_t size;        // the table's
    size_t built;       // this build's
    size_t past;        // the table's: where a member of a class derived from it lands
    size_t built_past;  // this build's
    bool host_can_make;
};

struct Member {
    const char* type;
    const char* member;
    size_t offset;
    size_t built;
};

struct Tag {
    uint32_t number;
    uint64_t fingerprint;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
const Row kRows[] = {
#define LAYOUT_ROW(kind, name, type, size, past) \
    {kind, #name, #type, size, sizeof(type), past, LandsAt<type>(), HostCanMake<type>()},
#include "utils/host_layouts.def"
};
const Member kMembers[] = {
#define LAYOUT_MEMBER(type, member, offset) {#type, #member, offset, offsetof(type, member)},
#include "utils/host_layouts.def"
};
#pragma GCC diagnostic pop
const Tag kTags[] = {
#define LAYOUT_TAG(number, fingerprint) {number, fingerprint},
#include "utils/host_layouts.def"
};
const char* const kNotShared[] = {
#define NO_LAYOUT_SHARED(name, why) #name,
#include "utils/host_layouts.def"
};

// What a tag's release holds in the table, whatever the rows' order.
uint64_t Fingerprint() {
    auto hash = [](const std::string& text) {
        uint64_t h = 1469598103934665603ULL;
        for (unsigned char c : text) h = (h ^ c) * 1099511628211ULL;
        return h;
    };
    uint64_t fingerprint = 0;
    for (const Row& row : kRows) {
        fingerprint ^= hash(std::string(row.type) + " " + std::to_string(row.size) + " " + std::to_string(row.past));
    }
    for (const Member& m : kMembers) {
        fingerprint ^= hash(std::string(m.type) + "::" + m.member + " " + std::to_string(m.offset));
    }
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
    for (const Row& row : kRows) {
        EXPECT_EQ(row.built, row.size) << row.type << " is " << row.built << " bytes, its row " << row.size
                                       << kMoveTheTag;
        EXPECT_EQ(row.built_past, row.past) << "a member of a class derived from " << row.type << " lands at "
                                            << row.built_past << ", its row " << row.past << kMoveTheTag;
    }
    for (const Member& m : kMembers) {
        EXPECT_EQ(m.built, m.offset) << m.type << "::" << m.member << " is at " << m.built << ", its row says "
                                     << m.offset << kMoveTheTag;
    }
}

TEST(HostLayouts, TheRowsAreTheCurrentTagsLayouts) {
    ASSERT_GT(std::size(kTags), 0U);
    const Tag& current = kTags[std::size(kTags) - 1];
    EXPECT_EQ(current.number, static_cast<uint32_t>(KX_QVX_LAYOUT_NUMBER))
        << "the table's last tag is not the headers' (KX_QVX_LAYOUT_NUMBER)";
    for (size_t i = 1; i < std::size(kTags); ++i) {
        EXPECT_GT(kTags[i].number, kTags[i - 1].number) << "the tags are not in order";
        for (size_t j = 0; j < i; ++j) {
            EXPECT_NE(kTags[i].fingerprint, kTags[j].fingerprint)
                << "tags " << kTags[j].number << " and " << kTags[i].number << " hold one layout";
        }
    }
    EXPECT_EQ(Hex(Fingerprint()), Hex(current.fingerprint))
        << "the rows are not the layouts tag " << current.number << " was released with (its fingerprint "
        << Hex(current.fingerprint) << ", the rows' " << Hex(Fingerprint())
        << "): a layout that moves is a new tag. Move KX_QVX_LAYOUT_NUMBER to " << current.number + 1
        << " and add LAYOUT_TAG(" << current.number + 1 << ", " << Hex(Fingerprint()) << ")";
}

// The classes and class templates the headers define at namespace scope:
// a line that begins a class, its head read to its body.
std::set<std::string> ClassesOfTheHeaders(const std::string& root) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".h") continue;
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("class ", 0) != 0 && line.rfind("struct ", 0) != 0) continue;
            std::string head = line;
            while (head.find_first_of(";{") == std::string::npos && std::getline(in, line)) head += " " + line;
            if (head.find('{') == std::string::npos || head.find(';') < head.find('{')) continue;
            std::istringstream words(head.substr(0, head.find_first_of(":{")));
            std::string word, name;
            words >> word;
            while (words >> word) {
                if (word != "QVX_EXPORT" && word != "final") name = word;
            }
            if (!name.empty()) names.insert(name);
        }
    }
    return names;
}

TEST(HostLayouts, EveryClassOfTheInstalledHeadersHasARow) {
    std::set<std::string> rowed;
    for (const Row& row : kRows) rowed.insert(row.name);
    for (const char* name : kNotShared) rowed.insert(name);
    const std::set<std::string> defined = ClassesOfTheHeaders(QVX_INCLUDE_DIR);
    EXPECT_GT(defined.size(), 50U) << "the headers' classes were not read from " << QVX_INCLUDE_DIR;
    for (const std::string& name : defined) {
        EXPECT_TRUE(rowed.count(name) != 0)
            << name << " is defined in the installed headers (" << QVX_INCLUDE_DIR
            << ") and has no row of qvx/utils/host_layouts.def: a host can make it or derive from it";
    }
    for (const std::string& name : rowed) {
        EXPECT_TRUE(defined.count(name) != 0) << "the row of " << name << " names no class of the headers";
    }
    for (const Row& row : kRows) {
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

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.layout << " " << c.row; }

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

std::string Demangled(const std::string& symbol) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status),
                                                 std::free);
    return status == 0 && text ? text.get() : symbol;
}

class HostOfAnotherLayout : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostOfAnotherLayout, IsRefusedByTheLoaderWithItsLine) {
    const HostCase& c = GetParam();
    ASSERT_TRUE(std::filesystem::exists(c.program)) << "no program built for the row " << c.row;
    const auto result = qvx_test::RunProcess(c.program, {}, {});
    EXPECT_NE(result.exit_code, 0) << c.program << " ran:\n" << result.output;
    const std::string refused = ": symbol lookup error: ";
    const std::string undefined = "undefined symbol: ";
    const size_t at = result.output.find(undefined);
    ASSERT_NE(result.output.find(refused), std::string::npos) << result.output;
    ASSERT_NE(at, std::string::npos) << result.output;
    const size_t start = at + undefined.size();
    const std::string symbol = result.output.substr(start, result.output.find_first_of(" \n", start) - start);
    const std::string name = Demangled(symbol);
    // A name of the platform core in the host's layout, which this library has not.
    if (c.layout == "other") {
        EXPECT_NE(name.find("vantor::qvx::layout_999::"), std::string::npos) << name;
    } else {
        EXPECT_NE(name.find("vantor::qvx::"), std::string::npos) << name;
        EXPECT_EQ(name.find("layout_"), std::string::npos) << name;
    }
    std::printf("%s, %s: %s", c.layout.c_str(), c.row.c_str(),
                result.output.substr(result.output.rfind('\n', at) + 1).c_str());
}

INSTANTIATE_TEST_SUITE_P(Rows, HostOfAnotherLayout, ::testing::ValuesIn(Hosts()),
                         [](const ::testing::TestParamInfo<HostCase>& info) {
                             return info.param.layout + "_" + info.param.row;
                         });

TEST(HostOfThisLayout, RunsItsTask) {
    const auto result = qvx_test::RunProcess(std::string(HOST_LAYOUT_DIR) + "/this/task_host", {}, {});
    EXPECT_EQ(result.exit_code, 0) << result.output;
    EXPECT_NE(result.output.find("the host's task ended with 0, its op ran 1 times, its release 0"),
              std::string::npos)
        << result.output;
}

}  // namespace
