/*
 * Renders the header of a log record from a list of tokens, either one by one or as runs whose
 * text is kept per thread. SetPattern parses the pattern into tokens, OptimizeList joins
 * neighbouring fixed texts, and BuildSteps groups the tokens into steps. Format walks these steps:
 * a run goes through CopyRun, which reuses its last text while the key matches and rewrites only
 * the holes, and other tokens write straight into the output. Nothing here locks a formatter, so
 * it must not be changed while a thread formats with it.
 */
#include "prefix_formatter.h"

#include <atomic>
#include <cstring>
#include <type_traits>

namespace vantor::vnlog {

namespace {

// Writes exactly two bytes whatever the value, 00 for one outside 0 to 99, since the tokens that
// use it declare a length of 2.
char* WriteTwoDigits(char* out, int value) {
    if (value < 0 || value > 99) value = 0;
    *out++ = static_cast<char>('0' + value / 10);
    *out++ = static_cast<char>('0' + value % 10);
    return out;
}

// Decimal without leading zeros; values wider than width keep their low digits.
char* WriteDecimal(char* out, uint64_t value, int width) {
    // Digits come out lowest first and are then copied backwards. With width 6, 42 gives "42" and
    // 1000042 gives "000042", as the cut leaves its zeros in place.
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && n < width);
    while (n > 0) *out++ = digits[--n];
    return out;
}

// Unrolled by width: the three time tokens below run for every record.
template <int Width>
char* WriteFixedDigits(char* out, uint64_t value) {
    // Filled from the right and padded with zeros: 1234 at Width 6 gives "001234". Digits above
    // Width are lost, so callers bring the value into range first.
    for (int i = Width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + Width;
}

// Writes at most limit bytes and no terminator. The text needs a zero byte only where it is
// shorter than limit, and null writes nothing.
char* WriteText(char* out, const char* text, size_t limit) {
    if (text == nullptr) return out;
    size_t n = strnlen(text, limit);
    std::memcpy(out, text, n);
    return out + n;
}

// Runs longer than this are rendered token by token.
constexpr int32_t kMaxRunText = 128;
constexpr uint64_t kRunCacheSlots = 16;

}  // namespace

// What the text of a cached run is a function of; the call site (file name
// and line) only for a run that shows it, zero otherwise.
struct PrefixRunKey {
    uint64_t run_id;
    size_t tid;
    size_t pid;
    int32_t level;
    int32_t year, month, day, hour, minute, second;
    int32_t line;
    char file_name[sizeof(LogInfo::file_name)];
};

// Last text of a cached run on this thread, with the values it came from and
// where its holes lie in it. Trivial, so that reaching it costs no
// construction check.
struct PrefixRunCache {
    PrefixRunKey key;
    int32_t length;
    // Where each hole starts in text; this moves with the width of what precedes it, such as a tid
    // of two or six digits.
    int32_t hole_offset[PrefixFormatter::kMaxHoles];
    char text[kMaxRunText];
};

namespace {

uint64_t Word(const char* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof(word));
    return word;
}

// Whether key was made from these values; compared field by field against
// the record, without a key of its own, and without a branch per field: it
// runs for every record.
bool SameKey(const PrefixRunKey& key, uint64_t run_id, const LogInfo* info, int32_t level,
             bool site) {
    const struct tm& tm = info->system_tm;
    uint64_t differ = (key.run_id ^ run_id) | (key.tid ^ info->tid) | (key.pid ^ info->pid);
    uint32_t small =
        static_cast<uint32_t>(key.level ^ level) | static_cast<uint32_t>(key.year ^ tm.tm_year) |
        static_cast<uint32_t>(key.month ^ tm.tm_mon) | static_cast<uint32_t>(key.day ^ tm.tm_mday) |
        static_cast<uint32_t>(key.hour ^ tm.tm_hour) |
        static_cast<uint32_t>(key.minute ^ tm.tm_min) |
        static_cast<uint32_t>(key.second ^ tm.tm_sec);
    if (site) {
        // All of the name's bytes: the same bytes render the same text, and
        // records zero what follows the name, so that the same name matches.
        small |= static_cast<uint32_t>(key.line ^ info->file_line);
        static_assert(sizeof(key.file_name) == 4 * sizeof(uint64_t), "compared in four words");
        for (size_t i = 0; i < sizeof(key.file_name); i += sizeof(uint64_t)) {
            differ |= Word(key.file_name + i) ^ Word(info->file_name + i);
        }
    }
    return (differ | small) == 0;
}

PrefixRunKey MakeKey(uint64_t run_id, const LogInfo* info, int32_t level, bool site) {
    const struct tm& tm = info->system_tm;
    // The initialisers go by position and must follow the order of the fields in PrefixRunKey; two
    // of one type swapped would still compile. Without a site, line and file_name stay zero.
    PrefixRunKey key{run_id,     info->tid,  info->pid, level,     tm.tm_year, tm.tm_mon,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0,          {}};
    if (site) {
        key.line = info->file_line;
        std::memcpy(key.file_name, info->file_name, sizeof(key.file_name));
    }
    return key;
}

// Zeroed for each new thread. Run ids start at 1, so a slot not yet filled, with run_id 0, matches
// no run.
thread_local PrefixRunCache run_caches[kRunCacheSlots];

// An id is drawn for each run built, in whichever formatter, so a text cached for an earlier token
// list cannot match a new one.
std::atomic<uint64_t> next_run_id{1};

// Directives whose output depends only on the values of a RunKey and never
// exceeds the token's length.
bool IsRunDirective(char letter) {
    // A letter added here needs its value in PrefixRunKey, MakeKey and SameKey, or a stale text
    // would be copied. The letters n and k are absent because the key holds neither name.
    switch (letter) {
        case 'L':
        case 'l':
        case 't':
        case 'P':
        case 'y':
        case 'm':
        case 'd':
        case 'H':
        case 'M':
        case 'S':
        case 's':
        case '#':
            return true;
        default:
            return false;
    }
}

// Directives that change with every record and always write exactly their
// length, so that a run's text keeps its shape around them.
bool IsHoleDirective(char letter) {
    // A letter added here also needs a case in RenderHole, whose default writes the eight digits
    // of K.
    return letter == 'e' || letter == 'E' || letter == 'K';
}

bool IsSiteDirective(char letter) {
    return letter == 's' || letter == '#';
}

template <typename Render>
class DirectiveToken : public PrefixToken {
  public:
    DirectiveToken(char ch, int32_t len) : PrefixToken(ch, len) {}
    char* FormatTo(const LogInfo* info, char* out) override { return Render{}(info, out); }
};

struct RenderLevel {
    char* operator()(const LogInfo* info, char* out) const {
        uint32_t level = static_cast<uint32_t>(info->level);
        *out++ = level <= 5 ? "TDIWEC"[level] : 'N';
        return out;
    }
};
struct RenderLevelLong {
    char* operator()(const LogInfo* info, char* out) const {
        static const char* const names[] = {"trace",   "debug", "info",
                                            "warning", "error", "critical"};
        uint32_t level = static_cast<uint32_t>(info->level);
        return WriteText(out, level <= 5 ? names[level] : "unknown", 8);
    }
};
struct RenderTid {
    char* operator()(const LogInfo* info, char* out) const {
        return WriteDecimal(out, static_cast<uint64_t>(info->tid), 6);
    }
};
struct RenderPid {
    char* operator()(const LogInfo* info, char* out) const {
        return WriteDecimal(out, static_cast<uint64_t>(info->pid), 6);
    }
};
struct RenderYear {
    char* operator()(const LogInfo* info, char* out) const {
        int year = info->system_tm.tm_year + 1900;
        if (year < 0 || year > 9999) year = 0;
        return WriteFixedDigits<4>(out, static_cast<uint64_t>(year));
    }
};
struct RenderMonth {
    char* operator()(const LogInfo* info, char* out) const {
        return WriteTwoDigits(out, info->system_tm.tm_mon + 1);
    }
};
struct RenderDay {
    char* operator()(const LogInfo* info, char* out) const {
        return WriteTwoDigits(out, info->system_tm.tm_mday);
    }
};
struct RenderHour {
    char* operator()(const LogInfo* info, char* out) const {
        return WriteTwoDigits(out, info->system_tm.tm_hour);
    }
};
struct RenderMinute {
    char* operator()(const LogInfo* info, char* out) const {
        return WriteTwoDigits(out, info->system_tm.tm_min);
    }
};
struct RenderSecond {
    char* operator()(const LogInfo* info, char* out) const {
        int sec = info->system_tm.tm_sec;
        // tm_sec may be 60 for a leap second, which WriteTwoDigits alone would print; it is shown
        // as 00.
        return WriteTwoDigits(out, sec > 59 ? 0 : sec);
    }
};
struct RenderMilli {
    char* operator()(const LogInfo* info, char* out) const {
        int64_t us = info->system_ts % 1000000;
        // A negative system_ts leaves a negative remainder; -1 becomes 999999 and is shown as 999.
        if (us < 0) us += 1000000;
        // Below 1000: three digits by divisions of a 32-bit value.
        const uint32_t ms = static_cast<uint32_t>(us) / 1000;
        // With system_ts 1234567, us is 234567 and ms is 234, written as 2, 3 and 4.
        out[0] = static_cast<char>('0' + ms / 100);
        out[1] = static_cast<char>('0' + ms / 10 % 10);
        out[2] = static_cast<char>('0' + ms % 10);
        return out + 3;
    }
};
struct RenderMicro {
    char* operator()(const LogInfo* info, char* out) const {
        int64_t us = info->system_ts % 1000000;
        if (us < 0) us += 1000000;
        return WriteFixedDigits<6>(out, static_cast<uint64_t>(us));
    }
};
struct RenderMono {
    char* operator()(const LogInfo* info, char* out) const {
        // Only the low 32 bits are shown, as eight hex digits with leading zeros, so the shown
        // value wraps.
        uint32_t value = static_cast<uint32_t>(info->mono_ts);
        for (int i = 7; i >= 0; --i) {
            out[i] = "0123456789abcdef"[value & 0xF];
            value >>= 4;
        }
        return out + 8;
    }
};
struct RenderFileName {
    char* operator()(const LogInfo* info, char* out) const {
        return WriteText(out, info->file_name, sizeof(info->file_name));
    }
};
struct RenderFileLine {
    char* operator()(const LogInfo* info, char* out) const {
        int32_t line = info->file_line;
        // The sign takes one of the token's five places, which leaves four digits: -12345 gives
        // "-2345".
        if (line < 0) {
            *out++ = '-';
            // Widened before negating, as the lowest int32_t has no positive counterpart.
            return WriteDecimal(out, static_cast<uint64_t>(-static_cast<int64_t>(line)), 4);
        }
        return WriteDecimal(out, static_cast<uint64_t>(line), 5);
    }
};
struct RenderAppName {
    char* operator()(const LogInfo* info, char* out) const {
        return WriteText(out, info->app_name, 32);
    }
};
struct RenderModuleName {
    char* operator()(const LogInfo* info, char* out) const {
        return WriteText(out, info->module_name, 16);
    }
};

// A hole of a cached run, written again for the record at its place.
void RenderHole(char letter, const LogInfo* info, char* out) {
    switch (letter) {
        case 'e':
            RenderMilli{}(info, out);
            break;
        case 'E':
            RenderMicro{}(info, out);
            break;
        default:
            RenderMono{}(info, out);
            break;
    }
}

}  // namespace

char* FixedToken::FormatTo(const LogInfo*, char* out) {
    // Most fixed texts are a bracket or two: a call to memcpy costs more.
    const char* text = text_.data();
    if (len_ <= 8) {
        for (int32_t i = 0; i < len_; ++i) out[i] = text[i];
    } else {
        std::memcpy(out, text, static_cast<size_t>(len_));
    }
    return out + len_;
}

namespace {
std::atomic<int64_t> live_formatters{0};
}  // namespace

PrefixFormatter::PrefixFormatter() {
    live_formatters.fetch_add(1, std::memory_order_relaxed);
}

PrefixFormatter::~PrefixFormatter() {
    for (auto* token : tokens_) delete token;
    live_formatters.fetch_sub(1, std::memory_order_relaxed);
}

int64_t PrefixFormatter::LiveCount() {
    return live_formatters.load(std::memory_order_relaxed);
}

// Makes a new token that the caller owns, or null for an unknown letter. The second argument is
// the most its renderer may write: max_len_ and the size of a run are summed from it, so one too
// small would let text pass the end of a buffer.
PrefixToken* PrefixFormatter::ProcessToken(char letter) {
    switch (letter) {
        case 'L':
            return new DirectiveToken<RenderLevel>(letter, 1);
        case 'l':
            return new DirectiveToken<RenderLevelLong>(letter, 8);
        case 't':
            return new DirectiveToken<RenderTid>(letter, 6);
        case 'P':
            return new DirectiveToken<RenderPid>(letter, 6);
        case 'y':
            return new DirectiveToken<RenderYear>(letter, 4);
        case 'm':
            return new DirectiveToken<RenderMonth>(letter, 2);
        case 'd':
            return new DirectiveToken<RenderDay>(letter, 2);
        case 'H':
            return new DirectiveToken<RenderHour>(letter, 2);
        case 'M':
            return new DirectiveToken<RenderMinute>(letter, 2);
        case 'S':
            return new DirectiveToken<RenderSecond>(letter, 2);
        case 'e':
            return new DirectiveToken<RenderMilli>(letter, 3);
        case 'E':
            return new DirectiveToken<RenderMicro>(letter, 6);
        case 'K':
            return new DirectiveToken<RenderMono>(letter, 8);
        case 's':
            return new DirectiveToken<RenderFileName>(letter, 32);
        case '#':
            return new DirectiveToken<RenderFileLine>(letter, 5);
        case 'n':
            return new DirectiveToken<RenderAppName>(letter, 32);
        case 'k':
            return new DirectiveToken<RenderModuleName>(letter, 16);
        default:
            return nullptr;
    }
}

// Parses into a separate list, so a refused pattern leaves the formatter as it was. Names and a
// pid set earlier are not carried over to the new tokens, so SetAppName, SetModuleName and SetPid
// belong after this call.
bool PrefixFormatter::SetPattern(const std::string& pattern) {
    std::vector<PrefixToken*> fresh;
    const char* text = pattern.c_str();
    size_t length = pattern.size();
    size_t pos = 0;
    while (pos < length) {
        const char* percent = std::strchr(text + pos, '%');
        size_t stop = percent == nullptr ? length : static_cast<size_t>(percent - text);
        if (stop > pos) {
            fresh.push_back(new FixedToken(pattern.substr(pos, stop - pos)));
            pos = stop;
        }
        if (percent == nullptr) break;
        // A % at the very end reads the string's terminating zero here, which ProcessToken refuses
        // like other unknown letters; %% is refused too.
        PrefixToken* token = ProcessToken(text[pos + 1]);
        if (token == nullptr) {
            for (auto* t : fresh) delete t;
            return false;
        }
        fresh.push_back(token);
        pos += 2;
    }
    pattern_ = pattern;
    max_len_ = 0;
    for (auto* token : fresh) max_len_ += token->len_;
    for (auto* token : tokens_) delete token;
    tokens_ = std::move(fresh);
    OptimizeList();
    return true;
}

// Joins neighbouring fixed tokens, as ReplaceTokens leaves them: "[", "app" and "] " become "[app]
// ". The sum of the lengths is unchanged, so max_len_ stays right. Both ways out go through
// BuildSteps, because steps hold indexes into tokens_.
void PrefixFormatter::OptimizeList() {
    if (tokens_.size() < 2) {
        BuildSteps();
        return;
    }
    size_t i = 1;
    while (i < tokens_.size()) {
        PrefixToken* previous = tokens_[i - 1];
        PrefixToken* current = tokens_[i];
        if (previous->ch_ == 0 && current->ch_ == 0) {
            auto* into = static_cast<FixedToken*>(previous);
            into->text_ += static_cast<FixedToken*>(current)->text_;
            into->len_ += current->len_;
            delete current;
            tokens_.erase(tokens_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
    BuildSteps();
}

// Rebuilds the steps so that they cover the tokens in order and without gaps. In "[%L
// %H:%M:%S.%e]" the 11 tokens form one run: e is its one hole, the lengths add up to 16 and
// last_offset is 15.
void PrefixFormatter::BuildSteps() {
    steps_.clear();
    size_t i = 0;
    while (i < tokens_.size()) {
        // The longest stretch of fixed text, cacheable directives and holes
        // from i.
        Step run{static_cast<uint32_t>(i), 0, 0, 0, false, false, 0, {}};
        size_t stop = i;
        int32_t length = 0;
        bool directive = false;
        // Counts with the greatest lengths, so the text of a run fits PrefixRunCache::text
        // whatever the record holds.
        while (stop < tokens_.size() && length + tokens_[stop]->len_ <= kMaxRunText) {
            char letter = tokens_[stop]->ch_;
            if (IsHoleDirective(letter)) {
                if (run.holes == kMaxHoles) break;
                run.hole_letter[run.holes++] = letter;
            } else if (letter != 0 && !IsRunDirective(letter)) {
                break;
            }
            directive = directive || IsRunDirective(letter);
            run.uses_level = run.uses_level || letter == 'L' || letter == 'l';
            run.uses_site = run.uses_site || IsSiteDirective(letter);
            run.last_offset = length;
            length += tokens_[stop]->len_;
            ++stop;
        }
        // Fixed text and holes alone, or a single token, become no run. Then only token i gets a
        // step, and the search starts over at the next token.
        if (directive && stop - i >= 2) {
            run.count = static_cast<uint32_t>(stop - i);
            run.run_id = next_run_id.fetch_add(1, std::memory_order_relaxed);
            steps_.push_back(run);
            i = stop;
        } else {
            steps_.push_back({static_cast<uint32_t>(i), 1, 0, 0, false, false, 0, {}});
            ++i;
        }
    }
}

// On a miss the tokens are rendered into the cache first and copied out from there. caches must
// belong to the calling thread, since nothing guards it.
char* PrefixFormatter::CopyRun(const Step& step, const LogInfo* info, char* out,
                               PrefixRunCache* caches) const {
    int32_t level = step.uses_level ? static_cast<int32_t>(info->level) : 0;
    // For levels 0 to 5, run 1 uses slots 8 to 13 and run 2 slots 0 to 5; run 3 shares those of
    // run 1. The key holds both run id and level, so a clash costs a new rendering and not a wrong
    // text.
    PrefixRunCache& cache =
        caches[(step.run_id * 8 + static_cast<uint32_t>(level)) % kRunCacheSlots];
    if (SameKey(cache.key, step.run_id, info, level, step.uses_site)) {
        std::memcpy(out, cache.text, static_cast<size_t>(cache.length));
        for (int32_t h = 0; h < step.holes; ++h) {
            RenderHole(step.hole_letter[h], info, out + cache.hole_offset[h]);
        }
        return out + cache.length;
    }
    char* pos = cache.text;
    int32_t hole = 0;
    for (uint32_t i = step.first; i < step.first + step.count; ++i) {
        if (IsHoleDirective(tokens_[i]->ch_)) {
            cache.hole_offset[hole++] = static_cast<int32_t>(pos - cache.text);
        }
        pos = tokens_[i]->FormatTo(info, pos);
    }
    cache.key = MakeKey(step.run_id, info, level, step.uses_site);
    cache.length = static_cast<int32_t>(pos - cache.text);
    // The holes were just written for this very record, so they need no second pass.
    std::memcpy(out, cache.text, static_cast<size_t>(cache.length));
    return out + cache.length;
}

// Turns the tokens of one letter into fixed text. They lose their letter by it, so a second call
// with the same letter finds nothing until SetPattern has run again.
void PrefixFormatter::ReplaceTokens(char letter, const std::string& text) {
    bool replaced = false;
    for (auto& token : tokens_) {
        if (token->ch_ != letter) continue;
        max_len_ -= token->len_;
        delete token;
        token = new FixedToken(text);
        max_len_ += token->len_;
        replaced = true;
    }
    if (replaced) OptimizeList();
}

void PrefixFormatter::SetAppName(const std::string& name) {
    ReplaceTokens('n', name.substr(0, 32));
}

void PrefixFormatter::SetModuleName(const std::string& name) {
    ReplaceTokens('k', name.substr(0, 16));
}

void PrefixFormatter::SetPid(int pid) {
    ReplaceTokens('P', std::to_string(pid).substr(0, 6));
}

PrefixRunCache* PrefixFormatter::ThisThreadRuns() {
    return run_caches;
}

char* PrefixFormatter::Format(const LogInfo* info, char* out, int64_t room) const {
    return Format(info, out, room, nullptr);
}

// With runs null, the thread's own caches are looked up at the first run. If room is below
// max_len_ nothing is written, even where this record's text would be shorter.
VNLOG_RECORD_PATH char* PrefixFormatter::Format(const LogInfo* info, char* out, int64_t room,
                                                PrefixRunCache* runs) const {
    if (tokens_.empty() || room < max_len_) return out;
    char* end = out + room;
    char* pos = out;
    for (const Step& step : steps_) {
        // A run is copied whole only where no token of it would meet the end.
        if (step.run_id != 0 && pos + step.last_offset < end) {
            // One look-up of the per-thread block a record, and none without runs.
            if (runs == nullptr) runs = run_caches;
            pos = CopyRun(step, info, pos, runs);
            continue;
        }
        for (uint32_t i = step.first; i < step.first + step.count; ++i) {
            // A token that would start at or past the end gives up the whole prefix: bytes already
            // written stay in the buffer, but the returned out tells the caller that there is
            // none.
            if (i > 0 && pos >= end) return out;
            pos = tokens_[i]->FormatTo(info, pos);
        }
    }
    return pos;
}

}  // namespace vantor::vnlog
