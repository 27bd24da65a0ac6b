// The driver's diagnostic log: lines of what happened on a device's link, for an integrator
// whose host shows nothing of the driver. Opt-in per PLC type ("Log", "LogLevel", "LogMaxKB" of
// the map's "plc" element); off, a device has no log and the driver does no work for it.
//
// A line is the local time with milliseconds, the device index, the station and what happened:
//   2024-05-06 14:03:21.517 dev 0 st 1 connect 192.168.0.10:502: connected in 2.4 ms
// Every line is formatted into a fixed buffer and written whole by one call under the lock of
// its file, so the lines of devices on different host threads never interleave, and nothing is
// allocated. Devices whose logs name the same file share it. A file holds at most its bound;
// then it becomes FILE.1 (the one older file kept) and a new FILE begins. A file that cannot be
// opened or written is said once on standard output; its lines are dropped, and it is tried
// again after a while (a line then tells how many were lost).
//
// This floor writes lines; what the protocol's events say is composed above it (modbus/diag.h,
// and the driver's own operations).
#pragma once

#include <cstdint>

#include "host/device.h"
#include "platform/platform.h"

constexpr uint32_t kDefaultLogMaxKB = 1024;
constexpr uint32_t kLogMaxKBLimit = 1024 * 1024; // 1 GiB
// The value of "Log" that sends the lines to the system's debug output.
constexpr const char* kLogDebugValue = "debug";
// A line with its prefix and line end: room for the largest frame in hex with its decoding.
constexpr int32_t kLogLineSize = 1024;
// A log file's path: the map's directory (at most 243 bytes), the value of "Log" and ".1".
constexpr int32_t kLogPathSize = 512;
// A summary line per device every ten minutes of its clock (and one when it is released).
constexpr uint64_t kLogSummaryUs = 600ull * 1000 * 1000;
// A file that could not be written is tried again after a minute.
constexpr uint64_t kLogRetryUs = 60ull * 1000 * 1000;

// What a summary counts, since the one before.
struct LogCounts {
    uint32_t nExchanges;         // requests sent, every attempt counted
    uint32_t aFailed[kMbCauses]; // attempts that failed (and answers refused), by cause
    uint32_t nRetries;           // attempts after the first of a transaction
    uint32_t nTimed;             // answers whose round trip was timed
    uint64_t nRttSumUs;          //   the sum of those round trips
    uint32_t nRttMaxUs;          //   and the longest
};

// The request of the device's last attempt: the checks that follow an answer (byte count, echo)
// describe it with the attempt that brought the answer.
constexpr int32_t kLogFrameHead = 16;
struct LogAttempt {
    uint8_t aFrame[kLogFrameHead]; // the first bytes of the request's frame, header included
    int32_t nFrame;                // how many of them
    int32_t nAttempt;              // its number, from 1
    int32_t nAttempts;             // of how many
    uint64_t nUs;                  // how long it took
};

struct LogSink; // a file, or the debug output, that the logs of one or more devices write to

// The log of one device. It lives in the driver's block of the device, zero when the log is off.
struct DeviceLog {
    LogSink* pSink;  // null: no log
    PlcDevice* pDev; // the device: its index, default station and clock
    uint8_t nLevel;  // LogLevel
    LogCounts counts;
    uint64_t nSinceUs; // the device's clock at the last summary (or the open)
    // Attempts of the next transaction already made by a read window's send: the transaction
    // numbers its attempts after them.
    int32_t nAttemptsBefore;
    LogAttempt last;
};

// Opens the log that the options of the device's PLC type ask for, pszConfigDir being the
// directory of the map (with its separator): a file named from there (or absolute), or the
// debug output for "debug"; says on standard output where it goes (or that the file cannot be
// written) and writes a first line. True when the device has a log; false when the options ask
// for none, or no room for one more file is left.
bool LogOpen(DeviceLog* pLog, PlcDevice* pDev, const char* pszConfigDir, const RegMapOptions& opts);
// Writes the last line of the device ("log off") and lets go of its file.
void LogClose(DeviceLog* pLog);

// The file that a value of "Log" names for a map directory: 1 with the path in pBuf, 0 when the
// value is empty, "debug", or the path does not fit. A host program that shows the driver's log
// finds the file with this.
int32_t LogFilePath(const char* pszConfigDir, const char* pszValue, char* pBuf, int32_t nSize);

// Whether the log writes the lines of a level.
inline bool LogWants(const DeviceLog* pLog, LogLevel nLevel) {
    return pLog->nLevel >= nLevel;
}

// A line being composed: appends are cut at the buffer's end, never beyond.
struct LogText {
    char a[kLogLineSize];
    int32_t n;
};
inline void LogStart(LogText& t) {
    t.a[0] = '\0';
    t.n = 0;
}
void LogPut(LogText& t, const char* pszFmt, ...) __attribute__((format(printf, 2, 3)));
// The bytes in hex, "00 01 00 00 00 06".
void LogPutHex(LogText& t, const uint8_t* p, int32_t n);
// A duration in milliseconds: "0.412 ms" below one millisecond, else "1000.1 ms".
void LogPutMs(LogText& t, uint64_t nUs);
// The room left at the end of the line, for a writer of its own (which then calls LogGrew).
inline char* LogTail(LogText& t) {
    return t.a + t.n;
}
inline int32_t LogRoom(const LogText& t) {
    return int32_t(sizeof(t.a)) - t.n;
}
void LogGrew(LogText& t, int32_t n);

// Writes the line with its prefix (time, device, station nStation) and line end.
void LogWrite(DeviceLog* pLog, uint8_t nStation, const LogText& t);
// A line of one format.
void LogLine(DeviceLog* pLog, uint8_t nStation, const char* pszFmt, ...)
    __attribute__((format(printf, 3, 4)));
// The device's default station, for the lines of the link rather than of a request.
uint8_t LogStation(const DeviceLog* pLog);

// For tests: lines for the debug output go to pfn instead (null: to the system's again).
void LogSetDebugHook(void (*pfn)(const char* pszLine));
