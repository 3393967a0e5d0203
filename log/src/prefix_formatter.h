// Turns a prefix pattern ("[%L][%t]...") into tokens that render the header
// of a record in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "log_msg.h"

namespace vantor::vnlog {

// The calling thread's last text of each cached run (prefix_formatter.cpp).
struct PrefixRunCache;

class PrefixToken {
  public:
    PrefixToken(char ch, int32_t len) : ch_(ch), len_(len) {}
    virtual char* FormatTo(const LogInfo* info, char* out) = 0;
    virtual ~PrefixToken() = default;

    char ch_;
    int32_t len_;
};

class FixedToken : public PrefixToken {
  public:
    explicit FixedToken(std::string text)
        : PrefixToken(0, static_cast<int32_t>(text.size())), text_(std::move(text)) {}
    char* FormatTo(const LogInfo* info, char* out) override;

    std::string text_;
};

class PrefixFormatter {
  public:
    PrefixFormatter();
    ~PrefixFormatter();
    PrefixFormatter(const PrefixFormatter&) = delete;
    PrefixFormatter& operator=(const PrefixFormatter&) = delete;

    bool SetPattern(const std::string& pattern);
    static PrefixToken* ProcessToken(char letter);
    void OptimizeList();
    void SetAppName(const std::string& name);
    void SetModuleName(const std::string& name);
    void SetPid(int pid);

    // Renders the prefix into [out, out + room); returns the end position, or
    // out when there is no room for it (no prefix).
    char* Format(const LogInfo* info, char* out, int64_t room) const;
    // The same with the calling thread's cached texts, as ThisThreadRuns
    // gives them: a caller that keeps them saves a look-up a record.
    char* Format(const LogInfo* info, char* out, int64_t room, PrefixRunCache* runs) const;
    static PrefixRunCache* ThisThreadRuns();

    const std::string& pattern() const { return pattern_; }
    int32_t max_len() const { return max_len_; }
    const std::vector<PrefixToken*>& tokens() const { return tokens_; }
    // Formatters alive in the process, so that their retirement can be watched.
    static int64_t LiveCount();

    // Tokens of a cached run that change with every record but always write
    // exactly their length (milli- and microseconds, the monotonic counter):
    // the run's text is reused and only these are written again, in place.
    static constexpr int kMaxHoles = 4;

  private:
    // One step of rendering: a single token, or a run of tokens whose text
    // changes only with the calendar second, the level, the thread and the
    // call site (date, time, level, ids, file name, line and the fixed text
    // between them), rendered once per second per thread and site and copied
    // after, its holes written again for each record.
    struct Step {
        uint32_t first;
        uint32_t count;
        uint64_t run_id;      // 0 for a single token; never reused
        int32_t last_offset;  // latest start of the run's last token
        bool uses_level;
        bool uses_site;
        int32_t holes;
        char hole_letter[kMaxHoles];
    };

    void ReplaceTokens(char letter, const std::string& text);
    void BuildSteps();
    __attribute__((always_inline)) inline char* CopyRun(const Step& step, const LogInfo* info,
                                                        char* out, PrefixRunCache* caches) const;

    std::string pattern_;
    int32_t max_len_ = 0;
    std::vector<PrefixToken*> tokens_;
    std::vector<Step> steps_;
};

}  // namespace vantor::vnlog
