// Thin layer over the operating system for the log library.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vantor::vnlog::os::utils {

void thread_sleep(int microseconds);
int get_tid();
void set_thread_name(std::string name);
std::string get_process_name();

bool create_path(std::string path);
bool remove_path(std::string path);
bool exist_path(std::string path);
bool exist_file(std::string path);

int64_t get_file_size(FILE* file);
bool get_file_last_change_str(std::string path, std::string& date, std::string& time);
FILE* open_file(std::string path, bool create);
void close_file(FILE* file);
bool write_file(FILE* file, const char* data, int length);
bool copy_file(std::string from, std::string to);

FILE* lock_file(std::string lock_path);
FILE* try_lock_file(std::string lock_path);
void unlock_file(FILE* file);

// On false, bad is 'a' (empty), 'b' (bad UTF-8 lead byte) or the refused byte.
bool valid_file_name(const char* name, char& bad);
bool access_path(std::string directory);
bool access_file(std::string path, bool create);

std::vector<std::string> get_file_list(std::string directory);
std::vector<std::string> get_prefix_file_list(std::string directory, std::string prefix);

}  // namespace vantor::vnlog::os::utils
