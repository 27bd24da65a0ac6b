// The thin layer over what differs between Windows and Linux: the TCP socket calls of the
// connect, and the UTF-8 decoding of the path conversion.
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
