// A real Modbus TCP server for integration tests: libmodbus on 127.0.0.1, an ephemeral port,
// serving any number of clients on a thread of its own (modbus_receive and modbus_reply on one
// mapping). The test preloads the mapping before or between requests and inspects it afterwards,
// holding Lock() while it touches it. Linux only (libmodbus of the -m32 build).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include <modbus.h>

class MbServer {
  public:
    // The mapping's sizes: coils, discrete inputs, holding registers, input registers.
    explicit MbServer(int nBits = 0x10000, int nInputBits = 0x10000, int nRegisters = 0x10000,
                      int nInputRegisters = 0x10000);
    ~MbServer();
    MbServer(const MbServer&) = delete;
    MbServer& operator=(const MbServer&) = delete;

    // Listens (on nPort, 0 for an ephemeral one) and starts serving; false if it cannot.
    bool Start(uint16_t nPort = 0);
    // Stops serving and closes the listener and every client connection.
    void Stop();
    bool Running() const { return thread_.joinable(); }
    uint16_t Port() const { return nPort_; }

    // The mapping; hold Lock() while reading or writing it during serving.
    modbus_mapping_t* Map() { return map_; }
    std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mutex_); }

    // Requests answered and connections accepted so far.
    int Requests() const { return nRequests_.load(); }
    int Connections() const { return nConnections_.load(); }

  private:
    void Serve();
    modbus_t* ctx_ = nullptr;
    modbus_mapping_t* map_ = nullptr;
    int listener_ = -1;
    uint16_t nPort_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::atomic<bool> bStop_{false};
    std::atomic<int> nRequests_{0};
    std::atomic<int> nConnections_{0};
};
