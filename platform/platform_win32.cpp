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

int32_t PlatLastSocketError() {
    return WSAGetLastError();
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

void PlatLocalTimeNow(PlatLocalTime* pTime) {
    SYSTEMTIME st;
    GetLocalTime(&st);
    pTime->nYear = st.wYear;
    pTime->nMonth = uint8_t(st.wMonth);
    pTime->nDay = uint8_t(st.wDay);
    pTime->nHour = uint8_t(st.wHour);
    pTime->nMinute = uint8_t(st.wMinute);
    pTime->nSecond = uint8_t(st.wSecond);
    pTime->nMs = st.wMilliseconds;
}

void PlatErrorText(int32_t nErr, char* pBuf, int32_t nSize) {
    if (!pBuf || nSize < 1)
        return;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             DWORD(nErr), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), pBuf,
                             DWORD(nSize), nullptr);
    if (n == 0) {
        lstrcpynA(pBuf, "unknown error", nSize);
        return;
    }
    // the system's texts end with a period and a line end
    while (n > 0 &&
           (pBuf[n - 1] == '\r' || pBuf[n - 1] == '\n' || pBuf[n - 1] == ' ' || pBuf[n - 1] == '.'))
        pBuf[--n] = '\0';
}

// SRWLOCK_INIT is a null pointer: zeroed storage is an unlocked lock.
static_assert(sizeof(SRWLOCK) <= sizeof(PlatLock::aStore), "a lock fits a PlatLock");

void PlatLockEnter(PlatLock* pLock) {
    AcquireSRWLockExclusive(reinterpret_cast<SRWLOCK*>(pLock->aStore));
}

void PlatLockLeave(PlatLock* pLock) {
    ReleaseSRWLockExclusive(reinterpret_cast<SRWLOCK*>(pLock->aStore));
}

// A UTF-8 path as the wide characters of the system's file calls; false when it does not fit.
static bool WidePath(const char* pszPath, wchar_t (&aWide)[MAX_PATH]) {
    return PlatUtf8ToWide(pszPath, aWide, MAX_PATH) > 0;
}

PlatFile PlatFileAppend(const char* pszPath, bool bTruncate, uint32_t* pnSize, int32_t* pnErr) {
    *pnSize = 0;
    *pnErr = 0;
    wchar_t aWide[MAX_PATH];
    if (!WidePath(pszPath, aWide)) {
        *pnErr = ERROR_FILENAME_EXCED_RANGE;
        return kPlatNoFile;
    }
    // others may read the file, and rename or delete it (a viewer that follows it)
    const HANDLE h = CreateFileW(
        aWide, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        bTruncate ? CREATE_ALWAYS : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *pnErr = int32_t(GetLastError());
        return kPlatNoFile;
    }
    LARGE_INTEGER nSize;
    if (!GetFileSizeEx(h, &nSize)) {
        *pnErr = int32_t(GetLastError());
        CloseHandle(h);
        return kPlatNoFile;
    }
    *pnSize = nSize.QuadPart > 0xFFFFFFFF ? 0xFFFFFFFFu : uint32_t(nSize.QuadPart);
    return PlatFile(h);
}

int32_t PlatFileWrite(PlatFile f, const char* p, int32_t n) {
    while (n > 0) {
        DWORD nDone = 0;
        if (!WriteFile(HANDLE(f), p, DWORD(n), &nDone, nullptr))
            return int32_t(GetLastError());
        if (nDone == 0)
            return ERROR_WRITE_FAULT;
        p += nDone;
        n -= int32_t(nDone);
    }
    return 0;
}

void PlatFileClose(PlatFile f) {
    if (f != kPlatNoFile)
        CloseHandle(HANDLE(f));
}

int32_t PlatFileReplace(const char* pszFrom, const char* pszTo) {
    wchar_t aFrom[MAX_PATH];
    wchar_t aTo[MAX_PATH];
    if (!WidePath(pszFrom, aFrom) || !WidePath(pszTo, aTo))
        return ERROR_FILENAME_EXCED_RANGE;
    return MoveFileExW(aFrom, aTo, MOVEFILE_REPLACE_EXISTING) ? 0 : int32_t(GetLastError());
}

bool PlatPathIsAbsolute(const char* pszPath) {
    if (!pszPath)
        return false;
    if (pszPath[0] == '\\' || pszPath[0] == '/')
        return true; // the root of the current drive, or a share (\\server\share)
    const char c = pszPath[0];
    const bool bLetter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    return bLetter && pszPath[1] == ':' && (pszPath[2] == '\\' || pszPath[2] == '/');
}

int32_t PlatErrPathTooLong() {
    return ERROR_FILENAME_EXCED_RANGE;
}

void PlatDebugOutput(const char* pszLine) {
    OutputDebugStringA(pszLine);
}

#endif
