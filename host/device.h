// The driver's device: the head of the block behind the host's pPrivate, and what every floor
// of the driver reads of a device through it.
//
// The host knows the 680-byte DriverPrivate. The driver's own state for the device follows it
// in the same allocation (DriverHead); the driver's top floor adds what only it needs after
// that (DriverBlock, driver/driver.h). Every accessor takes a device without a private block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_records.h"

// Options of a "plc" element beyond what the host-visible map holds. Only the selected
// element's own attributes set them; each one absent leaves the driver as it is without it.
constexpr uint8_t kDefaultMaxPending = 1;    // one request at a time
constexpr uint8_t kMaxPendingLimit = 16;     // read requests in flight at most
constexpr uint16_t kMaxRequestGapMs = 10000; // the longest pause before a request
constexpr uint8_t kMaxBusyRetries = 10;      // busy answers asked again at most, per request
constexpr uint16_t kDefaultBusyWaitMs = 100; // the wait before a busy request is asked again
constexpr uint16_t kMaxBusyWaitMs = 10000;   // and its longest
// The diagnostic log's attributes: what "Log" names (with its terminator; a value that does not
// fit fills the field without one), and the levels of "LogLevel".
constexpr size_t kLogValueSize = 260;
enum LogLevel : uint8_t {
    kLogErrors = 0,    // "errors" (the default): connects, failures, closes, summaries
    kLogExchanges = 1, // "exchanges": also every request and answer
};
struct RegMapOptions {
    uint8_t bMaskWrite;        // "MaskWrite" 1: bits within one holding register by function 22
    uint8_t nMaxPending;       // "MaxPending": read requests of one block sent before the first
                               // answer
    uint8_t bMultipleWrites;   // "MultipleWrites" 1: one register by function 16, one coil by
                               // function 15, each with quantity 1; functions 5 and 6 never go out
    uint8_t nBusyRetries;      // "BusyRetries": an exception 5 or 6 asked again, at most this often
    uint16_t nRequestGapMs;    // "RequestGap": the least pause between the end of one exchange of
                               // the device and its next request; with one, one request at a time
    uint16_t nBusyWaitMs;      // "BusyWait": the wait before a busy request is asked again
    char szLog[kLogValueSize]; // "Log": a file (from the map's directory, or absolute) or
                               // "debug"; empty: no log
    uint8_t nLogLevel;         // "LogLevel": a LogLevel
    uint32_t nLogMaxKB;        // "LogMaxKB": the bound of one file; 0 for the default
};
constexpr RegMapOptions kDefaultRegMapOptions = {
    0, kDefaultMaxPending, 0, 0, 0, kDefaultBusyWaitMs, {}, kLogErrors, 0};

// Why the last exchange of a device failed. The operations still return 0 or 1; this is what
// the tools and the log read instead of guessing.
enum class MbCause : uint8_t {
    None,        // the last exchange had its answer
    NoAnswer,    // nothing within the receive time-out
    ShortAnswer, // the answer ended before its last byte
    Exception,   // the device answered with an exception (code in nException)
    BadFunction, // an answer of this transaction with another function code
    NotAFrame,   // bytes that are no Modbus TCP frame; the stream was emptied
    OtherFrames, // only frames of other transactions, as many as one attempt passes over
    CutAnswer,   // the answer was cut, and the next answer of a window stood inside it
    Unconfirmed, // an answer of a window without the next answer behind it: it may be a cut one
    ByteCount,   // the answer's byte count is not the one asked for
    Echo,        // a write's echo differs from the request
    SendShort,   // the request went out short, and no answer came
    NoLink,      // the device has no link with send and receive entry points
    Refused,     // the request was refused before anything was sent
};
// The number of causes (Refused stays the last): the log counts failures by cause.
constexpr int32_t kMbCauses = int32_t(MbCause::Refused) + 1;

// The clock and the pause of a device. Null entry points mean the system's clock and sleep;
// tests give a device a clock of their own.
struct DeviceClock {
    uint64_t (*pfnNowUs)(void* pCtx);
    void (*pfnSleepMs)(void* pCtx, uint32_t nMs);
    void* pCtx;
};

// Bytes that one receive brought beyond the frame it was asked for belong to the next frame:
// they wait here for the device's next receive. Room for a frame still being passed over and
// the largest receive behind it: twice the largest answer frame (264 bytes).
constexpr int32_t kRxHoldSize = 2 * 264;

// Why read windows were stopped on a link.
enum WindowsOff : uint8_t {
    kWindowsOn = 0,
    kWindowsOffLost = 1, // a window lost answers on the way (or the device dropped them)
    kWindowsOffSlow = 2, // windows took longer than their requests one at a time would
};

// What the driver keeps of one open link: the received bytes not yet taken, whether read
// windows are used on it, and the reason of the last failure. Cleared when the link is opened
// or closed.
struct LinkState {
    uint8_t aRx[kRxHoldSize];
    int32_t nHeld;        // bytes waiting at aRx
    uint8_t nWindowsOff;  // read windows stopped for the rest of this link: why (WindowsOff)
    uint8_t nSlowWindows; // windows in a row that took longer than their requests one at a time
    MbCause eCause;       // why the last exchange failed
    uint8_t nException;   // the exception code, when eCause is Exception
    // The device refused a read longer than the protocol's maxima (125 registers, 2000 bits)
    // with exception 3: its reads are cut at those maxima for the rest of this link
    // (ProtocolMaxima).
    uint8_t bProtocolMaxima;
};

// LinkState::bProtocolMaxima: 0, reads cut at the station's limit; kMaximaLearned, a read was
// just refused beyond the maxima (the dispatcher reads it again, says so, and makes it
// kMaximaInForce); kMaximaInForce, reads are cut there.
enum ProtocolMaxima : uint8_t {
    kMaximaLearned = 1,
    kMaximaInForce = 2,
};

struct DeviceLog; // the device's diagnostic log (log/log.h)

// What the driver keeps per device beyond the host-visible private block.
struct DeviceState {
    RegMapOptions opts; // the PLC type's options from the map
    LinkState link;     // the open link's received bytes and state
    DeviceClock clock;  // the system's clock unless a test gives its own
    DeviceLog* pLog;    // the diagnostic log; null when the map asks for none
    // When the device's last exchange ended (its answer, or an attempt given up), on the
    // device's clock, once bEnded says there was one. The pause of "RequestGap" counts from it,
    // across calls and across a reopened link: a device behind a gateway does not see the link
    // reopened.
    uint64_t nLastEndUs;
    uint8_t bEnded;
};
// The head of the block that pPrivate points at: the host's 680 bytes, then the device state.
struct DriverHead {
    DriverPrivate priv;
    DeviceState ext;
};
static_assert(offsetof(DriverHead, priv) == 0);

inline DriverHead* DeviceHead(const PlcDevice* pDev) {
    return pDev && pDev->pPrivate ? reinterpret_cast<DriverHead*>(pDev->pPrivate) : nullptr;
}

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

// The options of the device's PLC type; the defaults for a device without a private block.
inline const RegMapOptions& DeviceOptions(PlcDevice* pDev) {
    DriverHead* pHead = DeviceHead(pDev);
    return pHead ? pHead->ext.opts : kDefaultRegMapOptions;
}

// The state of the device's link, or null for a device without a private block.
inline LinkState* DeviceLinkState(PlcDevice* pDev) {
    DriverHead* pHead = DeviceHead(pDev);
    return pHead ? &pHead->ext.link : nullptr;
}

// The device's diagnostic log, or null: off, or a device without a private block.
inline DeviceLog* DeviceLogOf(PlcDevice* pDev) {
    DriverHead* pHead = DeviceHead(pDev);
    return pHead ? pHead->ext.pLog : nullptr;
}

// The device's clock: its own where a test gave one, else the system's.
uint64_t DeviceNowUs(PlcDevice* pDev);
void DeviceSleepMs(PlcDevice* pDev, uint32_t nMs);
// The pause of the PLC type's "RequestGap" before a request of a device with a gap: sleeps until
// the gap since the end of the device's last exchange has passed (nothing before the first).
// Only the calling thread waits; no other device shares the state.
void AwaitRequestGap(DriverHead* pHead, PlcDevice* pDev);
// Notes the end of an exchange of a device with a gap (its answer, or an attempt given up),
// from which the next request's gap counts.
void NoteExchangeEnd(DriverHead* pHead, PlcDevice* pDev);
// A link opened or closed starts with nothing held and read windows allowed.
void ResetLinkState(PlcDevice* pDev);
