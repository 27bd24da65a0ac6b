// A link with latency that ends TCP on the way, as a gateway or a router that proxies TCP does:
// a proxy on 127.0.0.1 that carries every byte between its client and a server, each direction
// held back by a fixed delay. The bytes keep their order; nothing is lost. The server's
// acknowledgements come from the proxy's own socket, not from the client: whatever the client
// does about its acknowledgements, a server with Nagle's algorithm on waits for the proxy's.
// Linux only.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

class DelayProxy {
  public:
    DelayProxy(uint16_t nServerPort, int nDelayMs);
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    // Listens on an ephemeral port of 127.0.0.1 and serves one client after another.
    bool Start();
    void Stop();
    uint16_t Port() const { return nPort_; }

  private:
    void Run();
    void Carry(int client, int server);

    uint16_t nServerPort_;
    int nDelayMs_;
    uint16_t nPort_ = 0;
    int listener_ = -1;
    std::thread thread_;
    std::atomic<bool> bStop_{false};
};
