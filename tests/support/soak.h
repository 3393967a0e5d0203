// How many runs a soak loop makes: the loops that repeat a body whose
// outcome depends on how threads and processes meet (forked runs, exits,
// racing rounds), each run judged by the loop itself. The build a user gets
// runs every loop at its full count; a sanitizer adds its reports on the
// same paths, so its trees run a tenth, never fewer than 20 runs, unless
// KX_TEST_SOAK=full asks for the full count there too (scripts/test --soak).
#pragma once

namespace kx_test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// Whether KX_TEST_SOAK asks for every loop's full count ("full"); any other
// value is refused with a line on the error output, once.
bool SoakAtFullCount();

// The runs of a loop whose full count is full.
int SoakRuns(int full);

}  // namespace kx_test
