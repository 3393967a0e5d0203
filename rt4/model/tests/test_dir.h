// A temporary directory per test, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kxrt4_model::testing {

class TestDir {
public:
    TestDir() {
        // A blank in the name: a tool given one of its files must take the
        // path whole.
        std::string pattern = (std::filesystem::temp_directory_path() / "rt4 model XXXXXX").string();
        path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    }
    ~TestDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace kxrt4_model::testing
