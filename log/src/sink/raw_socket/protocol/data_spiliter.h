// Cuts one payload into packs under a fresh random uuid.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "raw_socket_protocol.h"

namespace vantor::vnlog {

class DataSpiliter {
  public:
    explicit DataSpiliter(int pack_size) : pack_size_(pack_size) {}

    // The packs point into data, which must outlive them until encoded.
    std::vector<std::shared_ptr<RawSocketNormalData>> SpilitData(char* data, int len);
    static std::string NewUuid();
    // Held across a fork, so that a child finds the id generator free.
    static void LockIdsForFork();
    static void UnlockIdsAfterFork();

  private:
    int32_t pack_size_;
};

}  // namespace vantor::vnlog
