// Helpers of the network tests: the library's reports collected, bounded
// waits on conditions, and a plain UDP socket on loopback.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log_context.h"

namespace net_test {

// Collects what the library reports through its error output.
class Reports {
  public:
    Reports() {
        auto* context = vantor::vnlog::LogContext::Instance();
        context->SetErrorOutputConsoleEnable(false);
        context->SetErrorOutputFunc([this](const char* text, int length) {
            std::lock_guard<std::mutex> lock(mutex_);
            texts_.emplace_back(text, static_cast<size_t>(length));
            cond_.notify_all();
        });
    }
    ~Reports() {
        auto* context = vantor::vnlog::LogContext::Instance();
        context->SetErrorOutputFunc(nullptr);
        context->SetErrorOutputConsoleEnable(true);
    }
    bool Has(const std::string& piece) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& text : texts_)
            if (text.find(piece) != std::string::npos) return true;
        return false;
    }
    bool WaitFor(const std::string& piece, int timeout_ms = 5000) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
            for (const auto& text : texts_)
                if (text.find(piece) != std::string::npos) return true;
            return false;
        });
    }
    // The first text holding piece; empty when none does.
    std::string Find(const std::string& piece) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& text : texts_)
            if (text.find(piece) != std::string::npos) return text;
        return {};
    }
    size_t Count(const std::string& piece) {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t count = 0;
        for (const auto& text : texts_)
            if (text.find(piece) != std::string::npos) ++count;
        return count;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        texts_.clear();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<std::string> texts_;
};

// A list that threads append to and a test waits on.
template <typename T>
class Collector {
  public:
    void Add(T value) {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(std::move(value));
        cond_.notify_all();
    }
    bool WaitForCount(size_t count, int timeout_ms = 5000) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cond_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                              [&] { return items_.size() >= count; });
    }
    std::vector<T> Items() {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::vector<T> items_;
};

// Polls a condition with a bound, for state that offers nothing to wait on.
inline bool Eventually(const std::function<bool()>& condition, int timeout_ms = 5000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

// A plain UDP socket; receives with a bounded wait.
class UdpPeer {
  public:
    explicit UdpPeer(uint16_t port = 0, const char* bind_ip = "127.0.0.1") {
        sock_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        struct sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = ::inet_addr(bind_ip);
        bound_ = ::bind(sock_, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) == 0;
        socklen_t length = sizeof(address);
        ::getsockname(sock_, reinterpret_cast<struct sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~UdpPeer() { ::close(sock_); }
    bool bound() const { return bound_; }
    uint16_t port() const { return port_; }
    int SendTo(const std::string& ip, uint16_t port, const std::string& bytes) {
        struct sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = ::inet_addr(ip.c_str());
        return static_cast<int>(::sendto(sock_, bytes.data(), bytes.size(), 0,
                                         reinterpret_cast<struct sockaddr*>(&address),
                                         sizeof(address)));
    }
    // false when nothing came within timeout_ms.
    bool Receive(std::string& bytes, int timeout_ms = 5000, std::string* from_ip = nullptr,
                 uint16_t* from_port = nullptr) {
        struct timeval timeout {
            timeout_ms / 1000, (timeout_ms % 1000) * 1000
        };
        ::setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        std::vector<char> buffer(70000);
        struct sockaddr_in source {};
        socklen_t length = sizeof(source);
        ssize_t count = ::recvfrom(sock_, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<struct sockaddr*>(&source), &length);
        if (count < 0) return false;
        bytes.assign(buffer.data(), static_cast<size_t>(count));
        if (from_ip != nullptr) *from_ip = ::inet_ntoa(source.sin_addr);
        if (from_port != nullptr) *from_port = ntohs(source.sin_port);
        return true;
    }
    int fd() const { return sock_; }

  private:
    int sock_ = -1;
    bool bound_ = false;
    uint16_t port_ = 0;
};

}  // namespace net_test
