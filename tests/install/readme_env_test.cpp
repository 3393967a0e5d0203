// The settings page's table of environment variables (docs/settings.md)
// against the names the sources read, so that neither can change without
// the other; and the README's few first-run settings against that page.
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compiled_paths.h"
#include "user_support.h"

namespace {

namespace fs = std::filesystem;

struct Row {
    std::string name;          // may hold a <PLACEHOLDER>
    std::string default_text;  // the second cell
    std::string effect;        // the rest of the line
};

std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(' ');
    size_t end = text.find_last_not_of(' ');
    return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

// The rows of the first table under `heading` in a file of the checkout.
std::vector<Row> TableRows(const std::string& file, const std::string& heading) {
    const std::string text = kx_user_test::ReadFile(std::string(KX_TEST_SOURCE_DIR) + "/" + file);
    size_t begin = text.find("\n" + heading + "\n");
    if (begin == std::string::npos) return {};
    size_t end = text.find("\n## ", begin + 1);
    const std::string section = text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    std::vector<Row> rows;
    static const std::regex row(R"(^\| `([^`]+)` \|([^|]*)\|)");
    size_t at = 0;
    while (at < section.size()) {
        size_t next = section.find('\n', at);
        const std::string line = section.substr(at, next == std::string::npos ? std::string::npos : next - at);
        std::smatch match;
        if (std::regex_search(line, match, row)) rows.push_back({match[1], Trim(match[2]), match.suffix()});
        if (next == std::string::npos) break;
        at = next + 1;
    }
    return rows;
}

const char* const kSettingsPage = "docs/settings.md";
const char* const kSettingsHeading = "## Environment variables";

// Sources of the delivered libraries and programs: not the stand-ins, not
// tests (the tensor library's hostile-call sweep, tl/sweep, and its
// config-beside-kernel sweep, tl/agreement, among them), benchmarks or
// examples.
std::vector<fs::path> ProductSources() {
    static const std::set<std::string> skipped = {"platform", "tests",  "testing", "sweep", "agreement", "bench",
                                                  "examples", "cmake",  "scripts", ".git",  ".ci"};
    static const std::set<std::string> extensions = {".cpp", ".cc", ".c", ".h", ".hpp", ".inc"};
    std::vector<fs::path> files;
    const fs::path root = KX_TEST_SOURCE_DIR;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory()) {
            if (skipped.count(name) != 0 || name.rfind("build", 0) == 0 || name[0] == '.') it.disable_recursion_pending();
            continue;
        }
        if (extensions.count(it->path().extension().string()) != 0) files.push_back(it->path());
    }
    return files;
}

struct CodeNames {
    std::map<std::string, std::string> names;  // name -> a file that reads it
    std::map<std::string, std::string> int_defaults;
};

bool NameChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// Each whole string literal "<start>..." made of name characters, with the
// offset just after its closing quote.
std::vector<std::pair<std::string, size_t>> Literals(const std::string& text, const std::string& start) {
    std::vector<std::pair<std::string, size_t>> found;
    const std::string opening = "\"" + start;
    for (size_t at = text.find(opening); at != std::string::npos; at = text.find(opening, at + 1)) {
        size_t end = at + 1;
        while (end < text.size() && NameChar(text[end])) ++end;
        if (end < text.size() && text[end] == '"') found.emplace_back(text.substr(at + 1, end - at - 1), end + 1);
    }
    return found;
}

CodeNames ReadCode() {
    CodeNames code;
    for (const fs::path& file : ProductSources()) {
        const std::string text = kx_user_test::ReadFile(file.string());
        const std::string where = fs::relative(file, KX_TEST_SOURCE_DIR).string();
        // Variables are named by whole string literals.
        for (const char* start : {"KX_", "_KX_", "KXTL_"}) {
            for (const auto& [name, after] : Literals(text, start)) {
                code.names.emplace(name, where);
                // IntOr("NAME", <number>): a numeric default.
                const size_t quote = after - name.size() - 2;
                if (quote >= 6 && text.compare(quote - 6, 7, "IntOr(\"") == 0) {
                    size_t digits = text.find_first_not_of(", ", after);
                    size_t stop = text.find_first_not_of("-0123456789", digits);
                    if (digits != std::string::npos && stop != std::string::npos && stop > digits && text[stop] == ')') {
                        code.int_defaults[name] = text.substr(digits, stop - digits);
                    }
                }
            }
        }
        // The model runtime reads its own by key after the "KXRT4_" prefix.
        if (file.filename() == "env_config.cpp") {
            const std::string key = "key == \"";
            for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
                size_t begin = at + key.size();
                size_t end = text.find('"', begin);
                std::string name = "KXRT4_" + text.substr(begin, end - begin);
                for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                code.names.emplace(name, where);
            }
        }
    }
    return code;
}

// A README name with <PLACEHOLDER>s as a pattern.
std::regex Pattern(const std::string& name) {
    static const std::regex placeholder("<[A-Z]+>");
    return std::regex(std::regex_replace(name, placeholder, "[A-Z0-9]+"));
}

bool Covers(const std::string& readme_name, const std::string& code_name) {
    if (readme_name == code_name) return true;
    size_t open = readme_name.find('<');
    if (open == std::string::npos) return false;
    // A name that the code builds from pieces: its literal first piece.
    if (code_name == readme_name.substr(0, open)) return true;
    return std::regex_match(code_name, Pattern(readme_name));
}

class ReadmeEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        rows_ = TableRows(kSettingsPage, kSettingsHeading);
        code_ = ReadCode();
        ASSERT_FALSE(rows_.empty()) << "no table under \"" << kSettingsHeading << "\" in " << kSettingsPage;
        ASSERT_FALSE(code_.names.empty());
    }

    std::vector<Row> rows_;
    CodeNames code_;
};

TEST_F(ReadmeEnvironment, EveryVariableTheSourcesReadIsInTheTable) {
    for (const auto& [name, where] : code_.names) {
        bool listed = false;
        for (const Row& row : rows_) listed = listed || Covers(row.name, name);
        EXPECT_TRUE(listed) << name << " (read in " << where << ") is missing from the table of " << kSettingsPage;
    }
}

TEST_F(ReadmeEnvironment, EveryVariableInTheTableIsRead) {
    std::set<std::string> seen;
    for (const Row& row : rows_) {
        EXPECT_TRUE(seen.insert(row.name).second) << row.name << " is listed twice";
        bool read = false;
        for (const auto& [name, where] : code_.names) read = read || Covers(row.name, name);
        EXPECT_TRUE(read) << row.name << " is in the table of " << kSettingsPage << " but no source reads it";
    }
}

TEST_F(ReadmeEnvironment, NumericDefaultsAreTheCodes) {
    ASSERT_FALSE(code_.int_defaults.empty());
    for (const auto& [name, value] : code_.int_defaults) {
        for (const Row& row : rows_) {
            if (row.name == name) {
                EXPECT_EQ(row.default_text, value) << name;
            }
        }
    }
}

// The README repeats a few rows for a first run: each as the page has it.
TEST_F(ReadmeEnvironment, FirstRunSettingsOfTheReadmeAreThePagesRows) {
    const std::vector<Row> first_run = TableRows("README.md", "## Settings for a first run");
    ASSERT_FALSE(first_run.empty()) << "no table under \"## Settings for a first run\" in README.md";
    for (const Row& row : first_run) {
        bool found = false;
        for (const Row& listed : rows_) {
            if (listed.name != row.name) continue;
            found = true;
            EXPECT_EQ(row.default_text, listed.default_text) << row.name;
            // A path refused for the bytes it holds surprises one who was not
            // told which: the README's row says it as the page does.
            const std::string bytes = "the path may hold only ";
            const size_t clause = listed.effect.find(bytes);
            if (clause == std::string::npos) continue;
            const std::string told = listed.effect.substr(clause, listed.effect.find(':', clause) - clause);
            EXPECT_NE(row.effect.find(told), std::string::npos) << row.name << " in the README does not say: " << told;
        }
        EXPECT_TRUE(found) << row.name << " is in the README but not in " << kSettingsPage;
    }
}

}  // namespace
