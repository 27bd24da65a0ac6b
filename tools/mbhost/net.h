// The few socket calls of the host's link entry points, for Winsock and POSIX alike.
#pragma once

#include <cstdint>

// Starts the socket library where one must be started (Winsock); true on success.
bool NetStartup();
void NetCleanup();

// Waits until the socket has data (or the peer closed it) for at most nMs milliseconds;
// 1 readable, 0 time-out, -1 error.
int32_t NetWaitReadable(uint32_t hSocket, int32_t nMs);
// recv() and send() of at most n bytes; their results (-1 error, 0 closed for recv).
int32_t NetRecv(uint32_t hSocket, uint8_t* p, int32_t n);
int32_t NetSend(uint32_t hSocket, const uint8_t* p, int32_t n);
// Milliseconds of a monotonic clock.
int64_t NetNowMs();
void NetSleepMs(int32_t nMs);
