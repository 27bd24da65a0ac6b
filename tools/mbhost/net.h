// The few socket calls of the host's link entry points, for Winsock and POSIX alike, and what
// the error numbers of a connect mean.
#pragma once

#include <cstdint>
#include <string>

// Starts the socket library where one must be started (Winsock); true on success.
bool NetStartup();
void NetCleanup();

// How long a receive on the socket waits for data before it fails (SO_RCVTIMEO); at least 1 ms.
bool NetSetRecvTimeout(uint32_t hSocket, int32_t nMs);
// Bytes that a receive would get at once, without waiting; -1 on error.
int32_t NetPending(uint32_t hSocket);
// recv() and send() of at most n bytes; their results (-1 error, 0 closed for recv).
int32_t NetRecv(uint32_t hSocket, uint8_t* p, int32_t n);
int32_t NetSend(uint32_t hSocket, const uint8_t* p, int32_t n);

// What the last failed NetRecv or NetSend met.
enum class NetFailure { TimedOut, Interrupted, Reset, Other };
NetFailure NetLastFailure();
// The last socket error number (errno, or WSAGetLastError) and its text.
int NetLastError();
std::string NetErrorText(int nError);

// The kinds of a failed connect, from the socket error the connect reported.
enum class ConnectKind { Refused, Unreachable, TimedOut, Other };
ConnectKind NetConnectKind(int nError);

// The IPv4 address of a host name or dotted address, in network byte order; false with the
// reason.
bool NetResolveIPv4(const std::string& host, uint32_t* pAddr, std::string* pErr);
// The dotted form of an address in network byte order.
std::string NetAddrText(uint32_t nAddr);

// Milliseconds of a monotonic clock.
int64_t NetNowMs();
void NetSleepMs(int32_t nMs);
