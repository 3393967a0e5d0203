// How a relay client and its service know each other. A client makes itself
// known through the service's socket: the kernel vouches for its process
// (its credentials, translated into the service's pid namespace), and its
// queues are handed over as descriptors, never opened by a name that a
// client of another pid namespace could share. The service numbers each
// client: by its pid where it sees the client's pid as the client does, else
// by a number of its own from kForeignClientNumber up.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "qvx/utils/qvx_layout.h"

namespace vantor::qvx {
KX_QVX_LAYOUT_BEGIN
namespace relay {

// Above every pid a kernel gives (at most 2^22): a number of this range
// never names a process of the service's.
inline constexpr int32_t kForeignClientNumber = int32_t{1} << 30;
// Connections the service's socket holds before it takes them in.
inline constexpr int kArrivalBacklog = 64;
// How long a client looks for a service that is starting, and tries its
// socket again when it is missing or replaced (the service's monitor makes
// it again within a pass).
inline constexpr int kServiceConnectBoundMs = 2000;
// How long a starting service waits for one that is stopping to let go of
// the names: a stop gives its clients' tasks a second (kServiceStopWaitMs),
// then ends its threads and removes its names, so this leaves a loaded
// machine ample room before the start is refused.
inline constexpr int kStoppingServiceWaitMs = 10000;

// True once the service was asked to stop (ServiceStop): a start that waits
// for another service to stop gives up then.
bool ServiceStopAsked();

// The status of an announcement refused because its user holds the most
// sessions the service holds of one user (kSessionsPerUserEnv; root is held
// to none); any other refusal is -1.
inline constexpr int32_t kRefusedAtItsUsersSessions = -2;

// The service's answer to an announcement: its status (0 taken in) and the
// number the client is known by from then on.
struct ArrivalAnswer {
    int32_t status;
    int32_t number;
};

// Client: sends the announcement message with its response queue (for
// writing) and request queue (for reading) through the service's socket,
// connecting again for up to connect_ms while the socket can not be
// connected to, and waits up to wait_ms for the answer; refused for its
// user's sessions, it announces itself again within connect_ms, as a place
// frees when one of them ends. 0 with number and link (the connection,
// which the client keeps open while it is connected: the service may watch
// it for the client's end); the service's refusal
// (kRefusedAtItsUsersSessions), or -1 otherwise.
int Announce(const std::string& socket_path, const void* message, size_t len, int response_queue, int request_queue,
             int wait_ms, int connect_ms, int32_t& number, int& link);

// What the service took in from one connection.
struct Arrival {
    int connection = -1;
    // The kernel's word on the client, in the service's pid namespace: 0
    // when its process is not seen there.
    pid_t seen_pid = 0;
    uid_t uid = 0;
    int32_t claimed_pid = 0;
    int response_queue = -1;
    int request_queue = -1;
    // Readable once the client's process has ended: its pidfd, or, where it
    // has none, the connection's own end.
    int process = -1;
    int32_t number = 0;
    // Refused as its process had ended: what it left may go.
    bool gone = false;
    // The queues it handed over are those its number is watched with
    // already (it announced itself again, its answer missed).
    bool known_queues = false;
    uint8_t message[256] = {};
    int32_t len = 0;

    Arrival() = default;
    Arrival(const Arrival&) = delete;
    Arrival& operator=(const Arrival&) = delete;
    ~Arrival() {
        for (int* descriptor : {&connection, &response_queue, &request_queue, &process}) {
            if (*descriptor >= 0) close(*descriptor);
        }
    }
    // Forgets a descriptor handed on to its owner.
    static int Take(int& descriptor) {
        const int taken = descriptor;
        descriptor = -1;
        return taken;
    }
};

// Service: makes the kernel send each announcement's sender with it, on
// the listening socket (the connections taken from it inherit that); false
// when it can not.
bool AskForSenders(int socket);

// Service: takes one waiting connection, its credentials asked for; -1
// when none waits. uid is the user that connected.
int AcceptArrival(int listening, uid_t& uid);

// Service: reads the announcement waiting on arrival.connection, its sender
// the process the kernel names with the message (not the one that made the
// connection: a child may announce itself on its parent's). 0 with arrival
// filled, 1 when nothing is there yet, -1 when it was refused (why says
// why; the caller answers and closes the connection).
int ReadAnnouncement(Arrival& arrival, std::string& why);

// Whether a handed-over descriptor is a relay queue of the client's user,
// of that access and length, with the relay's message size; why otherwise.
bool HandedQueueFits(int descriptor, uid_t uid, int access, long max_messages, std::string& why);

// Sends the answer on the arrival's connection; false when the client has
// gone meanwhile.
bool AnswerArrival(const Arrival& arrival, int32_t status);

// The next of the service's own numbers, from kForeignClientNumber up.
int32_t NextForeignNumber();

// True when no process of this id runs any more (its zombie counts as
// none).
bool ProcessExited(int32_t pid);

}  // namespace relay
KX_QVX_LAYOUT_END
}  // namespace vantor::qvx
