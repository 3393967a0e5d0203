#include "user_support.h"

#include <sys/wait.h>

#include <cstdio>

#include "compiled_paths.h"

namespace kx_user_test {

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

CommandResult Shell(const std::string& command) {
    CommandResult result;
    std::string line = "unset LD_LIBRARY_PATH; { " + command + "; } 2>&1";
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) return result;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), pipe)) > 0) result.output.append(chunk, got);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string Install(const std::string& prefix, const std::string& component) {
    // Stripped: the cases use what the libraries do, not their debug
    // information, which is most of the tensor library's half a gigabyte;
    // whole copies in every case beside one another filled a temporary
    // directory.
    std::string command = Quote(KX_TEST_CMAKE) + " --install " + Quote(KX_TEST_BUILD_DIR) + " --strip --prefix " +
                          Quote(prefix);
    if (!component.empty()) command += " --component " + Quote(component);
    CommandResult result = Shell(command);
    return result.status == 0 ? std::string() : result.output;
}

std::string ExtraCompileFlags() { return KX_TEST_EXTRA_FLAGS; }

}  // namespace kx_user_test
