/*
 * Relays Modbus TCP frames between one client at a time and a real server, and spends one queued
 * fault on each request. Start opens the listener and runs the accept loop on its own thread; the
 * loop serves a client to its end, over a server connection opened for that client, before it
 * accepts the next. The test thread and the proxy thread share the fault queue under a mutex, and
 * the stop flag and counters as atomics. Waits for input are cut into short polls, so that Stop
 * can join the thread soon after setting the flag.
 */
#include "tests/faults/fault_proxy.h"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/loopback_io.h"
#include "tests/support/wait_bound.h"

namespace {

constexpr int kPollSliceMs = 20;               // how often a waiting thread looks at the stop flag
constexpr int kServerTimeoutMs = kWaitBoundMs; // bound of one wait for the real server
// The header's seven bytes: transaction identifier, protocol identifier and length, two bytes
// each, then the unit identifier.
constexpr size_t kMbap = 7;

// Waits until fd is readable; false on stop, time-out (nTimeoutMs < 0: none) or error.
bool WaitReadable(int fd, const std::atomic<bool>& bStop, int nTimeoutMs) {
    // Time is counted in whole slices, so a limit is rounded up: 50 ms gives up after the third
    // slice, at about 60 ms.
    int nWaited = 0;
    while (!bStop) {
        pollfd p = {fd, POLLIN, 0};
        const int r = poll(&p, 1, kPollSliceMs);
        // Poll also reports a closed or failed socket here; the recv or accept that follows finds
        // that out.
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
        nWaited += kPollSliceMs;
        if (nTimeoutMs >= 0 && nWaited >= nTimeoutMs)
            return false;
    }
    return false;
}

// The time-out bounds each wait for more bytes, not the whole read. A peer that closes after part
// of the n bytes counts as a failure, like an error.
bool ReadExactly(int fd, uint8_t* p, size_t n, const std::atomic<bool>& bStop, int nTimeoutMs) {
    while (n) {
        if (!WaitReadable(fd, bStop, nTimeoutMs))
            return false;
        const ssize_t k = recv(fd, p, n, 0);
        if (k <= 0)
            return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

bool SendFrame(int fd, const std::vector<uint8_t>& v) {
    return SendAll(fd, v.data(), v.size());
}

// One MBAP-framed message: the header, then as many bytes as its length field says.
bool ReadFrame(int fd, std::vector<uint8_t>& frame, const std::atomic<bool>& bStop,
               int nTimeoutMs) {
    frame.assign(kMbap, 0);
    if (!ReadExactly(fd, frame.data(), kMbap, bStop, nTimeoutMs))
        return false;
    // The length field counts the unit identifier, which is already read as the header's last
    // byte. A length of 6 makes a frame of 12 bytes with 5 still to read. Zero is refused because
    // nLen - 1 would wrap round.
    const size_t nLen = size_t(frame[4] << 8 | frame[5]);
    if (nLen < 1)
        return false;
    frame.resize(kMbap - 1 + nLen);
    return ReadExactly(fd, frame.data() + kMbap, nLen - 1, bStop, nTimeoutMs);
}

void Pause(int nMs) {
    std::this_thread::sleep_for(std::chrono::milliseconds(nMs));
}

} // namespace

FaultProxy::FaultProxy(uint16_t nServerPort) : nServerPort_(nServerPort) {}

FaultProxy::~FaultProxy() {
    Stop();
}

bool FaultProxy::Start() {
    listener_ = ListenLoopback(&nPort_);
    if (listener_ < 0)
        return false;
    // Cleared before the thread starts; left set by an earlier Stop, it would end Run at once.
    bStop_ = false;
    thread_ = std::thread(&FaultProxy::Run, this);
    return true;
}

void FaultProxy::Stop() {
    bStop_ = true;
    // The listener is closed only after the join, because the thread polls and accepts on it until
    // then. A second Stop, such as the destructor's, finds nothing left to do.
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0) {
        close(listener_);
        listener_ = -1;
    }
}

void FaultProxy::Then(const Fault& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.push_back(f);
}

void FaultProxy::Then(Fault::Kind kind, int nBytes) {
    Fault f;
    f.kind = kind;
    f.nBytes = nBytes;
    Then(f);
}

void FaultProxy::ThenException(uint8_t nCode) {
    Fault f;
    f.kind = Fault::Exception;
    f.nCode = nCode;
    Then(f);
}

void FaultProxy::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    faults_.clear();
}

Fault FaultProxy::NextFault() {
    std::lock_guard<std::mutex> lock(mutex_);
    Fault f;
    if (!faults_.empty()) {
        f = faults_.front();
        faults_.pop_front();
    }
    return f;
}

void FaultProxy::Run() {
    while (!bStop_) {
        if (!WaitReadable(listener_, bStop_, -1))
            continue;
        const int client = accept(listener_, nullptr, nullptr);
        if (client < 0)
            continue;
        // What goes to the client leaves at once: the pieces of a dribbled answer with their
        // pauses between, not held back until the client acknowledged the piece before.
        const int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        // Counted before serving, while nDone_ follows only after the close, so WaitClientsDone
        // sees the two differ as long as a client is being served.
        ++nConnections_;
        ServeClient(client);
        close(client);
        ++nDone_;
    }
}

// Serves one client until it closes, a fault closes it, or the proxy stops.
bool FaultProxy::ServeClient(int client) {
    // Without a server the client is closed by Run before any request is read or counted.
    const int server = ConnectLoopback(nServerPort_);
    if (server < 0)
        return false;
    std::vector<uint8_t> request, answer, held;
    bool bOpen = true;
    while (bOpen && !bStop_ && ReadFrame(client, request, bStop_, -1)) {
        ++nRequests_;
        // An answer held back from the previous request goes out now, ahead of this one's.
        if (!held.empty()) {
            // Only a further request releases the held answer; if the client closes instead, it is
            // dropped with this call.
            SendFrame(client, held);
            held.clear();
        }
        // A request repeated by the driver is a new request here and takes the next fault in the
        // queue.
        const Fault f = NextFault();
        ++aApplied_[f.kind];
        // All other kinds complete the exchange with the server first, so a write has been carried
        // out even when the client gets a cut or altered answer.
        const bool bToServer = f.kind != Fault::Exception && f.kind != Fault::CloseAtRequest &&
                               f.kind != Fault::Garbage && f.kind != Fault::Silent;
        if (bToServer &&
            (!SendFrame(server, request) || !ReadFrame(server, answer, bStop_, kServerTimeoutMs)))
            break;
        switch (f.kind) {
            case Fault::Pass:
                bOpen = SendFrame(client, answer);
                break;
            case Fault::Exception: {
                // The length 3 covers unit, function code and exception code. The request's
                // identifier is kept so that the client can match the answer, and the top bit
                // marks the exception: function 3 comes back as 0x83.
                const std::vector<uint8_t> ex = {
                    request[0], request[1], 0, 0, 0, 3, request[6], uint8_t(request[7] | 0x80),
                    f.nCode};
                bOpen = SendFrame(client, ex);
                break;
            }
            case Fault::CloseMidAnswer:
                SendAll(client, answer.data(),
                        size_t(f.nBytes) < answer.size() ? size_t(f.nBytes) : answer.size());
                bOpen = false;
                break;
            case Fault::CloseAtRequest:
                bOpen = false;
                break;
            case Fault::Late:
                held = answer;
                break;
            case Fault::Garbage:
                bOpen = SendFrame(client, std::vector<uint8_t>(size_t(f.nBytes), 0xA5));
                break;
            case Fault::WrongTransId:
                // Flipping one bit guarantees a different identifier: 0x0001 becomes 0x8001.
                answer[0] ^= 0x80;
                bOpen = SendFrame(client, answer);
                break;
            case Fault::WrongProtocol:
                answer[3] = 1;
                bOpen = SendFrame(client, answer);
                break;
            case Fault::Silent:
                break;
            case Fault::Stale: {
                // The frame of an earlier exchange: the identifier before this request's, its
                // length field true to its size, the request's unit and function code.
                const size_t n = f.nBytes < 9 ? 9 : size_t(f.nBytes > 260 ? 260 : f.nBytes);
                std::vector<uint8_t> stale(n, 0x5A);
                // The cast wraps the identifier, so request 0 gets 0xFFFF.
                const uint16_t nId = uint16_t((request[0] << 8 | request[1]) - 1);
                stale[0] = uint8_t(nId >> 8);
                stale[1] = uint8_t(nId);
                stale[2] = stale[3] = 0;
                stale[4] = uint8_t((n - 6) >> 8);
                stale[5] = uint8_t(n - 6);
                stale[6] = request[6];
                stale[7] = request[7];
                // The byte count of a read answer, the data after the first nine bytes. For n = 20
                // the length field is 14 and this is 11; at the limit of 260 it is 251 and still
                // fits a byte.
                stale[8] = uint8_t(n - 9);
                bOpen = SendFrame(client, stale) && SendFrame(client, answer);
                break;
            }
            case Fault::Dribble: {
                // A piece has at least one byte, or the loop would not advance. An answer of 29
                // bytes in pieces of 4 goes out as seven full pieces and one of a single byte.
                const size_t nPiece = f.nBytes > 0 ? size_t(f.nBytes) : 1;
                for (size_t i = 0; bOpen && i < answer.size(); i += nPiece) {
                    if (i)
                        Pause(f.nPauseMs);
                    const size_t n = answer.size() - i < nPiece ? answer.size() - i : nPiece;
                    bOpen = SendAll(client, answer.data() + i, n);
                }
                break;
            }
        }
    }
    close(server);
    return true;
}

// A connection still waiting to be accepted is not counted, and a client that stays connected lets
// the wait run out.
bool FaultProxy::WaitClientsDone(int nTimeoutMs) const {
    for (int nWaited = 0; nDone_ < nConnections_; nWaited += 2) {
        if (nWaited >= nTimeoutMs)
            return false;
        Pause(2);
    }
    return true;
}
