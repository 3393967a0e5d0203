// The per-thread last error of the log library.
#pragma once

#include <cstdint>
#include <string>

namespace vantor::vnlog {

enum LogErrorNo : int32_t {
    KX_ENOERROR = 0,
    KX_E2BIG = 1,
    KX_EINVAL = 2,
    KX_EEXIST = 3,
    KX_ENOENT = 4,
    KX_EACCESS = 5,
    KX_ENORESOURCE = 6,
    KX_ENODATA = 7,
    KX_ENOMEM = 8,
    KX_EAGAIN = 9,
    KX_EBUSY = 10,
    KX_ENOTSUP = 11,
    KX_EPERM = 12,
    KX_ETIMEOUT = 13,
    KX_ECANCELED = 14,
    KX_EINTERNAL = 15,
    KX_ENOTLOGERROR = 16,
    KX_EBLOCKSIZEINVALID = 17,
};

namespace errorno {
extern thread_local int32_t log_errorno;
extern thread_local int32_t line;
extern thread_local char file[32];
extern thread_local char log_error_msg[128];
}  // namespace errorno

void ResetErrorNo();
// A record call's clearing: an error that a call of the thread's, which the
// record interrupted (a signal handler's record), has left or is leaving is
// kept (ThisThreadKeepsItsLastError), as a handler keeps errno.
void ResetErrorNoOfRecord();
// Whether a record made now leaves the thread's last error alone: the thread
// is inside one of the library's calls, whose error is not the record's to
// change.
bool ThisThreadKeepsItsLastError();
uint32_t GetLastErrorNo();
void SetLastErrorNoWithPos(const char* file, int line, LogErrorNo no);
void SetLastErrorMsg(const std::string& msg);
// The same without a string made for it: a text of the library's own, as
// every call after the release sets on threads a signal handler may log on.
void SetLastErrorMsg(const char* msg);
// A printf-style text made in the thread's message itself, cut as above:
// a call's refusal says its numbers without the heap.
void SetLastErrorMsgFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The message for a name os::utils::valid_file_name refused with bad.
void SetBadFileNameMsg(bool empty, char bad);
std::string GetLastErrorMsg();

// The calling thread's last error, copied once: a child of clone(CLONE_VM)
// shares the thread's last error and may clear or change it while it is
// read, so a report composes from the copy, and not from one whose number
// changed while it was copied (changed).
struct LastErrorCopy {
    int32_t number;
    int32_t line;
    char file[32];
    char message[128];
    bool changed;

    static LastErrorCopy OfThisThread();
    // Makes the copy the calling thread's last error again.
    void Restore() const;
    // GetLastErrorMsg's text of the copy, made on the heap inside the
    // library (InsideTheLibrary), where a signal handler's record is refused.
    std::string Text() const;
};
const char* GetErrorNoDescription(LogErrorNo no);

// The base name of a path: the part after its last '/'.
const char* BaseName(const char* path);

}  // namespace vantor::vnlog

#define VNLOG_SET_ERROR(no) ::vantor::vnlog::SetLastErrorNoWithPos(__FILE__, __LINE__, (no))
