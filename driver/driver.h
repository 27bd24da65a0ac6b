// The driver's host-facing operations and its process-wide state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/device.h"
#include "log/log.h"
#include "modbus/modbus.h"
#include "regmap/area_index.h"

// ---- Process-wide state ---------------------------------------------------------------------

// Device records by nDevIndex, filled by PLC_Init; nothing reads it back.
extern PlcDevice* g_DevTable[kMaxDevices];

// The PLC type whose double-word area "HC" counts addresses and quantities in register pairs.
constexpr const char* kDeltaAS300Type = "Delta_AS300_TCP";

// ---- Library entry point --------------------------------------------------------------------

// Reason codes of the process and thread notifications.
constexpr uint32_t kNotifyProcessDetach = 0;
constexpr uint32_t kNotifyProcessAttach = 1;
constexpr uint32_t kNotifyThreadAttach = 2;
constexpr uint32_t kNotifyThreadDetach = 3;

// The body of the library entry point: on process and thread attach the locale of all
// categories becomes "C". Returns 1 for the four notifications, 0 for any other reason.
int32_t DriverNotify(uint32_t nReason);

// ---- Operations of the table, and the merge callback -----------------------------------------

extern "C" MB_EXPORT int32_t MB_STDCALL PLC_Init(PlcDevice* pDev, const PlcInitArgs* pArgs);

int32_t MB_STDCALL MB_Release(PlcDevice* pDev, uint32_t nUnused);
int32_t MB_STDCALL MB_Open(PlcDevice* pDev, uint32_t nUnused1, uint32_t nUnused2);
int32_t MB_STDCALL MB_Close(PlcDevice* pDev, uint32_t nUnused1, uint32_t nUnused2);
int32_t MB_STDCALL MB_DataIO(PlcDevice* pDev, uint32_t nAddrLo, uint32_t nAddrHi, int32_t nDir,
                             uint16_t* pValues, int32_t nCount, uint32_t nUnused);
uint64_t MB_STDCALL MB_ParseAddr(PlcDevice* pDev, const TagAddr* pTag);
int32_t MB_STDCALL MB_CanMerge(const TagAddr* pFirst, uint32_t nLength, const TagAddr* pSecond,
                               uint32_t nGap, int32_t* pDistance);

// The table that PLC_Init copies into the host's record.
extern const DriverOpTable g_DriverOpTable;

// ---- Internal pieces of the operations ------------------------------------------------------

// Data dispatcher helpers.
int32_t ReadRegs(PlcDevice* pDev, const MbAddr* pAddr, uint16_t* pValues, int32_t nCount);
int32_t WriteRegs(PlcDevice* pDev, const MbAddr* pAddr, const uint16_t* pValues, int32_t nCount);
// The units of the next chunk of a transfer in direction nDir with nRemaining units to move.
int32_t GetChunkLen(PlcDevice* pDev, const MbAddr* pAddr, int32_t nRemaining, int32_t nDir);

// How a connect ended, for the diagnostic log.
struct ConnectOutcome {
    enum Kind : uint8_t {
        Connected,
        Disabled,    // the link is not enabled: not tried
        HasSocket,   // the link has a socket already: not tried
        NoSocket,    // no socket could be made (nErr)
        TimedOut,    // no connection within the time-out
        WaitFailed,  // the wait for the connection failed (nErr)
        SocketError, // the connect failed with the socket's error nErr
    } kind;
    int32_t nErr; // the system's error number
};

// TCP client link: connect bounded by the device's time-out, and close. *pOutcome, when given,
// says how the connect ended.
int32_t TCP_OneConnect_NoBlock(LinkPort* pLink, ConnParam* pConn,
                               ConnectOutcome* pOutcome = nullptr);
int32_t TCP_Close(LinkPort* pLink);
// The select time-out of the connect: whole seconds and microseconds of nTimeoutMs, each by
// division truncating toward zero.
void ConnectTimeoutParts(int32_t nTimeoutMs, int32_t* pSec, int32_t* pUsec);

// ---- The driver's own part of the private block ---------------------------------------------

// The whole block behind the host's pPrivate: its head (host/device.h), then what only the
// driver's top floor reads.
struct DriverBlock {
    DriverPrivate priv;
    DeviceState ext;
    RegAreaIndex areaIndex; // the map's areas by letter and name, built once after the load
    DeviceLog log;          // the diagnostic log where the map asks for one (ext.pLog then)
};
static_assert(offsetof(DriverBlock, priv) == offsetof(DriverHead, priv));
static_assert(offsetof(DriverBlock, ext) == offsetof(DriverHead, ext));

// The index of the device's areas, or null for a device without a private block (an index that
// was never built is none: the translation then scans).
inline const RegAreaIndex* DeviceAreaIndex(PlcDevice* pDev) {
    if (!pDev || !pDev->pPrivate)
        return nullptr;
    return &reinterpret_cast<DriverBlock*>(pDev->pPrivate)->areaIndex;
}
