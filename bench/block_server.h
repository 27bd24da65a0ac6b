// The servers of the block reads: a libmodbus server on 127.0.0.1 (ephemeral port, a thread of
// its own, any number of clients in turn) that accepts with libmodbus's own accept, which leaves
// Nagle's algorithm on, as libmodbus's test server and many embedded stacks answer; with
// bNoDelay each accepted connection has it turned off. Everything else is the same for both, so
// that the two differ in nothing but Nagle's algorithm. Holding registers 0 to 999 hold
// 0x2000 + their address. Linux only.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include <modbus.h>

class BlockServer {
  public:
    explicit BlockServer(bool bNoDelay);
    ~BlockServer();
    BlockServer(const BlockServer&) = delete;
    BlockServer& operator=(const BlockServer&) = delete;

    bool Start();
    void Stop();
    uint16_t Port() const { return nPort_; }

    static constexpr int kRegisters = 1000;
    static uint16_t ValueOf(int nAddr) { return uint16_t(0x2000 + nAddr); }

  private:
    void Serve();
    bool bNoDelay_;
    modbus_t* ctx_ = nullptr;
    modbus_mapping_t* map_ = nullptr;
    int listener_ = -1;
    uint16_t nPort_ = 0;
    std::thread thread_;
    std::atomic<bool> bStop_{false};
};
