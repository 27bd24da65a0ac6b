// Modbus TCP frame sizes, and what the driver keeps of one device's link between exchanges.
#pragma once

#include <cstdint>

// MBAP header: transaction id (2), protocol id (2), length (2), unit id (1).
constexpr int32_t kMbapSize = 7;
// The largest Modbus TCP frame (ADU) and so the largest request PDU the driver sends.
constexpr int32_t kMbMaxFrame = 260;
constexpr int32_t kMbMaxRequestPdu = kMbMaxFrame - kMbapSize; // 253
// The one-byte byte count of an answer announces at most 255 data bytes.
constexpr int32_t kMbMaxByteCount = 255;
// Largest answer PDU that can pass the checks: function code, byte count, data.
constexpr int32_t kMbMaxAnswerPdu = 2 + kMbMaxByteCount;
// A buffer that holds a request PDU and any answer frame that can pass the checks.
constexpr int32_t kMbIoBufSize = kMbapSize + kMbMaxAnswerPdu; // 264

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

// The clock and the pause of a device. Null entry points mean the system's clock and sleep;
// tests give a device a clock of their own.
struct DeviceClock {
    uint64_t (*pfnNowUs)(void* pCtx);
    void (*pfnSleepMs)(void* pCtx, uint32_t nMs);
    void* pCtx;
};

// Bytes that one receive brought beyond the frame it was asked for belong to the next frame:
// they wait here for the device's next receive. Room for a frame still being passed over and
// the largest receive behind it.
constexpr int32_t kRxHoldSize = 2 * kMbIoBufSize;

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
};
