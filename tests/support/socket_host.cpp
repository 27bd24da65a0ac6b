/*
 * Drives the driver's link entry points over blocking TCP sockets and builds the loopback
 * listeners that connect tests aim at. The SocketHost constructor fills the records and hands the
 * link a pointer to itself, which the static entry points use to find their counters and receive
 * time-out. Sends and receives work on the socket handle found in the link and return the number
 * of bytes moved, so a failure shows up as a short count. The listeners keep handles as integers
 * with -1 for none, and a port of 0 means that setup failed. Target and Config only change the
 * records, so they belong before the connect they are meant for.
 */
#include "tests/support/socket_host.h"
#include "tests/support/host_link.h"

#include <chrono>
#include <cstring>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
typedef int socklen_t;
typedef SOCKET NativeSocket;
static void CloseNative(NativeSocket s) {
    closesocket(s);
}
static void SetNonBlocking(NativeSocket s, bool bOn) {
    u_long n = bOn ? 1 : 0;
    ioctlsocket(s, FIONBIO, &n);
}
constexpr int kSendFlags = 0;
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
typedef int NativeSocket;
static void CloseNative(NativeSocket s) {
    close(s);
}
static void SetNonBlocking(NativeSocket s, bool bOn) {
    int n = bOn ? 1 : 0;
    ioctl(s, FIONBIO, &n);
}
constexpr int kSendFlags = MSG_NOSIGNAL; // a peer that went away gives an error, not SIGPIPE
#endif

void SocketHostStartup() {
#if defined(_WIN32)
    static bool bStarted = false;
    if (!bStarted) {
        WSADATA wsa;
        // The flag is set only on success, so a failed start is tried again at the next call.
        bStarted = WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
    }
#endif
}

uint32_t LoopbackAddr() {
    return htonl(INADDR_LOOPBACK);
}

SocketHost::SocketHost() {
    SocketHostStartup();
    // Receive goes ahead of send in this list. Both have the same signature, so swapping them
    // would still compile.
    InitHostLink(link, this, kLinkKindTcpClient, &OnPrepare, &OnBusy, &OnRecv, &OnSend);
    // Clearing has to come before the assignments below and before Target, which writes into
    // dev.Conn.
    std::memset(&dev, 0, sizeof(dev));
    std::memset(&args, 0, sizeof(args));
    dev.pLink = &link;
    dev.Conn.hSocket = kNoSocket;
    dev.nDefStation = 1;
    dev.nAttempts = 1;
    dev.nOpTableSize = kDriverOpTableSize;
    Target(502);
}

void SocketHost::Target(uint16_t nPort, int32_t nConnectTimeoutMs, uint32_t nIpAddr) {
    dev.Conn.nIpAddr = nIpAddr;
    dev.Conn.nPort = nPort;
    dev.Conn.nTimeoutMs = nConnectTimeoutMs;
}

void SocketHost::Config(const std::string& dir, const char* pszPlcType) {
    dir_ = dir;
    // This points into dir_, so it holds only until the next Config call or the end of this
    // object.
    args.pszConfigDir = dir_.c_str();
    std::memset(dev.szPlcType, 0, sizeof(dev.szPlcType));
    // Copying at most size - 1 bytes over the zeroed field keeps a terminating zero; a longer type
    // name is cut.
    std::strncpy(dev.szPlcType, pszPlcType, sizeof(dev.szPlcType) - 1);
}

SocketHost* SocketHost::From(LinkPort* pLink) {
    return LinkOwner<SocketHost>(pLink);
}

int32_t MB_STDCALL SocketHost::OnPrepare(LinkPort* pLink, int32_t nValue) {
    (void)nValue;
    ++From(pLink)->nPrepareCalls;
    return 1;
}

int32_t MB_STDCALL SocketHost::OnBusy(LinkPort* pLink, int32_t nValue) {
    SocketHost* self = From(pLink);
    ++self->nBusyCalls;
    self->nLastBusy = nValue;
    return 1;
}

int32_t MB_STDCALL SocketHost::OnSend(LinkPort* pLink, ConnParam* pConn, uint8_t* pBuf,
                                      int32_t nBytes) {
    (void)pConn;
    SocketHost* self = From(pLink);
    ++self->nSendCalls;
    if (pLink->hSocket == kNoSocket || nBytes <= 0)
        return 0;
    const NativeSocket s = NativeSocket(pLink->hSocket);
    int32_t nSent = 0;
    // One send may take only part of the buffer, so the loop goes on from nSent. If 5 of 12 bytes
    // went out before an error, the result is 5.
    while (nSent < nBytes) {
        const int n =
            int(send(s, reinterpret_cast<const char*>(pBuf) + nSent, nBytes - nSent, kSendFlags));
        if (n <= 0)
            break;
        nSent += n;
    }
    return nSent;
}

int32_t MB_STDCALL SocketHost::OnRecv(LinkPort* pLink, ConnParam* pConn, uint8_t* pBuf,
                                      int32_t nBytes) {
    (void)pConn;
    SocketHost* self = From(pLink);
    ++self->nRecvCalls;
    if (pLink->hSocket == kNoSocket || nBytes <= 0)
        return 0;
    const NativeSocket s = NativeSocket(pLink->hSocket);
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once for the whole call, so data trickling in cannot extend it. With a
    // limit of 1000 ms and a first piece after 400 ms, the next select waits at most 600 ms.
    const Clock::time_point tEnd = Clock::now() + std::chrono::milliseconds(self->nRecvTimeoutMs);
    int32_t nGot = 0;
    while (nGot < nBytes) {
        const auto nLeft =
            std::chrono::duration_cast<std::chrono::microseconds>(tEnd - Clock::now()).count();
        if (nLeft <= 0) {
            ++self->nRecvTimeouts;
            break;
        }
        fd_set rset;
        FD_ZERO(&rset);
        FD_SET(s, &rset);
        timeval tv;
        // timeval wants whole seconds and the remainder apart: 2500000 us left becomes 2 s and
        // 500000 us.
        tv.tv_sec = long(nLeft / 1000000);
        tv.tv_usec = long(nLeft % 1000000);
        // POSIX wants the highest descriptor plus one here; Windows ignores the argument.
        const int nReady = select(int(s) + 1, &rset, nullptr, nullptr, &tv);
        if (nReady <= 0) {
            // Only a select that ran out of time counts. A short receive with this counter
            // unchanged therefore means a closed connection or an error.
            self->nRecvTimeouts += nReady == 0;
            break; // time-out or error
        }
        const int n = int(recv(s, reinterpret_cast<char*>(pBuf) + nGot, nBytes - nGot, 0));
        if (n <= 0)
            break; // closed by the peer, or an error
        nGot += n;
    }
    return nGot;
}

// ---- connect helpers --------------------------------------------------------------------------

static NativeSocket NewTcpSocket() {
    return socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
}
static bool IsValid(NativeSocket s) {
#if defined(_WIN32)
    return s != INVALID_SOCKET;
#else
    return s >= 0;
#endif
}

static uint16_t BoundPort(NativeSocket s) {
    sockaddr_in sa;
    socklen_t nLen = sizeof(sa);
    std::memset(&sa, 0, sizeof(sa));
    // Zero can stand for failure because a bound TCP socket never has port 0.
    if (getsockname(s, reinterpret_cast<sockaddr*>(&sa), &nLen) != 0)
        return 0;
    return ntohs(sa.sin_port);
}

static bool BindLoopback(NativeSocket s, uint16_t nPort) {
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // With nPort 0 the system picks a free port, which BoundPort then reads back.
    sa.sin_port = htons(nPort);
    return bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) == 0;
}

uint16_t ClosedLoopbackPort() {
    SocketHostStartup();
    const NativeSocket s = NewTcpSocket();
    if (!IsValid(s))
        return 0;
    uint16_t nPort = BindLoopback(s, 0) ? BoundPort(s) : 0;
    CloseNative(s);
    return nPort;
}

StalledListener::StalledListener() {
    SocketHostStartup();
    // The destructor closes every slot that is not -1, so all are marked before the first early
    // return.
    for (intptr_t& f : fillers_)
        f = -1;
    const NativeSocket l = NewTcpSocket();
    if (!IsValid(l))
        return;
    // Stored before bind and listen, so the destructor closes the socket even if one of them
    // fails.
    listener_ = intptr_t(l);
    if (!BindLoopback(l, 0) || listen(l, 0) != 0)
        return;
    const uint16_t nPort = BoundPort(l);
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = htons(nPort);
    // The first filler completes into the accept queue, which a backlog of 0 lets hold one
    // connection; the others stay unanswered and keep the queue full.
    bool bFirstDone = false;
    for (int i = 0; i < kFillers; ++i) {
        const NativeSocket f = NewTcpSocket();
        if (!IsValid(f))
            break;
        fillers_[i] = intptr_t(f);
        // Must precede connect: the later fillers are never answered, and a blocking connect would
        // hold up the constructor.
        SetNonBlocking(f, true);
        connect(f, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
        if (i == 0) {
            fd_set wset;
            FD_ZERO(&wset);
            FD_SET(f, &wset);
            timeval tv = {kWaitBoundMs / 1000, 0};
            int nErr = -1;
            socklen_t nLen = sizeof(nErr);
            // A non-blocking connect can turn writable on failure too, so SO_ERROR decides whether
            // it really completed.
            bFirstDone =
                select(int(f) + 1, nullptr, &wset, nullptr, &tv) > 0 &&
                getsockopt(f, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&nErr), &nLen) == 0 &&
                nErr == 0;
        }
    }
    // The port is published only once the first filler is known to be connected; otherwise Ok()
    // stays false.
    if (bFirstDone)
        nPort_ = nPort;
}

StalledListener::~StalledListener() {
    for (intptr_t f : fillers_)
        if (f != -1)
            CloseNative(NativeSocket(f));
    if (listener_ != -1)
        CloseNative(NativeSocket(listener_));
}

LoopbackListener::LoopbackListener() {
    SocketHostStartup();
    for (intptr_t& a : accepted_)
        a = -1;
    const NativeSocket l = NewTcpSocket();
    if (!IsValid(l))
        return;
    listener_ = intptr_t(l);
    if (BindLoopback(l, 0) && listen(l, 8) == 0)
        nPort_ = BoundPort(l);
}

LoopbackListener::~LoopbackListener() {
    for (intptr_t a : accepted_)
        if (a != -1)
            CloseNative(NativeSocket(a));
    if (listener_ != -1)
        CloseNative(NativeSocket(listener_));
}

// Slots are not reused, so one listener accepts at most kMaxAccepted connections in its lifetime
// and then returns false at once.
bool LoopbackListener::Accept(int32_t nTimeoutMs) {
    if (listener_ == -1 || nAccepted_ >= kMaxAccepted)
        return false;
    const NativeSocket l = NativeSocket(listener_);
    fd_set rset;
    FD_ZERO(&rset);
    FD_SET(l, &rset);
    timeval tv;
    tv.tv_sec = nTimeoutMs / 1000;
    tv.tv_usec = (nTimeoutMs % 1000) * 1000;
    if (select(int(l) + 1, &rset, nullptr, nullptr, &tv) <= 0)
        return false;
    const NativeSocket a = accept(l, nullptr, nullptr);
    if (!IsValid(a))
        return false;
    accepted_[nAccepted_++] = intptr_t(a);
    return true;
}
