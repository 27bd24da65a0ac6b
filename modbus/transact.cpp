#include <cstring>

#include "modbus/diag.h"
#include "modbus/modbus.h"
#include "modbus/packing.h"
#include "platform/platform.h"

std::atomic<uint32_t> g_nTransId{0};

// Takes the next transaction identifier, wrapping 0xFFFF and above back to 0, without a lock:
// exchanges of different devices may run on different host threads at the same time.
static uint16_t NextTransId() {
    uint32_t nCur = g_nTransId.load(std::memory_order_relaxed);
    for (;;) {
        const uint32_t nId = nCur >= kMbTransIdLimit ? 0 : nCur;
        if (g_nTransId.compare_exchange_weak(nCur, nId + 1, std::memory_order_relaxed))
            return uint16_t(nId);
    }
}

namespace {

// Answer frame offsets: the function code, and the end of an exception answer (function code
// with the exception flag, exception code).
constexpr int32_t kAnsFc = kMbapSize;
constexpr int32_t kExceptionFrame = kMbapSize + 2;
// The bytes of a header that say whose frame it is: transaction and protocol identifiers.
constexpr int32_t kIdBytes = 4;

// Whether the header at p carries transaction identifier nId and protocol identifier 0.
inline bool HeaderIs(const uint8_t* p, uint16_t nId) {
    return p[0] == uint8_t(nId >> 8) && p[1] == uint8_t(nId) && p[2] == 0 && p[3] == 0;
}

// The whole length of a frame whose header is at p, taken from its MBAP length field: 0 when
// the header is not one of a frame that an answer to this driver can be (protocol identifier
// not 0, or a length beyond the largest answer: 255 data bytes after function code and byte
// count), so that nothing is known about where the next frame begins.
inline int32_t FrameLenOf(const uint8_t* p) {
    if (p[2] != 0 || p[3] != 0)
        return 0;
    const int32_t nLen = int32_t(p[4]) << 8 | p[5]; // unit identifier and PDU
    if (nLen < 2 || nLen > 1 + kMbMaxAnswerPdu)
        return 0;
    return kMbapSize - 1 + nLen;
}

// Frames of other exchanges that one attempt may pass over: one per attempt, and one more for
// each further request that a read window may have left unanswered.
int32_t MaxSkips(PlcDevice* pDev) {
    const int32_t nAttempts = DeviceAttempts(pDev);
    const int32_t nPending = DeviceOptions(pDev).nMaxPending;
    return nAttempts + (nPending > 1 ? nPending - 1 : 0);
}

// Receives that one attempt makes at most to pass over bytes that are no frame, or to empty a
// backlog of frames of other transactions, beside its time-out: a link may hand over what
// comes in small pieces. The same for every device, whatever its options.
constexpr int32_t kPassOverReceives = 64;

// Takes the first n held bytes; what follows them moves to the front.
void Take(LinkState& st, int32_t n) {
    st.nHeld -= n;
    if (st.nHeld > 0)
        std::memmove(st.aRx, st.aRx + n, size_t(st.nHeld));
}

// Whether the header at p is the answer of one of the requests sent after this one.
bool IsLater(const AnswerWanted& w, const uint8_t* p) {
    for (int32_t j = 0; j < w.nLater; ++j)
        if (HeaderIs(p, w.pLater[j]))
            return true;
    return false;
}

// Which of the later requests of the window the header at p answers: its index, or -1.
int32_t LaterIndex(const AnswerWanted& w, const uint8_t* p) {
    for (int32_t j = 0; j < w.nLater; ++j)
        if (HeaderIs(p, w.pLater[j]))
            return j;
    return -1;
}

// Whether the answer of the next request of the window stands right behind the own answer
// (of nWant bytes, held whole).
bool NextAnswerBehind(const LinkState& st, const AnswerWanted& w, int32_t nWant) {
    return st.nHeld >= nWant + kIdBytes && LaterIndex(w, st.aRx + nWant) == 0;
}

// Whether the MBAP length of the header at offset o of the held bytes, where it is held, is one
// that an answer can have: the identifiers alone do not make a header, where the bytes that
// follow them say the frame is none.
bool PlausibleLength(const LinkState& st, int32_t o) {
    return o + kMbapSize - 1 > st.nHeld || FrameLenOf(st.aRx + o) != 0;
}

// Where in the own answer (of nWant bytes, held whole) the answer of a later request of the
// window begins: 0 when none does. An answer cut short is completed by the bytes that follow
// it; when those are a later answer of the window, its header stands inside the own frame
// (even where the next answer also stands behind it: a device may send an answer twice).
int32_t LaterAnswerInside(const LinkState& st, const AnswerWanted& w, int32_t nWant) {
    for (int32_t o = kAnsFc + 1; o < nWant && o + kIdBytes <= st.nHeld; ++o)
        if (st.aRx[o + 2] == 0 && st.aRx[o + 3] == 0 && IsLater(w, st.aRx + o) &&
            PlausibleLength(st, o))
            return o;
    return 0;
}

} // namespace

bool MB_IsAnswerHeader(const uint8_t* pHdr, uint16_t nId) {
    return HeaderIs(pHdr, nId) && FrameLenOf(pHdr) != 0;
}

// Whether the held bytes, fewer than a header, can be the start of the header of nId.
static bool StartsLike(const LinkState& st, uint16_t nId) {
    const uint8_t aId[kIdBytes] = {uint8_t(nId >> 8), uint8_t(nId), 0, 0};
    for (int32_t i = 0; i < st.nHeld && i < kIdBytes; ++i)
        if (st.aRx[i] != aId[i])
            return false;
    return true;
}

// Everything the link holds is taken off it and dropped, a receive of nAsk bytes at a time,
// until a receive finds nothing within its time-out, or the attempt's time is up.
static void EmptyBacklog(PlcDevice* pDev, LinkState& st, int32_t nAsk, uint64_t nStartUs,
                         int64_t nBudgetUs) {
    st.nHeld = 0;
    LinkPort* pLink = pDev->pLink;
    for (int32_t i = 0; i < kPassOverReceives; ++i) {
        if (nBudgetUs > 0 && int64_t(DeviceNowUs(pDev) - nStartUs) >= nBudgetUs)
            return;
        if (pLink->pfnRecv(pLink, &pDev->Conn, st.aRx, nAsk) <= 0)
            return;
    }
}

// Where, from offset nFrom on, the header of the own answer or of a later answer of the
// window begins in the held bytes (all four bytes that name it held); -1 when nowhere.
static int32_t FindKnownHeader(const LinkState& st, const AnswerWanted& w, int32_t nFrom) {
    for (int32_t o = nFrom; o + kIdBytes <= st.nHeld; ++o)
        if (st.aRx[o + 2] == 0 && st.aRx[o + 3] == 0 &&
            (HeaderIs(st.aRx + o, w.nId) || IsLater(w, st.aRx + o)) && PlausibleLength(st, o))
            return o;
    return -1;
}

MbCause MB_ReceiveAnswer(PlcDevice* pDev, LinkState& st, const AnswerWanted& w, uint8_t* pAns,
                         bool* pbIdle) {
    LinkPort* pLink = pDev->pLink;
    const int32_t nWant = w.nExpect + kMbapSize;
    // Once the attempt has lasted the connection's time-out it passes over nothing more: a
    // server that keeps sending frames of other transactions cannot hold the call.
    const int64_t nBudgetUs = pDev->Conn.nTimeoutMs > 0 ? int64_t(pDev->Conn.nTimeoutMs) * 1000 : 0;
    const uint64_t nStartUs = nBudgetUs > 0 ? DeviceNowUs(pDev) : 0;
    bool bIdle = *pbIdle;
    bool bReceived = false;
    if (st.nHeld == 0 && w.nLater == 0 && !bIdle) {
        // The common case, one request at a time with nothing held: the answer goes straight
        // to pAns, and only what is not the whole own answer is judged below.
        const int32_t n = pLink->pfnRecv(pLink, &pDev->Conn, pAns, nWant);
        if (n == nWant && HeaderIs(pAns, w.nId) && pAns[kAnsFc] == w.nFc)
            return MbCause::None;
        bReceived = true;
        if (n > 0) {
            st.nHeld = n < nWant ? n : nWant;
            std::memcpy(st.aRx, pAns, size_t(st.nHeld));
        } else {
            bIdle = true; // nothing came within a whole receive time-out
        }
    }
    const int32_t nMaxSkips = MaxSkips(pDev);
    // In a read window the answers that follow come unasked, so they are acknowledged at once.
    const bool bAckAtOnce = w.nLater > 0 && pLink->nKind == kLinkKindTcpClient &&
                            pLink->hSocket != kNoSocket && pLink->hSocket != 0;
    // Bytes held from before the request went out: a host that empties its socket before a send
    // may have taken the rest of their frame away.
    int32_t nOld = w.nOld < st.nHeld ? w.nOld : st.nHeld;
    auto take = [&](int32_t n) {
        Take(st, n);
        nOld = nOld > n ? nOld - n : 0;
    };
    int32_t nSkips = 0;
    // Bytes that are no frame were met: what follows is passed over until the header of the own
    // answer, or of a later one of the window, stands at the head. Why the attempt fails if none
    // comes.
    MbCause eGarbled = MbCause::None;
    int32_t nGarbageReceives = 0;
    bool bBehindDone = false; // the attempt's time ran out waiting for the bytes behind it
    for (;;) {
        // What the head of the held bytes is, and how many bytes it needs to be judged.
        int32_t nNeed = nWant;
        bool bOwn = false;
        bool bBehind = false; // the own answer is whole; the bytes behind it are wanted
        bool bOther = false;  // a frame of another exchange is being passed over
        const uint8_t* p = st.aRx;
        if (eGarbled != MbCause::None && st.nHeld >= kIdBytes && !HeaderIs(p, w.nId)) {
            if (IsLater(w, p))
                return eGarbled; // the own answer was lost in what came before this one
            const int32_t o = FindKnownHeader(st, w, 1);
            if (o > 0) {
                take(o);
                continue;
            }
            take(st.nHeld - (kIdBytes - 1)); // a header may begin in the last bytes
            nNeed = st.nHeld + 1;
            bOther = true;
        } else if (st.nHeld >= kMbapSize) {
            if (HeaderIs(p, w.nId)) {
                // The own answer: judged by its function code and its own content; the MBAP
                // length field is not compared.
                bOwn = true;
                if (st.nHeld > kAnsFc) {
                    if (p[kAnsFc] == (w.nFc | kFcExceptionFlag)) {
                        nNeed = kExceptionFrame;
                        if (st.nHeld >= nNeed) {
                            std::memcpy(pAns, p, size_t(nNeed));
                            st.nException = p[kAnsFc + 1];
                            take(nNeed);
                            return MbCause::Exception;
                        }
                    } else if (p[kAnsFc] != w.nFc) {
                        // of this transaction, but no answer of its request: passed over, and
                        // the attempt fails
                        const int32_t nLen = FrameLenOf(p);
                        if (nLen > 0 && st.nHeld >= nLen) {
                            take(nLen);
                            return MbCause::BadFunction;
                        }
                        eGarbled = MbCause::BadFunction;
                        take(1);
                        continue;
                    } else if (st.nHeld >= nWant) {
                        if (w.pWholeAtUs && *w.pWholeAtUs == 0)
                            *w.pWholeAtUs = DeviceNowUs(pDev);
                        // Whole as far as its own length goes. In a window it is trusted once
                        // the bytes behind it show that no later answer began inside it.
                        if (w.nLater == 0 || bIdle || bBehindDone || st.nHeld >= nWant + kIdBytes) {
                            const int32_t nCut = w.nLater > 0 ? LaterAnswerInside(st, w, nWant) : 0;
                            if (nCut > 0) {
                                take(nCut); // the later answer stays, at the front
                                return MbCause::CutAnswer;
                            }
                            // Later answers are due: unless the next one stands right behind
                            // it, the answer may be a cut one that bytes sent for a later
                            // request completed.
                            if (w.nLater > 0 && !NextAnswerBehind(st, w, nWant)) {
                                take(nWant);
                                *pbIdle = bIdle;
                                return MbCause::Unconfirmed;
                            }
                            std::memcpy(pAns, p, size_t(nWant));
                            take(nWant);
                            *pbIdle = bIdle;
                            return eGarbled == MbCause::BadFunction ? eGarbled : MbCause::None;
                        }
                        nNeed = nWant + w.nNextFrame;
                        bBehind = true;
                    }
                }
            } else {
                const int32_t nLen = FrameLenOf(p);
                if (nLen == 0) {
                    if (nOld > 0) {
                        take(nOld); // what the host left of a frame before its send
                        continue;
                    }
                    eGarbled = MbCause::NotAFrame;
                    continue;
                }
                if (IsLater(w, p))
                    return MbCause::NoAnswer; // a later answer came first: this one was lost
                if (st.nHeld >= nLen) {
                    if (nSkips >= nMaxSkips) {
                        // More frames of other exchanges than an attempt passes over: the
                        // backlog is emptied, so that the next exchange finds its own answer.
                        EmptyBacklog(pDev, st, nWant, nStartUs, nBudgetUs);
                        return MbCause::OtherFrames;
                    }
                    if (DeviceLog* pLog = DeviceLogOf(pDev))
                        MB_LogPassedOver(pLog, p, nLen);
                    take(nLen); // a frame of another exchange, passed over by its length
                    ++nSkips;
                    continue;
                }
                nNeed = nLen;
                bOther = true;
            }
        }

        // More bytes are needed: a receive, unless the stream has been found idle or the
        // attempt's time is up.
        const bool bTimeUp =
            bReceived && nBudgetUs > 0 && int64_t(DeviceNowUs(pDev) - nStartUs) >= nBudgetUs;
        if (bBehind && bTimeUp) {
            bBehindDone = true; // judged by what stands behind it now
            continue;
        }
        // receives that pass over what is no frame; the own answer's own are not counted
        const bool bTooMany =
            eGarbled != MbCause::None && !bOwn && ++nGarbageReceives > kPassOverReceives;
        if (bIdle || bTimeUp || bTooMany) {
            if (bIdle || eGarbled != MbCause::None)
                st.nHeld = 0; // what stands of a frame whose end did not come, or no frame
            *pbIdle = bIdle;
            if (eGarbled != MbCause::None)
                return eGarbled;
            return bOwn ? MbCause::ShortAnswer : MbCause::NoAnswer;
        }
        // The bytes still missing from the own answer (or the answer behind it); behind a
        // frame of another exchange, the whole answer, as every receive of it is asked for: a
        // host that hands over one frame per receive drops what was not asked for.
        if (st.nHeld < kMbapSize && !bOther && !StartsLike(st, w.nId))
            bOther = true; // the start of some other frame
        int32_t nAsk = bOther ? nWant : nNeed - st.nHeld;
        if (nAsk > kRxHoldSize - st.nHeld)
            nAsk = kRxHoldSize - st.nHeld;
        if (bAckAtOnce)
            PlatRenewAckAtOnce(pLink->hSocket);
        const int32_t nBefore = st.nHeld;
        const int32_t n = pLink->pfnRecv(pLink, &pDev->Conn, st.aRx + nBefore, nAsk);
        bReceived = true;
        if (n <= 0) {
            bIdle = true; // nothing came within a whole receive time-out
            continue;
        }
        st.nHeld += n < nAsk ? n : nAsk;
        // A receive that begins with the header of the own answer, or of a later one of the
        // window, while the frame before it is unfinished: that frame ended there, its rest
        // dropped on the way (a host that reads frame by frame, or empties its socket before a
        // send). An unfinished own answer was cut short.
        // (Bytes held that can still be the start of the own header are no unfinished frame.)
        if (!bBehind && nBefore > 0 && st.nHeld - nBefore >= kMbapSize - 1 &&
            !(nBefore < kMbapSize && StartsLike(st, w.nId)) &&
            (HeaderIs(st.aRx + nBefore, w.nId) || IsLater(w, st.aRx + nBefore)) &&
            FrameLenOf(st.aRx + nBefore) != 0) {
            take(nBefore);
            if (bOwn)
                return MbCause::CutAnswer;
            if (eGarbled == MbCause::None)
                ++nSkips;
        }
    }
}

// The next transaction identifier into bytes 0 and 1 of a frame, high byte first.
static inline void SetFrameId(uint8_t* pFrame) {
    const uint16_t nId = NextTransId();
    pFrame[0] = uint8_t(nId >> 8);
    pFrame[1] = uint8_t(nId);
}

int32_t MB_RequestFrame(uint8_t* pFrame, uint16_t nId, const uint8_t* pPdu, int32_t nPduLen,
                        uint8_t nStation) {
    pFrame[0] = uint8_t(nId >> 8);
    pFrame[1] = uint8_t(nId);
    pFrame[2] = 0; // protocol identifier
    pFrame[3] = 0;
    pFrame[4] = 0; // length: unit identifier and PDU
    pFrame[5] = uint8_t(nPduLen + 1);
    pFrame[6] = nStation;
    std::memcpy(pFrame + kMbapSize, pPdu, size_t(nPduLen));
    return nPduLen + kMbapSize;
}

// The frame of one request: the MBAP header with the next transaction identifier, then the PDU.
// Returns the frame's length.
static int32_t BuildFrame(uint8_t* pFrame, const uint8_t* pPdu, int32_t nPduLen, uint8_t nStation) {
    return MB_RequestFrame(pFrame, NextTransId(), pPdu, nPduLen, nStation);
}

uint16_t MB_SendRequest(PlcDevice* pDev, const uint8_t* pPdu, int32_t nPduLen, uint8_t nStation) {
    if (!pDev || !pPdu || nPduLen < 1 || nPduLen > kMbMaxRequestPdu || !pDev->pLink)
        return 0;
    uint8_t aFrame[kMbMaxFrame];
    const int32_t nFrameLen = BuildFrame(aFrame, pPdu, nPduLen, nStation);
    LinkPort* pLink = pDev->pLink;
    if (pLink->pfnSend(pLink, &pDev->Conn, aFrame, nFrameLen) != nFrameLen)
        SetCommErr(pDev->pPrivate, 1); // the receive of this request still decides
    return GetBe16(aFrame);
}

int32_t MB_Transact(PlcDevice* pDev, uint8_t* pReq, int32_t nReqLen, uint8_t* pAns, int32_t nExpect,
                    uint8_t nStation) {
    if (!pDev)
        return 0;
    return MB_TransactBounded(pDev, pReq, nReqLen, pAns, nExpect, nStation, pDev->nAttempts, 0, 0);
}

// The reason of the device's last failure, where it has a private block.
static inline void SetCause(LinkState& st, MbCause c) {
    st.eCause = c;
}

// The transaction of MB_TransactBounded. kLogged: the device has a diagnostic log (pLog), and
// every attempt goes into it; without one nothing of the log is done.
template <bool kLogged>
static inline __attribute__((always_inline)) int32_t
TransactAttempts(PlcDevice* pDev, DriverHead* pHead, LinkState* pSt, DeviceLog* pLog, uint8_t* pReq,
                 int32_t nReqLen, uint8_t* pAns, int32_t nExpect, uint8_t nStation,
                 int32_t nAttempts, uint8_t nEndException, int32_t nBusyUsed) {
    // The attempts that a read window's send already made of this request: numbered before
    // this call's own.
    int32_t nBefore = 0;
    if constexpr (kLogged) {
        nBefore = pLog->nAttemptsBefore;
        pLog->nAttemptsBefore = 0;
    }
    // A request that does not fit one Modbus TCP frame, or an answer that could never pass a
    // byte-count check, is refused before anything is sent. Every answer is at least as long as
    // an exception answer.
    if (nReqLen < 1 || nReqLen > kMbMaxRequestPdu || nExpect < 2 || nExpect > kMbMaxAnswerPdu) {
        SetCause(*pSt, MbCause::Refused);
        if constexpr (kLogged)
            MB_LogNotSent(pLog, pReq, nReqLen, nStation, MbCause::Refused);
        return 0;
    }

    DriverPrivate* pPriv = pDev->pPrivate;
    LinkPort* pLink = pDev->pLink;
    if (!pLink || !pLink->pfnSend || !pLink->pfnRecv) {
        SetCommErr(pPriv, 1);
        SetCause(*pSt, MbCause::NoLink);
        if constexpr (kLogged)
            MB_LogNotSent(pLog, pReq, nReqLen, nStation, MbCause::NoLink);
        return 0;
    }

    // The frame also keeps the request PDU, which the receive writes over in the caller's
    // buffer: every attempt sends it again with the next identifier.
    uint8_t aFrame[kMbMaxFrame];
    const int32_t nFrameLen = BuildFrame(aFrame, pReq, nReqLen, nStation);
    const uint8_t* pSaved = aFrame + kMbapSize;
    AnswerWanted w; // one request at a time: no later answers to look for
    w.nFc = pSaved[0];
    w.nExpect = nExpect;
    w.pLater = nullptr;
    w.nLater = 0;
    w.nNextFrame = 0;
    w.pWholeAtUs = nullptr;
    const int32_t nShown = nBefore + (nAttempts < 1 ? 1 : nAttempts); // attempts, for the log

    // The pause before each request, read once: without one, no clock is read for it.
    const bool bGap = pHead && pHead->ext.opts.nRequestGapMs != 0;
    for (int32_t nAttempt = 0, nSent = 0;; ++nSent) {
        if (nSent > 0)
            SetFrameId(aFrame);

        if (bGap)
            AwaitRequestGap(pHead, pDev);
        uint64_t nSentUs = 0;
        if constexpr (kLogged) {
            nSentUs = DeviceNowUs(pDev);
            MB_LogRequest(pLog, aFrame, nFrameLen, nBefore + nAttempt + 1);
        }
        const bool bSent = pLink->pfnSend(pLink, &pDev->Conn, aFrame, nFrameLen) == nFrameLen;
        if (!bSent)
            SetCommErr(pPriv, 1); // the receive of this attempt still decides

        w.nId = GetBe16(aFrame);
        w.nOld = pSt->nHeld;
        bool bIdle = false;
        const MbCause c = MB_ReceiveAnswer(pDev, *pSt, w, pAns, &bIdle);
        if (bGap)
            NoteExchangeEnd(pHead, pDev);
        if (c == MbCause::None) {
            SetCommErr(pPriv, 0);
            SetCause(*pSt, MbCause::None);
            if constexpr (kLogged)
                MB_LogAnswer(pLog, aFrame, nFrameLen, pAns, nExpect + kMbapSize,
                             nBefore + nAttempt + 1, nShown, DeviceNowUs(pDev) - nSentUs);
            return 1;
        }

        SetCommErr(pPriv, 1);
        SetCause(*pSt, !bSent && c == MbCause::NoAnswer ? MbCause::SendShort : c);
        if constexpr (kLogged)
            MB_LogAttemptFailed(pLog, aFrame, nFrameLen, pSt->eCause, pSt->nException, pAns,
                                nBefore + nAttempt + 1, nShown, DeviceNowUs(pDev) - nSentUs, false);
        std::memcpy(pReq, pSaved, size_t(nReqLen)); // the answer buffer is the request's
        if (c == MbCause::Exception) {
            if (nEndException != 0 && pSt->nException == nEndException)
                return 0;
            if (IsBusyException(pSt->nException) &&
                nBusyUsed < int32_t(DeviceOptions(pDev).nBusyRetries)) {
                // the device is at work: asked again after the wait, not as a further attempt
                ++nBusyUsed;
                DeviceSleepMs(pDev, DeviceOptions(pDev).nBusyWaitMs);
                continue;
            }
        }
        if (++nAttempt >= nAttempts)
            return 0;
    }
}

// The transaction of a device with a log, out of the way of the one without.
static __attribute__((noinline)) int32_t
TransactLogged(PlcDevice* pDev, DriverHead* pHead, LinkState* pSt, DeviceLog* pLog, uint8_t* pReq,
               int32_t nReqLen, uint8_t* pAns, int32_t nExpect, uint8_t nStation, int32_t nAttempts,
               uint8_t nEndException, int32_t nBusyUsed) {
    return TransactAttempts<true>(pDev, pHead, pSt, pLog, pReq, nReqLen, pAns, nExpect, nStation,
                                  nAttempts, nEndException, nBusyUsed);
}

int32_t MB_TransactAttempts(PlcDevice* pDev, uint8_t* pReq, int32_t nReqLen, uint8_t* pAns,
                            int32_t nExpect, uint8_t nStation, int32_t nAttempts) {
    if (!pDev)
        return 0;
    return MB_TransactBounded(pDev, pReq, nReqLen, pAns, nExpect, nStation, nAttempts, 0, 0);
}

int32_t MB_TransactBounded(PlcDevice* pDev, uint8_t* pReq, int32_t nReqLen, uint8_t* pAns,
                           int32_t nExpect, uint8_t nStation, int32_t nAttempts,
                           uint8_t nEndException, int32_t nBusyUsed) {
    if (!pDev || !pReq || !pAns)
        return 0;
    LinkState stLocal; // a device without a private block keeps nothing between calls
    stLocal.nHeld = 0;
    DriverHead* pHead = DeviceHead(pDev);
    LinkState* pSt = pHead ? &pHead->ext.link : &stLocal;
    // The one test of the log per exchange: a device without one takes the transaction that
    // knows nothing of it.
    if (pHead && pHead->ext.pLog)
        return TransactLogged(pDev, pHead, pSt, pHead->ext.pLog, pReq, nReqLen, pAns, nExpect,
                              nStation, nAttempts, nEndException, nBusyUsed);
    return TransactAttempts<false>(pDev, pHead, pSt, nullptr, pReq, nReqLen, pAns, nExpect,
                                   nStation, nAttempts, nEndException, nBusyUsed);
}
