// The driver on a real socket as a host has it, for the benchmarks over TCP: PLC_Init with a map
// text, MB_Open to 127.0.0.1, and at the end MB_Close and MB_Release.
#pragma once

#include <cstdint>
#include <string>

#include "bench/bench.h"
#include "driver/driver.h"
#include "tests/support/socket_host.h"
#include "tests/support/temp_dir.h"

class BenchLink {
  public:
    BenchLink() = default;
    ~BenchLink();
    BenchLink(const BenchLink&) = delete;
    BenchLink& operator=(const BenchLink&) = delete;

    // The device of PLC type pszType from the map text, opened to port nPort; false, with the
    // reason set as the benchmark's error, when it cannot be had.
    bool Open(benchmark::State& state, uint16_t nPort, const std::string& map, const char* pszType);
    // The tag's MbAddr, and one transfer of the block at it.
    uint64_t Addr(const TagAddr& tag);
    int32_t DataIO(uint64_t nAddr, int32_t nDir, uint16_t* pValues, int32_t nCount);

    SocketHost host;

  private:
    TempDir dir_;
    bool bInited_ = false;
    bool bOpen_ = false;
};
