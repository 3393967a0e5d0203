#include "logger.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <new>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "exit_watch.h"
#include "inside_the_library.h"
#include "log_context.h"
#include "log_dispatcher.h"
#include "log_error_no.h"
#include "os_utils.h"
#include "own_pages.h"
#include "record_block_pool.h"
#include "sink/base_sink.h"

namespace vantor::vnlog {

thread_local int64_t log_started_ts = -1;

namespace {

const std::thread::id main_thread_id = std::this_thread::get_id();
BlockStore* main_thread_store = nullptr;

}  // namespace

// What a log call keeps of its thread, in one trivially destructible block:
// a shared library reaches each thread-local of its own through a call, so
// one block costs a call where separate variables cost one each.
struct CallerThread {
    BlockStore* store = nullptr;  // given back by GiveThreadBack below
    int64_t last_sys_ts = -1;     // the second last_tm shows, in microseconds
    struct tm last_tm {};
    int tid = 0;
    // The process tid was taken in: a child of any fork, with the fork
    // handlers or without, finds its parent's and takes its own.
    uint64_t tid_process = 0;
    bool main_known = false;
    bool is_main = false;
    // Set while the thread makes a record or hands it to the queue: a
    // signal handler's record inside one finds the thread's store, slot,
    // time and the locks it holds mid-change, and is refused. Taken by an
    // exchange: a child of clone(CLONE_VM) shares the block with the thread
    // that made it, and of the two one at a time is inside a record.
    std::atomic<bool> in_record{false};
    // The thread's marks inside the library's calls, reached once.
    LibraryCallMarks* marks = nullptr;
    FormatterSlot* slot = nullptr;          // given back by GiveThreadBack below
    PrefixRunCache* prefix_runs = nullptr;  // the prefix's cached texts, this thread's
    int64_t* started_ts = nullptr;          // this thread's log_started_ts
    // The source file of the thread's last record, where its base name
    // starts, the base name itself and its name as records carry it: a call
    // site logs again and again from one file.
    const char* last_file = nullptr;
    size_t last_base_at = 0;
    size_t last_base_size = 0;
    char last_base[sizeof(LogInfo::file_name)] = {};
    char last_file_name[sizeof(LogInfo::file_name)] = {};
};

namespace {

thread_local CallerThread caller_thread;

// The thread's store and formatter slot are given back by a key's
// destructor, not by a thread_local one: a thread whose first record comes
// from a host's own key destructor, after its thread_locals' destructors have
// run, would register one that never runs. A record made after this one ran
// sets the key again, and the C library runs it again.
pthread_key_t thread_key;
pthread_once_t thread_key_once = PTHREAD_ONCE_INIT;
bool thread_key_made = false;  // without one (keys run out), a thread's store outlives it

// Marks the thread inside one of its records while it lives, unless the
// mark was set already (the thread is inside one, or the clone that shares
// its block is).
// held: the mark is this scope's already, taken by the record's making.
class InRecord {
  public:
    explicit InRecord(CallerThread& thread, bool held = false)
        : thread_(thread),
          taken_(held || !thread.in_record.exchange(true, std::memory_order_acquire)) {}
    ~InRecord() {
        if (taken_) thread_.in_record.store(false, std::memory_order_release);
    }
    InRecord(const InRecord&) = delete;
    InRecord& operator=(const InRecord&) = delete;
    bool Taken() const { return taken_; }
    // The mark stays set past this scope, for the record's hand-off.
    void KeepForTheHandOff() { taken_ = false; }

  private:
    CallerThread& thread_;
    bool taken_;
};

// The mark a record's making kept (when held), let go where the record goes
// no further than its caller (a format that failed), unless handed on.
class KeptMark {
  public:
    KeptMark(CallerThread& thread, bool held) : thread_(held ? &thread : nullptr) {}
    ~KeptMark() {
        if (thread_ != nullptr) thread_->in_record.store(false, std::memory_order_release);
    }
    KeptMark(const KeptMark&) = delete;
    KeptMark& operator=(const KeptMark&) = delete;
    // Whether the hand-off takes a held mark over.
    bool HandOn() { return std::exchange(thread_, nullptr) != nullptr; }

  private:
    CallerThread* thread_;
};

// Whether a field of args is of a type of the host's own, whose formatter
// is the host's code.
bool HasHostsOwnField(fmt::format_args args) {
    for (int i = 0;; ++i) {
        const auto arg = args.get(i);
        if (!arg) return false;
        if (arg.type() == fmt::detail::type::custom_type) return true;
    }
}

// A record's mark while its fields are formatted: lost once the clone that
// shares the thread's block took it (the mark is the clone's then, left
// alone, and the record is refused).
struct RecordMark {
    CallerThread& thread;
    bool lost = false;
};

// The host's code that formats a field of its own type runs outside the
// record's mark, for it may log: the mark is taken again after it.
class OutsideTheMark {
  public:
    explicit OutsideTheMark(RecordMark& mark) : mark_(mark) {
        if (!mark_.lost) mark_.thread.in_record.store(false, std::memory_order_release);
    }
    ~OutsideTheMark() {
        if (!mark_.lost && mark_.thread.in_record.exchange(true, std::memory_order_acquire))
            mark_.lost = true;
    }
    OutsideTheMark(const OutsideTheMark&) = delete;
    OutsideTheMark& operator=(const OutsideTheMark&) = delete;

  private:
    RecordMark& mark_;
};

void GiveThreadBack(void* block) {
    auto* thread = static_cast<CallerThread*>(block);
    // A signal handler's record meanwhile would find the store half gone:
    // it is refused and counted while the store and slot are let go, and
    // neither is reachable from the thread once the letting go starts.
    InRecord giving_back(*thread);
    FormatterSlot* slot = std::exchange(thread->slot, nullptr);
    BlockStore* store = std::exchange(thread->store, nullptr);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (slot != nullptr) slot->Release();
    BlockStore::Destroy(store);
}

void MakeThreadKey() {
    thread_key_made = pthread_key_create(&thread_key, &GiveThreadBack) == 0;
}

// Called where the thread takes a store or a slot.
void ArmThreadKey(CallerThread& thread) {
    pthread_once(&thread_key_once, &MakeThreadKey);
    if (thread_key_made && pthread_getspecific(thread_key) == nullptr)
        pthread_setspecific(thread_key, &thread);
}

FormatterSlot* OwnSlot(CallerThread& thread) {
    if (thread.slot == nullptr) {
        thread.slot = FormatterSlot::Acquire();
        ArmThreadKey(thread);
    }
    return thread.slot;
}

std::atomic<FormatterSlot*> formatter_slots{nullptr};

// The calling thread's block, its address reached once: the compiler would
// otherwise compute it again (another call) at every use.
CallerThread& ThisCallerThread() {
    CallerThread* thread = &caller_thread;
    asm("" : "+r"(thread));
    return *thread;
}

// Whether a record the thread makes now is refused: the thread is inside one
// of its own records, or inside one of the library's calls that may hold a
// lock (a signal handler's record either way). A child forked inside such a
// call does without the fork's locks, as a raw fork's does, and waits for
// none: its records there are taken.
__attribute__((always_inline)) inline bool RecordRefusedOn(CallerThread& thread,
                                                           const LogContext* context) {
    LibraryCallMarks* marks = thread.marks;
    if (marks == nullptr) thread.marks = marks = &InsideTheLibrary::Marks();
    return thread.in_record.load(std::memory_order_relaxed) ||
           (InsideTheLibrary::RefusesRecords(*marks) && context != nullptr &&
            context->InOwnProcess());
}

// Whether a record's failure may say itself in the thread's last error: not
// where the record is nested in one of the thread's calls (a signal
// handler's, or code the call called out to), whose error it is.
bool RecordSaysItsError() {
    return !ThisThreadKeepsItsLastError();
}

// Records refused because their thread was inside a record of its own (a
// signal handler's record), not yet told, in one word with a mark of the
// process whose they are: a child copies its parent's count, which its
// parent tells, and counts and tells only its own. The two change together,
// so a child's first count drops only its parent's, never one a thread of
// its own counted meanwhile.
std::atomic<uint64_t> refused_inside_records{0};
constexpr uint64_t kRefusedCountMask = (uint64_t{1} << 44) - 1;

uint64_t RefusalsMarkOfThisProcess() {
    // Tokens are drawn in turn: the high bits of their Fibonacci hash part
    // a child from its parent.
    return (os::utils::process_token() * 0x9E3779B97F4A7C15ull) & ~kRefusedCountMask;
}

// Takes up to most of this process's refusals from the word: how many.
uint64_t TakeRefusals(uint64_t most) {
    uint64_t word = refused_inside_records.load(std::memory_order_relaxed);
    if ((word & kRefusedCountMask) == 0) return 0;
    const uint64_t mark = RefusalsMarkOfThisProcess();
    uint64_t taken = 0;
    do {
        if ((word & ~kRefusedCountMask) != mark) return 0;
        taken = std::min(word & kRefusedCountMask, most);
        if (taken == 0) return 0;
    } while (!refused_inside_records.compare_exchange_weak(word, word - taken,
                                                           std::memory_order_seq_cst,
                                                           std::memory_order_relaxed));
    return taken;
}

BlockStore* OwnStore(CallerThread& thread, LogContext* context) {
    if (thread.store == nullptr) {
        thread.store = context->CreateNewStore(64);
        ArmThreadKey(thread);
    }
    return thread.store;
}

constexpr uint64_t kLoggerNoticePosId = 0x5A5A0001;
constexpr uint64_t kLineNoticePosId = 0x5A5A0002;

int64_t MonoMicros() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

int64_t WallMicros() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool OnMainThread(CallerThread& thread) {
    if (!thread.main_known) {
        thread.is_main = std::this_thread::get_id() == main_thread_id;
        thread.main_known = true;
    }
    return thread.is_main;
}

// Writes at most its limit into the payload and counts all it was given.
using PayloadBuffer = fmt::detail::iterator_buffer<char*, char, fmt::detail::fixed_buffer_traits>;

// The first and the last sizeof(Word) of n bytes, sizeof(Word) <= n <= 2 *
// sizeof(Word): both read before either is written.
template <typename Word>
__attribute__((always_inline)) inline void CopyEnds(char* out, const char* in, size_t n) {
    Word head;
    Word tail;
    std::memcpy(&head, in, sizeof(Word));
    std::memcpy(&tail, in + n - sizeof(Word), sizeof(Word));
    std::memcpy(out, &head, sizeof(Word));
    std::memcpy(out + n - sizeof(Word), &tail, sizeof(Word));
}

// Copies n bytes, n at most 16, in at most four moves of its own, neither
// reading nor writing past the n bytes: the texts between the fields and the
// numbers are a few bytes each, where a call to memcpy costs more.
__attribute__((always_inline)) inline void CopySmall(char* out, const char* in, size_t n) {
    if (n >= 8) {
        CopyEnds<uint64_t>(out, in, n);
    } else if (n >= 4) {
        CopyEnds<uint32_t>(out, in, n);
    } else if (n > 0) {
        char first = in[0];
        char middle = in[n / 2];
        char last = in[n - 1];
        out[0] = first;
        out[n / 2] = middle;
        out[n - 1] = last;
    }
}

// The payload's size kept in a register while the text of the fields is
// appended: the buffer's own size lives in memory, reloaded after every
// store. Appends in place while the payload has room; through fmt's own
// append (which cuts at the limit and counts the rest) otherwise.
class PlainAppender {
  public:
    explicit PlainAppender(PayloadBuffer& out)
        : out_(out), data_(out.data()), size_(out.size()), capacity_(out.capacity()) {}

    __attribute__((always_inline)) void Append(const char* begin, const char* end) {
        const size_t n = static_cast<size_t>(end - begin);
        if (n <= capacity_ - size_) {
            if (n <= 16) {
                CopySmall(data_ + size_, begin, n);
            } else {
                std::memcpy(data_ + size_, begin, n);
            }
            size_ += n;
            return;
        }
        out_.try_resize(size_);
        out_.append(begin, end);
        Reload();
    }

    // The buffer itself, up to date, for fmt's own formatters.
    PayloadBuffer& Buffer() {
        out_.try_resize(size_);
        return out_;
    }
    // A full buffer goes on counting in a scratch area of its own.
    void Reload() {
        data_ = out_.data();
        size_ = out_.size();
        capacity_ = out_.capacity();
    }
    void Finish() { out_.try_resize(size_); }

  private:
    PayloadBuffer& out_;
    char* data_;
    size_t size_;
    size_t capacity_;
};

// One "{}" argument: integers in decimal, as fmt writes them; every other
// type through fmt's own default formatter.
struct PlainFieldWriter {
    PlainAppender& out;
    fmt::format_args args;
    RecordMark& mark;

    template <typename T>
    __attribute__((always_inline)) void operator()(T value) {
        if constexpr (std::is_same_v<T, int> || std::is_same_v<T, long long>) {
            using U = std::make_unsigned_t<T>;
            U magnitude = static_cast<U>(value);
            if (value < 0) magnitude = static_cast<U>(0 - magnitude);
            WriteDecimal(magnitude, value < 0);
        } else if constexpr (std::is_same_v<T, unsigned> || std::is_same_v<T, unsigned long long>) {
            WriteDecimal(value, false);
        } else if constexpr (std::is_same_v<T, fmt::basic_format_arg<fmt::format_context>::handle>) {
            OutsideTheMark outside(mark);
            fmt::detail::default_arg_formatter<char>{
                fmt::detail::buffer_appender<char>(out.Buffer()), args, {}}(value);
            out.Reload();
        } else {
            fmt::detail::default_arg_formatter<char>{
                fmt::detail::buffer_appender<char>(out.Buffer()), args, {}}(value);
            out.Reload();
        }
    }

    // Two digits a step, from a table of the hundred pairs.
    template <typename U>
    __attribute__((always_inline)) void WriteDecimal(U magnitude, bool negative) {
        static constexpr char kPairs[] =
            "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
            "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
            "8081828384858687888990919293949596979899";
        char digits[24];
        char* end = digits + sizeof(digits);
        char* pos = end;
        while (magnitude >= 100) {
            const unsigned pair = static_cast<unsigned>(magnitude % 100) * 2;
            magnitude /= 100;
            pos -= 2;
            pos[0] = kPairs[pair];
            pos[1] = kPairs[pair + 1];
        }
        if (magnitude >= 10) {
            const unsigned pair = static_cast<unsigned>(magnitude) * 2;
            pos -= 2;
            pos[0] = kPairs[pair];
            pos[1] = kPairs[pair + 1];
        } else {
            *--pos = static_cast<char>('0' + magnitude);
        }
        if (negative) *--pos = '-';
        out.Append(pos, end);
    }
};

// Bit i set where the byte at window + i, i < length <= 64, is a brace. The
// format text is only read inside [text, window + length): a last piece
// shorter than 16 bytes is read as the 16 bytes that end with it when the
// text is that long, byte by byte otherwise.
uint64_t BraceMask(const char* text, const char* window, size_t length) {
    uint64_t mask = 0;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i open = _mm_set1_epi8('{');
    const __m128i close = _mm_set1_epi8('}');
    auto braces = [&](const char* at) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(chunk, open), _mm_cmpeq_epi8(chunk, close)))));
    };
    for (; i + 16 <= length; i += 16) mask |= braces(window + i) << i;
    if (i < length && window + length - text >= 16) {
        const size_t back = 16 - (length - i);
        mask |= (braces(window + length - 16) >> back) << i;
        return mask;
    }
#endif
    for (; i < length; ++i) {
        if (window[i] == '{' || window[i] == '}') mask |= uint64_t{1} << i;
    }
    return mask;
}

// Formats a text whose replacement fields are all "{}" exactly as fmt does,
// without fmt's general parser, which costs more than the formatting of a
// typical record. False for anything else (an escape, an index, a spec, a
// missing argument): what out holds is then void, and fmt formats the text
// in full, errors included. The braces are found 64 bytes of the text at a
// time.
bool FormatPlainFields(PayloadBuffer& buffer, fmt::string_view format, fmt::format_args args,
                       RecordMark& mark) {
    const char* const text = format.data();
    const char* const end = text + format.size();
    const char* pos = text;
    PlainAppender out(buffer);
    int next = 0;
    for (const char* window = text; window < end; window += 64) {
        const size_t length = std::min<size_t>(64, static_cast<size_t>(end - window));
        uint64_t mask = BraceMask(text, window, length);
        while (mask != 0) {
            const int at = __builtin_ctzll(mask);
            const char* brace = window + at;
            mask &= mask - 1;
            if (brace < pos) continue;  // a field's closing brace in the next window
            if (*brace == '}' || brace + 1 == end || brace[1] != '}') return false;
            auto arg = args.get(next++);
            if (!arg) return false;
            mask &= ~(uint64_t{2} << at);  // its closing brace
            out.Append(pos, brace);
            fmt::visit_format_arg(PlainFieldWriter{out, args, mark}, arg);
            pos = brace + 2;
        }
    }
    out.Append(pos, end);
    out.Finish();
    return true;
}

void WriteBigEndian32(char* out, int32_t value) {
    uint32_t v = static_cast<uint32_t>(value);
    out[0] = static_cast<char>(v >> 24);
    out[1] = static_cast<char>(v >> 16);
    out[2] = static_cast<char>(v >> 8);
    out[3] = static_cast<char>(v);
}

}  // namespace

void ForgetCallerThreadAfterFork() {
    caller_thread.tid_process = 0;
    os::utils::forget_tid_after_fork();
}

FormatterSlot* FormatterSlot::Acquire() {
    for (FormatterSlot* slot = formatter_slots.load(std::memory_order_acquire); slot != nullptr;
         slot = slot->next) {
        bool expected = false;
        if (!slot->owned.load(std::memory_order_relaxed) &&
            slot->owned.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
            return slot;
    }
    // A page of slots, never freed: the first is this thread's, the rest
    // are published free.
    size_t made = 0;
    FormatterSlot* slots = MapObjects<FormatterSlot>(made);
    if (slots == nullptr) {
        slots = new FormatterSlot();
        made = 1;
    }
    slots[0].owned.store(true, std::memory_order_relaxed);
    for (size_t i = 0; i + 1 < made; ++i) slots[i].next = &slots[i + 1];
    FormatterSlot* head = formatter_slots.load(std::memory_order_relaxed);
    do {
        slots[made - 1].next = head;
    } while (!formatter_slots.compare_exchange_weak(head, &slots[0], std::memory_order_release,
                                                    std::memory_order_relaxed));
    return &slots[0];
}

void FormatterSlot::Release() {
    in_use.store(nullptr, std::memory_order_release);
    owned.store(false, std::memory_order_release);
}

bool FormatterSlot::InUse(const PrefixFormatter* formatter) {
    for (FormatterSlot* slot = formatter_slots.load(std::memory_order_acquire); slot != nullptr;
         slot = slot->next) {
        if (slot->in_use.load(std::memory_order_seq_cst) == formatter) return true;
    }
    return false;
}

// Called by the context's destructor: the main thread's store goes with it.
void PrintBuffer::grow(size_t) {
    if (!overflowed_) {
        overflowed_ = true;
        return;
    }
    throw std::overflow_error("over sized");
}

Logger::Logger(uint64_t module_id, const char* module_name, LogContext* context)
    : rate_limiter_(std::make_unique<RateLimiter>()),
      context_(context),
      module_id_(module_id),
      module_name_(module_name != nullptr ? module_name : "default") {
    rate_limiter_->settings = {&rate_limit_enabled_, &rate_limit_count_, &rate_limit_period_ms_,
                               &rate_limit_max_dropped_};
    // The module's limit takes one of the line limits' locks, which a fork
    // takes, rather than a lock of its own that a fork would have to take too.
    rate_limiter_->Resize(1);
    rate_limiter_->UseLocksOf(*context_->rate_limit_table_, LogContext::BucketOf(module_id_));
    Logger* default_logger = context_->GetDefaultLogger();
    level_.store(
        default_logger != nullptr ? default_logger->GetLogLevel() : context_->default_level_.load(),
        std::memory_order_relaxed);
    app_name_version_.store(context_->GetAppNameVersion());
    prefix_format_version_.store(context_->GetPrefixFormatVersion());
    app_name_ = context_->GetAppName();
    prefix_format_ = context_->GetLogPrefixFormat();
    auto formatter = std::make_unique<PrefixFormatter>();
    formatter->SetPattern(prefix_format_);
    formatter->SetAppName(app_name_);
    formatter->SetModuleName(module_name_);
    formatter->SetPid(context_->GetPid());
    std::lock_guard<std::mutex> lock(context_->formatter_mutex_);  // exit wait: kFewStores
    PublishFormatter(std::move(formatter));
}

Logger::~Logger() = default;

bool Logger::SetLogLevel(LogLevel level) {
    if (static_cast<uint32_t>(level) > 6) {
        VNLOG_SET_ERROR(KX_EINVAL);
        return false;
    }
    level_.store(level, std::memory_order_relaxed);
    if (module_id_ == 0) context_->default_level_.store(level, std::memory_order_relaxed);
    return true;
}

bool Logger::SetPattern(const std::string& pattern) {
    auto formatter = std::make_unique<PrefixFormatter>();
    if (!formatter->SetPattern(pattern)) return false;
    std::lock_guard<std::mutex> lock(context_->formatter_mutex_);  // exit wait: kFewStores
    PublishFormatter(std::move(formatter));
    return true;
}

// A thread names the formatter in its slot and then checks that it is still
// the current one; both stores and the scan below are sequentially
// consistent, so a scan after the new formatter is published sees every
// thread that may still render with a replaced one.
void Logger::PublishFormatter(std::unique_ptr<PrefixFormatter> formatter) {
    formatter_.store(formatter.get(), std::memory_order_seq_cst);
    if (current_formatter_) retired_formatters_.push_back(std::move(current_formatter_));
    current_formatter_ = std::move(formatter);
    std::erase_if(retired_formatters_, [](const std::unique_ptr<PrefixFormatter>& retired) {
        return !FormatterSlot::InUse(retired.get());
    });
}

bool Logger::SetLogRateLimit(int count, int period_ms, int max_dropped) {
    if (count <= 0 || period_ms <= 0) {
        rate_limit_enabled_.store(false);
        return true;
    }
    rate_limit_count_ = count;
    rate_limit_period_ms_ = period_ms;
    rate_limit_max_dropped_ = max_dropped;
    rate_limiter_->entries[0].Arm(MonoMicros(), count, period_ms, max_dropped);
    os::utils::thread_sleep(10);  // exit wait: kFixedSleep
    rate_limit_enabled_.store(true);
    return true;
}

bool Logger::GetLogRateLimit(int& count, int& period_ms, int& max_dropped) {
    if (!rate_limit_enabled_.load()) {
        VNLOG_SET_ERROR(KX_ENOTSUP);
        return false;
    }
    count = rate_limit_count_;
    period_ms = rate_limit_period_ms_;
    max_dropped = rate_limit_max_dropped_;
    return true;
}

void Logger::UpdatePrefixFormatter() {
    uint64_t app_version = context_->GetAppNameVersion();
    uint64_t prefix_version = context_->GetPrefixFormatVersion();
    if (app_version != app_name_version_.load()) app_name_ = context_->GetAppName();
    if (prefix_version != prefix_format_version_.load())
        prefix_format_ = context_->GetLogPrefixFormat();
    // A pattern the formatter refuses leaves the one in use as it is.
    auto formatter = std::make_unique<PrefixFormatter>();
    if (formatter->SetPattern(prefix_format_)) {
        formatter->SetAppName(app_name_);
        formatter->SetModuleName(module_name_);
        formatter->SetPid(context_->GetPid());
        PublishFormatter(std::move(formatter));
    }
    app_name_version_.store(app_version);
    prefix_format_version_.store(prefix_version);
}

inline uint64_t Logger::SinksListingModule() {
    const uint64_t version = context_->SinkSettingsVersion();
    if (listing_version_.load(std::memory_order_acquire) != version) [[unlikely]]
        RenewListing(version);
    return listing_.load(std::memory_order_relaxed);
}

void Logger::RenewListing(uint64_t version) {
    // Another thread's renewal beside this one makes the same set.
    listing_.store(context_->SinksListing(module_id_), std::memory_order_relaxed);
    listing_version_.store(version, std::memory_order_release);
}

void Logger::InitLogMsg(LogMsg* msg, int text_size) {
    LogBuf& buf = msg->log_buf;
    buf.start_addr = reinterpret_cast<char*>(msg) + sizeof(LogMsg);
    buf.header_addr = buf.start_addr + 16;
    buf.payload_addr = buf.header_addr;
    buf.end_addr = buf.start_addr + text_size;
    buf.tail_addr = buf.end_addr - 16;
    buf.header_size = 0;
    buf.payload_size = 0;
}

VNLOG_RECORD_PATH LogMsg* Logger::AllocLogMsgMain(int text_size) {
    if (main_thread_store == nullptr) main_thread_store = context_->CreateNewStore(64);
    return AllocLogMsgFrom(main_thread_store, text_size);
}

LogMsg* Logger::AllocLogMsg(int text_size) {
    return AllocLogMsgFrom(OwnStore(ThisCallerThread(), context_), text_size);
}

// Refills the thread's own store from the shared one in batches of 64, so the shared lock
// is taken once per batch; a store of another block size is bypassed. Blocks the shared
// store lacks are allocated after the lock is let go: the dispatcher hands every written
// record back through the same lock and must not wait for the allocator.
VNLOG_RECORD_PATH LogMsg* Logger::AllocLogMsgFrom(BlockStore* own, int text_size) {
    int32_t block_size = context_->store_config_->block_size;
    char* block = nullptr;
    if (own->block_size == block_size) {
        if (own->Empty()) {
            constexpr int kBatch = 64;
            BlockStore* main = context_->main_store_.get();
            int taken = 0;
            {
                std::unique_lock<std::mutex> lock(main->mutex, std::defer_lock);
                if (!LogContext::LockBriefly(lock, context_)) {
                    taken = kBatch;  // no refill: the block is allocated below
                } else if (!own->closed) {
                    // The batch moves as one copy of pointers, its order kept:
                    // the block returned last, likely still in a cache, is
                    // handed out first.
                    taken = std::min({kBatch, own->capacity, main->closed ? 0 : main->top + 1});
                    main->top -= taken;
                    std::memcpy(own->items, main->items + main->top + 1,
                                static_cast<size_t>(taken) * sizeof(char*));
                    own->top = taken - 1;
                } else {
                    for (; taken < kBatch; ++taken) {
                        char* b = main->Pop();
                        if (b == nullptr) break;
                        RecordBlockPool::Blocks().Give(b);
                    }
                }
            }
            for (; taken < kBatch; ++taken) {
                char* b = RecordBlockPool::Blocks().Take();
                if (b == nullptr) break;
                if (!own->Push(b)) RecordBlockPool::Blocks().Give(b);
            }
        }
        block = own->Pop();
        PrefetchRecordBlock<true>(own->Peek());
    }
    if (block == nullptr) block = RecordBlockPool::Blocks().Take();
    if (block == nullptr) return nullptr;
    auto* msg = reinterpret_cast<LogMsg*>(block);
    InitLogMsg(msg, text_size);
    return msg;
}

void Logger::FreeLogMsg(LogMsg* msg) {
    DestroyLogMsg(msg);
}

void Logger::DestroyLogMsg(LogMsg* msg) {
    ReturnBlock(context_, msg);
}

namespace {

// The blocks handed back inside Logger::BatchedReturns, all of one context,
// kept for the one thread that holds the batch (the dispatcher's, in a
// pass). The owner is found by comparing thread handles, not through a
// thread-local: this library reaches each thread-local through a call,
// which would cost each record what the batch saves it. Only the owner
// touches the rest; another thread never reads its own handle here.
struct PendingReturns {
    static constexpr int kCapacity = 64;
    std::atomic<pthread_t> owner{0};
    int depth = 0;
    int count = 0;
    LogContext* context = nullptr;
    char* blocks[kCapacity];
};
PendingReturns pending_returns;

}  // namespace

void ForgetOtherThreadsReturnsAfterFork() {
    PendingReturns& pending = pending_returns;
    // The forking thread's own batch (a signal handler's fork inside a pass)
    // goes on in the child, where the pass does.
    if (pending.owner.load(std::memory_order_relaxed) == pthread_self()) return;
    // Its blocks are copies no thread of the child holds: let go, not
    // handed back, as the child's queued records are.
    pending.depth = 0;
    pending.count = 0;
    pending.context = nullptr;
    pending.owner.store(0, std::memory_order_release);
}

void Logger::PushBlocks(LogContext* context, char* const* blocks, int count) {
    BlockStore* main = context->main_store_.get();
    int pushed = 0;
    if (main != nullptr) {
        // The shared store's lock: see CreateLogMsgOn.
        InRecord pushing(ThisCallerThread());
        std::unique_lock<std::mutex> lock(main->mutex, std::defer_lock);
        if (LogContext::LockBriefly(lock, context)) {
            while (pushed < count && main->Push(blocks[pushed])) ++pushed;
        }
    }
    for (int i = pushed; i < count; ++i) RecordBlockPool::Blocks().Give(blocks[i]);
}

void Logger::PushPendingReturns() {
    PendingReturns& pending = pending_returns;
    if (pending.count > 0) PushBlocks(pending.context, pending.blocks, pending.count);
    pending.count = 0;
}

Logger::BatchedReturns::BatchedReturns() {
    PendingReturns& pending = pending_returns;
    const pthread_t self = pthread_self();
    pthread_t none = 0;
    // Another thread's batch is under way (a second context's dispatcher):
    // this one hands its blocks back one by one, as without a batch. Taking
    // the batch acquires what its last owner wrote into it.
    if (pending.owner.load(std::memory_order_relaxed) == self ||
        pending.owner.compare_exchange_strong(none, self, std::memory_order_acquire,
                                              std::memory_order_relaxed)) {
        ++pending.depth;
        held_ = true;
    }
}

Logger::BatchedReturns::~BatchedReturns() {
    if (!held_) return;
    PendingReturns& pending = pending_returns;
    if (--pending.depth > 0) return;
    PushPendingReturns();
    // Publishes the emptied batch to whichever thread takes it next.
    pending.owner.store(0, std::memory_order_release);
}

void Logger::ReturnBlock(LogContext* context, LogMsg* msg) {
    if (msg == nullptr) return;
    char* block = reinterpret_cast<char*>(msg);
    PendingReturns& pending = pending_returns;
    if (pending.owner.load(std::memory_order_relaxed) != pthread_self()) {
        PushBlocks(context, &block, 1);
        return;
    }
    if (pending.count > 0 && pending.context != context) PushPendingReturns();
    pending.context = context;
    pending.blocks[pending.count++] = block;
    if (pending.count == PendingReturns::kCapacity) PushPendingReturns();
}

LogMsg* Logger::RealCreateLogMsgOn(CallerThread& thread, int64_t mono_us, LogLevel level,
                                   const char* file, int line, uint64_t pos_id) {
    (void)pos_id;
    // Blocks are sized when the context is built; a payload size raised later
    // must never make the text area outgrow them.
    int64_t wanted =
        static_cast<int64_t>(LogContext::GetMaxPayloadSize()) + context_->reserved_text_size_;
    int64_t fits = static_cast<int64_t>(context_->store_config_->block_size) -
                   static_cast<int64_t>(sizeof(LogMsg));
    int text_size = static_cast<int>(std::min(wanted, fits));
    // Read once a record: the log call takes it from here (tid_process).
    // Before the blocks are taken: a page mapped for them in a child could
    // land where its parent's page that no child gets was, by which a
    // process that has no other sign tells it is not the owner.
    const uint64_t token = os::utils::process_token();
    LogMsg* msg = OnMainThread(thread) ? AllocLogMsgMain(text_size)
                                       : AllocLogMsgFrom(OwnStore(thread, context_), text_size);
    if (msg == nullptr) return nullptr;
    if (thread.tid_process != token) {
        thread.tid = os::utils::get_tid();
        thread.tid_process = token;
    }
    LogInfo& info = msg->log_info;
    info.app_name = nullptr;
    info.count = static_cast<int64_t>(stats_.received.fetch_add(1, std::memory_order_acq_rel) + 1);
    info.pid = static_cast<size_t>(context_->GetPid());
    info.tid = static_cast<size_t>(thread.tid);
    info.mono_ts = mono_us;
    info.level = level;
    info.system_ts = WallMicros();
    // The sinks it goes to are those asked on now, whose white lists held
    // the module now.
    msg->sinks.asked_on = context_->SinksAskedOn();
    msg->sinks.listing = SinksListingModule();
    msg->sinks.carried = true;
    BaseSink* sink = sink_.load(std::memory_order_relaxed);
    info.bind_sink_id = sink != nullptr ? sink->SinkId() : 0;
    info.module_id = module_id_;
    if (info.system_ts < thread.last_sys_ts || info.system_ts >= thread.last_sys_ts + 1000000 ||
        thread.last_sys_ts < 0) {
        time_t seconds = static_cast<time_t>(info.system_ts / 1000000);
        os::utils::record_local_time(seconds, &thread.last_tm, context_->InOwnProcess(token));
        thread.last_sys_ts = static_cast<int64_t>(seconds) * 1000000;
    }
    info.system_tm = thread.last_tm;
    info.binary_log = false;
    info.file_line = line;
    info.un_buffered = level >= context_->GetUnbufferedLevel();
    info.do_exit = level == log_critical && context_->ExitOnCritical();
    info.flush_marker = false;
    info.module_name = module_name_.c_str();
    // The same text at the same place again (its base name and the end
    // after it alike) has the same name; a caller's buffer that changed
    // does not.
    if (file != thread.last_file ||
        std::memcmp(file + thread.last_base_at, thread.last_base, thread.last_base_size + 1) != 0 ||
        (thread.last_base_at != 0 && file[thread.last_base_at - 1] != '/')) {
        const char* slash = std::strrchr(file, '/');
        const char* base = slash != nullptr ? slash + 1 : file;
        size_t n = strnlen(base, sizeof(thread.last_file_name) - 1);
        // Zeroed whole: the prefix's cache compares all of its bytes.
        std::memset(thread.last_file_name, 0, sizeof(thread.last_file_name));
        if (n > 16) {
            CopySmall(thread.last_file_name, base, 16);
            CopySmall(thread.last_file_name + n - 16, base + n - 16, 16);
        } else {
            CopySmall(thread.last_file_name, base, n);
        }
        // A base name longer than the room is looked for anew each time.
        const bool whole = base[n] == '\0';
        thread.last_file = whole ? file : nullptr;
        thread.last_base_at = static_cast<size_t>(base - file);
        thread.last_base_size = n;
        std::memcpy(thread.last_base, base, n);
        thread.last_base[n] = '\0';
    }
    std::memcpy(info.file_name, thread.last_file_name, sizeof(info.file_name));
    LogProf& prof = msg->log_prof;
    prof.log_started_ts = prof.msg_created_ts = prof.msg_enqueue_start_ts = -1;
    prof.msg_enqueue_done_ts = prof.msg_dequeue_start_ts = prof.msg_dequeue_done_ts = -1;
    prof.msg_done_ts = -1;
    return msg;
}

LogMsgPtr Logger::CreateLogMsgOn(CallerThread& thread, LogLevel level, const char* file, int line,
                                 uint64_t pos_id, MarkAfterMaking mark, bool* refused) {
    // A record made while the thread is inside one of its own (a signal
    // handler's, the signal landing in the library's call): the thread's
    // store, slot and kept time are mid-change and the locks its record
    // holds would never be let go, so it is refused and counted. Everything
    // else a record takes here and in the hand-off is either the thread's
    // own or taken without a lock or an allocation, so a handler's record
    // that interrupted the host's own code (inside the allocator, or a
    // conversion of time, whose locks the C library holds) is written.
    if (RecordRefusedOn(thread, context_)) {
        // The thread's last error is the interrupted call's, left whole.
        RefuseRecordInsideRecord();
        if (refused != nullptr) *refused = true;
        return LogMsgPtr(nullptr, LogMsgDeleter());
    }
    int64_t mono = MonoMicros();
    if (rate_limit_enabled_.load(std::memory_order_relaxed) && LogRateLimitActivated(mono) &&
        pos_id != 0) {
        if (RecordSaysItsError()) SetLastErrorNoWithPos(file, line, KX_EBUSY);
        return LogMsgPtr(nullptr, LogMsgDeleter());
    }
    if (pos_id != 0 && context_->rate_limit_enabled_.load(std::memory_order_relaxed) &&
        SingleLineRateLimitActivated(mono, file, line, pos_id)) {
        if (RecordSaysItsError()) SetLastErrorNoWithPos(file, line, KX_EBUSY);
        return LogMsgPtr(nullptr, LogMsgDeleter());
    }
    InRecord making(thread);
    if (!making.Taken()) {
        // The clone that shares this thread's block, and its last error,
        // is inside a record.
        RefuseRecordInsideRecord();
        if (refused != nullptr) *refused = true;
        return LogMsgPtr(nullptr, LogMsgDeleter());
    }
    LogMsg* msg = RealCreateLogMsgOn(thread, mono, level, file, line, pos_id);
    if (msg == nullptr) {
        if (RecordSaysItsError()) SetLastErrorNoWithPos(file, line, KX_ENOMEM);
        return LogMsgPtr(nullptr, LogMsgDeleter());
    }
    // Made by the setters; a record that meets one under way makes it too
    // where the lock is free at once, and otherwise renders with the one in
    // use, which the setter replaces: the holder may be the code a signal
    // handler interrupted, or a parent's thread of a child forked without
    // the fork handlers (whose record takes the child's own prefix).
    if ((app_name_version_.load() != context_->GetAppNameVersion() ||
         prefix_format_version_.load() != context_->GetPrefixFormatVersion()) &&
        context_->InOwnProcess(thread.tid_process)) {
        std::unique_lock<std::mutex> lock(context_->formatter_mutex_, std::try_to_lock);  // exit wait: kFewStores
        if (lock.owns_lock()) UpdatePrefixFormatter();
    }
    FormatterSlot* slot = OwnSlot(thread);
    const PrefixFormatter* formatter = formatter_.load(std::memory_order_acquire);
    for (;;) {
        slot->in_use.store(formatter, std::memory_order_seq_cst);
        const PrefixFormatter* current = formatter_.load(std::memory_order_seq_cst);
        if (current == formatter) break;
        formatter = current;
    }
    LogBuf& buf = msg->log_buf;
    if (thread.prefix_runs == nullptr) thread.prefix_runs = PrefixFormatter::ThisThreadRuns();
    char* end = formatter->Format(&msg->log_info, buf.header_addr, buf.tail_addr - buf.header_addr,
                                  thread.prefix_runs);
    slot->in_use.store(nullptr, std::memory_order_release);
    buf.header_size = static_cast<int32_t>(end - buf.header_addr);
    if (buf.header_size > 0) {
        *end = ' ';
        ++buf.header_size;
    }
    buf.payload_addr = buf.header_addr + buf.header_size;
    if (mark == MarkAfterMaking::kHeld) making.KeepForTheHandOff();
    // The deleter needs only the context, so a record never outlives its way home.
    return LogMsgPtr(msg, [context = context_](LogMsg* m) { ReturnBlock(context, m); });
}

LogMsg* Logger::RealCreateLogMsg(int64_t mono_us, LogLevel level, const char* file, int line,
                                 uint64_t pos_id) {
    return RealCreateLogMsgOn(ThisCallerThread(), mono_us, level, file, line, pos_id);
}

LogMsgPtr Logger::CreateLogMsg(LogLevel level, const char* file, int line, uint64_t pos_id) {
    return CreateLogMsgOn(ThisCallerThread(), level, file, line, pos_id, MarkAfterMaking::kLetGo);
}

bool Logger::Log(LogMsgPtr&& msg) {
    return Log(std::move(msg), os::utils::process_token());
}

bool Logger::Log(LogMsgPtr&& msg, uint64_t token) {
    return LogOn(ThisCallerThread(), std::move(msg), token, false);
}

VNLOG_RECORD_PATH bool Logger::LogOn(CallerThread& thread, LogMsgPtr&& msg, uint64_t token,
                                     bool mark_held) {
    const LogInfo& info = msg->log_info;
    bool un_buffered = info.un_buffered;
    int64_t bytes = static_cast<int64_t>(msg->log_buf.header_size) + msg->log_buf.payload_size;
    int64_t mono_ts = info.mono_ts;
    bool do_exit = info.do_exit;
    // Read only on the way to exit: filled only then.
    char exit_text[256];
    if (do_exit) {
        size_t n = std::min<size_t>(static_cast<size_t>(std::max<int64_t>(bytes, 0)), 255);
        std::memset(exit_text, 0, sizeof(exit_text));
        std::memcpy(exit_text, msg->log_buf.header_addr, n);
    }
    bool handed = true;
    // A child forked without the fork handlers has no dispatcher: it writes
    // its records itself, as after the leaving of threading mode.
    const bool own_process = context_->InOwnProcess(token);
    if (context_->quit_threading_.load(std::memory_order_acquire) || !own_process) {
        // Written by this thread, whose sinks' calls may log: outside the mark.
        if (mark_held) thread.in_record.store(false, std::memory_order_release);
        if (!own_process) {
            BaseSink::TakeRecordLocksByTry();
            TakeChildsPid(msg.get());
        }
        DirectLog(std::move(msg));
    } else {
        // The hand-off takes the queue's lock: a signal handler's record on
        // this thread meanwhile is refused (see CreateLogMsgOn).
        bool started = false;
        {
            InRecord handing(thread, mark_held);
            if (!handing.Taken()) {
                // The clone that shares this thread's block is inside a
                // record: this one is refused as one made inside it.
                msg.reset();
                RefuseRecordInsideRecord();
                return false;
            }
            started = context_->DispatcherStarted();
            if (started && un_buffered && !LogDispatcher::OnDispatcherThread())
                handed = UnbufferedLog(std::move(msg));
            else if (started)
                handed = context_->log_queue_->Put(msg, context_->GetBlockingMode());
        }
        if (!started) {
            // No thread to hand it to: written here, as after the leaving.
            DirectLog(std::move(msg));
        } else if (!handed && msg && WriteItselfAfterRefusal()) {
            // Refused because threading mode was left since the look above,
            // or the dispatcher will take no record again (its thread went
            // into an exit): written here, as after the leaving.
            DirectLog(std::move(msg));
            handed = true;
        }
    }
    if (handed) {
        last_saved_ts_.store(mono_ts, std::memory_order_relaxed);
        stats_.saved.fetch_add(1, std::memory_order_acq_rel);
        stats_.saved_bytes.fetch_add(bytes, std::memory_order_acq_rel);
    } else {
        last_dropped_ts_.store(mono_ts, std::memory_order_relaxed);
        stats_.dropped.fetch_add(1, std::memory_order_acq_rel);
        if (RecordSaysItsError()) VNLOG_SET_ERROR(KX_ENORESOURCE);
        msg.reset();
    }
    if (do_exit) context_->DoExitRequest(this, exit_text);
    // A buffered record the queue refused shows only in the statistics; an
    // unbuffered one was promised to be written, so its loss is a failure.
    return handed || !un_buffered;
}

void Logger::RefuseRecordInsideRecord() {
    stats_.dropped.fetch_add(1, std::memory_order_acq_rel);
    CountRefusedInsideRecord(context_);
}

void Logger::CountRefusedInsideRecord(LogContext* context) {
    const uint64_t mark = RefusalsMarkOfThisProcess();
    uint64_t word = refused_inside_records.load(std::memory_order_relaxed);
    uint64_t next = 0;
    do {
        const uint64_t count = (word & ~kRefusedCountMask) == mark ? word & kRefusedCountMask : 0;
        next = mark | std::min(count + 1, kRefusedCountMask);
    } while (!refused_inside_records.compare_exchange_weak(word, next, std::memory_order_seq_cst,
                                                           std::memory_order_relaxed));
    // Once the release began its last loss line may be told already (a call
    // under way as the process ends): the refusal is told here, from the
    // stack. Counted first, looked at after, as the release marks itself and
    // then takes the count. This one only: the process may end before this
    // thread's line is out, and the others' are told by the release and the
    // exit's last handler, whose lines the end waits for.
    if (context->released_.load(std::memory_order_seq_cst)) {
        context->dispatcher_->TellARefusalLeft();
        return;
    }
    // The dispatcher tells it; a sleeping one is woken (a post is all a
    // handler may do).
    LogQueue* queue = context->log_queue_.get();
    if (queue->dispatcher_sleeping.load(std::memory_order_seq_cst)) sem_post(&queue->data_sem);
}

bool Logger::ThisThreadInsideRecord() {
    return ThisCallerThread().in_record.load(std::memory_order_relaxed);
}

bool Logger::RecordsRefusedOnThisThread() {
    return RecordRefusedOn(ThisCallerThread(), LogContext::IfMade());
}

bool Logger::BeginForkMark() {
    return !ThisCallerThread().in_record.exchange(true, std::memory_order_acquire);
}

void Logger::EndForkMark() {
    ThisCallerThread().in_record.store(false, std::memory_order_release);
}

uint64_t Logger::TakeRecordsRefusedInsideRecords() {
    return TakeRefusals(kRefusedCountMask);
}

bool Logger::TakeARecordRefusedInsideRecords() {
    return TakeRefusals(1) == 1;
}

void Logger::TakeChildsPid(LogMsg* msg) {
    LogInfo& info = msg->log_info;
    LogBuf& buf = msg->log_buf;
    info.pid = static_cast<size_t>(::getpid());
    // Made and freed by this thread alone, from its own heap: no lock a
    // parent's thread held at the fork is taken. The copies of the settings
    // read here are this logger's, which no other thread of the child
    // changes.
    PrefixFormatter formatter;
    if (!formatter.SetPattern(prefix_format_)) return;
    formatter.SetAppName(app_name_);
    formatter.SetModuleName(module_name_);
    formatter.SetPid(static_cast<int>(info.pid));
    char header[512];
    char* end = formatter.Format(&info, header, static_cast<int64_t>(sizeof(header)) - 1);
    int64_t size = end - header;
    if (size > 0) header[size++] = ' ';
    // Kept as made where the new prefix leaves the payload no room.
    if (size + buf.payload_size > buf.tail_addr - buf.header_addr) return;
    std::memmove(buf.header_addr + size, buf.payload_addr, static_cast<size_t>(buf.payload_size));
    std::memcpy(buf.header_addr, header, static_cast<size_t>(size));
    buf.header_size = static_cast<int32_t>(size);
    buf.payload_addr = buf.header_addr + size;
}

bool Logger::WriteItselfAfterRefusal() {
    return context_->log_queue_->frozen.load(std::memory_order_acquire) ||
           context_->quit_threading_.load(std::memory_order_acquire);
}

namespace {
// Set while the thread writes a record to the sinks itself.
thread_local bool in_direct_write = false;
}  // namespace

// Counted while a thread writes to the sinks itself, so that the release
// switches no sink off under it: it waits for the writes under way, and a
// write that begins once it began goes to standard error.
class Logger::DirectWrite {
  public:
    explicit DirectWrite(LogContext* context) : context_(context) {
        context_->direct_writers_.fetch_add(1, std::memory_order_seq_cst);
        nested_ = in_direct_write;
        in_direct_write = true;
    }
    ~DirectWrite() {
        in_direct_write = nested_;
        context_->direct_writers_.fetch_sub(1, std::memory_order_release);
    }
    DirectWrite(const DirectWrite&) = delete;
    DirectWrite& operator=(const DirectWrite&) = delete;
    // Read after the count went up: a release that began before does not
    // wait for this write.
    bool Released() const { return context_->released_.load(std::memory_order_seq_cst); }

  private:
    LogContext* context_;
    bool nested_;
};

int32_t Logger::DirectWritesOfThisThread() {
    return in_direct_write ? 1 : 0;
}

void Logger::DrainBehindFrozenPass() {
    DirectWrite writing(context_);
    // Once the release began, it drains them itself.
    if (!writing.Released()) context_->dispatcher_->DrainBehindFrozenPass();  // exit wait: kDrain
}

bool Logger::UnbufferedLog(LogMsgPtr&& msg) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> written = done->get_future();
    LogMsgDeleter previous = std::move(msg.get_deleter());
    msg.get_deleter() = [previous = std::move(previous), done](LogMsg* m) {
        previous(m);
        done->set_value();
    };
    if (context_->log_queue_->Put(msg, context_->GetBlockingMode())) {
        ExitWait wait(ExitWaitId::kUnbufferedRecord);
        // A dispatcher whose thread went into an exit meanwhile never hands
        // it on: the record is drained from behind it here.
        while (written.wait_for(std::chrono::milliseconds(10)) !=  // exit wait: kUnbufferedRecord
               std::future_status::ready) {
            if (context_->log_queue_->frozen.load(std::memory_order_acquire))
                DrainBehindFrozenPass();
        }
        return true;
    }
    if (WriteItselfAfterRefusal()) {
        DirectLog(std::move(msg));
        return true;
    }
    msg.reset();
    os::utils::thread_sleep(1000000);  // exit wait: kFixedSleep
    return false;
}

void Logger::WriteToSinks(const std::shared_ptr<LogMsg>& shared) {
    // The list is read under its lock and written without it: a fork takes
    // that lock, and must not wait while a sink's device does not drain.
    // Sinks stay until the context goes, so the pointers outlive the write.
    ExitWait wait(ExitWaitId::kDirectWrite, nullptr, ExitWait::kDuringAnExit);
    // A forked child's copy of its parent's pending device changes is
    // settled once, before its first record is written.
    if (context_->SwitchesLeftToSettle()) context_->ApplySwitchesLeft(context_->InOwnProcess());
    std::vector<BaseSink*> sinks;
    {
        std::unique_lock<std::mutex> lock(context_->sink_mutex_, std::defer_lock);
        if (!LogContext::LockBriefly(lock, context_)) {  // exit wait: kFewStores
            // A child forked without the fork handlers, the list's lock
            // copied held: the list may be half changed, so the record goes
            // to the error output rather than be lost.
            const LogBuf& buf = shared->log_buf;
            [[maybe_unused]] ssize_t n = ::write(
                2, buf.header_addr, static_cast<size_t>(buf.header_size) + buf.payload_size);
            return;
        }
        sinks.reserve(context_->sinks_.size());
        for (auto& sink : context_->sinks_) sinks.push_back(sink.get());
    }
    // A cancel of the logging thread cuts no sink's write short: what a sink
    // held pending would be written again by the next writer. (The
    // dispatcher's thread, which no host cancels, writes without this.)
    os::utils::CancelOff no_cancel;
    std::shared_ptr<LogMsg> record = shared;
    int64_t target = record->log_info.bind_sink_id;
    // A sink whose call an exit froze on the dispatcher's thread takes no
    // more records: its code is inside that call for good.
    BaseSink* frozen = context_->dispatcher_->FrozenSink();
    bool to_error_output = false;
    const LogSinks& to = record->sinks;
    const uint64_t asked = to.carried ? to.asked_on : ~uint64_t{0};
    for (size_t i = 0; i < sinks.size(); ++i) {
        if (i < LogContext::kMaxSinks && (asked >> i & 1) == 0) continue;
        BaseSink* sink = sinks[i];
        if (!sink->enabled_.load(std::memory_order_relaxed)) continue;
        if (target != 0 && sink->SinkId() != target) continue;
        if (sink == frozen) {
            context_->dispatcher_->CountMissedByFrozenSink(1);
            continue;
        }
        if (to.carried && i < LogContext::kMaxSinks) {
            sink->Log(record, (to.listing >> i & 1) != 0);
        } else {
            sink->Log(record);
        }
        sink->FlushFromCore();
        if (BaseSink::RecordLockWasHeld() && !to_error_output) {
            // Held by a thread of a parent this child was forked from
            // without the fork handlers: never given back here.
            to_error_output = true;
            const LogBuf& buf = record->log_buf;
            [[maybe_unused]] ssize_t n = ::write(
                2, buf.header_addr, static_cast<size_t>(buf.header_size) + buf.payload_size);
        }
    }
}

void Logger::DirectLog(LogMsgPtr&& msg) {
    // The write takes the sink list's lock and each sink's own, which a
    // fork's prepare handler takes: a signal handler's fork on this thread
    // meanwhile takes none of them (the record's mark is let go for the
    // sinks' own records).
    InsideTheLibrary inside;
    DirectWrite writing(context_);
    if (writing.Released()) {
        // A call that was under way as the process's use of the library
        // ended: the sinks are off, the record goes to the error output.
        const LogBuf& buf = msg->log_buf;
        [[maybe_unused]] ssize_t n =
            ::write(2, buf.header_addr, static_cast<size_t>(buf.header_size) + buf.payload_size);
        msg.reset();
        return;
    }
    // What a frozen dispatcher left queued goes first.
    if (context_->log_queue_->frozen.load(std::memory_order_acquire))
        context_->dispatcher_->DrainBehindFrozenPass();  // exit wait: kDrain
    LogMsgDeleter deleter = std::move(msg.get_deleter());
    std::shared_ptr<LogMsg> shared(msg.release(), std::move(deleter));
    WriteToSinks(shared);
}

void Logger::FinishPayload(LogMsg* msg, int length) {
    char* payload = msg->log_buf.payload_addr;
    if (length == 0 || payload[length - 1] != '\n') payload[length++] = '\n';
    payload[length] = '\0';
    msg->log_buf.payload_size = length;
}

VNLOG_RECORD_PATH bool Logger::LogPrintf(LogLevel level, const char* file, int line,
                                         uint64_t pos_id, const char* format, va_list args,
                                         bool* refused) {
    if (level < level_.load(std::memory_order_relaxed)) return true;
    if (format == nullptr) {
        if (RecordSaysItsError()) SetLastErrorNoWithPos(file, line, KX_EINVAL);
        return false;
    }
    CallerThread& thread = ThisCallerThread();
    LogMsgPtr msg =
        CreateLogMsgOn(thread, level, file, line, pos_id, MarkAfterMaking::kHeld, refused);
    if (!msg) return false;
    KeptMark kept(thread, true);
    msg->log_prof.log_started_ts = log_started_ts;
    LogBuf& buf = msg->log_buf;
    int room = static_cast<int>(buf.tail_addr - buf.payload_addr);
    int result = std::vsnprintf(buf.payload_addr, static_cast<size_t>(room - 1), format, args);
    if (result < 0) {
        if (RecordSaysItsError()) {
            SetLastErrorNoWithPos(file, line, KX_EINVAL);
            SetLastErrorMsg(format);
        }
        return false;
    }
    int n = result < room - 1 ? result : room - 2;
    FinishPayload(msg.get(), n);
    return LogOn(thread, std::move(msg), thread.tid_process, kept.HandOn());
}

bool Logger::LogInternal(LogLevel level, const char* file, int line, uint64_t pos_id,
                         const char* format, ...) {
    va_list args;
    va_start(args, format);
    bool result = LogPrintf(level, file, line, pos_id, format, args);
    va_end(args);
    return result;
}

bool Logger::LogFmtInternal(LogLevel level, const char* file, int line, uint64_t pos_id,
                            fmt::string_view format, fmt::format_args args, bool* refused) {
    CallerThread& thread = ThisCallerThread();
    LogMsgPtr msg =
        CreateLogMsgOn(thread, level, file, line, pos_id, MarkAfterMaking::kHeld, refused);
    if (!msg) return false;
    if (thread.started_ts == nullptr) thread.started_ts = &log_started_ts;
    msg->log_prof.log_started_ts = *thread.started_ts;
    LogBuf& buf = msg->log_buf;
    size_t limit = static_cast<size_t>(buf.tail_addr - buf.payload_addr - 2);
    RecordMark mark{thread};
    // The host's formatter of a field of its own type runs outside the mark.
    struct LiftTheMark {
        using State = RecordMark;
        explicit LiftTheMark(RecordMark& lifted) : outside(lifted) {}
        OutsideTheMark outside;
    };
    using HostsFields = HostsFieldsApart<fmt::format_context, LiftTheMark>;
    bool mismatched = false;
    try {
        PayloadBuffer out(buf.payload_addr, limit);
        size_t total = 0;
        if (FormatPlainFields(out, format, args, mark)) {
            total = out.count();
        } else if (HasHostsOwnField(args)) {
            const HostsFields fields(args, mark);
            if (fields.Made() && !HostsFields::NamesAField(format)) {
                total = fmt::vformat_to_n(buf.payload_addr, limit, format, fields.Args()).size;
            } else {
                OutsideTheMark outside(mark);
                total = fmt::vformat_to_n(buf.payload_addr, limit, format, args).size;
            }
        } else {
            total = fmt::vformat_to_n(buf.payload_addr, limit, format, args).size;
        }
        FinishPayload(msg.get(), static_cast<int>(std::min(total, limit)));
    } catch (const std::exception&) {
        // The format's refusal is made and freed on the heap: inside the
        // record's mark, where a signal handler's record is refused.
        mismatched = true;
    }
    if (mismatched) {
        if (!mark.lost) thread.in_record.store(false, std::memory_order_release);
        stats_.dropped.fetch_add(1, std::memory_order_acq_rel);
        if (RecordSaysItsError()) {
            SetLastErrorNoWithPos(file, line, KX_EINVAL);
            SetLastErrorMsgFormat("%s:%d mismatched format: %.*s", BaseName(file), line,
                                  static_cast<int>(std::min<size_t>(format.size(), 127)),
                                  format.data());
        }
        return false;
    }
    if (mark.lost) {
        // The clone that shares this thread's block, and its last error,
        // is inside a record.
        RefuseRecordInsideRecord();
        if (refused != nullptr) *refused = true;
        return false;
    }
    return LogOn(thread, std::move(msg), thread.tid_process, true);
}

bool Logger::LogBinary(LogLevel level, const char* file, int line, uint64_t pos_id,
                       const char* description, const uint8_t* data, int length, bool* refused) {
    if (data == nullptr || length <= 0) {
        if (RecordSaysItsError()) SetLastErrorNoWithPos(file, line, KX_EINVAL);
        return false;
    }
    CallerThread& thread = ThisCallerThread();
    LogMsgPtr msg =
        CreateLogMsgOn(thread, level, file, line, pos_id, MarkAfterMaking::kHeld, refused);
    if (!msg) return false;
    KeptMark kept(thread, true);
    msg->log_prof.log_started_ts = log_started_ts;
    msg->log_info.binary_log = true;
    LogBuf& buf = msg->log_buf;
    char* pos = buf.payload_addr;
    int64_t room = buf.tail_addr - buf.payload_addr;
    // The description is always NUL-terminated, even when absent, so that
    // every reader finds the two lengths right after the first NUL.
    size_t text_length = description != nullptr ? std::strlen(description) : 0;
    size_t copy =
        std::min<size_t>(text_length, static_cast<size_t>(std::max<int64_t>(room - 1, 0)));
    if (copy > 0) std::memcpy(pos, description, copy);
    pos[copy] = '\0';
    pos += copy + 1;
    room -= static_cast<int64_t>(copy) + 1;
    if (room < 8) {
        if (RecordSaysItsError()) SetLastErrorNoWithPos(file, line, KX_ENORESOURCE);
        return false;
    }
    int32_t stored = static_cast<int32_t>(std::min<int64_t>(length, room - 8));
    WriteBigEndian32(pos, length);
    WriteBigEndian32(pos + 4, stored);
    pos += 8;
    std::memcpy(pos, data, static_cast<size_t>(stored));
    pos += stored;
    if (pos < buf.tail_addr) *pos++ = '\n';
    buf.payload_size = static_cast<int32_t>(pos - buf.payload_addr);
    return LogOn(thread, std::move(msg), thread.tid_process, kept.HandOn());
}

bool Logger::SendFlushMarker(const char* file, int line) {
    CallerThread& thread = ThisCallerThread();
    LogMsgPtr msg = CreateLogMsgOn(thread, log_warn, file, line, 0, MarkAfterMaking::kHeld);
    if (!msg) return false;
    KeptMark kept(thread, true);
    msg->log_info.un_buffered = true;
    msg->log_info.flush_marker = true;
    LogBuf& buf = msg->log_buf;
    static const char kMarker[] = "flush marker\n";
    size_t room = static_cast<size_t>(buf.tail_addr - buf.payload_addr - 1);
    size_t n = std::min(sizeof(kMarker) - 1, room);
    std::memcpy(buf.payload_addr, kMarker, n);
    buf.payload_addr[n] = '\0';
    buf.payload_size = static_cast<int32_t>(n);
    return LogOn(thread, std::move(msg), thread.tid_process, kept.HandOn());
}

bool Logger::CreatePrintBuffer(LogLevel level, const char* file, int line, uint64_t pos_id,
                               PrintBuffer& buffer) {
    LogMsgPtr msg = CreateLogMsg(level, file, line, pos_id);
    if (!msg) return false;
    msg->log_prof.log_started_ts = log_started_ts;
    LogBuf& buf = msg->log_buf;
    buffer.SetLogger(this);
    buffer.SetBuffer(buf.payload_addr, static_cast<size_t>(buf.tail_addr - buf.payload_addr - 1));
    buffer.SetLogMsg(std::move(msg));
    return true;
}

void Logger::DestroyPrintBuffer(PrintBuffer* buffer, bool drop) {
    if (drop) {
        stats_.dropped.fetch_add(1, std::memory_order_acq_rel);
        buffer->GrabLogMsg().reset();
        return;
    }
    LogMsg* msg = buffer->GetLogMsg();
    if (msg == nullptr) return;
    // The same cut as every other payload: at most room - 2 characters.
    size_t limit = static_cast<size_t>(msg->log_buf.tail_addr - msg->log_buf.payload_addr - 2);
    FinishPayload(msg, static_cast<int>(std::min(buffer->size(), limit)));
    Log(buffer->GrabLogMsg());
}

bool Logger::LogRateLimitActivated(int64_t now_us) {
    int32_t ended = 0;
    bool drop = rate_limiter_->entries[0].Decide(now_us, ended);
    if (ended > 0) {
        LogInternal(log_warn, __FILE__, __LINE__, kLoggerNoticePosId,
                    "dropped %d logs due to rate limit\n", ended);
    }
    return drop;
}

bool Logger::SingleLineRateLimitActivated(int64_t now_us, const char* file, int line,
                                          uint64_t pos_id) {
    int32_t ended = 0;
    RateLimitEntry& entry =
        context_->rate_limit_table_->entries[pos_id & (LogContext::kRateLimitEntries - 1)];
    bool drop = entry.Decide(now_us, ended);
    if (ended > 0) {
        LogInternal(log_warn, __FILE__, __LINE__, kLineNoticePosId,
                    "dropped %d logs(generated by %s:%d) due to rate limit\n", ended,
                    BaseName(file), line);
    }
    return drop;
}

}  // namespace vantor::vnlog
