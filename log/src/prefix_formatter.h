// Turns a prefix pattern ("[%L][%t]...") into tokens that render the header
// of a record in place.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "log_msg.h"

namespace vantor::vnlog {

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
    PrefixFormatter() = default;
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

    const std::string& pattern() const { return pattern_; }
    int32_t max_len() const { return max_len_; }
    const std::vector<PrefixToken*>& tokens() const { return tokens_; }

  private:
    void ReplaceTokens(char letter, const std::string& text);

    std::string pattern_;
    int32_t max_len_ = 0;
    std::vector<PrefixToken*> tokens_;
};

}  // namespace vantor::vnlog
