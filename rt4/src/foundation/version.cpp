/*
 * Publishes the build's version text, commit hash and source date epoch as constants, and answers
 * C queries about version objects. The version number is spelled out in the plain text, in the tag
 * and in runtime_version's constructor call, so all three must change together. A Version builds
 * its display string once, at construction. The getters share version_answer, which writes a
 * default, holds the object behind the handle and then lets a lambda read it.
 */
#include "version.hpp"

#include <fmt/format.h>

#include "handle.hpp"
#include "kxrt4/kxrt4_version.h"
#include "panic.hpp"

#ifndef KXRT4_BUILD_GIT_HASH
#define KXRT4_BUILD_GIT_HASH "0000000000000000000000000000000000000000"
#endif
#ifndef KXRT4_BUILD_SOURCE_DATE_EPOCH
#define KXRT4_BUILD_SOURCE_DATE_EPOCH 0
#endif

// Two steps, because # does not expand its argument: used directly, it would put the macro's name
// into the epoch tag instead of its value.
#define KXRT4_STRINGIFY_(x) #x
#define KXRT4_STRINGIFY(x) KXRT4_STRINGIFY_(x)

namespace {

constexpr char kVersionText[] = "4.8.0";
constexpr char kVersionTag[] = "\0\nKXRT4_VERSION = \"4.8.0\"\n";
constexpr char kGitHash[] = KXRT4_BUILD_GIT_HASH;
// The hash macro must be a string literal, as it is joined to its neighbours here.
constexpr char kGitHashTag[] = "\0\nKXRT4_GIT_HASH = \"" KXRT4_BUILD_GIT_HASH "\"\n";
constexpr char kEpochTag[] =
    "\0\nKXRT4_SOURCE_DATE_EPOCH = " KXRT4_STRINGIFY(KXRT4_BUILD_SOURCE_DATE_EPOCH) "\n";
// The 41st byte is the final NUL.
static_assert(sizeof kGitHash == 41, "the commit identifier has 40 digits");

// A tag line is the literal with its implicit final NUL: both ends are NUL bytes.
template <size_t N>
constexpr Kxrt4StaticText tag_text(const char (&literal)[N]) {
    return Kxrt4StaticText{literal, N};
}

}  // namespace

extern "C" {
// The plain texts leave the final NUL out of their length, so this one is 5; the tag texts count
// it.
const Kxrt4StaticText KXRT4_VERSION = {kVersionText, sizeof kVersionText - 1};
const Kxrt4StaticText KXRT4_VERSION_WITH_TAG = tag_text(kVersionTag);
const Kxrt4StaticText KXRT4_GIT_HASH = {kGitHash, sizeof kGitHash - 1};
const Kxrt4StaticText KXRT4_GIT_HASH_WITH_TAG = tag_text(kGitHashTag);
const uint64_t KXRT4_SOURCE_DATE_EPOCH = KXRT4_BUILD_SOURCE_DATE_EPOCH;
const Kxrt4StaticText KXRT4_SOURCE_DATE_EPOCH_WITH_TAG = tag_text(kEpochTag);
}

namespace kxrt4 {

// Each pass either finds a whole valid sequence and copies len bytes, or emits one U+FFFD and
// skips the bytes it stands for. Valid input comes out unchanged.
std::string to_valid_utf8(const std::string& s) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    size_t i = 0;
    const size_t n = s.size();
    auto byte = [&s](size_t k) { return static_cast<unsigned char>(s[k]); };
    // False past the end as well, so a sequence cut off by the end of the string is handled like
    // one with a wrong byte.
    auto cont = [&](size_t k) { return k < n && (byte(k) & 0xC0) == 0x80; };
    while (i < n) {
        const unsigned char c = byte(i);
        size_t len = 0;
        if (c < 0x80) {
            len = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            // Leads 0xC0 and 0xC1 match no branch, as they could only start overlong forms of
            // ASCII.
            len = cont(i + 1) ? 2 : 0;
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (i + 1 < n) {
                const unsigned char c1 = byte(i + 1);
                // The second byte is narrowed for two leads: after 0xE0 to keep out overlong
                // forms, after 0xED to keep out the surrogates U+D800 to U+DFFF.
                const bool ok1 = (c == 0xE0)   ? (c1 >= 0xA0 && c1 <= 0xBF)
                                 : (c == 0xED) ? (c1 >= 0x80 && c1 <= 0x9F)
                                               : (c1 & 0xC0) == 0x80;
                if (ok1) len = cont(i + 2) ? 3 : 0;
                if (ok1 && len == 0) {  // a truncated sequence is replaced as one unit
                    out += kReplacement;
                    i += 2;
                    continue;
                }
            }
        } else if (c >= 0xF0 && c <= 0xF4) {
            if (i + 1 < n) {
                const unsigned char c1 = byte(i + 1);
                // After 0xF0 the lower bound keeps out overlong forms; after 0xF4 the upper bound
                // stops at U+10FFFF.
                const bool ok1 = (c == 0xF0)   ? (c1 >= 0x90 && c1 <= 0xBF)
                                 : (c == 0xF4) ? (c1 >= 0x80 && c1 <= 0x8F)
                                               : (c1 & 0xC0) == 0x80;
                if (ok1) {
                    if (cont(i + 2)) {
                        if (cont(i + 3)) len = 4;
                        else {
                            // Three good bytes without a fourth become one replacement: F0 9F 98
                            // 41 gives U+FFFD and then "A", which the next pass reads.
                            out += kReplacement;
                            i += 3;
                            continue;
                        }
                    } else {
                        out += kReplacement;
                        i += 2;
                        continue;
                    }
                }
            }
        }
        // Reached for a bad lead or a second byte that cannot follow it. Only the lead is skipped,
        // so the next byte is tried as a start of its own: ED A0 80 gives three replacements.
        if (len == 0) {
            out += kReplacement;
            i += 1;
        } else {
            out.append(s, i, len);
            i += len;
        }
    }
    return out;
}

Version::Version(uint32_t major, uint32_t minor, uint32_t patch, std::string pre_release,
                 std::string extra, uint32_t origin, std::string commit_hash)
    : major_(major),
      minor_(minor),
      patch_(patch),
      pre_release_(std::move(pre_release)),
      extra_(std::move(extra)),
      origin_(origin),
      commit_hash_(std::move(commit_hash)) {
    // Reads the members, since the string parameters have been moved from.
    full_string_ = fmt::format("{}.{}.{}", major_, minor_, patch_);
    // No separator is added here, unlike for extra: 4, 8, 0, "-rc1" and "x" give "4.8.0-rc1.x".
    // Only the display string is repaired; the fields keep their raw bytes.
    if (!pre_release_.empty()) full_string_.append(to_valid_utf8(pre_release_));
    if (!extra_.empty()) {
        full_string_.push_back('.');
        full_string_.append(to_valid_utf8(extra_));
    }
}

int Version::compare(const Version& a, const Version& b) {
    auto cmp = [](const auto& x, const auto& y) { return x < y ? -1 : (y < x ? 1 : 0); };
    // The first field that differs decides, so 4.10.0 sorts after 4.9.7: the numbers are compared,
    // not their text.
    if (int c = cmp(a.major_, b.major_)) return c;
    if (int c = cmp(a.minor_, b.minor_)) return c;
    if (int c = cmp(a.patch_, b.patch_)) return c;
    // std::string compares as unsigned bytes; a prefix sorts first.
    if (int c = cmp(a.pre_release_, b.pre_release_)) return c;
    if (int c = cmp(a.extra_, b.extra_)) return c;
    if (int c = cmp(a.origin_, b.origin_)) return c;
    return cmp(a.commit_hash_, b.commit_hash_);
}

}  // namespace kxrt4

namespace kxrt4_version {

const kxrt4::Version& runtime_version() {
    // Never deleted, so references and text pointers taken from it stay valid even while static
    // objects are destroyed at exit.
    static const kxrt4::Version* version =
        new kxrt4::Version(4, 8, 0, "", "", 1, KXRT4_BUILD_GIT_HASH);
    return *version;
}

const char* runtime_version_text() { return kVersionText; }

namespace {

// Made as the library loads, before a host can fork: no child copies the
// guard of its making held.
[[maybe_unused]] const kxrt4::Version& g_version_at_load = runtime_version();

}  // namespace

}  // namespace kxrt4_version

using kxrt4::handle::check_out;

namespace {

// The semantic getter's default, made at compile time (not on the stack at
// each call, and with no guard that a first call from a signal handler
// could wait on).
constinit const Kxrt4SemanticVersion kNoSemanticVersion{0, 0, 0, 0, kxrt4::handle::kEmptyText,
                                                        kxrt4::handle::kEmptyText};

// A getter's answer from the live version the handle names; out holds the
// default until then.
template <typename Out, typename Answer>
Kxrt4Status version_answer(Kxrt4Version version, Out* out, const Out& default_value, Answer&& answer) {
    // This comes before the handle checks, since without out there is nowhere to write even the
    // default.
    if (!out) return KXRT4_STATUS_INVALID_ARGUMENT;
    check_out(out);
    *out = default_value;
    if (version.object == 0) return KXRT4_STATUS_NULL_OBJECT;
    // Held until the function returns, so the object is still held while answer reads it.
    const kxrt4::handle::Held<kxrt4::Version> v = kxrt4::handle::hold<kxrt4::Version>(version);
    if (!v) return KXRT4_STATUS_INVALID_ARGUMENT;
    *out = answer(*v);
    return KXRT4_STATUS_OK;
}

}  // namespace

extern "C" {

// The handle is zeroed first, so a throw while the version is fetched leaves {0, 0} there and not
// the caller's old value.
KXRT4_API Kxrt4Status kxrt4GetToolkitVersion(Kxrt4Version* out) {
    if (!out) return KXRT4_STATUS_INVALID_ARGUMENT;
    check_out(out);
    return kxrt4::guard([&] {
        *out = Kxrt4ObjectHandle{0, 0};
        *out = kxrt4::handle::borrowed(&kxrt4_version::runtime_version());
        return KXRT4_STATUS_OK;
    });
}

KXRT4_API Kxrt4Status kxrt4VersionGetSemantic(Kxrt4Version version, Kxrt4SemanticVersion* out) {
    return version_answer(version, out, kNoSemanticVersion, [](const kxrt4::Version& v) {
        // The text pointers lead into the Version's own strings, so they last only as long as that
        // object. Unlike the full string, these texts may hold invalid UTF-8.
        return Kxrt4SemanticVersion{v.major(), v.minor(), v.patch(), 0, v.pre_release().c_str(), v.extra().c_str()};
    });
}

KXRT4_API Kxrt4Status kxrt4VersionGetCString(Kxrt4Version version, const char** out) {
    return version_answer(version, out, kxrt4::handle::empty_text(),
                          [](const kxrt4::Version& v) { return v.full_string().c_str(); });
}

KXRT4_API Kxrt4Status kxrt4VersionGetCommitHash(Kxrt4Version version, const char** out) {
    return version_answer(version, out, kxrt4::handle::empty_text(),
                          [](const kxrt4::Version& v) { return v.commit_hash().c_str(); });
}

// A failure past the out check leaves 0, which also means equal, so the status must be read before
// the result. A null object on either side is reported before either handle is looked up.
KXRT4_API Kxrt4Status kxrt4VersionCompare(Kxrt4Version lhs, Kxrt4Version rhs, int32_t* out) {
    if (!out) return KXRT4_STATUS_INVALID_ARGUMENT;
    check_out(out);
    *out = 0;
    if (lhs.object == 0 || rhs.object == 0) return KXRT4_STATUS_NULL_OBJECT;
    const kxrt4::handle::Held<kxrt4::Version> a = kxrt4::handle::hold<kxrt4::Version>(lhs);
    const kxrt4::handle::Held<kxrt4::Version> b = kxrt4::handle::hold<kxrt4::Version>(rhs);
    if (!a || !b) return KXRT4_STATUS_INVALID_ARGUMENT;
    *out = kxrt4::Version::compare(*a, *b);
    return KXRT4_STATUS_OK;
}

}  // extern "C"
