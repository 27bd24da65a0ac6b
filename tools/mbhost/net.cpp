#include "tools/mbhost/net.h"

#include <chrono>
#include <cstring>
#include <thread>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#endif

bool NetStartup() {
#if defined(_WIN32)
    WSADATA wsa;
    return WSAStartup(MAKEWORD(2, 2), &wsa) == 0;
#else
    return true;
#endif
}

void NetCleanup() {
#if defined(_WIN32)
    WSACleanup();
#endif
}

bool NetSetRecvTimeout(uint32_t hSocket, int32_t nMs) {
    if (nMs < 1)
        nMs = 1; // 0 would mean no time-out at all
#if defined(_WIN32)
    const DWORD v = DWORD(nMs);
    return setsockopt(hSocket, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&v),
                      sizeof(v)) == 0;
#else
    timeval tv;
    tv.tv_sec = nMs / 1000;
    tv.tv_usec = (nMs % 1000) * 1000;
    return setsockopt(int(hSocket), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0;
#endif
}

int32_t NetPending(uint32_t hSocket) {
#if defined(_WIN32)
    u_long n = 0;
    return ioctlsocket(hSocket, FIONREAD, &n) == 0 ? int32_t(n) : -1;
#else
    int n = 0;
    return ioctl(int(hSocket), FIONREAD, &n) == 0 ? int32_t(n) : -1;
#endif
}

int32_t NetRecv(uint32_t hSocket, uint8_t* p, int32_t n) {
    return int32_t(recv(hSocket, reinterpret_cast<char*>(p), n, 0));
}

int32_t NetSend(uint32_t hSocket, const uint8_t* p, int32_t n) {
#if defined(_WIN32)
    return int32_t(send(hSocket, reinterpret_cast<const char*>(p), n, 0));
#else
    return int32_t(send(int(hSocket), p, size_t(n), MSG_NOSIGNAL));
#endif
}

int NetLastError() {
#if defined(_WIN32)
    return WSAGetLastError();
#else
    return errno;
#endif
}

NetFailure NetLastFailure() {
    const int e = NetLastError();
#if defined(_WIN32)
    if (e == WSAETIMEDOUT || e == WSAEWOULDBLOCK)
        return NetFailure::TimedOut;
    if (e == WSAEINTR)
        return NetFailure::Interrupted;
    if (e == WSAECONNRESET || e == WSAECONNABORTED || e == WSAENETRESET)
        return NetFailure::Reset;
#else
    if (e == EAGAIN || e == EWOULDBLOCK)
        return NetFailure::TimedOut;
    if (e == EINTR)
        return NetFailure::Interrupted;
    if (e == ECONNRESET || e == ECONNABORTED || e == EPIPE)
        return NetFailure::Reset;
#endif
    return NetFailure::Other;
}

std::string NetErrorText(int nError) {
#if defined(_WIN32)
    char buf[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, DWORD(nError), 0, buf, sizeof(buf), nullptr);
    std::string s(buf, n);
    while (!s.empty() &&
           (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.'))
        s.pop_back();
    return s.empty() ? "socket error " + std::to_string(nError) : s;
#else
    return std::strerror(nError);
#endif
}

ConnectKind NetConnectKind(int nError) {
#if defined(_WIN32)
    switch (nError) {
        case WSAECONNREFUSED:
            return ConnectKind::Refused;
        case WSAEHOSTUNREACH:
        case WSAENETUNREACH:
        case WSAEHOSTDOWN:
        case WSAENETDOWN:
            return ConnectKind::Unreachable;
        case WSAETIMEDOUT:
            return ConnectKind::TimedOut;
        default:
            return ConnectKind::Other;
    }
#else
    switch (nError) {
        case ECONNREFUSED:
            return ConnectKind::Refused;
        case EHOSTUNREACH:
        case ENETUNREACH:
        case EHOSTDOWN:
        case ENETDOWN:
            return ConnectKind::Unreachable;
        case ETIMEDOUT:
            return ConnectKind::TimedOut;
        default:
            return ConnectKind::Other;
    }
#endif
}

bool NetResolveIPv4(const std::string& host, uint32_t* pAddr, std::string* pErr) {
    addrinfo hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* pList = nullptr;
    const int r = getaddrinfo(host.c_str(), nullptr, &hints, &pList);
    if (r != 0 || !pList) {
#if defined(_WIN32)
        *pErr = NetErrorText(r);
#else
        *pErr = gai_strerror(r);
#endif
        return false;
    }
    *pAddr = reinterpret_cast<const sockaddr_in*>(pList->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(pList);
    return true;
}

std::string NetAddrText(uint32_t nAddr) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&nAddr);
    return std::to_string(p[0]) + "." + std::to_string(p[1]) + "." + std::to_string(p[2]) + "." +
           std::to_string(p[3]);
}

int64_t NetNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void NetSleepMs(int32_t nMs) {
    if (nMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(nMs));
}
