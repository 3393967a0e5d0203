// Helpers of the signal library's tests: the log lines of this process
// read back from a file, and complex data over shared memory.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "kx_hpl.h"
#include "vnlog_wrapper/vnlog_wrapper.h"
#include "dsp_log_capture.h"
#include "dsp_test_util.h"

namespace hpl_test {

using dsp_test::LogCapture;

// The value of type V at a byte offset of a record or message.
template <typename V>
V At(const void* data, size_t offset) {
    V value;
    std::memcpy(&value, static_cast<const uint8_t*>(data) + offset, sizeof(value));
    return value;
}

using dsp_test::AsService;

// Lines of text that carry a marker.
inline int Lines(const std::string& text, const std::string& marker) {
    return qvx_test::CountOccurrences(text, marker);
}

// Complex data of the given type and layout over planes of its own.
class ComplexData {
public:
    ComplexData(int32_t data_type, int32_t im_format, int32_t nx, int32_t ny = 0)
        : real_(Bytes(data_type, im_format, nx, ny)), imaginary_(Bytes(data_type, im_format, nx, ny)) {
        data_.dataType = data_type;
        data_.imFormat = im_format;
        data_.dimensionSize[0] = nx;
        data_.dimensionSize[1] = ny;
        data_.numDimensionSize = ny == 0 ? 1 : 2;
        data_.realDataVirAddr = real_.data();
        data_.realDataPhyAddr = real_.phy();
        data_.imDataVirAddr = imaginary_.data();
        data_.imDataPhyAddr = imaginary_.phy();
    }
    kxHPLImaginaryData* get() { return &data_; }
    const kxHPLImaginaryData& data() const { return data_; }

    // Bytes of one plane as the DSP sees it.
    static uint64_t Bytes(int32_t data_type, int32_t im_format, int32_t nx, int32_t ny) {
        const uint64_t element = im_format == 1 ? (data_type == 0 ? 2 : 4) : (data_type == 0 ? 4 : 8);
        return element * static_cast<uint64_t>(nx) * static_cast<uint64_t>(ny == 0 ? 1 : ny);
    }

private:
    dsp_test::SharedBuffer real_;
    dsp_test::SharedBuffer imaginary_;
    kxHPLImaginaryData data_{};
};

}  // namespace hpl_test
