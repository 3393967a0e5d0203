// Thin layer over the operating system for the log library.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace vantor::vnlog::os::utils {

// Holds the calling thread's cancellation off while it lives, and puts the
// state back as it was: a deferred cancel acted on inside a write, even once
// the write is done, would leave what the write was to finish (a sink's
// pending batch, its counts) for the next writer to do again. A cancel
// asked meanwhile is acted on at the thread's next cancellation point.
class CancelOff {
  public:
    CancelOff() { ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
    ~CancelOff() { ::pthread_setcancelstate(previous_, nullptr); }
    CancelOff(const CancelOff&) = delete;
    CancelOff& operator=(const CancelOff&) = delete;

  private:
    int previous_ = PTHREAD_CANCEL_ENABLE;
};

void thread_sleep(int microseconds);
// A number (never 0) that this process shares with no ancestor and no
// descendant, however each was made: two children of one parent may share
// one. Decided once for each process and kept. Kept in a page the kernel
// empties in every child, and drawn again there, larger than any an
// ancestor drew: one load once drawn. Where the kernel empties no page, in
// one no child gets, found by the pid (one call to the kernel a look) and,
// where the pid is 1 (a child in a pid namespace of its own is pid 1 too),
// by the page's presence; where that page is refused as well, the pid
// alone, and for pid 1 the pid namespace too (one more call a look), which
// a pid-1 child of a pid-1 process shares with its parent only where /proc
// cannot be read.
uint64_t process_token();
int get_tid();
// A forked child's only thread carries its parent thread's id until this.
void forget_tid_after_fork();
void set_thread_name(std::string name);
std::string get_process_name();
// The program's name in the bytes of /proc/self/cmdline: the base name of
// the first argument, whole (a path may hold blanks).
std::string process_name_of_command_line(const char* bytes, size_t size);

bool create_path(std::string path);
bool remove_path(std::string path);
bool exist_path(std::string path);
bool exist_file(std::string path);

// Local time of seconds, as localtime_r gives it. The C library converts
// under a lock of its own, which a fork made while another thread converts
// would leave held in the child for good: every conversion of the library
// goes through here, under a lock that the fork handler takes. A caller in
// a child forked without the fork handlers passes may_wait false: the
// C library's lock and this one may be copied held by a parent's thread
// that the child does not have, and neither is taken; the time is made
// from the last conversion's offset and the changes of offset it found in
// the 400 days after it (a child that lives longer keeps the last one).
void local_time(time_t seconds, struct tm* out, bool may_wait = true);
// A record's local time: from the kept offsets and changes while they
// look far enough past seconds, so that no lock and no call of the
// C library is taken (a record made in a signal handler may have
// interrupted a conversion, which holds the C library's lock); otherwise
// as local_time.
void record_local_time(time_t seconds, struct tm* out, bool may_wait);
// A conversion of now, so that the kept offsets follow a zone the host
// changed (tzset) and look far enough ahead; made off the callers' threads.
void renew_local_time();
// A conversion of now, as the library starts: a child forked before the
// first record knows the zone's offset.
void know_local_time();
void lock_time_for_fork();
void unlock_time_after_fork();

int64_t get_file_size(FILE* file);
// False, never waiting, for a name that is no regular file.
bool get_file_last_change_str(std::string path, std::string& date, std::string& time);
// The reason, in errno, that the opens and looks below give for a name that
// is no regular file (a FIFO, a device, a socket): none of the system's
// errors says it.
constexpr int kNotRegularFile = 0x10000;
// An errno as text: the system's, or the one above.
const char* reason_text(int error);
// Never waits (a FIFO at the name, which an open for writing would wait on
// for a reader): a name that is no regular file is refused with
// kNotRegularFile.
FILE* open_file(std::string path, bool create);
// To read, or to write from empty (created where missing), close-on-exec,
// refused as open_file refuses: a name that is no regular file is never
// waited on (a FIFO's open waits for its other end).
FILE* open_to_read(const std::string& path);
FILE* open_to_write(const std::string& path);
void close_file(FILE* file);
bool write_file(FILE* file, const char* data, int length);
bool copy_file(std::string from, std::string to);

// Refuses a lock file's name that is no regular file as open_file does.
FILE* lock_file(std::string lock_path);
FILE* try_lock_file(std::string lock_path);
void unlock_file(FILE* file);

// On false, bad is 'a' (empty), 'b' (bad UTF-8 lead byte) or the refused byte.
bool valid_file_name(const char* name, char& bad);
// On false, errno holds the system's reason.
bool access_path(std::string directory);
// False, errno kNotRegularFile, for a name that exists and is neither a
// regular file nor a directory.
bool access_file(std::string path, bool create);
// Whether the system takes path's length and its last part's.
bool file_name_fits(const std::string& path);

std::vector<std::string> get_file_list(std::string directory);
std::vector<std::string> get_prefix_file_list(std::string directory, std::string prefix);

}  // namespace vantor::vnlog::os::utils
