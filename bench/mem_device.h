// Devices in memory behind a host link, for measuring the driver's own cost.
//
// MemDevice: the send entry point carries out the request on a register image and keeps the
// answer, the receive entry point hands it out. It allocates nothing and keeps no log.
//
// NullDevice: the baseline that takes the device's own work out of the figures. It learns the
// exchanges of one operation from a MemDevice once; afterwards each send takes the next learned
// answer in turn and only copies the request's transaction identifier into it, and the receive
// hands it out. Its own cost is that copy.
//
// The entry points are named MemDevice* and NullDevice*, DeviceSignal for prepare and busy, so
// that an instruction count can leave them out by name (bench/instr.sh).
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

// The exchanges of one operation: each request frame and the size of its first receive.
struct LinkRecording {
    static constexpr int kMaxExchanges = 8;
    uint8_t aRequest[kMaxExchanges][kMbMaxFrame];
    int32_t anRequest[kMaxExchanges] = {};
    int32_t anRecv[kMaxExchanges] = {};
    int nExchanges = 0;
};

struct NullDevice {
    NullDevice();
    NullDevice(const NullDevice&) = delete;
    NullDevice& operator=(const NullDevice&) = delete;

    // Runs op once with the teacher answering every exchange, and keeps the exchanges and the
    // answers. False when op fails or makes more than LinkRecording::kMaxExchanges exchanges.
    template <class Op> bool Learn(MemDevice& teacher, Op op) {
        pTeacher = &teacher;
        rec.nExchanges = 0;
        bOverflow = false;
        const bool bOk = op();
        pTeacher = nullptr;
        nNext = 0;
        return bOk && !bOverflow && rec.nExchanges > 0;
    }

    LinkPort port;
    LinkRecording rec;
    uint8_t aAnswer[LinkRecording::kMaxExchanges][kMbMaxFrame];
    int32_t anAnswer[LinkRecording::kMaxExchanges] = {};
    int nNext = 0;        // the learned answer that the next send takes
    int32_t nCurrent = 0; // the answer waiting for the receive, and how much of it is handed out
    int32_t nAnswerPos = 0;
    int32_t nAnswerLen = 0;
    MemDevice* pTeacher = nullptr;
    bool bOverflow = false;
};

// Sends each recorded request through the link and makes its receive, as the driver did: the
// device's own work for the exchanges of one operation, without the driver.
void ReplayExchanges(LinkPort& port, const LinkRecording& rec);

// A device record with its private block, initialised as PLC_Init leaves it (every
// MaxReadLen 127 and MaxPending 1 unless given), bound to a link.
struct BenchDevice {
    explicit BenchDevice(LinkPort* pLink, uint8_t nMaxReadLen = kDefaultMaxReadLen,
                         uint8_t nMaxPending = kDefaultMaxPending);
    PlcDevice dev;
    DriverBlock block; // the private block with the driver's own part after it
    DriverPrivate& priv = block.priv;
};
