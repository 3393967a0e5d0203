#include "qvx/relay/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <utility>

#include "../utils/qvx_log.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN

namespace {

// A holder removes the file while it still holds the lock, so a process that
// opened the old file just before may lock a file that no longer has the
// name. It must then try again on whatever the path names now; a handful of
// rounds is plenty, since each needs another holder to come and go.
constexpr int kLockRounds = 8;

}  // namespace

FileLock::FileLock(std::string path) : path_(std::move(path)) {}

FileLock::FileLock(std::string path, unsigned mode) : path_(std::move(path)), mode_(mode), exact_mode_(true) {}

FileLock::~FileLock() { UnLock(); }

bool FileLock::TryLock() {
    // A held lock is kept: opening the file again would drop the descriptor
    // that holds it, and with it the only way to release it.
    if (locked_) return true;
    refusal_errno_ = 0;
    refusal_.clear();
    for (int round = 0; round < kLockRounds; ++round) {
        bool made = false;
        descriptor_ = OpenRegularFile(path_, O_RDONLY | O_CREAT, mode_, &refusal_, &made);
        if (descriptor_ < 0) {
            refusal_errno_ = errno;
            break;
        }
        if (flock(descriptor_, LOCK_EX | LOCK_NB) != 0) {
            refusal_errno_ = errno;
            refusal_ = refusal_errno_ == EWOULDBLOCK ? "is held by another process"
                                                     : std::string("can not be locked: ") + std::strerror(refusal_errno_);
            // Held by someone else: a caller that tries again opens afresh.
            close(descriptor_);
            descriptor_ = -1;
            break;
        }
        if (NamesFileOf(path_, descriptor_)) {
            locked_ = true;
            // Only the holder sets the mode, and only of a file of its own:
            // one found there may be another file's second name, which no
            // look before a change can rule out (a name that comes and goes
            // is gone at the look and back at the change). A found file of
            // another mode is replaced by one of its own, held and of the
            // mode, renamed over it while both are held: the path names a
            // held file throughout, and the found file is left as it was.
            if (exact_mode_ && made) fchmod(descriptor_, static_cast<mode_t>(mode_));
            if (exact_mode_ && !made) ReplaceFoundFile();
            break;
        }
        close(descriptor_);
        descriptor_ = -1;
    }
    // Every round found the name replaced under it: another holder's.
    if (!locked_ && refusal_errno_ == 0) {
        refusal_errno_ = EWOULDBLOCK;
        refusal_ = "is held by another process";
    }
    QVX_LOGD("Lock {} {}", path_, locked_ ? "success" : "failed");
    // Another holder is what a lock is for; something in the way is not.
    if (!locked_ && refusal_errno_ != EWOULDBLOCK && report_refusals_ && refusal_ != reported_) {
        QVX_LOGW("Lock file {} {}.", path_, refusal_);
    }
    reported_ = locked_ || refusal_errno_ == EWOULDBLOCK ? std::string() : refusal_;
    return locked_;
}

void FileLock::ReplaceFoundFile() {
    struct stat found {};
    if (fstat(descriptor_, &found) != 0 || (found.st_mode & 07777) == static_cast<mode_t>(mode_)) return;
    std::string made = path_ + ".XXXXXX";
    const int own = mkostemp(made.data(), O_CLOEXEC);
    if (own < 0) return;
    if (flock(own, LOCK_EX | LOCK_NB) == 0 && fchmod(own, static_cast<mode_t>(mode_)) == 0 &&
        rename(made.c_str(), path_.c_str()) == 0) {
        flock(descriptor_, LOCK_UN);
        close(descriptor_);
        descriptor_ = own;
        return;
    }
    unlink(made.c_str());
    close(own);
}

bool FileLock::HeldAtPath() const { return locked_ && NamesFileOf(path_, descriptor_); }

void FileLock::UnLock() {
    if (locked_) {
        // Remove the name before letting go: once released, the file may
        // belong to someone else and must not be unlinked any more.
        if (NamesFileOf(path_, descriptor_)) unlink(path_.c_str());
        flock(descriptor_, LOCK_UN);
        QVX_LOGD("Unlock {}", path_);
    }
    if (descriptor_ >= 0) close(descriptor_);
    descriptor_ = -1;
    locked_ = false;
}

void FileLock::LetGoOfCopyInChild() {
    // No unlock: the lock belongs to the open file the parent shares.
    if (descriptor_ >= 0) close(descriptor_);
    descriptor_ = -1;
    locked_ = false;
}

KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
