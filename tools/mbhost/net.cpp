#include "tools/mbhost/net.h"

#include <chrono>
#include <thread>

#if defined(_WIN32)
#include <winsock2.h>
#else
#include <sys/select.h>
#include <sys/socket.h>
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

int32_t NetWaitReadable(uint32_t hSocket, int32_t nMs) {
    if (nMs < 0)
        nMs = 0;
#if !defined(_WIN32)
    if (hSocket >= FD_SETSIZE)
        return -1;
#endif
    fd_set rset;
    FD_ZERO(&rset);
    FD_SET(hSocket, &rset);
    timeval tv;
    tv.tv_sec = nMs / 1000;
    tv.tv_usec = (nMs % 1000) * 1000;
    const int r = select(int(hSocket) + 1, &rset, nullptr, nullptr, &tv);
    return r > 0 ? 1 : r == 0 ? 0 : -1;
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

int64_t NetNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void NetSleepMs(int32_t nMs) {
    if (nMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(nMs));
}
