// The driver's host-facing operations and its process-wide state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/host_records.h"
#include "modbus/link_state.h"
#include "regmap/area_index.h"

// ---- Process-wide state ---------------------------------------------------------------------

// Device records by nDevIndex, filled by PLC_Init; nothing reads it back.
extern PlcDevice* g_DevTable[kMaxDevices];
// 1 when the device initialised last is of the type kDeltaAS300Type.
extern int32_t g_bDeltaAS300;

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

// TCP client link: connect bounded by the device's time-out, and close.
int32_t TCP_OneConnect_NoBlock(LinkPort* pLink, ConnParam* pConn);
int32_t TCP_Close(LinkPort* pLink);
// The select time-out of the connect: whole seconds and microseconds of nTimeoutMs, each by
// division truncating toward zero.
void ConnectTimeoutParts(int32_t nTimeoutMs, int32_t* pSec, int32_t* pUsec);

// The attempts of one transaction: the device's number, one when it is below 1.
inline int32_t DeviceAttempts(const PlcDevice* pDev) {
    return pDev->nAttempts < 1 ? 1 : pDev->nAttempts;
}

// The communication-error flag, where the device has a private block.
inline void SetCommErr(DriverPrivate* pPriv, uint8_t bErr) {
    if (pPriv)
        pPriv->bCommErr = bErr;
}

// The device's register map, or null when the device has no private block.
inline RegMap* DeviceRegMap(PlcDevice* pDev) {
    return pDev && pDev->pPrivate ? &pDev->pPrivate->regMap : nullptr;
}

// ---- The driver's own part of the private block ---------------------------------------------

// What the driver keeps per device beyond the host-visible private block: it follows that
// block in the same allocation, so the host's pPrivate still points at the 680 bytes it knows.
struct DriverExt {
    RegMapOptions opts;     // the PLC type's options from the map
    RegAreaIndex areaIndex; // the map's areas by letter and name, built once after the load
    LinkState link;         // the open link's received bytes and state
    DeviceClock clock;      // the system's clock unless a test gives its own
};
struct DriverBlock {
    DriverPrivate priv;
    DriverExt ext;
};
static_assert(offsetof(DriverBlock, priv) == 0);

// The index of the device's areas, or null for a device without a private block (an index that
// was never built is none: the translation then scans).
inline const RegAreaIndex* DeviceAreaIndex(PlcDevice* pDev) {
    if (!pDev || !pDev->pPrivate)
        return nullptr;
    return &reinterpret_cast<DriverBlock*>(pDev->pPrivate)->ext.areaIndex;
}

// The options of the device's PLC type; the defaults for a device without a private block.
inline const RegMapOptions& DeviceOptions(PlcDevice* pDev) {
    if (!pDev || !pDev->pPrivate)
        return kDefaultRegMapOptions;
    return reinterpret_cast<DriverBlock*>(pDev->pPrivate)->ext.opts;
}

// The state of the device's link, or null for a device without a private block.
inline LinkState* DeviceLinkState(PlcDevice* pDev) {
    if (!pDev || !pDev->pPrivate)
        return nullptr;
    return &reinterpret_cast<DriverBlock*>(pDev->pPrivate)->ext.link;
}

// The device's clock: its own where a test gave one, else the system's.
uint64_t DeviceNowUs(PlcDevice* pDev);
void DeviceSleepMs(PlcDevice* pDev, uint32_t nMs);
// A link opened or closed starts with nothing held and read windows allowed.
void ResetLinkState(PlcDevice* pDev);
