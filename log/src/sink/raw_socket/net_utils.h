// Small helpers of the network transport.
#pragma once

#include <string>
#include <vector>

namespace vantor::vnlog {

// Names the calling thread (the kernel keeps the first 15 bytes).
void SetThreadName(const std::string& name);
// The IPv4 addresses of the interfaces that are up and multicast-capable.
std::vector<std::string> GetIp();
// Every IPv4 address of this host's interfaces, whatever their flags.
std::vector<std::string> GetAllLocalIpv4();
// Whether text is an address of this host: loopback or one of its interfaces.
bool IsLocalIpv4(const std::string& text);
bool ValidPid(const std::string& text);
bool ValidIpv4(const std::string& text);

}  // namespace vantor::vnlog
