// The protocol in words for the diagnostic log: names, the decoding of a frame, the causes of
// failures, and the lines of the transaction's events with the counts of the summary.
#include "modbus/diag.h"

#include <cstdarg>
#include <cstdio>

#include "modbus/modbus.h"
#include "modbus/packing.h"

static_assert(kLogFrameHead >= kMbapSize + 7, "the header and the fields that a line names");

namespace {

// Appends to a buffer of fixed size, cutting at its end.
struct Out {
    char* p;
    int32_t n;
    int32_t nSize;
};

__attribute__((format(printf, 2, 3))) void Put(Out& o, const char* pszFmt, ...) {
    if (o.n >= o.nSize - 1)
        return;
    va_list ap;
    va_start(ap, pszFmt);
    const int k = std::vsnprintf(o.p + o.n, size_t(o.nSize - o.n), pszFmt, ap);
    va_end(ap);
    if (k > 0)
        o.n = o.n + k < o.nSize - 1 ? o.n + k : o.nSize - 1;
}

// The fields of a PDU after its function code, each with a leading blank; false when the PDU is
// too short for them.
bool PutFields(Out& o, uint8_t nFc, const uint8_t* d, int32_t n, bool bRequest) {
    switch (nFc) {
        case kFcReadCoils:
        case kFcReadDiscreteInputs:
        case kFcReadHoldingRegisters:
        case kFcReadInputRegisters:
            if (bRequest) {
                if (n < 4)
                    return false;
                Put(o, " addr=%u qty=%u", GetBe16(d), GetBe16(d + 2));
                return true;
            }
            if (n < 1)
                return false;
            Put(o, " bytes=%u", unsigned(d[0]));
            return true;
        case kFcWriteSingleCoil:
            if (n < 4)
                return false;
            Put(o, " addr=%u value=0x%04X", GetBe16(d), GetBe16(d + 2));
            return true;
        case kFcWriteSingleRegister:
            if (n < 4)
                return false;
            Put(o, " addr=%u value=%u", GetBe16(d), GetBe16(d + 2));
            return true;
        case kFcWriteMultipleCoils:
        case kFcWriteMultipleRegisters:
            if (bRequest) {
                if (n < 5)
                    return false;
                Put(o, " addr=%u qty=%u bytes=%u", GetBe16(d), GetBe16(d + 2), unsigned(d[4]));
                return true;
            }
            if (n < 4)
                return false;
            Put(o, " addr=%u qty=%u", GetBe16(d), GetBe16(d + 2));
            return true;
        case kFcMaskWriteRegister:
            if (n < 6)
                return false;
            Put(o, " addr=%u and=0x%04X or=0x%04X", GetBe16(d), GetBe16(d + 2), GetBe16(d + 4));
            return true;
        default:
            return false;
    }
}

// What a frame carries after its header (fc=..., the name, the fields), with a leading blank.
void PutPdu(Out& o, const uint8_t* p, int32_t n, bool bRequest) {
    const uint8_t nFc = p[kMbapSize];
    const uint8_t* d = p + kMbapSize + 1;
    const int32_t nData = n - kMbapSize - 1;
    if (!bRequest && (nFc & kFcExceptionFlag)) {
        Put(o, " fc=%u exception", unsigned(nFc & ~kFcExceptionFlag & 0xFF));
        if (nData < 1) {
            Put(o, " (code missing)");
            return;
        }
        const char* pszName = MB_ExceptionName(d[0]);
        Put(o, " %u", unsigned(d[0]));
        if (*pszName)
            Put(o, " (%s)", pszName);
        return;
    }
    Put(o, " fc=%u", unsigned(nFc));
    const char* pszName = MB_FunctionName(nFc);
    if (!pszName) {
        Put(o, " (unknown function)");
        return;
    }
    Put(o, " %s", pszName);
    if (!PutFields(o, nFc, d, nData, bRequest))
        Put(o, " (truncated)");
}

// The request of a frame for a line: "fc=3 read holding registers addr=100 qty=10".
void PutRequest(LogText& t, const uint8_t* pFrame, int32_t nLen) {
    char a[160] = "";
    Out o = {a, 0, int32_t(sizeof(a))};
    if (nLen > kMbapSize)
        PutPdu(o, pFrame, nLen, true);
    LogPut(t, "%s", a[0] == ' ' ? a + 1 : a);
}

uint8_t StationOf(const uint8_t* pFrame, int32_t nLen) {
    return nLen > kMbapSize - 1 ? pFrame[kMbapSize - 1] : 0;
}

// A frame in hex with its decoding: "request 00 01 ...: tid=1 unit=1 fc=3 ...".
void PutFrame(LogText& t, const char* pszWhat, const uint8_t* p, int32_t n, bool bRequest) {
    LogPut(t, "%s ", pszWhat);
    LogPutHex(t, p, n);
    LogPut(t, ": ");
    LogGrew(t, MB_DecodeFrame(p, n, bRequest, LogTail(t), LogRoom(t)));
}

void Count(DeviceLog* pLog, MbCause c) {
    const int32_t i = int32_t(c);
    if (i >= 0 && i < kMbCauses)
        ++pLog->counts.aFailed[i];
}

void Remember(DeviceLog* pLog, const uint8_t* pReq, int32_t nReqLen, int32_t nAttempt,
              int32_t nAttempts, uint64_t nUs) {
    LogAttempt& a = pLog->last;
    a.nFrame = nReqLen < kLogFrameHead ? nReqLen : kLogFrameHead;
    for (int32_t i = 0; i < a.nFrame; ++i)
        a.aFrame[i] = pReq[i];
    a.nAttempt = nAttempt;
    a.nAttempts = nAttempts;
    a.nUs = nUs;
}

// A summary once ten minutes of the device's clock have passed since the last one.
void SummaryDue(DeviceLog* pLog) {
    const uint64_t nNowUs = DeviceNowUs(pLog->pDev);
    if (nNowUs - pLog->nSinceUs >= kLogSummaryUs)
        MB_LogSummary(pLog, nNowUs);
}

// "...: attempt 2 of 3 failed after 1000.0 ms: "
void PutAttempt(LogText& t, int32_t nAttempt, int32_t nAttempts, uint64_t nUs) {
    LogPut(t, ": attempt %d of %d failed after ", int(nAttempt), int(nAttempts));
    LogPutMs(t, nUs);
    LogPut(t, ": ");
}

int32_t TimeoutOf(const DeviceLog* pLog) {
    return pLog->pDev ? pLog->pDev->Conn.nTimeoutMs : 0;
}

} // namespace

const char* MB_FunctionName(uint8_t nFc) {
    switch (nFc) {
        case kFcReadCoils:
            return "read coils";
        case kFcReadDiscreteInputs:
            return "read discrete inputs";
        case kFcReadHoldingRegisters:
            return "read holding registers";
        case kFcReadInputRegisters:
            return "read input registers";
        case kFcWriteSingleCoil:
            return "write single coil";
        case kFcWriteSingleRegister:
            return "write single register";
        case kFcWriteMultipleCoils:
            return "write multiple coils";
        case kFcWriteMultipleRegisters:
            return "write multiple registers";
        case kFcMaskWriteRegister:
            return "mask write register";
        default:
            return nullptr;
    }
}

const char* MB_ExceptionName(uint8_t nCode) {
    switch (nCode) {
        case 1:
            return "illegal function";
        case 2:
            return "illegal data address";
        case 3:
            return "illegal data value";
        case 4:
            return "server device failure";
        case 5:
            return "acknowledge";
        case 6:
            return "server device busy";
        case 8:
            return "memory parity error";
        case 10:
            return "gateway path unavailable";
        case 11:
            return "gateway target device failed to respond";
        default:
            return "";
    }
}

int32_t MB_DecodeFrame(const uint8_t* p, int32_t n, bool bRequest, char* pBuf, int32_t nSize) {
    if (!pBuf || nSize < 1)
        return 0;
    Out o = {pBuf, 0, nSize};
    pBuf[0] = '\0';
    if (!p || n <= 0) {
        Put(o, "nothing");
        return o.n;
    }
    if (n < kMbapSize + 1) {
        Put(o, "short frame: %u bytes, no function code", unsigned(n));
        return o.n;
    }
    Put(o, "tid=%u unit=%u", GetBe16(p), unsigned(p[kMbapSize - 1]));
    if (GetBe16(p + 2) != 0)
        Put(o, " protocol=%u", GetBe16(p + 2));
    PutPdu(o, p, n, bRequest);
    return o.n;
}

void MB_PutCause(LogText& t, MbCause c, uint8_t nException, int32_t nTimeoutMs) {
    switch (c) {
        case MbCause::None:
            LogPut(t, "no failure");
            return;
        case MbCause::NoAnswer:
            LogPut(t, "no answer within the time-out (%d ms)", int(nTimeoutMs));
            return;
        case MbCause::ShortAnswer:
            LogPut(t, "short answer: it ended before its last byte");
            return;
        case MbCause::Exception: {
            const char* pszName = MB_ExceptionName(nException);
            if (*pszName)
                LogPut(t, "exception %u (%s)", unsigned(nException), pszName);
            else
                LogPut(t, "exception %u", unsigned(nException));
            return;
        }
        case MbCause::BadFunction:
            LogPut(t, "an answer of this transaction with another function code");
            return;
        case MbCause::NotAFrame:
            LogPut(t, "bytes that are no Modbus TCP frame came; they were passed over");
            return;
        case MbCause::OtherFrames:
            LogPut(t, "only frames of other transactions came, as many as one attempt skips");
            return;
        case MbCause::CutAnswer:
            LogPut(t, "the answer was cut short: the next answer began inside it");
            return;
        case MbCause::Unconfirmed:
            LogPut(t, "the next answer of the read window did not follow this one: asked again "
                      "alone");
            return;
        case MbCause::ByteCount:
            LogPut(t, "byte count mismatch");
            return;
        case MbCause::Echo:
            LogPut(t, "echo mismatch: the answer does not repeat the request");
            return;
        case MbCause::SendShort:
            LogPut(t, "the send was cut short, and no answer came");
            return;
        case MbCause::NoLink:
            LogPut(t, "no link: the device has no send and receive entry points");
            return;
        case MbCause::Refused:
            LogPut(t, "refused before sending: the request or its answer does not fit a frame");
            return;
    }
    LogPut(t, "cause %u", unsigned(c));
}

const char* MB_CauseName(MbCause c) {
    switch (c) {
        case MbCause::None:
            return "none";
        case MbCause::NoAnswer:
            return "no answer";
        case MbCause::ShortAnswer:
            return "short answer";
        case MbCause::Exception:
            return "exception";
        case MbCause::BadFunction:
            return "other function";
        case MbCause::NotAFrame:
            return "no frame";
        case MbCause::OtherFrames:
            return "other frames";
        case MbCause::CutAnswer:
            return "cut answer";
        case MbCause::Unconfirmed:
            return "unconfirmed";
        case MbCause::ByteCount:
            return "byte count";
        case MbCause::Echo:
            return "echo";
        case MbCause::SendShort:
            return "send short";
        case MbCause::NoLink:
            return "no link";
        case MbCause::Refused:
            return "refused";
    }
    return "?";
}

void MB_LogRequest(DeviceLog* pLog, const uint8_t* pFrame, int32_t nLen, int32_t nAttempt) {
    ++pLog->counts.nExchanges;
    if (nAttempt > 1)
        ++pLog->counts.nRetries;
    if (!LogWants(pLog, kLogExchanges))
        return;
    LogText t;
    LogStart(t);
    PutFrame(t, "request", pFrame, nLen, true);
    LogWrite(pLog, StationOf(pFrame, nLen), t);
}

void MB_LogAnswer(DeviceLog* pLog, const uint8_t* pReq, int32_t nReqLen, const uint8_t* pAns,
                  int32_t nAnsLen, int32_t nAttempt, int32_t nAttempts, uint64_t nUs) {
    Remember(pLog, pReq, nReqLen, nAttempt, nAttempts, nUs);
    LogCounts& n = pLog->counts;
    ++n.nTimed;
    n.nRttSumUs += nUs;
    if (nUs > n.nRttMaxUs)
        n.nRttMaxUs = nUs > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(nUs);
    if (LogWants(pLog, kLogExchanges)) {
        LogText t;
        LogStart(t);
        PutFrame(t, "answer", pAns, nAnsLen, false);
        LogPut(t, ", after ");
        LogPutMs(t, nUs);
        LogWrite(pLog, StationOf(pReq, nReqLen), t);
    }
    SummaryDue(pLog);
}

void MB_LogAttemptFailed(DeviceLog* pLog, const uint8_t* pReq, int32_t nReqLen, MbCause c,
                         uint8_t nException, const uint8_t* pAns, int32_t nAttempt,
                         int32_t nAttempts, uint64_t nUs, bool bWindow) {
    Remember(pLog, pReq, nReqLen, nAttempt, nAttempts, nUs);
    Count(pLog, c);
    const uint8_t nStation = StationOf(pReq, nReqLen);
    LogText t;
    if (c == MbCause::Exception && pAns && LogWants(pLog, kLogExchanges)) {
        LogStart(t);
        PutFrame(t, "answer", pAns, kMbapSize + 2, false);
        LogPut(t, ", after ");
        LogPutMs(t, nUs);
        LogWrite(pLog, nStation, t);
    }
    LogStart(t);
    PutRequest(t, pReq, nReqLen);
    if (bWindow)
        LogPut(t, " in a read window");
    PutAttempt(t, nAttempt, nAttempts, nUs);
    if (bWindow && c == MbCause::NoAnswer && nUs < uint64_t(TimeoutOf(pLog)) * 1000)
        LogPut(t, "no answer: the answer of a later request came first, so this one was lost "
                  "on the way");
    else
        MB_PutCause(t, c, nException, TimeoutOf(pLog));
    LogWrite(pLog, nStation, t);
    SummaryDue(pLog);
}

void MB_LogNotSent(DeviceLog* pLog, const uint8_t* pPdu, int32_t nPduLen, uint8_t nStation,
                   MbCause c) {
    Count(pLog, c);
    uint8_t aFrame[kLogFrameHead] = {};
    const int32_t n = nPduLen < kLogFrameHead - kMbapSize ? nPduLen : kLogFrameHead - kMbapSize;
    const int32_t nLen = n > 0 ? MB_RequestFrame(aFrame, 0, pPdu, n, nStation) : 0;
    LogText t;
    LogStart(t);
    PutRequest(t, aFrame, nLen);
    LogPut(t, "%snot sent: ", nLen > 0 ? ": " : "");
    MB_PutCause(t, c, 0, TimeoutOf(pLog));
    LogWrite(pLog, nStation, t);
}

void MB_LogCheckFailed(PlcDevice* pDev, MbCause c, int32_t nGot, int32_t nWant) {
    DeviceLog* pLog = DeviceLogOf(pDev);
    if (!pLog)
        return;
    Count(pLog, c);
    const LogAttempt& a = pLog->last;
    LogText t;
    LogStart(t);
    PutRequest(t, a.aFrame, a.nFrame);
    PutAttempt(t, a.nAttempt, a.nAttempts, a.nUs);
    if (c == MbCause::ByteCount)
        LogPut(t, "byte count %d where %d were asked", int(nGot), int(nWant));
    else
        MB_PutCause(t, c, 0, TimeoutOf(pLog));
    LogWrite(pLog, StationOf(a.aFrame, a.nFrame), t);
}

void MB_LogSummary(DeviceLog* pLog, uint64_t nNowUs) {
    LogCounts& n = pLog->counts;
    const uint64_t nSpanUs = nNowUs - pLog->nSinceUs;
    uint32_t nFailed = 0;
    for (uint32_t k : n.aFailed)
        nFailed += k;
    LogText t;
    LogStart(t);
    LogPut(t, "summary of %llu.%u s: exchanges %u, failed %u",
           static_cast<unsigned long long>(nSpanUs / 1000000), unsigned(nSpanUs % 1000000 / 100000),
           unsigned(n.nExchanges), unsigned(nFailed));
    if (nFailed > 0) {
        const char* pszSep = " (";
        for (int32_t i = 0; i < kMbCauses; ++i) {
            if (n.aFailed[i] == 0)
                continue;
            LogPut(t, "%s%s %u", pszSep, MB_CauseName(MbCause(i)), unsigned(n.aFailed[i]));
            pszSep = ", ";
        }
        LogPut(t, ")");
    }
    LogPut(t, ", retries %u, round trip ", unsigned(n.nRetries));
    if (n.nTimed > 0) {
        LogPut(t, "mean ");
        LogPutMs(t, n.nRttSumUs / n.nTimed);
        LogPut(t, " max ");
        LogPutMs(t, n.nRttMaxUs);
    } else {
        LogPut(t, "none timed");
    }
    LogWrite(pLog, LogStation(pLog), t);
    n = LogCounts{};
    pLog->nSinceUs = nNowUs;
}
