// An output stream whose buffer is the payload area of one record; the record
// is logged when the stream goes.
#pragma once

#include <cstdint>
#include <ostream>
#include <streambuf>

#include "log_level.h"
#include "log_msg.h"

namespace vantor::vnlog {

class Logger;

class LogStreamBuf : public std::streambuf {
  public:
    ~LogStreamBuf() override;

    Logger* logger_ = nullptr;
    LogMsgPtr log_msg_{nullptr, LogMsgDeleter()};
    char spare_[2] = {};

    // Makes the put area of [begin, end).
    void SetArea(char* begin, char* end) { setp(begin, end); }
    char* PutPosition() const { return pptr(); }
};

class StreamLog : public std::ostream {
  public:
    StreamLog(const char* module_name, uint64_t module_id, LogLevel level, const char* file,
              int line, uint64_t pos_id);
    ~StreamLog() override;

  private:
    LogStreamBuf buf_;
};

}  // namespace vantor::vnlog
