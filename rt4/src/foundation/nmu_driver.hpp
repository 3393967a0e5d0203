// The NMU driver's error codes as the runtime names them, and the hardware
// buffer counters that let NMU tasks start before all inputs are ready.
#pragma once

#include <kx_nmu.h>

#include <cstdint>
#include <memory>
#include <variant>

namespace nmu_wrapper {

// A driver result, normalised: 0, -1 to -12, or -999 for any other value.
class NmuDriverError {
public:
    static constexpr int32_t kOther = -999;
    static int32_t normalise(int32_t code);
    explicit NmuDriverError(int32_t code) : code_(normalise(code)) {}
    int32_t code() const { return code_; }
    // "NoCore", "Inval", ..., "Other"; "Ok" for 0.
    const char* name() const;

private:
    int32_t code_;
};

namespace bufcnt {

class BufferCounter {
public:
    BufferCounter(kx_nmu_bufcnt_t handle, uint32_t core, uint32_t index)
        : handle_(handle), core_(core), index_(index) {}
    BufferCounter(const BufferCounter&) = delete;
    BufferCounter& operator=(const BufferCounter&) = delete;
    // Frees the driver's counter; a failure stops the process.
    ~BufferCounter();

    kx_nmu_bufcnt_t handle() const { return handle_; }
    uint32_t core() const { return core_; }
    uint32_t index() const { return index_; }

private:
    kx_nmu_bufcnt_t handle_;
    uint32_t core_;
    uint32_t index_;
};

// A counter on the core with its value brought to zero, or the driver's code.
std::variant<std::unique_ptr<BufferCounter>, int32_t> alloc(uint32_t core);
// Adds 1 to the counter's value; the normalised driver code.
int32_t increase(const BufferCounter& counter);
// Frees the driver's counter; run when a BufferCounter is released.
void free(BufferCounter& counter);

}  // namespace bufcnt
}  // namespace nmu_wrapper
