#include <cstring>

#include "driver/driver.h"
#include "modbus/modbus.h"
#include "modbus/packing.h"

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

// An answer belongs to this attempt when it echoes the attempt's transaction identifier and
// carries protocol identifier 0. The unit identifier is not compared: gateways answer with
// their own.
static inline bool AnswerMatches(const uint8_t* pAns, const uint8_t* pFrame) {
    return pAns[0] == pFrame[0] && pAns[1] == pFrame[1] && pAns[2] == 0 && pAns[3] == 0;
}

// The whole length of a frame whose header is at pAns, taken from its MBAP length field: 0 when
// the header is not one of a frame that an answer to this driver can be (protocol identifier
// not 0, or a length beyond the largest answer: 255 data bytes after function code and byte
// count), so that nothing is known about where the next frame begins.
static inline int32_t FrameLenOf(const uint8_t* pAns) {
    if (pAns[2] != 0 || pAns[3] != 0)
        return 0;
    const int32_t nLen = int32_t(pAns[4]) << 8 | pAns[5]; // unit identifier and PDU
    if (nLen < 2 || nLen > 1 + kMbMaxAnswerPdu)
        return 0;
    return kMbapSize - 1 + nLen;
}

bool MB_IsAnswerHeader(const uint8_t* pHdr, uint16_t nId) {
    const uint8_t aId[2] = {uint8_t(nId >> 8), uint8_t(nId)};
    return AnswerMatches(pHdr, aId) && FrameLenOf(pHdr) != 0;
}

void MB_DrainStream(PlcDevice* pDev, int32_t nFrames) {
    uint8_t aDrain[kMbIoBufSize];
    LinkPort* pLink = pDev->pLink;
    for (int32_t i = 0; i <= nFrames; ++i)
        if (pLink->pfnRecv(pLink, &pDev->Conn, aDrain, kMbIoBufSize) < kMbIoBufSize)
            return; // the stream is empty
}

bool MB_DrainFrame(PlcDevice* pDev, const uint8_t* pHdr) {
    const int32_t nRest = FrameLenOf(pHdr) - kMbapSize;
    if (nRest < 0)
        return false;
    uint8_t aDrain[kMbIoBufSize];
    LinkPort* pLink = pDev->pLink;
    return pLink->pfnRecv(pLink, &pDev->Conn, aDrain, nRest) == nRest;
}

// The next transaction identifier into bytes 0 and 1 of a frame, high byte first.
static inline void SetFrameId(uint8_t* pFrame) {
    const uint16_t nId = NextTransId();
    pFrame[0] = uint8_t(nId >> 8);
    pFrame[1] = uint8_t(nId);
}

// The frame of one request: the MBAP header with the next transaction identifier, then the PDU.
// Returns the frame's length.
static int32_t BuildFrame(uint8_t* pFrame, const uint8_t* pPdu, int32_t nPduLen, uint8_t nStation) {
    SetFrameId(pFrame);
    pFrame[2] = 0; // protocol identifier
    pFrame[3] = 0;
    pFrame[4] = 0; // length: unit identifier and PDU
    pFrame[5] = uint8_t(nPduLen + 1);
    pFrame[6] = nStation;
    std::memcpy(pFrame + kMbapSize, pPdu, size_t(nPduLen));
    return nPduLen + kMbapSize;
}

// Frames of other exchanges that one receive may pass over: one per attempt, and one more for
// each further request that a pipelined read may have left unanswered.
static int32_t MaxSkips(PlcDevice* pDev) {
    const int32_t nAttempts = DeviceAttempts(pDev);
    const int32_t nPending = DeviceOptions(pDev).nMaxPending;
    return nAttempts + (nPending > 1 ? nPending - 1 : 0);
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

int32_t MB_ReceiveAnswer(PlcDevice* pDev, uint16_t nId, uint8_t* pAns, int32_t nExpect,
                         bool bHaveHeader) {
    if (!pDev || !pAns || nExpect < 0 || nExpect > kMbMaxAnswerPdu || !pDev->pLink)
        return 0;
    LinkPort* pLink = pDev->pLink;
    const uint8_t aId[2] = {uint8_t(nId >> 8), uint8_t(nId)};
    const int32_t nMaxSkips = MaxSkips(pDev);
    uint8_t aDrain[kMbIoBufSize];
    for (int32_t nSkips = 0;; ++nSkips) {
        // The header first, so that no byte of the frame behind this one is taken.
        std::memset(pAns + kMbapSize, 0, size_t(nExpect));
        if (!bHaveHeader && pLink->pfnRecv(pLink, &pDev->Conn, pAns, kMbapSize) != kMbapSize)
            break; // missing or short answer
        bHaveHeader = false;
        const int32_t nLen = FrameLenOf(pAns);
        if (nLen == 0)
            break; // no frame: where the next one begins is not known
        const int32_t nRest = nLen - kMbapSize;
        if (!AnswerMatches(pAns, aId)) {
            // a frame of another exchange: passed over by its own length
            if (pLink->pfnRecv(pLink, &pDev->Conn, aDrain, nRest) != nRest || nSkips >= nMaxSkips)
                break;
            continue;
        }
        if (nRest < nExpect) {
            // the own answer, too short (an exception): taken off the stream, and failed
            pLink->pfnRecv(pLink, &pDev->Conn, aDrain, nRest);
            break;
        }
        // the own answer: the bytes that the caller checks, then the rest of a longer frame
        if (pLink->pfnRecv(pLink, &pDev->Conn, pAns + kMbapSize, nExpect) != nExpect)
            break;
        if (nRest > nExpect &&
            pLink->pfnRecv(pLink, &pDev->Conn, aDrain, nRest - nExpect) != nRest - nExpect)
            break;
        SetCommErr(pDev->pPrivate, 0);
        return 1;
    }
    SetCommErr(pDev->pPrivate, 1);
    return 0;
}

int32_t MB_Transact(PlcDevice* pDev, uint8_t* pReq, int32_t nReqLen, uint8_t* pAns, int32_t nExpect,
                    uint8_t nStation) {
    if (!pDev)
        return 0;
    return MB_TransactAttempts(pDev, pReq, nReqLen, pAns, nExpect, nStation, pDev->nAttempts);
}

int32_t MB_TransactAttempts(PlcDevice* pDev, uint8_t* pReq, int32_t nReqLen, uint8_t* pAns,
                            int32_t nExpect, uint8_t nStation, int32_t nAttempts) {
    if (!pDev || !pReq || !pAns)
        return 0;
    // A request that does not fit one Modbus TCP frame, or an answer that could never pass a
    // byte-count check, is refused before anything is sent.
    if (nReqLen < 1 || nReqLen > kMbMaxRequestPdu || nExpect < 0 || nExpect > kMbMaxAnswerPdu)
        return 0;

    DriverPrivate* pPriv = pDev->pPrivate;
    LinkPort* pLink = pDev->pLink;
    if (!pLink || !pLink->pfnSend || !pLink->pfnRecv) {
        SetCommErr(pPriv, 1);
        return 0;
    }

    // The frame also keeps the request PDU, which the receive writes over in the caller's
    // buffer: every attempt sends it again with the next identifier.
    uint8_t aFrame[kMbMaxFrame];
    const int32_t nFrameLen = BuildFrame(aFrame, pReq, nReqLen, nStation);
    const uint8_t* pSaved = aFrame + kMbapSize;
    const int32_t nWant = nExpect + kMbapSize;
    // A late answer to an earlier exchange is skipped; this many further receives are made
    // within one attempt before it counts as failed.
    const int32_t nMaxSkips = MaxSkips(pDev);

    for (int32_t nAttempt = 0;;) {
        if (nAttempt > 0)
            SetFrameId(aFrame);

        if (pLink->pfnSend(pLink, &pDev->Conn, aFrame, nFrameLen) != nFrameLen)
            SetCommErr(pPriv, 1); // the receive of this attempt still decides

        bool bGood = false;
        int32_t nHave = 0; // bytes of the next frame already at the start of pAns
        for (int32_t nSkips = 0;; ++nSkips) {
            if (nHave == 0)
                std::memset(pAns, 0, size_t(nExpect));
            const int32_t nGot = pLink->pfnRecv(pLink, &pDev->Conn, pAns + nHave, nWant - nHave);
            if (nGot < nWant - nHave)
                break; // missing or short answer
            if (AnswerMatches(pAns, aFrame)) {
                bGood = true;
                break;
            }
            if (nSkips >= nMaxSkips)
                break; // still out of step: the attempt fails
            // A frame of another exchange: skip exactly its own length, so that the next
            // receive starts where the next frame starts, whatever length the stale one had.
            // Bytes that are no frame at all are passed over a whole answer's length at a time.
            const int32_t nStale = FrameLenOf(pAns);
            if (nStale == 0 || nStale == nWant) {
                nHave = 0;
            } else if (nStale > nWant) {
                uint8_t aDrain[kMbIoBufSize];
                const int32_t nRest = nStale - nWant;
                if (pLink->pfnRecv(pLink, &pDev->Conn, aDrain, nRest) != nRest)
                    break;
                nHave = 0;
            } else {
                nHave = nWant - nStale; // the start of the next frame came with the stale one
                std::memmove(pAns, pAns + nStale, size_t(nHave));
            }
        }
        if (bGood) {
            SetCommErr(pPriv, 0);
            return 1;
        }

        SetCommErr(pPriv, 1);
        ++nAttempt;
        std::memcpy(pReq, pSaved, size_t(nReqLen)); // the receive wrote over the request
        if (nAttempt >= nAttempts)
            return 0;
    }
}
