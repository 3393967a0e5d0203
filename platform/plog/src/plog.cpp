#include "kx_plog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Entry {
    int buffer_id;
    int priority;
    std::string tag;
    std::string text;
};

std::mutex& EntriesMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<Entry>& Entries() {
    static std::vector<Entry> entries;
    return entries;
}

int result_value = 1;

std::atomic<void (*)(void*)> print_hook{nullptr};
std::atomic<void*> print_hook_arg{nullptr};

void RunPrintHook() {
    if (void (*hook)(void*) = print_hook.load()) hook(print_hook_arg.load());
}

std::string Format(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0) return {};
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(length));
    return text;
}

int Record(int buffer_id, int priority, const char* tag, std::string text) {
    std::lock_guard<std::mutex> lock(EntriesMutex());
    Entries().push_back({buffer_id, priority, tag != nullptr ? tag : "", std::move(text)});
    return result_value;
}

void CopyCut(char* out, size_t capacity, const std::string& text) {
    if (out == nullptr || capacity == 0) return;
    size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

extern "C" {

int __android_log_print(int priority, const char* tag, const char* format, ...) {
    RunPrintHook();
    va_list args;
    va_start(args, format);
    std::string text = Format(format, args);
    va_end(args);
    return Record(KX_PLOG_DEFAULT_BUFFER, priority, tag, std::move(text));
}

int __android_log_buf_print(int buffer_id, int priority, const char* tag, const char* format,
                            ...) {
    RunPrintHook();
    va_list args;
    va_start(args, format);
    std::string text = Format(format, args);
    va_end(args);
    return Record(buffer_id, priority, tag, std::move(text));
}

size_t kx_plog_entry_count(void) {
    std::lock_guard<std::mutex> lock(EntriesMutex());
    return Entries().size();
}

int kx_plog_get_entry(size_t index, int* buffer_id, int* priority, char* tag, size_t tag_capacity,
                      char* text, size_t text_capacity) {
    std::lock_guard<std::mutex> lock(EntriesMutex());
    if (index >= Entries().size()) return -1;
    const Entry& entry = Entries()[index];
    if (buffer_id != nullptr) *buffer_id = entry.buffer_id;
    if (priority != nullptr) *priority = entry.priority;
    CopyCut(tag, tag_capacity, entry.tag);
    CopyCut(text, text_capacity, entry.text);
    return 0;
}

size_t kx_plog_entry_text_length(size_t index) {
    std::lock_guard<std::mutex> lock(EntriesMutex());
    return index < Entries().size() ? Entries()[index].text.size() : 0;
}

void kx_plog_reset(void) {
    std::lock_guard<std::mutex> lock(EntriesMutex());
    Entries().clear();
    result_value = 1;
}

void kx_plog_set_print_hook(void (*hook)(void* arg), void* arg) {
    print_hook_arg.store(arg);
    print_hook.store(hook);
}

void kx_plog_set_result(int result) {
    std::lock_guard<std::mutex> lock(EntriesMutex());
    result_value = result;
}

}  // extern "C"
