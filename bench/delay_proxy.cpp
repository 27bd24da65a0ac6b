#include "bench/delay_proxy.h"

#include <chrono>
#include <cstring>
#include <deque>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/loopback_io.h"

namespace {

using Clock = std::chrono::steady_clock;

// Bytes read from one side, to be written to the other once their time has come.
struct Held {
    Clock::time_point due;
    std::vector<uint8_t> bytes;
};

} // namespace

DelayProxy::DelayProxy(uint16_t nServerPort, int nDelayMs)
    : nServerPort_(nServerPort), nDelayMs_(nDelayMs) {}

DelayProxy::~DelayProxy() {
    Stop();
}

bool DelayProxy::Start() {
    listener_ = ListenLoopback(&nPort_);
    if (listener_ < 0)
        return false;
    thread_ = std::thread(&DelayProxy::Run, this);
    return true;
}

void DelayProxy::Stop() {
    bStop_ = true;
    if (thread_.joinable())
        thread_.join();
    if (listener_ >= 0)
        close(listener_);
    listener_ = -1;
}

void DelayProxy::Run() {
    while (!bStop_) {
        pollfd p = {listener_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        const int client = accept(listener_, nullptr, nullptr);
        if (client < 0)
            continue;
        int nOn = 1; // each answer leaves when its time has come, not when an ACK arrives
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &nOn, sizeof(nOn));
        const int server = ConnectLoopback(nServerPort_);
        if (server >= 0)
            Carry(client, server);
        close(client);
        if (server >= 0)
            close(server);
    }
}

// Both directions on one thread: whatever arrives is held for the delay, then written on.
void DelayProxy::Carry(int client, int server) {
    const int fds[2] = {client, server};
    std::deque<Held> held[2]; // held[0]: from the client to the server; held[1]: back
    const auto delay = std::chrono::milliseconds(nDelayMs_);
    while (!bStop_) {
        const Clock::time_point now = Clock::now();
        for (int d = 0; d < 2; ++d) {
            while (!held[d].empty() && held[d].front().due <= now) {
                const std::vector<uint8_t>& b = held[d].front().bytes;
                if (!SendAll(fds[1 - d], b.data(), b.size()))
                    return;
                held[d].pop_front();
            }
        }
        int nWaitMs = 50;
        for (int d = 0; d < 2; ++d) {
            if (held[d].empty())
                continue;
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                held[d].front().due - Clock::now());
            const int ms = left.count() <= 0 ? 0 : int((left.count() + 999) / 1000);
            if (ms < nWaitMs)
                nWaitMs = ms;
        }
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (poll(p, 2, nWaitMs) < 0)
            return;
        for (int d = 0; d < 2; ++d) {
            if (!(p[d].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            uint8_t buf[4096];
            const ssize_t n = recv(fds[d], buf, sizeof(buf), 0);
            if (n <= 0)
                return; // a side closed: the connection ends
            held[d].push_back({Clock::now() + delay, std::vector<uint8_t>(buf, buf + n)});
        }
    }
}
