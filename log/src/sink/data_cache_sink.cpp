#include "data_cache_sink.h"

#include <cstdlib>
#include <cstring>

#include "file_policy.h"

// The way out of the process reaches this code only inside the waits that
// bound it.
// exit waits: kDrain kDirectWrite kFlush kSinkDisable kForkLocks

namespace vantor::vnlog {

namespace {

char* NewBlock(int32_t size) {
    return static_cast<char*>(std::malloc(static_cast<size_t>(size)));
}

}  // namespace

DataCacheMsg::~DataCacheMsg() {
    std::free(data_);
}

DataCacheProcess::DataCacheProcess() : cache_buf_(NewBlock(kCacheSize)), write_pos_(cache_buf_) {
    process_name_ = "DataCache";
}

DataCacheProcess::~DataCacheProcess() {
    std::free(cache_buf_);
}

std::unique_ptr<DataMsg> DataCacheProcess::TakeBlock() {
    char* fresh = NewBlock(cache_size_);
    if (fresh == nullptr) return nullptr;  // keep the held block; try again later
    auto msg = std::make_unique<DataCacheMsg>(
        cache_buf_, static_cast<uint64_t>(cache_size_ - free_size_));
    cache_buf_ = fresh;
    write_pos_ = cache_buf_;
    free_size_ = cache_size_;
    return msg;
}

std::unique_ptr<DataMsg> DataCacheProcess::ProcessData(std::shared_ptr<LogMsg>& record) {
    const LogBuf& buf = record->log_buf;
    int64_t len = static_cast<uint32_t>(buf.header_size + buf.payload_size);
    if (len <= free_size_) {
        std::memcpy(write_pos_, buf.header_addr, static_cast<size_t>(len));
        write_pos_ += len;
        free_size_ -= static_cast<int32_t>(len);
        return nullptr;
    }
    if (len > cache_size_) {
        // Too long for any block: the held records and this one leave together
        // in one buffer of their own, so order is kept and no block overruns.
        int64_t held = cache_size_ - free_size_;
        char* own = static_cast<char*>(std::malloc(static_cast<size_t>(held + len)));
        if (own == nullptr) return nullptr;
        std::memcpy(own, cache_buf_, static_cast<size_t>(held));
        std::memcpy(own + held, buf.header_addr, static_cast<size_t>(len));
        write_pos_ = cache_buf_;
        free_size_ = cache_size_;
        return std::make_unique<DataCacheMsg>(own, static_cast<uint64_t>(held + len));
    }
    auto msg = TakeBlock();
    if (!msg) return nullptr;
    std::memcpy(write_pos_, buf.header_addr, static_cast<size_t>(len));
    write_pos_ += len;
    free_size_ -= static_cast<int32_t>(len);
    return msg;
}

std::vector<std::unique_ptr<DataMsg>> DataCacheProcess::FlushCachedData(bool) {
    std::vector<std::unique_ptr<DataMsg>> out;
    if (write_pos_ == cache_buf_) return out;
    auto msg = TakeBlock();
    if (msg) out.push_back(std::move(msg));
    return out;
}

DataCacheSink::DataCacheSink(const std::string& name) : FileBaseSink(name) {
    data_process_ = new DataCacheProcess();
    SetOwnFilePolicy(std::make_shared<FixedRotatePolicy>());
}

DataCacheSink::~DataCacheSink() {
    // Records still held are written when a file is open: nothing is lost.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (file_store_.IsFileOpened()) CloseFile();
    }
    delete data_process_;
    data_process_ = nullptr;
}

}  // namespace vantor::vnlog
