#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/env_config.hpp"
#include "foundation/os.hpp"
#include "foundation/panic.hpp"
#include "test_support.hpp"

namespace {

using kxrt4::CfgError;
using kxrt4::EnvConfig;
using kxrt4::LogFilter;

// Reads the settings from the given environment entries only.
std::variant<EnvConfig, CfgError> read(std::vector<std::string> entries) {
    std::vector<char*> block;
    for (auto& e : entries) block.push_back(e.data());
    block.push_back(nullptr);
    return kxrt4_cfg::read_env_config(block.data());
}

EnvConfig read_ok(std::vector<std::string> entries) {
    auto result = read(std::move(entries));
    if (auto* e = std::get_if<CfgError>(&result)) ADD_FAILURE() << e->message;
    return std::holds_alternative<EnvConfig>(result) ? std::get<EnvConfig>(result) : EnvConfig{};
}

std::string read_error(std::vector<std::string> entries) {
    auto result = read(std::move(entries));
    if (auto* e = std::get_if<CfgError>(&result)) return e->message;
    return "(no error)";
}

TEST(Rt4EnvConfig, NothingSet) {
    EnvConfig config = read_ok({"PATH=/bin", "KXRT4_=x", "KXRT4_SOME_OTHER=1", "kxrt4_log_level=off"});
    EXPECT_FALSE(config.log_level);
    EXPECT_FALSE(config.log_dest);
    EXPECT_EQ(config.log_dest_fd, -1);
    EXPECT_FALSE(config.enable_crc_check);
    EXPECT_FALSE(config.run_node_bisect);
}

// Unset switches print what they mean: the two resizer optimisations are on,
// the three others off.
TEST(Rt4EnvConfig, DumpShowsEffectiveValues) {
    EXPECT_EQ(kxrt4_cfg::dump_env_config(read_ok({})),
              "Current log level: None\nCurrent log dest: None\nResizer node order opt: true\n"
              "Resizer fuse node opt: true\nSkip VPU IOVA check: false\n"
              "Enable crc check for kxm: false\nEnable flush value shape cache: false");
    EXPECT_EQ(kxrt4_cfg::dump_env_config(read_ok(
                  {"KXRT4_LOG_LEVEL=warn", "KXRT4_LOG_DEST=stderr",
                   "KXRT4_RESIZER_NODE_ORD_OPT=0", "KXRT4_RESIZER_FUSE_NODE_OPT=off",
                   "KXRT4_SKIP_VPU_IOVA_CHECK=yes", "KXRT4_ENABLE_CRC_CHECK=1",
                   "KXRT4_FLUSH_SHAPE_CACHE=TRUE"})),
              "Current log level: WARN\nCurrent log dest: stderr\nResizer node order opt: false\n"
              "Resizer fuse node opt: false\nSkip VPU IOVA check: true\n"
              "Enable crc check for kxm: true\nEnable flush value shape cache: true");
}

TEST(Rt4EnvConfig, LevelNames) {
    for (const char* text : {"debug", "Debug", "DEBUG"})
        EXPECT_EQ(read_ok({std::string("KXRT4_LOG_LEVEL=") + text}).log_level, LogFilter::Debug);
    EXPECT_EQ(read_ok({"KXRT4_Log_Level=off"}).log_level, LogFilter::Off);
}

// A level nobody can read leaves the level unset and says so, instead of
// failing every call of the process.
TEST(Rt4EnvConfig, UnknownLevelIsSetAsideWithANotice) {
    for (const char* text : {"loud", "verbose", "", "3"}) {
        const auto config = read_ok({std::string("KXRT4_LOG_LEVEL=") + text, "KXRT4_ENABLE_CRC_CHECK=1"});
        EXPECT_FALSE(config.log_level) << text;
        EXPECT_EQ(config.enable_crc_check, true) << text;
        ASSERT_TRUE(config.log_level_notice) << text;
        EXPECT_EQ(*config.log_level_notice, std::string("kxrt4: KXRT4_LOG_LEVEL=\"") + text +
                                                "\" is not a level (trace, debug, info, warn, error or off); "
                                                "the default level is used");
    }
    EXPECT_FALSE(read_ok({"KXRT4_LOG_LEVEL=info"}).log_level_notice);
}

TEST(Rt4EnvConfig, Booleans) {
    struct Case {
        const char* value;
        std::optional<bool> expected;  // nullopt: error
    };
    const Case cases[] = {{"YES", true}, {"1", true},   {"On", true},       {"true", true},
                          {"0", false},  {"off", false}, {"No", false},     {"FALSE", false},
                          {"2", std::nullopt}, {" true", std::nullopt}, {"", std::nullopt}};
    for (const auto& c : cases) {
        const std::string entry = std::string("KXRT4_ENABLE_CRC_CHECK=") + c.value;
        if (c.expected) {
            EXPECT_EQ(read_ok({entry}).enable_crc_check, c.expected) << c.value;
        } else {
            EXPECT_EQ(read_error({entry}), "Deserialize unsupported string to boolean") << c.value;
        }
    }
}

TEST(Rt4EnvConfig, GraphScopedSettings) {
    auto v = read_ok({"KXRT4_RUN_NODE_BISECT=main::3"}).run_node_bisect;
    ASSERT_TRUE(v);
    EXPECT_EQ(v->graph_name, "main");
    EXPECT_EQ(v->value, 3u);
    EXPECT_EQ(read_ok({"KXRT4_RUN_NODE_BISECT=main::+7"}).run_node_bisect->value, 7u);
    EXPECT_EQ(read_ok({"KXRT4_RUN_NODE_BISECT=::18446744073709551615"}).run_node_bisect->graph_name,
              "");
    struct Case {
        const char* value;
        const char* error_prefix;
    };
    const Case bad[] = {
        {"main:3", "Expected format `graph_name::value`"},
        {"main::-1", "Failed to parse value: "},
        {"main::", "Failed to parse value: "},
        {"main::+", "Failed to parse value: "},
        {"main::18446744073709551616", "Failed to parse value: "},
        {"a::b::3", "Failed to parse value: "},
    };
    for (const auto& c : bad) {
        const std::string error = read_error({std::string("KXRT4_RUN_ACU_INST_DUP=") + c.value});
        EXPECT_EQ(error.rfind(c.error_prefix, 0), 0u) << c.value << ": " << error;
    }
}

TEST(Rt4EnvConfig, LaterEntryWinsAcrossLetterCase) {
    auto a = read_ok({"KXRT4_RUN_ACU_INST_DUP=g::1", "KXRT4_RUN_ACU_INST_DUP=g::4"});
    EXPECT_EQ(a.run_acu_inst_dup->value, 4u);
    auto b = read_ok({"KXRT4_RUN_ACU_INST_DUP=g::1", "KXRT4_Run_Acu_Inst_Dup=g::5",
                      "kxrt4_run_acu_inst_dup=g::9"});
    EXPECT_EQ(b.run_acu_inst_dup->value, 5u);
    auto c = b.GraphScopedValue(EnvConfig::GraphScoped::RunAcuInstDup);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->graph_name, "g");
    EXPECT_FALSE(b.GraphScopedValue(EnvConfig::GraphScoped::RunAcuFunccallDup));
}

TEST(Rt4EnvConfig, LogDestinations) {
    EXPECT_EQ(read_ok({"KXRT4_LOG_DEST=stdout"}).log_dest_fd, 1);
    EXPECT_EQ(read_ok({"KXRT4_LOG_DEST=stderr"}).log_dest_fd, 2);
    rt4_test::TempDir dir;
    const std::string pattern = (dir.path() / "rt_%p%p.log").string();
    EnvConfig config = read_ok({"KXRT4_LOG_DEST=" + pattern});
    ASSERT_GE(config.log_dest_fd, 3);
    EXPECT_EQ(*config.log_dest, pattern);
    const std::string pid = std::to_string(::getpid());
    EXPECT_TRUE(std::filesystem::exists(dir.path() / ("rt_" + pid + pid + ".log")));
    ::close(config.log_dest_fd);

    // Upper case is not a keyword: it names a file in the working directory.
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    EnvConfig upper = read_ok({"KXRT4_LOG_DEST=STDOUT"});
    EXPECT_GE(upper.log_dest_fd, 3);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "STDOUT"));
    ::close(upper.log_dest_fd);
    std::filesystem::current_path(cwd);
}

TEST(Rt4EnvConfig, ExpandPid) {
    EXPECT_EQ(kxrt4_cfg::expand_pid("/tmp/rt_%p.log", "4242"), "/tmp/rt_4242.log");
    EXPECT_EQ(kxrt4_cfg::expand_pid("%p%p", "7"), "77");
    EXPECT_EQ(kxrt4_cfg::expand_pid("%%pp", "1"), "%1p");
    EXPECT_EQ(kxrt4_cfg::expand_pid("%", "1"), "%");
}

TEST(Rt4EnvConfig, UnopenableLogPathIsAFatalErrorOnEveryGet) {
    rt4_test::TempDir dir;
    const std::string path = (dir.path() / "missing" / "log_%p.txt").string();
    ASSERT_EQ(::setenv("KXRT4_LOG_DEST", path.c_str(), 1), 0);
    for (int i = 0; i < 2; ++i) {
        try {
            EnvConfig::Get();
            ADD_FAILURE() << "no panic";
        } catch (const kxrt4::Panic& p) {
            EXPECT_EQ(p.message(), "Failed to get env config: Deserialize error message: " +
                                       kxrt4_os::os_error_text(ENOENT) + ": " + path + "\n");
        }
        // A look ahead sees no settings and leaves the panic to Get.
        EXPECT_EQ(EnvConfig::Peek(), nullptr);
    }
}

TEST(Rt4EnvConfig, ProcessSettingsAreReadOnce) {
    ASSERT_EQ(::setenv("KXRT4_SKIP_VPU_IOVA_CHECK", "true", 1), 0);
    const EnvConfig& first = EnvConfig::Get();
    ASSERT_EQ(::setenv("KXRT4_SKIP_VPU_IOVA_CHECK", "false", 1), 0);
    const EnvConfig& second = EnvConfig::Get();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(EnvConfig::Peek(), &first);
    EXPECT_EQ(second.skip_vpu_iova_check, true);
}

}  // namespace
