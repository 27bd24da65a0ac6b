// An in-memory Modbus device behind a host link, for measuring the driver's own cost: the send
// entry point carries out the request on a register image and keeps the answer, the receive
// entry point hands it out. It allocates nothing and keeps no log.
#pragma once

#include <cstdint>

#include "driver/driver.h"
#include "modbus/modbus.h"

struct MemDevice {
    MemDevice();
    MemDevice(const MemDevice&) = delete;
    MemDevice& operator=(const MemDevice&) = delete;

    LinkPort port;
    static constexpr uint32_t kTableSize = 0x10000;
    uint16_t holding[kTableSize];
    uint8_t coils[kTableSize];

    // The answer waiting for the receive.
    uint8_t aAnswer[kMbMaxFrame];
    int32_t nAnswer = 0;
    int32_t nAnswerPos = 0;
    uint64_t nRequests = 0;
};

// A device record with its private block, initialised as PLC_Init leaves it (every
// MaxReadLen 127 unless given), bound to a link.
struct BenchDevice {
    explicit BenchDevice(LinkPort* pLink, uint8_t nMaxReadLen = kDefaultMaxReadLen);
    PlcDevice dev;
    DriverBlock block; // the private block with the driver's own part after it
    DriverPrivate& priv = block.priv;
};
