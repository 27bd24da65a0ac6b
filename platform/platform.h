// The thin layer over what differs between Windows and Linux: the TCP socket calls of the
// connect, the UTF-8 decoding of the path conversion, and what the diagnostic log needs (the
// local time, the system's error texts, a lock between threads, files written at their end,
// the system's debug output).
#pragma once

#include <cstdint>

// ---- Sockets ------------------------------------------------------------------------------------

// A socket handle in the 32-bit form the host records keep.
typedef uint32_t PlatSocket;
constexpr PlatSocket kPlatNoSocket = 0xFFFFFFFF;

// A new IPv4 TCP stream socket, or kPlatNoSocket.
PlatSocket PlatTcpSocket();
// Blocking (0) or non-blocking (1) mode, as FIONBIO sets it.
int32_t PlatSetNonBlocking(PlatSocket s, int32_t bNonBlocking);
// TCP_NODELAY: 1 sends each request at once in its own segment (Nagle's algorithm off).
int32_t PlatSetNoDelay(PlatSocket s, int32_t bNoDelay);
// connect() to an IPv4 address (network byte order) and port (host byte order); its result.
int32_t PlatConnect(PlatSocket s, uint32_t nIpAddr, uint16_t nPort);
// select() for the end of a non-blocking connect of the one socket, with the given time-out
// parts; its result. The socket is always in the write set. Windows Sockets report a refused
// connect in the exception set and never in the write set, so there the socket is in the
// exception set as well, and *pbFailed becomes 1 when select finds it there; otherwise
// *pbFailed is 0.
int32_t PlatSelectConnect(PlatSocket s, int32_t nSec, int32_t nUsec, int32_t* pbFailed);
// The pending error of the socket (SO_ERROR); -1 when it cannot be read.
int32_t PlatSocketError(PlatSocket s);
// The calling thread's last error of a socket call (errno; WSAGetLastError on Windows).
int32_t PlatLastSocketError();
void PlatCloseSocket(PlatSocket s);
// Acknowledges received data at once instead of delaying the acknowledgement: a server that
// holds its next answer until the last one is acknowledged (Nagle's algorithm) then sends it
// one round trip later, not after the delayed-acknowledgement timer. On Linux the setting
// (TCP_QUICKACK) lasts only a while, so it is set again before each receive that waits for
// such an answer (PlatRenewAckAtOnce); on Windows the acknowledgement frequency of the socket
// becomes 1 where the system has that control, once for the socket's life. Failure changes
// nothing.
void PlatAckAtOnce(PlatSocket s);
void PlatRenewAckAtOnce(PlatSocket s);

// ---- Clock --------------------------------------------------------------------------------------

// A monotonic clock in microseconds, for time-outs and for comparing durations.
uint64_t PlatNowUs();
// Blocks the calling thread for nMs milliseconds.
void PlatSleepMs(uint32_t nMs);

// ---- Code-page conversion
// -------------------------------------------------------------------------

// The number of wide characters that a NUL-terminated UTF-8 text makes, its terminator
// included, counted in the platform's wchar_t units (UTF-16 on Windows, UTF-32 on Linux);
// 0 on failure. Invalid sequences count as U+FFFD.
int32_t PlatUtf8WideCount(const char* pszUtf8);
// Converts the text with its terminator into at most nChars wide characters; the number
// written, or 0 when it does not fit.
int32_t PlatUtf8ToWide(const char* pszUtf8, wchar_t* pBuf, int32_t nChars);

// ---- What the diagnostic log needs ----------------------------------------------------------

// The local wall-clock time, to the millisecond.
struct PlatLocalTime {
    uint16_t nYear;
    uint8_t nMonth; // 1 to 12
    uint8_t nDay;   // 1 to 31
    uint8_t nHour;
    uint8_t nMinute;
    uint8_t nSecond;
    uint16_t nMs;
};
void PlatLocalTimeNow(PlatLocalTime* pTime);

// The system's text for an error number of a system or socket call (strerror; FormatMessage on
// Windows), without a final period or line end, into pBuf (always terminated).
void PlatErrorText(int32_t nErr, char* pBuf, int32_t nSize);

// A lock that keeps the work of several threads apart (a mutex; a slim reader/writer lock on
// Windows). Zeroed storage is an unlocked lock on both systems, so a lock in static storage
// or in a zeroed block needs no setting up, and none needs tearing down.
struct PlatLock {
    alignas(8) uint8_t aStore[24];
};
void PlatLockEnter(PlatLock* pLock);
void PlatLockLeave(PlatLock* pLock);

// A file written at its end only. Paths are UTF-8.
typedef intptr_t PlatFile;
constexpr PlatFile kPlatNoFile = -1;
// Opens the file for appending, made when missing (bTruncate: emptied as well); *pnSize gets
// its length. kPlatNoFile on failure, with the system's error number in *pnErr.
PlatFile PlatFileAppend(const char* pszPath, bool bTruncate, uint32_t* pnSize, int32_t* pnErr);
// Writes the n bytes at the file's end: 0, or the system's error number.
int32_t PlatFileWrite(PlatFile f, const char* p, int32_t n);
void PlatFileClose(PlatFile f);
// Renames a closed file, replacing the target: 0, or the system's error number.
int32_t PlatFileReplace(const char* pszFrom, const char* pszTo);
// Whether the path names a file from the root (or a drive, on Windows) rather than from a
// directory that the caller gives.
bool PlatPathIsAbsolute(const char* pszPath);
// Where the system's error numbers say that a path is too long.
int32_t PlatErrPathTooLong();

// The system's debug output: OutputDebugString on Windows (a debugger or a debug viewer shows
// it), standard error on Linux. One call per line.
void PlatDebugOutput(const char* pszLine);
// The line end of the log's lines: CR LF on Windows, LF on Linux.
#if defined(_WIN32)
constexpr const char* kPlatLineEnd = "\r\n";
#else
constexpr const char* kPlatLineEnd = "\n";
#endif
