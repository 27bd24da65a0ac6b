#if !defined(_WIN32)

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

PlatSocket PlatTcpSocket() {
    const int s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    return s < 0 ? kPlatNoSocket : PlatSocket(s);
}

int32_t PlatSetNonBlocking(PlatSocket s, int32_t bNonBlocking) {
    int nMode = bNonBlocking ? 1 : 0;
    return ioctl(int(s), FIONBIO, &nMode);
}

int32_t PlatSetNoDelay(PlatSocket s, int32_t bNoDelay) {
    int nFlag = bNoDelay ? 1 : 0;
    return setsockopt(int(s), IPPROTO_TCP, TCP_NODELAY, &nFlag, sizeof(nFlag));
}

int32_t PlatConnect(PlatSocket s, uint32_t nIpAddr, uint16_t nPort) {
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    sa.sin_port = htons(nPort);
    sa.sin_addr.s_addr = nIpAddr;
    return connect(int(s), reinterpret_cast<const sockaddr*>(&sa), sizeof(sa));
}

int32_t PlatSelectConnect(PlatSocket s, int32_t nSec, int32_t nUsec, int32_t* pbFailed) {
    // a refused connect makes the socket writable with its error pending
    *pbFailed = 0;
    if (s >= FD_SETSIZE)
        return -1; // a descriptor beyond what an fd_set can hold
    fd_set wset;
    FD_ZERO(&wset);
    FD_SET(int(s), &wset);
    timeval tv;
    tv.tv_sec = nSec;
    tv.tv_usec = nUsec;
    return select(int(s) + 1, nullptr, &wset, nullptr, &tv);
}

int32_t PlatSocketError(PlatSocket s) {
    int32_t nErr = -1;
    socklen_t nLen = sizeof(nErr);
    getsockopt(int(s), SOL_SOCKET, SO_ERROR, &nErr, &nLen);
    return nErr;
}

int32_t PlatLastSocketError() {
    return errno;
}

void PlatCloseSocket(PlatSocket s) {
    close(int(s));
}

// UTF-8 decoding with the behaviour of the Windows conversion without flags: every byte that
// does not begin a well-formed sequence (overlong forms, surrogates and values above U+10FFFF
// included) becomes one U+FFFD and decoding resumes at the next byte.
static_assert(sizeof(wchar_t) == 4, "Linux wide characters are UTF-32 units");
constexpr uint32_t kReplacement = 0xFFFD;

// Decodes one character at p; returns the bytes it takes (at least 1) and its code point.
static int DecodeOne(const unsigned char* p, uint32_t* pCode) {
    const unsigned c = p[0];
    int n;
    uint32_t v;
    uint32_t nMin;
    if (c < 0x80) {
        *pCode = c;
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        n = 2, v = c & 0x1F, nMin = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, v = c & 0x0F, nMin = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, v = c & 0x07, nMin = 0x10000;
    } else {
        *pCode = kReplacement;
        return 1;
    }
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80) { // also stops at the terminating NUL
            *pCode = kReplacement;
            return 1;
        }
        v = v << 6 | (p[i] & 0x3F);
    }
    if (v < nMin || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
        *pCode = kReplacement;
        return 1;
    }
    *pCode = v;
    return n;
}

int32_t PlatUtf8WideCount(const char* pszUtf8) {
    if (!pszUtf8)
        return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pszUtf8);
    int32_t nCount = 1; // the terminator
    while (*p) {
        uint32_t nCode;
        p += DecodeOne(p, &nCode);
        ++nCount;
    }
    return nCount;
}

int32_t PlatUtf8ToWide(const char* pszUtf8, wchar_t* pBuf, int32_t nChars) {
    if (!pszUtf8 || !pBuf || nChars < PlatUtf8WideCount(pszUtf8))
        return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(pszUtf8);
    int32_t n = 0;
    while (*p) {
        uint32_t nCode;
        p += DecodeOne(p, &nCode);
        pBuf[n++] = wchar_t(nCode);
    }
    pBuf[n++] = L'\0';
    return n;
}

void PlatAckAtOnce(PlatSocket s) {
    int nFlag = 1;
    setsockopt(int(s), IPPROTO_TCP, TCP_QUICKACK, &nFlag, sizeof(nFlag));
}

void PlatRenewAckAtOnce(PlatSocket s) {
    PlatAckAtOnce(s); // the kernel leaves quick-acknowledgement mode again on its own
}

uint64_t PlatNowUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

void PlatSleepMs(uint32_t nMs) {
    timespec ts;
    ts.tv_sec = time_t(nMs / 1000);
    ts.tv_nsec = long(nMs % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0) {
        // interrupted by a signal: sleep the rest
    }
}

void PlatLocalTimeNow(PlatLocalTime* pTime) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    const time_t t = ts.tv_sec;
    tm parts;
    std::memset(&parts, 0, sizeof(parts));
    localtime_r(&t, &parts);
    pTime->nYear = uint16_t(parts.tm_year + 1900);
    pTime->nMonth = uint8_t(parts.tm_mon + 1);
    pTime->nDay = uint8_t(parts.tm_mday);
    pTime->nHour = uint8_t(parts.tm_hour);
    pTime->nMinute = uint8_t(parts.tm_min);
    pTime->nSecond = uint8_t(parts.tm_sec);
    pTime->nMs = uint16_t(ts.tv_nsec / 1000000);
}

void PlatErrorText(int32_t nErr, char* pBuf, int32_t nSize) {
    if (!pBuf || nSize < 1)
        return;
    // the GNU strerror_r, which returns its text (in pBuf or a static one)
    char aTmp[128];
    const char* psz = strerror_r(nErr, aTmp, sizeof(aTmp));
    std::snprintf(pBuf, size_t(nSize), "%s", psz ? psz : "unknown error");
}

// glibc's PTHREAD_MUTEX_INITIALIZER is all zero bytes: zeroed storage is an unlocked mutex.
static_assert(sizeof(pthread_mutex_t) <= sizeof(PlatLock::aStore), "a mutex fits a PlatLock");
static_assert(alignof(pthread_mutex_t) <= alignof(PlatLock), "a mutex fits a PlatLock");

void PlatLockEnter(PlatLock* pLock) {
    pthread_mutex_lock(reinterpret_cast<pthread_mutex_t*>(pLock->aStore));
}

void PlatLockLeave(PlatLock* pLock) {
    pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t*>(pLock->aStore));
}

PlatFile PlatFileAppend(const char* pszPath, bool bTruncate, uint32_t* pnSize, int32_t* pnErr) {
    *pnSize = 0;
    *pnErr = 0;
    const int nFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (bTruncate ? O_TRUNC : 0);
    const int fd = open(pszPath, nFlags, 0644);
    if (fd < 0) {
        *pnErr = errno;
        return kPlatNoFile;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *pnErr = errno;
        close(fd);
        return kPlatNoFile;
    }
    if (S_ISDIR(st.st_mode)) {
        *pnErr = EISDIR;
        close(fd);
        return kPlatNoFile;
    }
    *pnSize = uint64_t(st.st_size) > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(st.st_size);
    return PlatFile(fd);
}

int32_t PlatFileWrite(PlatFile f, const char* p, int32_t n) {
    while (n > 0) {
        const ssize_t k = write(int(f), p, size_t(n));
        if (k < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (k == 0)
            return EIO;
        p += k;
        n -= int32_t(k);
    }
    return 0;
}

void PlatFileClose(PlatFile f) {
    if (f != kPlatNoFile)
        close(int(f));
}

int32_t PlatFileReplace(const char* pszFrom, const char* pszTo) {
    return rename(pszFrom, pszTo) == 0 ? 0 : errno;
}

bool PlatPathIsAbsolute(const char* pszPath) {
    return pszPath && pszPath[0] == '/';
}

int32_t PlatErrPathTooLong() {
    return ENAMETOOLONG;
}

void PlatDebugOutput(const char* pszLine) {
    // one write, so that the lines of several threads stay whole
    const size_t n = std::strlen(pszLine);
    if (write(2, pszLine, n) < 0) {
        // nowhere to say so
    }
}

#endif
