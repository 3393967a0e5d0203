// The descriptors of this process that exec would pass on, each known by
// its number and by the file it is (device and inode): the text of its link
// in /proc names no file for good (a file removed while held gains
// " (deleted)", as a log that another program replaces does), so a
// descriptor is told from another by number and identity alone.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace kx_test {

struct InheritedDescriptor {
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    // Its link's text, to say what it is.
    std::string link;

    bool operator==(const InheritedDescriptor& other) const {
        return fd == other.fd && device == other.device && inode == other.inode;
    }
    std::string Described() const { return std::to_string(fd) + " -> " + link; }
};

inline std::vector<InheritedDescriptor> InheritableDescriptors() {
    std::vector<InheritedDescriptor> found;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return found;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        const int flags = ::fcntl(fd, F_GETFD);
        struct stat info {};
        // The listing's own descriptor is closed at exec.
        if (flags < 0 || (flags & FD_CLOEXEC) != 0 || ::fstat(fd, &info) != 0) continue;
        char link[4096];
        const ssize_t length = ::readlinkat(::dirfd(dir), entry->d_name, link, sizeof(link) - 1);
        found.push_back({fd, info.st_dev, info.st_ino, std::string(link, length > 0 ? static_cast<size_t>(length) : 0)});
    }
    ::closedir(dir);
    return found;
}

// The descriptors of now that were not in before: opened since, under a new
// number or over a number that held another file.
inline std::vector<InheritedDescriptor> OpenedSince(const std::vector<InheritedDescriptor>& before,
                                                    const std::vector<InheritedDescriptor>& now) {
    std::vector<InheritedDescriptor> opened;
    for (const InheritedDescriptor& held : now) {
        bool old = false;
        for (const InheritedDescriptor& earlier : before) old = old || earlier == held;
        if (!old) opened.push_back(held);
    }
    return opened;
}

}  // namespace kx_test
