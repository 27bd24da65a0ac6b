// A substitute host over real TCP sockets.
//
// SocketHost lays out a PlcDevice and its kind 4 LinkPort as a host does and implements the
// link's four entry points with real blocking socket calls on the socket that the driver's
// MB_Open connected: a send sends the whole buffer, a receive loops until it has the count
// asked or the receive time-out has passed, and returns what it got. The prepare and busy calls
// are counted. It depends only on the host records and the platform's sockets, so a host program
// that loads the real library (LoadLibrary, dlopen) can use it as well as the in-process tests.
//
// Also here: the small socket helpers that connect tests need (a port with no listener, and a
// listener whose backlog is full so that a further connect is never completed).
#pragma once

#include <cstdint>
#include <string>

#include "host/host_records.h"
#include "tests/support/wait_bound.h"

// Starts the platform's socket library once per process (Windows Sockets; nothing on Linux).
// The host has it started before it calls MB_Open.
void SocketHostStartup();

// 127.0.0.1 in network byte order, as ConnParam's nIpAddr holds it.
uint32_t LoopbackAddr();

struct SocketHost {
    SocketHost();
    SocketHost(const SocketHost&) = delete;
    SocketHost& operator=(const SocketHost&) = delete;

    // The host's records. pLink points at link; the link is kind 4 with bActive and bEnabled 1,
    // no socket, the four entry points set; the operation table has room for all nine slots.
    LinkPort link;
    PlcDevice dev;
    PlcInitArgs args;

    // Where MB_Open connects: 127.0.0.1 and nPort, with the connect time-out (which the driver
    // also takes as the longest an attempt may pass over frames of other exchanges).
    void Target(uint16_t nPort, int32_t nConnectTimeoutMs = kWaitBoundMs,
                uint32_t nIpAddr = LoopbackAddr());
    // The register map directory (kept here; args.pszConfigDir points at it) and the PLC type.
    void Config(const std::string& dir, const char* pszPlcType);

    // Bound of one receive call, in milliseconds. A test that wants a receive to run out of
    // time sets a shorter one.
    int32_t nRecvTimeoutMs = kWaitBoundMs;

    // What the entry points saw.
    int32_t nPrepareCalls = 0;
    int32_t nBusyCalls = 0;
    int32_t nLastBusy = -1;
    int32_t nSendCalls = 0;
    int32_t nRecvCalls = 0;
    // Receives that ran out of time before the count asked had come (each lasted the receive
    // time-out).
    int32_t nRecvTimeouts = 0;

  private:
    std::string dir_;
    static SocketHost* From(LinkPort* pLink);
    static int32_t MB_STDCALL OnPrepare(LinkPort* pLink, int32_t nValue);
    static int32_t MB_STDCALL OnBusy(LinkPort* pLink, int32_t nValue);
    static int32_t MB_STDCALL OnSend(LinkPort* pLink, ConnParam* pConn, uint8_t* pBuf,
                                     int32_t nBytes);
    static int32_t MB_STDCALL OnRecv(LinkPort* pLink, ConnParam* pConn, uint8_t* pBuf,
                                     int32_t nBytes);
};

// A TCP port on 127.0.0.1 on which nothing listens (bound, then closed again).
uint16_t ClosedLoopbackPort();

// A listener on 127.0.0.1 (backlog 8) at an ephemeral port: connects to it complete whether or
// not the test accepts them.
class LoopbackListener {
  public:
    LoopbackListener();
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    bool Ok() const { return nPort_ != 0; }
    uint16_t Port() const { return nPort_; }
    // Accepts one connection within the time-out; true if one came. The connection is closed
    // with the listener.
    bool Accept(int32_t nTimeoutMs = kWaitBoundMs);

  private:
    static constexpr int kMaxAccepted = 8;
    intptr_t listener_ = -1;
    intptr_t accepted_[kMaxAccepted];
    int nAccepted_ = 0;
    uint16_t nPort_ = 0;
};

// A listener on 127.0.0.1 that never accepts, with its backlog filled by connections of its own,
// so that a further connect is never completed and times out.
class StalledListener {
  public:
    StalledListener();
    ~StalledListener();
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;
    bool Ok() const { return nPort_ != 0; }
    uint16_t Port() const { return nPort_; }

  private:
    static constexpr int kFillers = 8;
    intptr_t listener_ = -1;
    intptr_t fillers_[kFillers];
    uint16_t nPort_ = 0;
};
