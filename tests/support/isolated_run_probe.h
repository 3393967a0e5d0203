// What isolated_run_probe answers, shared with the test that runs it.
#pragma once

namespace kx_test::probe {

// Its exit codes.
enum Code {
    kPassed = 0,
    kUsage = 2,
    // Inside the isolated run: the path beside its directory was seen; it
    // could not exec itself by its path, or the answer failed; TMPDIR was
    // missing, held something (it is the one outside) or took no file.
    kHiddenSeen = 10,
    kNotExecuted,
    kAnswerFailed,
    kTmpdirMissing,
    kTmpdirNotFresh,
    kTmpdirNotWritable,
    // The namespaces could not be made.
    kSkipped = 77,
};

// The line the answer prints.
inline constexpr const char* kAnswer = "answered";
// The file it makes in TMPDIR inside.
inline constexpr const char* kMadeInside = "made inside";

}  // namespace kx_test::probe
