// What each of the relay's own threads may take a relayed task: the
// client's thread that submits, waits and releases, its "Client-Recv",
// and the service's "Server-Recv". Shared by the test that counts them and
// the benchmark that reports them.
#pragma once

namespace relay_steps {

inline constexpr double kMaxLocks = 4;
inline constexpr double kMaxAllocations = 1;
inline constexpr double kMaxClockReads = 2;

// The relay's threads by name; the client's calling thread has none of its own.
inline constexpr const char* kClientReceiver = "Client-Recv";
inline constexpr const char* kServiceReceiver = "Server-Recv";

}  // namespace relay_steps
