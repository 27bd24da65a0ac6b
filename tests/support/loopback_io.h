// Plain blocking socket calls on 127.0.0.1 shared by the fault proxy and the loopback
// benchmarks (Linux).
#pragma once

#include <cstddef>
#include <cstdint>

// A listening TCP socket on an ephemeral port of 127.0.0.1 (its port in *pPort); -1 when it
// cannot be had.
int ListenLoopback(uint16_t* pPort);
// A TCP connection to 127.0.0.1:nPort with Nagle's algorithm off; -1 when it cannot be made.
int ConnectLoopback(uint16_t nPort);
// Sends all n bytes (no SIGPIPE from a peer that went away); false on an error.
bool SendAll(int fd, const uint8_t* p, size_t n);
// Receives exactly n bytes, waiting as long as it takes; false on an error or a close.
bool RecvAll(int fd, uint8_t* p, size_t n);
