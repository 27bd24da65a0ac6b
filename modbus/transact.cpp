#include <cstring>

#include "modbus/modbus.h"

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

static inline void SetCommErr(DriverPrivate* pPriv, uint8_t bErr) {
    if (pPriv)
        pPriv->bCommErr = bErr;
}

// An answer belongs to this attempt when it echoes the attempt's transaction identifier and
// carries protocol identifier 0. The unit identifier is not compared: gateways answer with
// their own.
static inline bool AnswerMatches(const uint8_t* pAns, const uint8_t* pFrame) {
    return pAns[0] == pFrame[0] && pAns[1] == pFrame[1] && pAns[2] == 0 && pAns[3] == 0;
}

int32_t MB_Transact(PlcDevice* pDev, uint8_t* pReq, int32_t nReqLen, uint8_t* pAns, int32_t nExpect,
                    uint8_t nStation) {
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

    uint8_t aFrame[kMbMaxFrame];
    uint8_t aSaved[kMbMaxFrame];
    std::memcpy(aSaved, pReq, size_t(nReqLen));

    const int32_t nFrameLen = nReqLen + kMbapSize;
    const int32_t nWant = nExpect + kMbapSize;
    // A late answer to an earlier exchange is skipped; this many further receives are made
    // within one attempt before it counts as failed.
    const int32_t nMaxSkips = pDev->nAttempts < 1 ? 1 : pDev->nAttempts;

    for (int32_t nAttempt = 0;;) {
        const uint16_t nId = NextTransId();
        aFrame[0] = uint8_t(nId >> 8);
        aFrame[1] = uint8_t(nId);
        aFrame[2] = 0; // protocol identifier
        aFrame[3] = 0;
        aFrame[4] = 0; // length: unit identifier and PDU
        aFrame[5] = uint8_t(nReqLen + 1);
        aFrame[6] = nStation;
        std::memcpy(aFrame + kMbapSize, aSaved, size_t(nReqLen));

        if (pLink->pfnSend(pLink, &pDev->Conn, aFrame, nFrameLen) != nFrameLen)
            SetCommErr(pPriv, 1); // the receive of this attempt still decides

        bool bGood = false;
        for (int32_t nSkips = 0;; ++nSkips) {
            std::memset(pAns, 0, size_t(nExpect));
            const int32_t nGot = pLink->pfnRecv(pLink, &pDev->Conn, pAns, nWant);
            if (nGot < nWant)
                break; // missing or short answer
            if (AnswerMatches(pAns, aFrame)) {
                bGood = true;
                break;
            }
            if (nSkips >= nMaxSkips)
                break; // still out of step: the attempt fails
        }
        if (bGood) {
            SetCommErr(pPriv, 0);
            return 1;
        }

        SetCommErr(pPriv, 1);
        ++nAttempt;
        std::memcpy(pReq, aSaved, size_t(nReqLen)); // the receive wrote over the request
        if (nAttempt >= pDev->nAttempts)
            return 0;
    }
}
