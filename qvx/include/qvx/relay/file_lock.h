// Cross-process, exclusive, non-blocking lock on a file path. Whoever holds
// it owns the named thing (the service instance, a DSP channel, an ISP
// slot); a process that dies loses its locks with its descriptors.
#pragma once

#include <string>

#include "qvx/relay/fixed_name.h"
#include "qvx/utils/qvx_export.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

class QVX_EXPORT FileLock {
public:
    // A newly created lock file gets mode 0644 before the umask.
    explicit FileLock(std::string path);
    // The lock file gets exactly mode, whatever the umask: for a lock that
    // other users of a group must be able to probe.
    FileLock(std::string path, unsigned mode);
    ~FileLock();

    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // True when this object now holds the lock; false when another holder
    // has it, or the path names no regular file that can be opened (see
    // OpenRegularFile).
    bool TryLock();
    // Why the last TryLock was refused: EWOULDBLOCK while another holder has
    // the lock, OpenRegularFile's errno when the file could not be taken,
    // else 0.
    int RefusalErrno() const { return refusal_errno_; }
    // The same, as what to say after the path in a message ("is held by
    // another process", "is not a regular file but a pipe"); empty when the
    // last TryLock was not refused.
    const std::string& Refusal() const { return refusal_; }
    // True while the lock is held and the path still names its file: a
    // removed or replaced file is locked by nobody that others can find.
    bool HeldAtPath() const;
    // Releases a held lock and removes its file; closes the descriptor in
    // any case.
    void UnLock();
    // In a forked child only (from its fork handler): closes the child's
    // copy of the lock's descriptor, which would keep the lock taken for as
    // long as the child lives. The parent's hold and the file's name stay;
    // this object holds nothing here from then on.
    void LetGoOfCopyInChild();
    // Whether a refusal other than a holder's (something in the way at the
    // path) is logged, once for each thing found; on unless the caller says
    // its own.
    void ReportRefusals(bool report) { report_refusals_ = report; }
    // The lock's descriptor, -1 when none is open.
    int Descriptor() const { return descriptor_; }

private:
    // With an exact mode, a held file found at the path (not made by this
    // lock) of another mode is replaced by one of its own.
    void ReplaceFoundFile();

    std::string path_;
    unsigned mode_ = 0644;
    bool exact_mode_ = false;
    int descriptor_ = -1;
    bool locked_ = false;
    int refusal_errno_ = 0;
    std::string refusal_;
    bool report_refusals_ = true;
    std::string reported_;
};

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
