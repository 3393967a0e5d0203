// What the two model tools say about files that are not models, about
// `--help` and about a file they cannot write: the real cause each time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "compiled_paths.h"

namespace {

// Generous: the tools load a model in a sanitized build beside other tests.
constexpr std::chrono::seconds kToolBound{60};

// The tool's exit code and its standard output and error together.
using Outcome = kx_test::ProgramOutput;

// A tool and the arguments before the file it is given.
using Command = std::vector<std::string>;

Command With(Command command, const std::vector<std::string>& more) {
    command.insert(command.end(), more.begin(), more.end());
    return command;
}

// Runs the tool by its path with its arguments as they are, through no
// shell: a build tree or a file on a path with blanks stays one argument.
// The settings are added to the test's environment.
Outcome RunTool(const Command& command, const std::map<std::string, std::string>& settings = {}) {
    return kx_test::RunForOutput({command.front(), command, kx_test::EnvironmentWith(settings)}, kToolBound);
}

class ModelTools : public ::testing::Test {
protected:
    void SetUp() override {
        // A blank in the name: every path the tools are given has one.
        std::string pattern = (std::filesystem::temp_directory_path() / "rt4 model tools XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        sample_ = (dir_ / "sample.kxm").string();
        ASSERT_EQ(RunTool({KX_KXM4_SAMPLE, "write", sample_}).code, 0);
        std::ifstream in(sample_, std::ios::binary);
        model_.assign(std::istreambuf_iterator<char>(in), {});
        ASSERT_GT(model_.size(), 4096u);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string File(const char* name, const std::string& bytes) {
        const auto path = (dir_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    std::filesystem::path dir_;
    std::string sample_;
    std::string model_;
};

TEST_F(ModelTools, BadFilesAreNamedByTheirCause) {
    std::string garbage;
    for (uint32_t i = 0, x = 12345; i < 4096; ++i) garbage += static_cast<char>((x = x * 1103515245 + 12345) >> 16);
    struct Case {
        const char* what;
        std::string path;
        std::string said;
    };
    const Case cases[] = {
        {"missing", (dir_ / "none.kxm").string(), "cannot read " + (dir_ / "none.kxm").string() +
                                                      ": No such file or directory"},
        {"directory", dir_.string(), "cannot read " + dir_.string() + ": Is a directory"},
        {"empty", File("empty.kxm", ""), ": the file is empty"},
        {"garbage", File("garbage.kxm", garbage),
         " is not a kxm4 model: KXRT4_STATUS_BAD_DATA (-11): Expect KXM model in ELF format"},
        {"truncated", File("truncated.kxm", model_.substr(0, 3000)),
         " is not a kxm4 model: KXRT4_STATUS_BAD_DATA (-11): ELF: "},
    };
    const struct {
        const char* name;
        Command command;
    } tools[] = {{"rt4_kxm4_sample", {KX_KXM4_SAMPLE, "print"}}, {"rt4_pipeline_sample", {KX_PIPELINE_SAMPLE}}};
    for (const auto& tool : tools) {
        for (const Case& c : cases) {
            const Outcome outcome = RunTool(With(tool.command, {c.path}));
            EXPECT_EQ(outcome.code, 1) << tool.name << " " << c.what;
            EXPECT_NE(outcome.output.find(std::string(tool.name) + ": "), std::string::npos) << outcome.output;
            EXPECT_NE(outcome.output.find(c.said), std::string::npos) << tool.name << " " << c.what << ":\n"
                                                                      << outcome.output;
            EXPECT_EQ(outcome.output.find("panic"), std::string::npos) << outcome.output;
        }
    }
}

// The file offset of a section of a 64-bit little-endian ELF file, or npos.
size_t SectionOffset(const std::string& elf, const std::string& name) {
    const auto word = [&](uint64_t at, size_t size) {
        uint64_t value = 0;
        if (at <= elf.size() && size <= elf.size() - at) std::memcpy(&value, elf.data() + at, size);
        return value;
    };
    const uint64_t headers = word(0x28, 8), entry = word(0x3a, 2), count = word(0x3c, 2);
    const uint64_t names = word(headers + word(0x3e, 2) * entry + 24, 8);
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t header = headers + i * entry;
        const uint64_t at = names + word(header, 4);
        if (at < elf.size() && elf.compare(at, name.size() + 1, name.c_str(), name.size() + 1) == 0)
            return word(header + 24, 8);
    }
    return std::string::npos;
}

// With the checksums checked, one flipped bit in the ACU object is named by
// the runtime's first record, not only by the loader's closing one.
TEST_F(ModelTools, ChecksumFailureNamesTheSection) {
    const size_t acu = SectionOffset(model_, ".korvane.acu_elf");
    ASSERT_LT(acu + 8, model_.size());
    std::string flipped = model_;
    flipped[acu + 8] = static_cast<char>(flipped[acu + 8] ^ 0x10);
    const std::string path = File("flipped.kxm", flipped);
    for (const Command& tool : {Command{KX_KXM4_SAMPLE, "print"}, Command{KX_PIPELINE_SAMPLE}}) {
        const Outcome outcome = RunTool(With(tool, {path}), {{"KXRT4_ENABLE_CRC_CHECK", "1"}});
        EXPECT_EQ(outcome.code, 1) << tool.front() << outcome.output;
        EXPECT_NE(outcome.output.find("cannot load " + path + ": "), std::string::npos) << outcome.output;
        EXPECT_NE(outcome.output.find("CRC mismatch in section '.korvane.acu_elf': expected "), std::string::npos)
            << tool.front() << outcome.output;
    }
}

TEST_F(ModelTools, HelpIsUsageNotAFileName) {
    for (const char* tool : {KX_KXM4_SAMPLE, KX_PIPELINE_SAMPLE}) {
        for (const char* option : {"--help", "-h"}) {
            const Outcome outcome = RunTool({tool, option});
            EXPECT_EQ(outcome.code, 0) << tool << " " << option;
            EXPECT_EQ(outcome.output.rfind("usage: ", 0), 0u) << outcome.output;
        }
    }
}

// Wrong arguments are refused with status 2: a line that says what was
// wrong, then the usage; an option is never read as a file name.
TEST_F(ModelTools, WrongArgumentsAreNamedBeforeTheUsage) {
    const struct {
        Command command;
        std::string said;
    } cases[] = {
        {{KX_KXM4_SAMPLE}, "rt4_kxm4_sample: no command given\n"},
        {{KX_KXM4_SAMPLE, "frob", "x"}, "rt4_kxm4_sample: unknown command frob\n"},
        {{KX_KXM4_SAMPLE, "-x", sample_}, "rt4_kxm4_sample: unknown option -x\n"},
        {{KX_KXM4_SAMPLE, "print"}, "rt4_kxm4_sample: no file given to print\n"},
        {{KX_KXM4_SAMPLE, "a", "b", "c"}, "rt4_kxm4_sample: unknown command a\n"},
        {{KX_KXM4_SAMPLE, "print", "a", "b"}, "rt4_kxm4_sample: too many arguments\n"},
        {{KX_PIPELINE_SAMPLE, "-x"}, "rt4_pipeline_sample: unknown option -x\n"},
        {{KX_PIPELINE_SAMPLE}, "rt4_pipeline_sample: no file given\n"},
        {{KX_PIPELINE_SAMPLE, "a", "b", "c"}, "rt4_pipeline_sample: too many arguments\n"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = RunTool(c.command);
        const std::string shown = ::testing::PrintToString(c.command);
        EXPECT_EQ(outcome.code, 2) << shown;
        EXPECT_EQ(outcome.output.rfind(c.said + "usage: ", 0), 0u) << shown << ":\n" << outcome.output;
        EXPECT_EQ(outcome.output.find("cannot read"), std::string::npos) << outcome.output;
    }
}

// A KXRT4_* setting the runtime refuses stops both tools at once: the
// runtime's fatal report once, then the tool's line naming the setting.
TEST_F(ModelTools, RefusedSettingIsReportedOnceAndNamed) {
    const std::pair<std::string, std::string> refused[] = {{"KXRT4_ENABLE_CRC_CHECK", "maybe"},
                                                           {"KXRT4_LOG_DEST", "/dev/null/x.log"}};
    for (const auto& [name, value] : refused) {
        const std::string setting = name + "=" + value;
        for (const Command& tool : {Command{KX_KXM4_SAMPLE, "print"}, Command{KX_PIPELINE_SAMPLE}}) {
            const Outcome outcome = RunTool(With(tool, {sample_}), {{name, value}});
            EXPECT_EQ(outcome.code, 1) << setting << " " << tool.front();
            const std::string report = "kxrt4 panicked at ";
            const size_t first = outcome.output.find(report);
            EXPECT_NE(first, std::string::npos) << outcome.output;
            EXPECT_EQ(outcome.output.find(report, first + 1), std::string::npos) << outcome.output;
            EXPECT_NE(outcome.output.find(": the model runtime does not start with its settings from the "
                                          "environment: " + setting + "\n"),
                      std::string::npos)
                << outcome.output;
            EXPECT_EQ(outcome.output.find("march"), std::string::npos) << outcome.output;
        }
    }
}

TEST_F(ModelTools, WriteSaysWhyItCannot) {
    const std::string path = (dir_ / "no_such_dir" / "sample.kxm").string();
    const Outcome outcome = RunTool({KX_KXM4_SAMPLE, "write", path});
    EXPECT_EQ(outcome.code, 1);
    EXPECT_NE(outcome.output.find("rt4_kxm4_sample: cannot write " + path + ": No such file or directory"),
              std::string::npos)
        << outcome.output;
}

// The sample's tasks are built, its NMU task runs through the driver, and its
// DSP task is mapped and said not to run rather than shown as run. The two
// warnings about the NMU node's values come where they are made, after the
// line that says they are expected, also with both streams in one pipe.
TEST_F(ModelTools, SampleTasksRunToTheirEnd) {
    const Outcome outcome = RunTool({KX_PIPELINE_SAMPLE, sample_});
    EXPECT_EQ(outcome.code, 0) << outcome.output;
    const std::string warning = "The DSP does not support the corresponding TaskValue type: ";
    size_t at = 0;
    for (const std::string& line : {std::string("  pipeline of 2 commands, 1 NMU task\n"),
                                    std::string("    NMU task of core 0: KXRT4_STATUS_OK (0)\n"),
                                    std::string("      ran to completion on NMU core 0\n"),
                                    std::string("    building the DSP task from every command; "),
                                    warning + "value 0 (UnifiedRef) of function call 0 of node `conv_node` is left out\n",
                                    warning + "value 1 (Constant, register 5) of function call 0 of node `conv_node`",
                                    std::string("    DSP task: KXRT4_STATUS_OK (0)\n"),
                                    std::string("      mapped for DSP core 0: "),
                                    std::string("      not run: the inference library hands a DSP task to its core")}) {
        const size_t found = outcome.output.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << " in order in:\n" << outcome.output;
        if (found != std::string::npos) at = found + line.size();
    }
    EXPECT_EQ(outcome.output.find(warning, at), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find("ERROR"), std::string::npos) << outcome.output;
    // Every record of the runtime, not only those the tool shows: every
    // address the task is given is one the device can reach.
    const Outcome logged = RunTool({KX_PIPELINE_SAMPLE, sample_}, {{"KXRT4_LOG_DEST", "stderr"}});
    EXPECT_EQ(logged.code, 0) << logged.output;
    EXPECT_NE(logged.output.find("ran to completion on NMU core 0\n"), std::string::npos) << logged.output;
    EXPECT_NE(logged.output.find("WARN"), std::string::npos) << logged.output;
    EXPECT_EQ(logged.output.find("ERROR"), std::string::npos) << logged.output;
    // Each record and the settings dump once: the tool prints no record the
    // runtime writes to standard error itself.
    std::istringstream lines(logged.output);
    std::set<std::string> records;
    size_t dumps = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("KXRT4 env values: ", 0) == 0) ++dumps;
        if (line.find("] pid:") != std::string::npos) {
            EXPECT_TRUE(records.insert(line).second) << line;
        }
    }
    EXPECT_EQ(dumps, 1u) << logged.output;
}

}  // namespace
