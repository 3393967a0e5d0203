// The error value of the runtime's internal layers: a message with its chain
// of causes and the status that the exported interface reports for it.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "panic.hpp"
#include "status.hpp"

namespace kxrt4 {

class AnyError {
public:
    AnyError(Status status, std::string message) : status_(status) {
        chain_.push_back(std::move(message));
    }

    // Wraps the error in an outer message; the old messages become causes.
    AnyError& context(std::string outer) {
        chain_.insert(chain_.begin(), std::move(outer));
        return *this;
    }

    Status status() const { return status_; }
    // The display text: the outermost message alone.
    const std::string& message() const { return chain_.front(); }
    // The outermost message first, then each cause.
    const std::vector<std::string>& chain() const { return chain_; }
    std::string to_string() const { return message(); }
    // The message with its causes, as written to logs.
    std::string with_causes() const {
        std::string text = chain_.front();
        for (size_t i = 1; i < chain_.size(); ++i) text += ": caused by " + chain_[i];
        return text;
    }

private:
    Status status_;
    std::vector<std::string> chain_;
};

// Makes an error and logs it at error level under the target of its module,
// with the file and line of the place that failed (not of this helper).
AnyError make_logged_error(Status status, const char* target, std::string message,
                           source_location location = source_location::current());

// A value or an error.
template <typename T>
class Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(AnyError error) : error_(std::move(error)) {}

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    T take() { return std::move(*value_); }
    const AnyError& error() const { return *error_; }
    AnyError take_error() { return std::move(*error_); }

private:
    std::optional<T> value_;
    std::optional<AnyError> error_;
};

template <>
class Result<void> {
public:
    Result() = default;
    Result(AnyError error) : error_(std::move(error)) {}
    bool ok() const { return !error_.has_value(); }
    explicit operator bool() const { return ok(); }
    const AnyError& error() const { return *error_; }
    AnyError take_error() { return std::move(*error_); }

private:
    std::optional<AnyError> error_;
};

}  // namespace kxrt4
