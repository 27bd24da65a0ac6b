// The driver's messages on standard output: their numbers, routine names and texts, printed by
// the driver and read back by the tools. A message of the connect and of the dispatcher reads
// "[N] [Routine] text"; the map loader's are plain lines.
#pragma once

#include <cstdint>

// ---- The connect (TCP_OneConnect_NoBlock) ------------------------------------------------------

constexpr const char* kMsgConnectRoutine = "TCP_OneConnect_NoBlock";
// The wait for the connect ended without a connection: the select's errno follows.
constexpr int32_t kMsgSelectFalse = 143;
constexpr const char* kFmtSelectFalse = "[%d] [%s] the select FALSE  errno is %d\r\n";
// The connect failed with a socket error, which follows.
constexpr int32_t kMsgSocketError = 136;
constexpr const char* kFmtSocketError = "[%d] [%s] the getsockopt FALSE  error is %d\r\n";
// After either: the connect failed and the socket is closed.
constexpr int32_t kMsgConnectFailed = 155;
constexpr const char* kFmtConnectFailed = "[%d] [%s] the bRet FALSE errno is %d\r\n";

// ---- The dispatcher (MB_DataIO) ----------------------------------------------------------------

constexpr const char* kMsgDataIoRoutine = "MB_DataIO";
// A read chunk failed after all its attempts; printed without a line end.
constexpr int32_t kMsgReadFailed = 1095;
constexpr const char* kFmtReadFailed = "[%d] [%s] ReadRegs Err";
// Read windows stop on the link: answers were lost on the way, or windows were slow. The text
// follows the number and the routine (the diagnostic log writes the same text).
constexpr const char* kFmtWindowsOff = "[%d] [%s] %s\r\n";
constexpr int32_t kMsgWindowsLost = 1096;
constexpr const char* kTxtWindowsLost =
    "read windows off for this link: answers were lost on the way";
constexpr int32_t kMsgWindowsSlow = 1097;
constexpr const char* kTxtWindowsSlow =
    "read windows off for this link: slower than one request at a time";

// The device refused a read beyond the protocol's maxima: reads are cut there from now on.
constexpr int32_t kMsgProtocolMaxima = 1098;
constexpr const char* kFmtProtocolMaxima =
    "[%d] [%s] reads of at most 125 registers and 2000 bits for this link: the device refused a "
    "longer one\r\n";

// ---- The diagnostic log ------------------------------------------------------------------------

constexpr const char* kMsgLogRoutine = "DriverLog";
// A device's log is open: where its lines go, a file's path or kMsgLogDebugOutput.
constexpr int32_t kMsgLogOpened = 1200;
constexpr const char* kFmtLogOpened = "[%d] [%s] device %d logs to %s\r\n";
constexpr const char* kMsgLogDebugOutput = "the debug output";
// A log file that cannot be opened or written, with why: said once, and the driver goes on
// without it (it tries the file again now and then).
constexpr int32_t kMsgLogFailed = 1201;
constexpr const char* kFmtLogFailed =
    "[%d] [%s] the log file %s cannot be written: %s; the driver goes on without it\r\n";

// ---- The map loader
// ------------------------------------------------------------------------------

// The line that begins every map load (without its line end).
constexpr const char* kMsgLoadStart = "LoadRegMapFile Start.";
constexpr const char* kMsgNoRegMap = "pRegMap is NULL.";
constexpr const char* kMsgXmlInitFailed = "InitXml Err.";
