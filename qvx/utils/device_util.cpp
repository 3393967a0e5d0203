#include "qvx/utils/device_util.h"

#include <glob.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <utility>

#include "qvx/utils/process_static.h"
#include "utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

int32_t GetDeviceNum(const char* pattern) {
    glob_t result;
    std::memset(&result, 0, sizeof(result));
    int32_t count = 0;
    if (pattern != nullptr && glob(pattern, GLOB_NOSORT, nullptr, &result) == 0) {
        count = static_cast<int32_t>(result.gl_pathc);
    }
    globfree(&result);
    return count;
}

int32_t GetDspDeviceNum() {
    static const int32_t count = GetDeviceNum("/dev/vdsp*");
    return count;
}

int32_t GetGdcDeviceNum() {
    static const int32_t count = GetDeviceNum("/dev/gdc*_cap");
    return count;
}

int32_t GetStitchDeviceNum() {
    static const int32_t count = GetDeviceNum("/dev/stitch*_och");
    return count;
}

int32_t GetJpuDeviceNum() {
    static const int32_t count = GetDeviceNum("/dev/jpu*");
    return count;
}

int32_t GetVpuDeviceNum() {
    static const int32_t count = GetDeviceNum("/dev/vpu*");
    return count;
}

namespace {

#ifdef KX_QVX_TEST_SEAMS
// The pyramid nodes a test build stands in for the machine's; unset until
// a test sets them.
struct PymNodesForTest {
    std::mutex mutex;
    bool set = false;
    std::vector<uint32_t> indices;
};

PymNodesForTest& PymForTest() {
    static ProcessStatic<PymNodesForTest> nodes;
    return nodes.Get();
}
#endif

bool PymNodesSetForTest(std::vector<uint32_t>* indices) {
#ifdef KX_QVX_TEST_SEAMS
    PymNodesForTest& nodes = PymForTest();
    std::lock_guard<std::mutex> lock(nodes.mutex);
    if (!nodes.set) return false;
    if (indices != nullptr) *indices = nodes.indices;
    return true;
#else
    (void)indices;
    return false;
#endif
}

}  // namespace

#ifdef KX_QVX_TEST_SEAMS
void SetPymDeviceIdxForTest(std::vector<uint32_t> indices) {
    PymNodesForTest& nodes = PymForTest();
    std::lock_guard<std::mutex> lock(nodes.mutex);
    nodes.set = true;
    nodes.indices = std::move(indices);
}
#endif

int32_t GetPymDeviceNum() {
    std::vector<uint32_t> indices;
    if (PymNodesSetForTest(&indices)) return static_cast<int32_t>(indices.size());
    static const int32_t count = GetDeviceNum("/dev/pym*_cap");
    return count;
}

int32_t GetIspDeviceNum() {
#ifdef KX_QVX_TEST_SEAMS
    // Test builds: the ISP nodes a test (and a service it starts) stands in
    // for the machine's, read at every call.
    if (const char* nodes = std::getenv("QVX_TEST_ISP_DEVICE_NUM")) return std::atoi(nodes);
#endif
    static const int32_t count = GetDeviceNum("/dev/isp*_cap");
    return count;
}

std::vector<uint32_t> GetCoreIdx(const char* pattern) {
    std::vector<uint32_t> indices;
    if (pattern == nullptr) return indices;
    const char* star = std::strchr(pattern, '*');
    if (star == nullptr) return indices;
    std::string prefix(pattern, star);
    std::string suffix(star + 1);
    glob_t result;
    std::memset(&result, 0, sizeof(result));
    if (glob(pattern, 0, nullptr, &result) == 0) {
        for (size_t i = 0; i < result.gl_pathc; ++i) {
            std::string match(result.gl_pathv[i]);
            if (match.size() < prefix.size() + suffix.size()) continue;
            if (match.compare(0, prefix.size(), prefix) != 0) continue;
            if (match.compare(match.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
            std::string middle = match.substr(prefix.size(), match.size() - prefix.size() - suffix.size());
            // A node whose middle text holds no number names no core: skip it.
            size_t p = 0;
            while (p < middle.size() && std::isspace(static_cast<unsigned char>(middle[p]))) ++p;
            if (p < middle.size() && middle[p] == '+') ++p;
            if (p >= middle.size() || !std::isdigit(static_cast<unsigned char>(middle[p]))) continue;
            errno = 0;
            unsigned long long v = std::strtoull(middle.c_str(), nullptr, 10);
            if (errno == ERANGE) continue;
            indices.push_back(static_cast<uint32_t>(v));
        }
    }
    globfree(&result);
    std::sort(indices.begin(), indices.end());
    return indices;
}

std::vector<uint32_t> GetPymDeviceIdx() {
    std::vector<uint32_t> indices;
    if (PymNodesSetForTest(&indices)) return indices;
    return GetCoreIdx("/dev/pym*_cap");
}

int32_t ValidSchedParam(const kxQVXSchedParam* param) {
    if (param == nullptr) {
        QVX_LOGE("sched_param is null pointer");
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (param->backend != 0 && (param->backend & KX_QVX_VALID_BACKEND_MASK) == 0) {
        QVX_LOGE("schedule backend cannot match to any qvx backend, value is: {}", param->backend);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    if (static_cast<uint32_t>(param->priority) > 255) {
        QVX_LOGE("sched_param->priority : {} out of range[{}, {}]", param->priority, 0, 255);
        return KX_QVX_ERR_INVALID_ARGUMENT;
    }
    return 0;
}

bool ValidSchedBackend(uint64_t supported, uint64_t requested) {
    return requested == 0 || (supported & requested) != 0;
}

std::string GetAbsPath(std::string path) {
    if (path.at(0) == '/') return path;
    return std::filesystem::current_path().string() + "/" + path;
}

uint32_t GetDigFromFile(const char* path) {
    std::ifstream file(path);
    if (!file.is_open()) {
        QVX_LOGE("{} open failed", path);
        return 0;
    }
    uint32_t value = 0;
    if (!(file >> value)) return 0;
    return value;
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
