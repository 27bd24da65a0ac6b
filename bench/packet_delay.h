// A link with latency for the benchmarks: every TCP segment to or from a server port on
// 127.0.0.1 is held back by a fixed delay in the kernel's packet path, as a plant reached over a
// VPN or a cellular router would be. Both ends keep their own TCP: the client's acknowledgements
// reach the server late like its data, so a server with Nagle's algorithm on waits for the
// client's acknowledgement, not for one of a proxy in between.
//
// The segments pass, where the loopback delivers them, through a netfilter queue (iptables
// NFQUEUE rules on the server port, both directions) that a thread of this process answers in
// order, each once its delay has passed. Rules are only ever added to a network of the
// process's own (EnterPrivateNetwork), never to the machine's. Linux only; it needs the rights
// to make a network namespace, and the iptables program.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

// Moves the process into a network namespace of its own with its loopback up, before any other
// thread starts: 127.0.0.1 works as before, and queue rules touch nothing else on the machine.
// False, with the reason, where the process may not (it then stays in the machine's network).
bool EnterPrivateNetwork(std::string* pWhy);
// Whether EnterPrivateNetwork succeeded.
bool InPrivateNetwork();

class PacketDelay {
  public:
    explicit PacketDelay(int nDelayUs);
    ~PacketDelay();
    PacketDelay(const PacketDelay&) = delete;
    PacketDelay& operator=(const PacketDelay&) = delete;

    // Binds a queue of its own and starts the thread that lets its segments go; false, with the
    // reason, when the process has no private network or the queue cannot be had.
    bool Start(std::string* pWhy);
    // Sends every segment from and to nPort on 127.0.0.1 through the delay; false, with the
    // reason, when the rules cannot be added.
    bool Route(uint16_t nPort, std::string* pWhy);
    void Stop();

    // Segments held back so far (a benchmark can tell that its link went through the delay).
    uint64_t Segments() const { return nSegments_.load(); }

  private:
    void Run();
    bool Verdict(uint32_t nId);

    int nDelayUs_;
    uint16_t nQueue_ = 0;
    int fd_ = -1;
    std::thread thread_;
    std::atomic<bool> bStop_{false};
    std::atomic<uint64_t> nSegments_{0};
};
