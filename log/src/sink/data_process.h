// The hook through which a file sink lets a processor see every record
// before it is written.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "../log_msg.h"
#include "file_store.h"

namespace vantor::vnlog {

class DataProcess {
  public:
    virtual ~DataProcess() = default;
    virtual void OnFileOpen() = 0;
    virtual void OnFileClose() = 0;
    // The bytes to write now, or null while the processor keeps the record.
    virtual std::unique_ptr<DataMsg> ProcessData(std::shared_ptr<LogMsg>& record) = 0;
    // Everything still held, in order; final when the file closes or rotates.
    virtual std::vector<std::unique_ptr<DataMsg>> FlushCachedData(bool final) = 0;
    // In a child after a fork: what is held is the parent's, let go without
    // allocating or freeing (the fork may be a signal handler's).
    virtual void ForgetCachedAfterFork() = 0;

    std::string process_name_;
};

}  // namespace vantor::vnlog
