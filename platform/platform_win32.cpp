#if defined(_WIN32)

#include <winsock2.h>
#include <windows.h>
#include <mstcpip.h>

#include "platform/platform.h"

PlatSocket PlatTcpSocket() {
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    return s == INVALID_SOCKET ? kPlatNoSocket : PlatSocket(s);
}

int32_t PlatSetNonBlocking(PlatSocket s, int32_t bNonBlocking) {
    u_long nMode = bNonBlocking ? 1 : 0;
    return ioctlsocket(SOCKET(s), FIONBIO, &nMode);
}

int32_t PlatSetNoDelay(PlatSocket s, int32_t bNoDelay) {
    BOOL bFlag = bNoDelay ? TRUE : FALSE;
    return setsockopt(SOCKET(s), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&bFlag),
                      sizeof(bFlag));
}

int32_t PlatConnect(PlatSocket s, uint32_t nIpAddr, uint16_t nPort) {
    sockaddr_in sa;
    ZeroMemory(&sa, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons(nPort);
    sa.sin_addr.s_addr = nIpAddr;
    return connect(SOCKET(s), reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
}

int32_t PlatSelectConnect(PlatSocket s, int32_t nSec, int32_t nUsec, int32_t* pbFailed) {
    // a failed connect shows in the exception set only
    fd_set wset;
    fd_set eset;
    FD_ZERO(&wset);
    FD_ZERO(&eset);
    FD_SET(SOCKET(s), &wset);
    FD_SET(SOCKET(s), &eset);
    timeval tv;
    tv.tv_sec = nSec;
    tv.tv_usec = nUsec;
    const int nReady = select(int(s + 1), nullptr, &wset, &eset, &tv);
    *pbFailed = nReady > 0 && FD_ISSET(SOCKET(s), &eset) ? 1 : 0;
    return nReady;
}

int32_t PlatSocketError(PlatSocket s) {
    int32_t nErr = -1;
    int nLen = sizeof(nErr);
    getsockopt(SOCKET(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&nErr), &nLen);
    return nErr;
}

void PlatCloseSocket(PlatSocket s) {
    closesocket(SOCKET(s));
}

void PlatAckAtOnce(PlatSocket s) {
    // Windows 8 and later take an acknowledgement frequency per socket; elsewhere the call fails
    // and the system's delayed acknowledgement stays.
    DWORD nFrequency = 1;
    DWORD nBytes = 0;
    WSAIoctl(SOCKET(s), SIO_TCP_SET_ACK_FREQUENCY, &nFrequency, sizeof(nFrequency), nullptr, 0,
             &nBytes, nullptr, nullptr);
}

void PlatRenewAckAtOnce(PlatSocket) {
    // the acknowledgement frequency lasts for the socket's life
}

uint64_t PlatNowUs() {
    static LARGE_INTEGER s_nFrequency = {}; // the counter's ticks per second, fixed at boot
    if (s_nFrequency.QuadPart == 0)
        QueryPerformanceFrequency(&s_nFrequency);
    LARGE_INTEGER n;
    QueryPerformanceCounter(&n);
    const uint64_t f = uint64_t(s_nFrequency.QuadPart);
    const uint64_t t = uint64_t(n.QuadPart);
    return t / f * 1000000u + t % f * 1000000u / f;
}

void PlatSleepMs(uint32_t nMs) {
    Sleep(nMs);
}

static_assert(sizeof(wchar_t) == 2, "Windows wide characters are UTF-16 units");

int32_t PlatUtf8WideCount(const char* pszUtf8) {
    return MultiByteToWideChar(CP_UTF8, 0, pszUtf8, -1, nullptr, 0);
}

int32_t PlatUtf8ToWide(const char* pszUtf8, wchar_t* pBuf, int32_t nChars) {
    return MultiByteToWideChar(CP_UTF8, 0, pszUtf8, -1, pBuf, nChars);
}

#endif
