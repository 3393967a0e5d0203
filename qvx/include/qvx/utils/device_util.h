// Counting the hardware units from their device nodes, and the checks of a
// submission's scheduling parameters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kx_qvx.h"
#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

// Number of paths that match the pattern (0 when none or on failure).
QVX_EXPORT int32_t GetDeviceNum(const char* pattern);
QVX_EXPORT int32_t GetDspDeviceNum();
QVX_EXPORT int32_t GetGdcDeviceNum();
QVX_EXPORT int32_t GetStitchDeviceNum();
QVX_EXPORT int32_t GetJpuDeviceNum();
QVX_EXPORT int32_t GetVpuDeviceNum();
QVX_EXPORT int32_t GetPymDeviceNum();
QVX_EXPORT int32_t GetIspDeviceNum();

// Indices of the nodes matching a pattern with one "*", ascending.
QVX_EXPORT std::vector<uint32_t> GetCoreIdx(const char* pattern);
QVX_EXPORT std::vector<uint32_t> GetPymDeviceIdx();

#ifdef KX_QVX_TEST_SEAMS
// Test builds only: the pyramid unit nodes the two functions above report
// from now on, in place of the machine's (which has no device nodes).
QVX_EXPORT void SetPymDeviceIdxForTest(std::vector<uint32_t> indices);
// Test builds also count as ISP nodes the number that the environment
// variable QVX_TEST_ISP_DEVICE_NUM holds, when it is set.
#endif

// 0, or -100001 with an error line.
QVX_EXPORT int32_t ValidSchedParam(const kxQVXSchedParam* param);
QVX_EXPORT bool ValidSchedBackend(uint64_t supported, uint64_t requested);

QVX_EXPORT std::string GetAbsPath(std::string path);
QVX_EXPORT uint32_t GetDigFromFile(const char* path);

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
