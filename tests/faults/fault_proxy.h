// A misbehaving Modbus TCP device for fault tests: a proxy on 127.0.0.1 in front of a real
// server (the libmodbus test server), which carries each request of its one client to the
// server and the answer back, or does to that request what the test has queued: answers with an
// exception instead, closes the connection in the middle of the answer, holds the answer back
// until the next request has come in (so that it arrives after the host's receive has given
// up), sends garbage, changes the answer's transaction or protocol identifier, stays silent, or
// sends the answer in small pieces. The server's memory is the truth the tests compare with.
// Linux only.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

struct Fault {
    enum Kind {
        Pass,           // the server's answer, unchanged
        Exception,      // an exception answer with nCode; the server never sees the request
        CloseMidAnswer, // the server answers, the client gets nBytes of it, then the close
        CloseAtRequest, // the connection is closed; the server never sees the request
        Late,           // the answer goes out only after the client's next request came in
        Garbage,        // nBytes of 0xA5 instead of an answer; the server never sees it
        WrongTransId,   // the answer with its transaction identifier changed
        WrongProtocol,  // the answer with protocol identifier 1
        Silent,         // no answer at all; the server never sees the request
        Dribble,        // the answer in pieces of nBytes with a pause of nPauseMs between
        Stale,          // a late answer of nBytes (9 to 260) to an earlier request, then the answer
    } kind = Pass;
    static constexpr int kKinds = Stale + 1;
    uint8_t nCode = 0;
    int nBytes = 0;
    int nPauseMs = 0;
};

class FaultProxy {
  public:
    explicit FaultProxy(uint16_t nServerPort);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    // Listens on an ephemeral port of 127.0.0.1 and starts the proxy thread; false if it cannot.
    bool Start();
    // Closes every connection and stops the thread.
    void Stop();
    uint16_t Port() const { return nPort_; }

    // What to do with the coming requests, in order; Pass when none is queued.
    void Then(const Fault& f);
    void Then(Fault::Kind kind, int nBytes = 0);
    void ThenException(uint8_t nCode);
    void Clear();

    // Requests received from the client, and connections accepted.
    int Requests() const { return nRequests_.load(); }
    int Connections() const { return nConnections_.load(); }
    // Requests that met a fault of the kind.
    int Applied(Fault::Kind kind) const { return aApplied_[kind].load(); }
    // Waits up to nTimeoutMs until every connection accepted so far is done with: every request
    // its client sent before closing it has been carried to the server, or has met its fault.
    bool WaitClientsDone(int nTimeoutMs) const;

  private:
    void Run();
    bool ServeClient(int client);
    Fault NextFault();

    uint16_t nServerPort_;
    uint16_t nPort_ = 0;
    int listener_ = -1;
    std::thread thread_;
    std::atomic<bool> bStop_{false};
    std::mutex mutex_;
    std::deque<Fault> faults_;
    std::atomic<int> nRequests_{0};
    std::atomic<int> nConnections_{0};
    std::atomic<int> aApplied_[Fault::kKinds] = {};
    std::atomic<int> nDone_{0}; // connections served to their end
};
