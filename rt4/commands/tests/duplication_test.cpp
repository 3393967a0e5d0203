// The graph-scoped duplication settings, which this test program sets for
// the graph "dup_graph": its instructions and its function calls run three
// times in a row; other graphs' tasks are unchanged.
#include <cstring>

#include "command_fixture.h"
#include "nmu_task_builder.h"

namespace kxrt4_cmd::testing {
namespace {

namespace nmu = kxfw_fb::nmu;

// Filled from the parsed blob, not from the builder, so the numbers are those a reader of the
// finished task gets.
struct Counts {
    uint64_t instruction_bytes = 0;
    std::vector<int64_t> task_calls;     // the first register's constant of each call of the task
    std::vector<int64_t> segment_calls;  // the same for the standalone task's segment
};

Counts Build(const std::string& graph) {
    EnsureTestMarch();
    HostBlock code(64);
    // A nonzero fill lets the comparison further down tell copied instructions from zeroed memory.
    std::memset(code.bytes(), 0xAB, 64);
    NodeSpec spec("node");
    Node::Record record = NodeRecordOf(spec);
    CoreAcuFunctionCalls group{0, {}, {}};
    // Both calls point at the same 16 bytes and differ in their constant, which makes the order of
    // repeats visible: the whole list runs again (1, 2, 1, 2), not each call in turn (1, 1, 2, 2).
    for (uint64_t constant : {1, 2}) {
        group.calls.push_back({GprEntry{GprKey::Instruction, GprUnifiedRef{code.address(), 16}, 0},
                               GprEntry{GprKey::Register, GprConstant{constant}, 1}});
        group.syncs.emplace_back();
    }
    record.acu_function_calls.push_back(std::move(group));
    auto node = MakeNodeFrom(std::move(record));
    auto command = Into(*CommandBuilder::Create(node)).take();
    NmuTaskBuilder builder(0, graph);
    EXPECT_TRUE(AddToNmuTask(*command, builder, 0));
    auto blob = builder.Finish();
    EXPECT_TRUE(blob) << blob.error().message();
    auto info = NmuTaskInfo::Parse(blob.value().data(), blob.value().length());
    EXPECT_TRUE(info) << info.error().message();
    Counts counts;
    const auto memories = *info.value().basic_info->memories();
    counts.instruction_bytes = memories[0].size();
    // Compares the first 16 bytes alone, which holds for the repeated and the plain graph alike.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(memories[0].host_addr()), code.bytes(), 16), 0);
    auto constants = [](const kxrt4_fb::Vector<nmu::SimpleAcuFunccall>& calls) {
        std::vector<int64_t> out;
        // Takes the first register entry of the built call; the instruction entry was given ahead
        // of it above, yet the constant is expected in this place.
        for (const auto call : calls) out.push_back((*call.gprs())[0].value_as_constant()->data());
        return out;
    };
    counts.task_calls = constants(*info.value().detail_info->task_deprecated_as_simple_acu()->funccalls());
    const auto tasks = *info.value().detail_info->tasks();
    const auto segments = *tasks[0].segments();
    counts.segment_calls = constants(*segments[0].inner_as_simple_acu()->funccalls());
    return counts;
}

TEST(Duplication, SettingsRepeatTheNamedGraphOnly) {
    const Counts dup = Build("dup_graph");
    // The two calls share one range of 16 bytes, so the range counts once per repeat: 3 * 16 = 48,
    // not 96.
    EXPECT_EQ(dup.instruction_bytes, 48u) << "three times the 16 bytes";
    EXPECT_EQ(dup.task_calls, (std::vector<int64_t>{1, 2, 1, 2, 1, 2}));
    EXPECT_EQ(dup.segment_calls, (std::vector<int64_t>{1, 2, 1, 2, 1, 2}));
    const Counts other = Build("other_graph");
    EXPECT_EQ(other.instruction_bytes, 16u);
    EXPECT_EQ(other.task_calls, (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(other.segment_calls, (std::vector<int64_t>{1, 2}));
}

}  // namespace
}  // namespace kxrt4_cmd::testing
