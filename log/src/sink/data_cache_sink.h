// A file sink that packs formatted records into 16 KiB blocks and hands the
// file store one whole block at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "data_process.h"
#include "file_base_sink.h"

namespace vantor::vnlog {

// A block of records; owns the block and frees it once written.
class DataCacheMsg : public DataMsg {
  public:
    DataCacheMsg(char* data, uint64_t size) : data_(data), size_(size) {}
    ~DataCacheMsg() override;
    DataCacheMsg(const DataCacheMsg&) = delete;
    DataCacheMsg& operator=(const DataCacheMsg&) = delete;
    void GetData(void*& data, unsigned long& size) override {
        data = data_;
        size = size_;
    }

  private:
    char* data_;
    uint64_t size_;
};

class DataCacheProcess : public DataProcess {
  public:
    static constexpr int32_t kCacheSize = 16384;

    DataCacheProcess();
    ~DataCacheProcess() override;
    DataCacheProcess(const DataCacheProcess&) = delete;
    DataCacheProcess& operator=(const DataCacheProcess&) = delete;

    void OnFileOpen() override {}
    void OnFileClose() override {}
    std::unique_ptr<DataMsg> ProcessData(std::shared_ptr<LogMsg>& record) override;
    std::vector<std::unique_ptr<DataMsg>> FlushCachedData(bool final) override;
    // The block is kept for the child's own records, emptied.
    void ForgetCachedAfterFork() override {
        write_pos_ = cache_buf_;
        free_size_ = cache_size_;
    }

    int32_t free_size() const { return free_size_; }

  private:
    // Hands the current block over and starts an empty one.
    std::unique_ptr<DataMsg> TakeBlock();

    int32_t cache_size_ = kCacheSize;
    int32_t free_size_ = kCacheSize;
    char* cache_buf_;
    char* write_pos_;
};

class DataCacheSink : public FileBaseSink {
  public:
    explicit DataCacheSink(const std::string& name);
    ~DataCacheSink() override;
};

}  // namespace vantor::vnlog
