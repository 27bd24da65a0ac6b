// The protocol's events in the diagnostic log: the causes of failures in words, and the lines of
// the transaction's events with the counts of the summary.
#include "modbus/diag.h"

#include "modbus/decode.h"
#include "modbus/modbus.h"

// The decoders read a stored head of a frame, so it must hold the header and the longest fixed
// fields: 7 bytes of PDU, as in a mask write (function code 1, address 2, AND mask 2, OR mask 2),
// which makes 14 bytes with the header.
static_assert(kLogFrameHead >= kMbapSize + 7, "the header and the fields that a line names");

namespace {

// The request of a frame for a line: "fc=3 read holding registers addr=100 qty=10".
void PutRequest(LogText& t, const uint8_t* pFrame, int32_t nLen) {
    // The decoder writes straight into the free tail of the line, bounded by the room left, and
    // LogGrew is told the length it wrote.
    LogGrew(t, MB_DecodePdu(pFrame, nLen, true, LogTail(t), LogRoom(t)));
}

// The unit identifier is the header's last byte, at index 6, so at least 7 bytes must be there; a
// shorter or empty frame gives station 0.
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

// The cause indexes the array of counters, so a value outside it is dropped instead of writing
// past the end.
void Count(DeviceLog* pLog, MbCause c) {
    const int32_t i = int32_t(c);
    if (i >= 0 && i < kMbCauses)
        ++pLog->counts.aFailed[i];
}

// Keeps a copy of the request's head and the attempt's figures, because MB_LogCheckFailed runs
// later and gets no request to name. A long write request is cut at kLogFrameHead, so nFrame can
// be less than the length sent.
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
    // This is tested only after an answer or a failed attempt, so a device without traffic gets
    // its summary at its next event, with a span longer than the interval.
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
            // An unknown code has an empty name, not a null one, so the first character decides
            // whether the brackets are written.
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
    // Every named cause returned above, so this is reached only by a value outside the
    // enumeration, such as 14.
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

// Counts come before the level test, so the summary is right even when frames are not logged. A
// request answered at its third attempt adds 3 to the exchanges and 2 to the retries.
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
    // Remembered before the caller has checked the byte count or echo, so that a failed check can
    // still name this request.
    Remember(pLog, pReq, nReqLen, nAttempt, nAttempts, nUs);
    LogCounts& n = pLog->counts;
    ++n.nTimed;
    n.nRttSumUs += nUs;
    // The maximum is held in 32 bits and stops at 0xFFFFFFFF microseconds, about 71 minutes,
    // rather than wrapping to a small value; the sum takes the full time.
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
    // Comes last, so that this exchange is counted in a summary that falls due now.
    SummaryDue(pLog);
}

void MB_LogAttemptFailed(DeviceLog* pLog, const uint8_t* pReq, int32_t nReqLen, MbCause c,
                         uint8_t nException, const uint8_t* pAns, int32_t nAttempt,
                         int32_t nAttempts, uint64_t nUs, bool bWindow) {
    Remember(pLog, pReq, nReqLen, nAttempt, nAttempts, nUs);
    Count(pLog, c);
    const uint8_t nStation = StationOf(pReq, nReqLen);
    LogText t;
    // An exception answer is 9 bytes: the header, the function code with its flag, and the
    // exception code. pAns is read only for that cause and may be null.
    if (c == MbCause::Exception && pAns && LogWants(pLog, kLogExchanges)) {
        LogStart(t);
        PutFrame(t, "answer", pAns, kMbapSize + 2, false);
        LogPut(t, ", after ");
        LogPutMs(t, nUs);
        LogWrite(pLog, nStation, t);
    }
    // The same text buffer serves both lines, so it is started anew for the failure line.
    LogStart(t);
    PutRequest(t, pReq, nReqLen);
    if (bWindow)
        LogPut(t, " in a read window");
    PutAttempt(t, nAttempt, nAttempts, nUs);
    // A window can give a request up before its time-out has run. With a time-out of 1000 ms and
    // nUs at 40000, 40000 < 1000000 holds, and the usual words about the time-out would be false.
    if (bWindow && c == MbCause::NoAnswer && nUs < uint64_t(TimeoutOf(pLog)) * 1000)
        LogPut(t, "no answer: the answer of a later request came first, so this one was lost "
                  "on the way");
    else
        MB_PutCause(t, c, nException, TimeoutOf(pLog));
    LogWrite(pLog, nStation, t);
    SummaryDue(pLog);
}

// Changes no counter, since the attempt is still waiting for its own answer. The line goes under
// the station in the passed frame, which need not be the one being asked.
void MB_LogPassedOver(DeviceLog* pLog, const uint8_t* pFrame, int32_t nLen) {
    LogText t;
    LogStart(t);
    LogPut(t, "passed over a frame of another transaction: ");
    LogGrew(t, MB_DecodeFrame(pFrame, nLen, false, LogTail(t), LogRoom(t)));
    LogWrite(pLog, StationOf(pFrame, nLen), t);
}

// Adds to the failures but not to the exchanges, as nothing went out, so a summary can show more
// failures than exchanges. The last attempt's record is left as it was.
void MB_LogNotSent(DeviceLog* pLog, const uint8_t* pPdu, int32_t nPduLen, uint8_t nStation,
                   MbCause c) {
    Count(pLog, c);
    uint8_t aFrame[kLogFrameHead] = {};
    // The PDU is cut to what aFrame holds behind the header, since one too long for a frame can be
    // the very reason for the refusal. An empty PDU builds no frame, and the line then starts with
    // "not sent".
    const int32_t n = nPduLen < kLogFrameHead - kMbapSize ? nPduLen : kLogFrameHead - kMbapSize;
    const int32_t nLen = n > 0 ? MB_RequestFrame(aFrame, 0, pPdu, n, nStation) : 0;
    LogText t;
    LogStart(t);
    PutRequest(t, aFrame, nLen);
    LogPut(t, "%snot sent: ", nLen > 0 ? ": " : "");
    MB_PutCause(t, c, 0, TimeoutOf(pLog));
    LogWrite(pLog, nStation, t);
}

// Relies on pLog->last, so it must run after MB_LogAnswer for the same exchange and before the
// device's next attempt.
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
    // The tenth of a second is cut, not rounded: 600250000 us gives 600 and 250000 / 100000 = 2,
    // so "600.2 s".
    LogPut(t, "summary of %llu.%u s: exchanges %u, failed %u",
           static_cast<unsigned long long>(nSpanUs / 1000000), unsigned(nSpanUs % 1000000 / 100000),
           unsigned(n.nExchanges), unsigned(nFailed));
    if (nFailed > 0) {
        // The first cause written opens the bracket and later ones follow a comma, as in " (no
        // answer 2, exception 1)"; causes with a zero count are left out.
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
    // Only answers taken by MB_LogAnswer are timed, so failed attempts do not enter the mean; with
    // none timed, the division is skipped.
    if (n.nTimed > 0) {
        LogPut(t, "mean ");
        LogPutMs(t, n.nRttSumUs / n.nTimed);
        LogPut(t, " max ");
        LogPutMs(t, n.nRttMaxUs);
    } else {
        LogPut(t, "none timed");
    }
    LogWrite(pLog, LogStation(pLog), t);
    // n refers to the log's own counts, so this clears them, and only after the line was written.
    // The last attempt is kept: a check that fails right after a summary still finds its request
    // and counts towards the next one.
    n = LogCounts{};
    pLog->nSinceUs = nNowUs;
}
