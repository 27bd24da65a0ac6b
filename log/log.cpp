// The diagnostic log's files and lines: the table of open files that devices share, the bound
// of a file and its one older copy, the report of a file that cannot be written, and the line
// with its prefix.
#include "log/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/messages.h"

// A file (or the debug output) that the logs of one or more devices write to. Its lock keeps
// their lines apart; the table's lock keeps the sharing of files apart.
struct LogSink {
    PlatLock lock;
    int32_t nUsers; // devices whose logs write here; 0: free
    bool bDebug;    // the system's debug output, not a file
    char szPath[kLogPathSize];
    char szOld[kLogPathSize]; // the one older file: the path with ".1"
    PlatFile hFile;
    uint32_t nSize;     // bytes in the file
    uint32_t nMaxBytes; // its bound
    bool bReported;     // a failure of this file was said on standard output
    bool bFailed;       // the file could not be written: lines are dropped until nRetryAtUs
    uint64_t nRetryAtUs;
    uint32_t nLost; // lines dropped since the file last took one
};

namespace {

// Files open at once: one for each of the host's devices, and room to spare.
constexpr int32_t kLogSinks = 16;
LogSink g_aSinks[kLogSinks];
PlatLock g_SinksLock; // who uses which sink

void (*g_pfnDebugHook)(const char*) = nullptr;

uint32_t MaxBytesOf(const RegMapOptions& opts) {
    const uint32_t nKB = opts.nLogMaxKB == 0               ? kDefaultLogMaxKB
                         : opts.nLogMaxKB > kLogMaxKBLimit ? kLogMaxKBLimit
                                                           : opts.nLogMaxKB;
    return nKB * 1024u;
}

const char* LevelName(uint8_t nLevel) {
    return nLevel == kLogExchanges ? "exchanges" : "errors";
}

// Says once on standard output why the sink's file cannot be written.
void Report(LogSink& s, const char* pszWhat, const char* pszWhy) {
    if (s.bReported)
        return;
    s.bReported = true;
    std::printf(kFmtLogFailed, kMsgLogFailed, kMsgLogRoutine, pszWhat, pszWhy);
}

void ReportError(LogSink& s, int32_t nErr) {
    if (s.bReported)
        return;
    char aText[160];
    PlatErrorText(nErr, aText, int32_t(sizeof(aText)));
    char aWhy[200];
    std::snprintf(aWhy, sizeof(aWhy), "error %d (%s)", int(nErr), aText);
    Report(s, s.szPath, aWhy);
}

// The file can take no line for now: reported once, tried again at nNowUs + kLogRetryUs.
void Fail(LogSink& s, int32_t nErr, uint64_t nNowUs) {
    PlatFileClose(s.hFile);
    s.hFile = kPlatNoFile;
    s.bFailed = true;
    s.nRetryAtUs = nNowUs + kLogRetryUs;
    ReportError(s, nErr);
}

bool OpenFile(LogSink& s, bool bTruncate, int32_t* pnErr) {
    s.hFile = PlatFileAppend(s.szPath, bTruncate, &s.nSize, pnErr);
    return s.hFile != kPlatNoFile;
}

// The file has reached its bound: it becomes the older file and a new one begins. Where it
// cannot be renamed (another program holds it without sharing), it begins again empty.
bool Rotate(LogSink& s, int32_t* pnErr) {
    PlatFileClose(s.hFile);
    s.hFile = kPlatNoFile;
    const bool bRenamed = PlatFileReplace(s.szPath, s.szOld) == 0;
    return OpenFile(s, !bRenamed, pnErr);
}

// One whole line into the sink, under its lock. nPrefix: the bytes of the line's prefix, which
// a line about lost lines takes over.
void WriteLocked(LogSink& s, DeviceLog* pLog, const char* pLine, int32_t n, int32_t nPrefix) {
    if (s.bDebug) {
        if (g_pfnDebugHook)
            g_pfnDebugHook(pLine);
        else
            PlatDebugOutput(pLine);
        return;
    }
    int32_t nErr = 0;
    if (s.bFailed) {
        const uint64_t nNowUs = DeviceNowUs(pLog->pDev);
        if (nNowUs < s.nRetryAtUs || !OpenFile(s, false, &nErr)) {
            if (nNowUs >= s.nRetryAtUs)
                s.nRetryAtUs = nNowUs + kLogRetryUs;
            ++s.nLost;
            return;
        }
        s.bFailed = false;
        if (s.nLost > 0) {
            char aLost[kLogLineSize];
            const int32_t k = std::snprintf(aLost, sizeof(aLost),
                                            "%.*slog: %u lines lost while the file could "
                                            "not be written%s",
                                            int(nPrefix), pLine, unsigned(s.nLost), kPlatLineEnd);
            const uint32_t nLost = s.nLost;
            s.nLost = 0;
            if (k > 0 && k < int32_t(sizeof(aLost)))
                WriteLocked(s, pLog, aLost, k, nPrefix);
            if (s.bFailed) {
                s.nLost = nLost + 1; // those, and this line
                return;
            }
        }
    }
    if (s.nSize > 0 && uint64_t(s.nSize) + uint64_t(n) > s.nMaxBytes && !Rotate(s, &nErr)) {
        Fail(s, nErr, DeviceNowUs(pLog->pDev));
        ++s.nLost;
        return;
    }
    nErr = PlatFileWrite(s.hFile, pLine, n);
    if (nErr != 0) {
        Fail(s, nErr, DeviceNowUs(pLog->pDev));
        ++s.nLost;
        return;
    }
    s.nSize += uint32_t(n);
}

// The sink for a path (or the debug output), shared with the devices that use it already, or
// set up in a free entry of the table; null when the table is full. Under the table's lock.
LogSink* TakeSink(DeviceLog* pLog, bool bDebug, const char* pszPath, uint32_t nMaxBytes) {
    LogSink* pFree = nullptr;
    for (LogSink& s : g_aSinks) {
        if (s.nUsers == 0) {
            if (!pFree)
                pFree = &s;
            continue;
        }
        if (s.bDebug != bDebug || (!bDebug && std::strcmp(s.szPath, pszPath) != 0))
            continue;
        PlatLockEnter(&s.lock);
        if (nMaxBytes < s.nMaxBytes)
            s.nMaxBytes = nMaxBytes; // the smallest bound of the devices that share it
        PlatLockLeave(&s.lock);
        ++s.nUsers;
        return &s;
    }
    if (!pFree)
        return nullptr;
    LogSink& s = *pFree;
    s.bDebug = bDebug;
    std::snprintf(s.szPath, sizeof(s.szPath), "%s", pszPath);
    std::snprintf(s.szOld, sizeof(s.szOld), "%s.1", pszPath);
    s.hFile = kPlatNoFile;
    s.nSize = 0;
    s.nMaxBytes = nMaxBytes;
    s.bReported = false;
    s.bFailed = false;
    s.nLost = 0;
    int32_t nErr = 0;
    if (!bDebug && !OpenFile(s, false, &nErr))
        Fail(s, nErr, DeviceNowUs(pLog->pDev));
    s.nUsers = 1;
    return &s;
}

} // namespace

int32_t LogFilePath(const char* pszConfigDir, const char* pszValue, char* pBuf, int32_t nSize) {
    if (!pszValue || !pBuf || nSize < 1 || pszValue[0] == '\0')
        return 0;
    if (strnlen(pszValue, kLogValueSize) >= kLogValueSize)
        return 0; // longer than the field: what stands there is not the whole name
    if (std::strcmp(pszValue, kLogDebugValue) == 0)
        return 0;
    const char* pszDir = PlatPathIsAbsolute(pszValue) || !pszConfigDir ? "" : pszConfigDir;
    const int32_t n = std::snprintf(pBuf, size_t(nSize), "%s%s", pszDir, pszValue);
    return n > 0 && n < nSize ? 1 : 0;
}

bool LogOpen(DeviceLog* pLog, PlcDevice* pDev, const char* pszConfigDir,
             const RegMapOptions& opts) {
    std::memset(pLog, 0, sizeof(*pLog));
    if (!pDev || opts.szLog[0] == '\0')
        return false;
    const bool bDebug = std::strncmp(opts.szLog, kLogDebugValue, kLogValueSize) == 0;
    char aPath[kLogPathSize] = "";
    // room for the older file's ".1"
    if (!bDebug && !LogFilePath(pszConfigDir, opts.szLog, aPath, kLogPathSize - 2)) {
        std::printf(kFmtLogFailed, kMsgLogFailed, kMsgLogRoutine, "named by Log",
                    "the path is too long");
        return false;
    }
    pLog->pDev = pDev;
    PlatLockEnter(&g_SinksLock);
    LogSink* pSink = TakeSink(pLog, bDebug, aPath, MaxBytesOf(opts));
    PlatLockLeave(&g_SinksLock);
    if (!pSink) {
        std::printf(kFmtLogFailed, kMsgLogFailed, kMsgLogRoutine, aPath,
                    "the driver has as many log files open as it can hold");
        pLog->pDev = nullptr;
        return false;
    }
    pLog->pSink = pSink;
    pLog->nLevel = opts.nLogLevel == kLogExchanges ? kLogExchanges : kLogErrors;
    pLog->nSinceUs = DeviceNowUs(pDev);
    PlatLockEnter(&pSink->lock);
    const bool bFailed = pSink->bFailed; // and said so
    PlatLockLeave(&pSink->lock);
    if (!bFailed)
        std::printf(kFmtLogOpened, kMsgLogOpened, kMsgLogRoutine, int(pDev->nDevIndex),
                    bDebug ? kMsgLogDebugOutput : aPath);
    LogLine(pLog, LogStation(pLog), "log on: type %.*s, level %s, at most %u KB per file",
            int(strnlen(pDev->szPlcType, kPlcTypeSize)), pDev->szPlcType, LevelName(pLog->nLevel),
            unsigned(MaxBytesOf(opts) / 1024));
    return true;
}

void LogClose(DeviceLog* pLog) {
    if (!pLog || !pLog->pSink)
        return;
    LogLine(pLog, LogStation(pLog), "log off");
    LogSink& s = *pLog->pSink;
    PlatLockEnter(&g_SinksLock);
    if (--s.nUsers == 0) {
        PlatFileClose(s.hFile);
        s.hFile = kPlatNoFile;
    }
    PlatLockLeave(&g_SinksLock);
    pLog->pSink = nullptr;
}

uint8_t LogStation(const DeviceLog* pLog) {
    return pLog->pDev ? uint8_t(pLog->pDev->nDefStation) : 0;
}

void LogGrew(LogText& t, int32_t n) {
    if (n < 0)
        return;
    t.n += n;
    if (t.n > int32_t(sizeof(t.a)) - 1)
        t.n = int32_t(sizeof(t.a)) - 1; // cut
    t.a[t.n] = '\0';
}

void LogPut(LogText& t, const char* pszFmt, ...) {
    va_list ap;
    va_start(ap, pszFmt);
    const int n = std::vsnprintf(LogTail(t), size_t(LogRoom(t)), pszFmt, ap);
    va_end(ap);
    LogGrew(t, n);
}

void LogPutHex(LogText& t, const uint8_t* p, int32_t n) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (int32_t i = 0; i < n && LogRoom(t) > 3; ++i) {
        char* q = LogTail(t);
        int32_t k = 0;
        if (i > 0)
            q[k++] = ' ';
        q[k++] = kDigits[p[i] >> 4];
        q[k++] = kDigits[p[i] & 0xF];
        q[k] = '\0';
        t.n += k;
    }
}

void LogPutMs(LogText& t, uint64_t nUs) {
    if (nUs < 1000)
        LogPut(t, "0.%03u ms", unsigned(nUs));
    else
        LogPut(t, "%llu.%u ms", static_cast<unsigned long long>(nUs / 1000),
               unsigned(nUs % 1000 / 100));
}

void LogWrite(DeviceLog* pLog, uint8_t nStation, const LogText& t) {
    if (!pLog || !pLog->pSink)
        return;
    LogSink& s = *pLog->pSink;
    char aLine[kLogLineSize + 64];
    PlatLockEnter(&s.lock);
    // the time taken under the lock: the lines of a shared file stand in the order of their times
    PlatLocalTime lt;
    PlatLocalTimeNow(&lt);
    const int nPrefix = std::snprintf(
        aLine, sizeof(aLine), "%04u-%02u-%02u %02u:%02u:%02u.%03u dev %d st %u ",
        unsigned(lt.nYear), unsigned(lt.nMonth), unsigned(lt.nDay), unsigned(lt.nHour),
        unsigned(lt.nMinute), unsigned(lt.nSecond), unsigned(lt.nMs),
        int(pLog->pDev ? pLog->pDev->nDevIndex : -1), unsigned(nStation));
    const int n = std::snprintf(aLine + nPrefix, sizeof(aLine) - size_t(nPrefix), "%.*s%s",
                                int(t.n), t.a, kPlatLineEnd);
    if (nPrefix > 0 && n > 0)
        WriteLocked(s, pLog, aLine, nPrefix + n, nPrefix);
    PlatLockLeave(&s.lock);
}

void LogLine(DeviceLog* pLog, uint8_t nStation, const char* pszFmt, ...) {
    if (!pLog || !pLog->pSink)
        return;
    LogText t;
    va_list ap;
    va_start(ap, pszFmt);
    const int n = std::vsnprintf(t.a, sizeof(t.a), pszFmt, ap);
    va_end(ap);
    t.n = 0;
    if (n < 0)
        t.a[0] = '\0';
    LogGrew(t, n);
    LogWrite(pLog, nStation, t);
}

void LogSetDebugHook(void (*pfn)(const char* pszLine)) {
    g_pfnDebugHook = pfn;
}
