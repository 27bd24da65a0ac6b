// A link with latency for benchmarks: a proxy on 127.0.0.1 that carries every byte between its
// client and a server, each direction held back by a fixed delay, as a plant reached over a VPN
// or a cellular router would be. The bytes keep their order; nothing is lost. Linux only.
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
