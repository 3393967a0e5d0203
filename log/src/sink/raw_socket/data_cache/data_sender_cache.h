// The encoded packs of the last few payloads sent, kept for requests.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../protocol/raw_socket_protocol.h"

namespace vantor::vnlog {

class DataSenderCache {
  public:
    // A capacity below 1 keeps one payload.
    explicit DataSenderCache(int capacity) : capacity_(capacity < 1 ? 1 : capacity) {}

    bool AddData(const std::vector<std::shared_ptr<RawSocketNormalData>>& packs);
    std::shared_ptr<RawSocketNormalData> GetData(const std::string& uuid, int index);

  private:
    int32_t capacity_;
    std::list<std::string> send_order_;
    std::map<std::string, std::vector<std::shared_ptr<RawSocketNormalData>>> send_datas_;
    // The sending thread adds while the receiving thread looks packs up.
    std::mutex mutex_;
};

}  // namespace vantor::vnlog
