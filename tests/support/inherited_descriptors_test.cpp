// The descriptors exec would pass on, told apart by number and file.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "inherited_descriptors.h"

namespace {

// A file of its own in a directory of its own, gone with the object.
class Scratch {
public:
    Scratch() {
        char pattern[] = "/tmp/inherited_descriptors.XXXXXX";
        if (mkdtemp(pattern) != nullptr) dir_ = pattern;
    }
    ~Scratch() {
        for (const std::string& file : files_) unlink(file.c_str());
        rmdir(dir_.c_str());
    }
    std::string File(const std::string& name) {
        files_.push_back(dir_ + "/" + name);
        return files_.back();
    }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

bool Lists(const std::vector<kx_test::InheritedDescriptor>& listed, int fd) {
    for (const kx_test::InheritedDescriptor& held : listed)
        if (held.fd == fd) return true;
    return false;
}

// Held through the window, even once its file is removed (its link then
// says " (deleted)"), a descriptor is not new; one opened since is, and so
// is a number that now holds another file; one closed at exec is never
// listed.
TEST(InheritedDescriptors, OnlyWhatWasOpenedSinceIsNew) {
    Scratch scratch;
    const std::string kept_file = scratch.File("kept");
    const std::string reused_file = scratch.File("reused");
    const int kept = open(kept_file.c_str(), O_WRONLY | O_CREAT, 0600);
    const int reused = open(reused_file.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(kept, 0);
    ASSERT_GE(reused, 0);
    const std::vector<kx_test::InheritedDescriptor> before = kx_test::InheritableDescriptors();
    ASSERT_TRUE(Lists(before, kept));
    ASSERT_TRUE(Lists(before, reused));

    ASSERT_EQ(unlink(kept_file.c_str()), 0);
    // The same number over another file.
    const int other = open(scratch.File("other").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(other, 0);
    ASSERT_EQ(dup2(other, reused), reused);
    close(other);
    const int opened = open(scratch.File("opened").c_str(), O_WRONLY | O_CREAT, 0600);
    const int closed_at_exec = open(scratch.File("closed").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(opened, 0);
    ASSERT_GE(closed_at_exec, 0);

    const std::vector<kx_test::InheritedDescriptor> since =
        kx_test::OpenedSince(before, kx_test::InheritableDescriptors());
    std::string said;
    for (const kx_test::InheritedDescriptor& held : since) said += held.Described() + "; ";
    EXPECT_FALSE(Lists(since, kept)) << said;
    EXPECT_TRUE(Lists(since, reused)) << said;
    EXPECT_TRUE(Lists(since, opened)) << said;
    EXPECT_FALSE(Lists(since, closed_at_exec)) << said;
    EXPECT_EQ(since.size(), 2u) << said;
    for (const int fd : {kept, reused, opened, closed_at_exec}) close(fd);
}

}  // namespace
