#include "data_spiliter.h"

#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <random>

#include "../../../log_report.h"
#include "../../../os_utils.h"

// The way out of the process reaches this code only inside the waits that
// bound it.
// exit waits: kDrain kDirectWrite kFlush kSinkDisable kCommandChannelStop kForkLocks

namespace vantor::vnlog {

namespace {

// The device (rdseed on this hardware) costs microseconds a draw, a record's
// whole budget: it only seeds a generator, once per process, so that a
// forked child does not repeat its parent's ids.
struct IdGenerator {
    std::mutex mutex;
    std::mt19937_64 generator;
    uint64_t seeded_for = 0;
};

IdGenerator& Ids() {
    static IdGenerator ids;
    return ids;
}

}  // namespace

void DataSpiliter::LockIdsForFork() {
    Ids().mutex.lock();
}

void DataSpiliter::UnlockIdsAfterFork() {
    Ids().mutex.unlock();
}

std::string DataSpiliter::NewUuid() {
    IdGenerator& ids = Ids();
    uint64_t a = 0;
    uint64_t b = 0;
    {
        std::lock_guard<std::mutex> lock(ids.mutex);
        if (ids.seeded_for != os::utils::process_token()) {
            std::random_device device("default");
            std::seed_seq seed{device(), device(), device(), device(),
                               static_cast<unsigned>(::getpid())};
            ids.generator.seed(seed);
            ids.seeded_for = os::utils::process_token();
        }
        a = ids.generator();
        b = ids.generator();
    }
    uint64_t high = (a & ~uint64_t{0xF000}) | uint64_t{0x4000};
    uint64_t low = (b & ~(uint64_t{3} << 62)) | (uint64_t{2} << 62);
    static const char kDigits[] = "0123456789abcdef";
    std::string text = "00000000-0000-0000-0000-000000000000";
    static const int kHighPositions[16] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 14, 15, 16, 17};
    static const int kLowPositions[16] = {19, 20, 21, 22, 24, 25, 26, 27,
                                          28, 29, 30, 31, 32, 33, 34, 35};
    for (int i = 0; i < 16; ++i) {
        text[kHighPositions[i]] = kDigits[(high >> (60 - 4 * i)) & 0xF];
        text[kLowPositions[i]] = kDigits[(low >> (60 - 4 * i)) & 0xF];
    }
    return text;
}

std::vector<std::shared_ptr<RawSocketNormalData>> DataSpiliter::SpilitData(char* data, int len) {
    std::vector<std::shared_ptr<RawSocketNormalData>> packs;
    std::string uuid = NewUuid();
    if (uuid.size() != static_cast<size_t>(RawSocketProtocol::kUuidSize)) {
        ReportError(__FILE__, __LINE__, "DataSpiliter::SpilitData uuid size %ld error not %d",
                    static_cast<long>(uuid.size()), RawSocketProtocol::kUuidSize);
        return packs;
    }
    if (len <= 0 || data == nullptr || pack_size_ <= 0 || pack_size_ > 65535) return packs;
    int count = len / pack_size_ + (len % pack_size_ != 0 ? 1 : 0);
    // pack ids and counts are 16-bit on the wire.
    if (count > 65535) return packs;
    const char* position = data;
    const char* end = data + len;
    uint16_t index = 0;
    while (position < end) {
        auto pack = std::make_shared<RawSocketNormalData>();
        pack->uuid = uuid;
        pack->pack_id = index++;
        pack->pack_num = static_cast<uint16_t>(count);
        pack->data = position;
        int left = static_cast<int>(end - position);
        pack->data_len = static_cast<uint16_t>(left < pack_size_ ? left : pack_size_);
        position += pack->data_len;
        packs.push_back(std::move(pack));
    }
    return packs;
}

}  // namespace vantor::vnlog
