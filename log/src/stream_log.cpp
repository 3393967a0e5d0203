/*
 * Turns one statement of stream output into one log record. The constructor finds the module's
 * logger, takes a record from it and lets the stream write straight into the payload; the
 * destructor ends the text and hands the record to the logger. Without a record the stream still
 * works, but its output goes nowhere.
 */
#include "stream_log.h"

#include "log_context.h"
#include "logger.h"
#include "vantor_log.h"

namespace vantor::vnlog {

namespace {
const VantorLogInit stream_log_init;
}

LogStreamBuf::~LogStreamBuf() = default;

StreamLog::StreamLog(const char* module_name, uint64_t module_id, LogLevel level, const char* file,
                     int line, uint64_t pos_id)
    : std::ostream(nullptr) {
    // The fallback when no record is made: two bytes, after which writes fail and are dropped.
    buf_.SetArea(buf_.spare_, buf_.spare_ + sizeof(buf_.spare_));
    VantorLog* log = VantorLog::Instance();
    if (log == nullptr || log->GetContext()->Released()) {
        // As every exported call after the release: nothing made, and the
        // last error says why; a critical record still asks for its exit.
        VantorLog::RecordAfterRelease(module_name, module_id, level);
        rdbuf(&buf_);
        return;
    }
    Logger* logger = log->GetContext()->GetLoggerForRecord(module_id, module_name);
    if (logger == nullptr && !Logger::RecordsRefusedOnThisThread()) {
        log->ErrorOutput(file, line, "cannot create new module: %s",
                         module_name != nullptr ? module_name : "(null)");
    }
    if (logger != nullptr) {
        buf_.logger_ = logger;
        buf_.log_msg_ = logger->CreateLogMsg(level, file, line, pos_id);
    }
    if (buf_.log_msg_) {
        LogBuf& record = buf_.log_msg_->log_buf;
        // Two bytes stay back for the newline and the terminator that the destructor may add.
        buf_.SetArea(record.payload_addr, record.tail_addr - 2);
        buf_.log_msg_->log_prof.log_started_ts = log_started_ts;
    }
    rdbuf(&buf_);
}

StreamLog::~StreamLog() {
    if (buf_.log_msg_) {
        LogMsg* msg = buf_.log_msg_.get();
        char* payload = msg->log_buf.payload_addr;
        int size = static_cast<int>(buf_.PutPosition() - payload);
        // "ab" becomes size 3 with its newline; the terminator at index 3 is not counted.
        if (size == 0 || payload[size - 1] != '\n') payload[size++] = '\n';
        payload[size] = '\0';
        msg->log_buf.payload_size = size;
        buf_.logger_->Log(std::move(buf_.log_msg_));
        buf_.log_msg_.reset();
    }
    rdbuf(nullptr);
}

}  // namespace vantor::vnlog
