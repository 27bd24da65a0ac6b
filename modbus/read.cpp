// Read operations: function codes 1, 2, 3 and 4, bits inside registers, coil areas as words,
// and the paired forms (area 'R' and the Delta AS300 form of area 'H'), whose host words each
// stand in one fixed device word (WordFormOf).
//
// Every read of one chunk is one request: PlanRead builds it and says how its answer is checked
// and delivered, FinishRead checks the answer and delivers the values. In between the request
// goes through MB_Transact, or through the pipelined window of the dispatcher.
//
// Every buffer is local and fixed. A request whose answer could never pass the byte-count check
// (more than 255 data bytes), or whose data would not fit the local buffers, is refused before
// anything is sent. A failed read leaves the caller's values untouched.
#include "modbus/areas.h"
#include "modbus/diag.h"
#include "modbus/modbus.h"
#include "modbus/packing.h"

namespace {

// Byte 8 of the answer frame: the byte count; data from byte 9.
constexpr int32_t kAnsByteCount = kMbapSize + 1;
constexpr int32_t kAnsData = kMbapSize + 2;

// The function code of a read of bits (FC 01 / FC 02) or of registers (FC 03 / FC 04): the
// area's own where it reads with the other one of the pair (nOther), else nUsual.
inline uint8_t ReadFcOf(char cArea, uint8_t nOther, uint8_t nUsual) {
    const AreaFacts* f = AreaOf(cArea);
    return f && f->nFcRead == nOther ? nOther : nUsual;
}

// FC 01 / FC 02: nCount coils or inputs from nAddr.
bool PlanBits(const MbAddr& a, uint32_t nAddr, int32_t nCount, ReadPlan* p) {
    if (nCount < 1 || nCount > kMaxBitChunk)
        return false; // more than 255 bytes of coil data
    const int32_t n = (nCount + 7) / 8;
    p->aPdu[0] = ReadFcOf(a.cMbArea, kFcReadDiscreteInputs, kFcReadCoils);
    PutBe16(p->aPdu + 1, nAddr);
    PutBe16(p->aPdu + 3, uint32_t(nCount));
    p->nExpect = 2 + n;
    p->nData = n;
    return true;
}

// FC 03 / FC 04: the words of one span, in the order they travel.
bool PlanSpan(const MbAddr& a, WordForm f, const WordSpan& span, ReadPlan* p) {
    if (span.nWords < 1 || span.nWords > kMaxRegisterRead)
        return false; // more than one answer can carry
    uint32_t nAddr = 0;
    uint32_t nQty = 0;
    SpanRequest(f, span, &nAddr, &nQty);
    p->aPdu[0] = ReadFcOf(a.cMbArea, kFcReadInputRegisters, kFcReadHoldingRegisters);
    PutBe16(p->aPdu + 1, nAddr);
    PutBe16(p->aPdu + 3, nQty);
    p->nExpect = 2 + 2 * span.nWords;
    p->nData = 2 * span.nWords;
    p->form = f;
    p->nWords = span.nWords;
    return true;
}

// A plan that delivers nCount units to pValues; the request is yet to be built.
void StartPlan(const MbAddr& a, ReadPlan::Kind kind, uint16_t* pValues, int32_t nCount,
               ReadPlan* p) {
    p->kind = kind;
    p->form = WordForm::Plain;
    p->nStation = a.nStation;
    p->pValues = pValues;
    p->nCount = nCount;
    p->nLead = 0;
    p->nWords = 0;
}

// Bit access of one chunk, by the area's bit reads (AreaFacts): FC 01 / FC 02 for the coil
// areas, bits inside registers for the others that have bit access.
bool PlanBitAccess(const MbAddr& a, uint16_t* pValues, int32_t nCount, ReadPlan* p) {
    const AreaFacts* pArea = AreaOf(a.cMbArea);
    if (!pArea)
        return false;
    const uint32_t nAddr = MbAddrGet24(a);
    switch (pArea->eBitRead) {
        case BitAccess::Bits:
            StartPlan(a, ReadPlan::Bits, pValues, nCount, p);
            return PlanBits(a, nAddr, nCount, p);
        case BitAccess::InRegisters: {
            // The host words that hold the bits are read whole, each from the device word it
            // names, and the addressed bits picked out.
            if (nCount > kRegImageWords * kBitsPerWord)
                return false;
            const int32_t b = int32_t(nAddr % kBitsPerWord);
            const int32_t m = (b + nCount + kBitsPerWord - 1) / kBitsPerWord;
            MbAddr c = a;
            c.cAccess = 'W';
            const WordForm f = WordFormOf(c);
            const uint32_t w = nAddr / kBitsPerWord;
            const WordSpan span = SpanOf(f, w, m);
            StartPlan(a, ReadPlan::RegisterBits, pValues, nCount, p);
            if (!PlanSpan(c, f, span, p))
                return false;
            p->nLead = int32_t(w - span.nFirst) * kBitsPerWord + b; // first bit in the span
            return true;
        }
        case BitAccess::None:
            break;
    }
    return false;
}

// Word access of one chunk, by the area's word reads (AreaFacts).
bool PlanWordAccess(const MbAddr& a, uint16_t* pValues, int32_t nCount, ReadPlan* p) {
    const AreaFacts* pArea = AreaOf(a.cMbArea);
    if (!pArea)
        return false;
    const uint32_t nAddr = MbAddrGet24(a);
    switch (pArea->eWordRead) {
        case WordAccess::CoilWords:
            // Coil areas read as words: word k holds coils 16k to 16k+15, coil 16k in bit 0.
            if (nCount > kMaxBitChunk / kBitsPerWord)
                return false;
            StartPlan(a, ReadPlan::CoilWords, pValues, nCount, p);
            return PlanBits(a, (nAddr * kBitsPerWord) & kAddr24Mask, nCount * kBitsPerWord, p);
        case WordAccess::Registers: {
            const WordForm f = WordFormOf(a);
            const WordSpan span = SpanOf(f, nAddr, nCount);
            StartPlan(a, ReadPlan::Words, pValues, nCount, p);
            if (!PlanSpan(a, f, span, p))
                return false;
            p->nLead = int32_t(nAddr - span.nFirst);
            return true;
        }
        case WordAccess::None:
            break;
    }
    return false;
}

// Whether the planned request asks for more than the protocol lets one read carry: 2000 bits,
// 125 registers. Both limits are answers of 250 data bytes, so the answer's length tells.
constexpr int32_t kMaxAnswerWithinMaxima = 2 + 2 * kMbMaxReadRegisters;
static_assert(kMaxAnswerWithinMaxima == 2 + kMbMaxReadBits / 8);
inline bool BeyondProtocolMaxima(const ReadPlan& p) {
    return p.nExpect > kMaxAnswerWithinMaxima;
}

// The planned read through one transaction with nAttempts, and its values delivered: 1, or 0
// with nothing delivered. A read beyond the protocol's maxima that the device refuses with
// exception 3 ends at once: the device keeps to the protocol, and its reads are cut at the
// maxima from now on (LinkState::bProtocolMaxima), this one by the dispatcher again.
// nBusyUsed: busy answers that the chunk had already, asked again here.
int32_t RunRead(PlcDevice* pDev, const ReadPlan& p, int32_t nAttempts, int32_t nBusyUsed = 0) {
    uint8_t aBuf[kMbIoBufSize];
    static_assert(kMbapSize + kMbMaxAnswerPdu <= kMbIoBufSize);
    for (int32_t i = 0; i < kReadPduLen; ++i)
        aBuf[i] = p.aPdu[i];
    const bool bBeyond = BeyondProtocolMaxima(p);
    if (!MB_TransactBounded(pDev, aBuf, kReadPduLen, aBuf, p.nExpect, p.nStation, nAttempts,
                            bBeyond ? kExIllegalDataValue : 0, nBusyUsed)) {
        LinkState* pSt = DeviceLinkState(pDev);
        if (bBeyond && pSt && pSt->eCause == MbCause::Exception &&
            pSt->nException == kExIllegalDataValue)
            pSt->bProtocolMaxima = kMaximaLearned;
        return 0;
    }
    if (FinishRead(p, aBuf))
        return 1;
    if (LinkState* pSt = DeviceLinkState(pDev))
        pSt->eCause = MbCause::ByteCount;
    MB_LogCheckFailed(pDev, MbCause::ByteCount, aBuf[kAnsByteCount], p.nData);
    return 0;
}

// The same with the device's attempts.
inline int32_t RunRead(PlcDevice* pDev, const ReadPlan& p) {
    return RunRead(pDev, p, pDev ? pDev->nAttempts : 1);
}

} // namespace

bool PlanRead(const MbAddr& a, uint16_t* pValues, int32_t nCount, ReadPlan* p) {
    if (!pValues || nCount < 1 || !p)
        return false;
    if (a.cAccess == 'X')
        return PlanBitAccess(a, pValues, nCount, p);
    return PlanWordAccess(a, pValues, nCount, p);
}

int32_t FinishRead(const ReadPlan& p, const uint8_t* pFrame) {
    if (pFrame[kAnsByteCount] != p.nData)
        return 0;
    const uint8_t* pData = pFrame + kAnsData;
    switch (p.kind) {
        case ReadPlan::Bits:
            BitsFromBytes(pData, p.pValues, p.nCount, 0);
            return 1;
        case ReadPlan::CoilWords: {
            uint16_t aBits[kBitImageValues];
            static_assert(kBitImageValues >= kMaxBitChunk / kBitsPerWord * kBitsPerWord);
            BitsFromBytes(pData, aBits, p.nCount * kBitsPerWord, 0);
            BitsToWords(aBits, p.pValues, p.nCount * kBitsPerWord, 0); // every bit of the words
            return 1;
        }
        case ReadPlan::Words:
            if (!IsPaired(p.form)) {
                BytesToWords(p.pValues, pData, p.nCount);
                return 1;
            }
            for (int32_t i = 0; i < p.nCount; ++i) {
                const int32_t o = WireIndex(p.form, p.nLead + i);
                p.pValues[i] = GetBe16(pData + 2 * o);
            }
            return 1;
        case ReadPlan::RegisterBits: {
            uint16_t aImage[kMaxRegisterRead]; // the span's words as the host numbers them
            for (int32_t j = 0; j < p.nWords; ++j) {
                const int32_t o = WireIndex(p.form, j);
                aImage[j] = GetBe16(pData + 2 * o);
            }
            BitsFromWords(aImage + p.nLead / kBitsPerWord, p.pValues, p.nCount,
                          p.nLead % kBitsPerWord);
            return 1;
        }
    }
    return 0;
}

int32_t ReadWordSpan(PlcDevice* pDev, const MbAddr* pAddr, WordForm f, const WordSpan& span,
                     uint16_t* pWire) {
    if (!pAddr || !pWire)
        return 0;
    // delivered as they travel: a plan of the plain form over the span's request
    ReadPlan p;
    StartPlan(*pAddr, ReadPlan::Words, pWire, span.nWords, &p);
    if (!PlanSpan(*pAddr, f, span, &p))
        return 0;
    p.form = WordForm::Plain;
    return RunRead(pDev, p);
}

int32_t MB_ReadBits(PlcDevice* pDev, const MbAddr* pAddr, uint16_t* pValues, int32_t nCount) {
    if (!pAddr || !pValues || nCount < 1)
        return 0;
    ReadPlan p;
    StartPlan(*pAddr, ReadPlan::Bits, pValues, nCount, &p);
    if (!PlanBits(*pAddr, MbAddrGet24(*pAddr), nCount, &p))
        return 0;
    return RunRead(pDev, p);
}

int32_t MB_ReadRegisters(PlcDevice* pDev, const MbAddr* pAddr, uint16_t* pValues, int32_t nCount) {
    if (!pAddr || !pValues || nCount < 1)
        return 0;
    const WordForm f = WordFormOf(*pAddr);
    const uint32_t nAddr = MbAddrGet24(*pAddr);
    const WordSpan span = SpanOf(f, nAddr, nCount);
    ReadPlan p;
    StartPlan(*pAddr, ReadPlan::Words, pValues, nCount, &p);
    if (!PlanSpan(*pAddr, f, span, &p))
        return 0;
    p.nLead = int32_t(nAddr - span.nFirst);
    return RunRead(pDev, p);
}

int32_t ReadBitAccess(PlcDevice* pDev, const MbAddr* pAddr, uint16_t* pValues, int32_t nCount) {
    ReadPlan p;
    if (!pAddr || !pValues || nCount < 1 || !PlanBitAccess(*pAddr, pValues, nCount, &p))
        return 0;
    return RunRead(pDev, p);
}

int32_t ReadWordAccess(PlcDevice* pDev, const MbAddr* pAddr, uint16_t* pValues, int32_t nCount) {
    ReadPlan p;
    if (!pAddr || !pValues || nCount < 1 || !PlanWordAccess(*pAddr, pValues, nCount, &p))
        return 0;
    return RunRead(pDev, p);
}

// A window counts as slow when it takes more than half as long again as its requests one at a
// time, and this much more: room for the scheduling of a loaded machine, far below the delayed
// acknowledgement (40 to 200 ms) that makes a window slow.
constexpr uint64_t kSlowWindowSlackUs = 5000;
// Slow windows in a row after which the link reads one request at a time.
constexpr uint8_t kSlowWindowsOff = 2;

// Failures of a window's first attempt that may mean the answer was lost on the way (a link
// that drops or discards bytes) rather than refused by the device.
static bool LostOnTheWay(MbCause c) {
    return c == MbCause::NoAnswer || c == MbCause::ShortAnswer || c == MbCause::CutAnswer ||
           c == MbCause::NotAFrame;
}

// The frame that window request i went out in.
static int32_t WindowFrame(const ReadPlan* pPlans, const uint16_t* pIds, int32_t i,
                           uint8_t* pFrame) {
    return MB_RequestFrame(pFrame, pIds[i], pPlans[i].aPdu, kReadPduLen, pPlans[i].nStation);
}

// The answer of window request i, looked for behind the answers before it; into the device's
// log, where it has one (pLog), with the time since the window's requests went out (nSentUs).
static MbCause ReceiveWindowAnswer(PlcDevice* pDev, LinkState& st, const ReadPlan* pPlans,
                                   const uint16_t* pIds, int32_t k, int32_t i, int32_t nOld,
                                   uint64_t* pWholeAtUs, uint8_t* pAns, bool* pbIdle,
                                   DeviceLog* pLog, uint64_t nSentUs) {
    AnswerWanted w;
    w.nId = pIds[i];
    w.nFc = pPlans[i].aPdu[0];
    w.nExpect = pPlans[i].nExpect;
    w.pLater = pIds + i + 1;
    w.nLater = k - 1 - i;
    w.nNextFrame = i + 1 < k ? pPlans[i + 1].nExpect + kMbapSize : 0;
    w.nOld = nOld;
    w.pWholeAtUs = pWholeAtUs;
    const MbCause c = MB_ReceiveAnswer(pDev, st, w, pAns, pbIdle);
    st.eCause = c;
    SetCommErr(pDev->pPrivate, c == MbCause::None ? 0 : 1);
    // An answer lost on the way stops windows on this link whether or not the request alone
    // then gets it: one request at a time is never worse, and a link that loses window answers
    // would fail every window of a device with one attempt.
    if (LostOnTheWay(c))
        st.nWindowsOff = kWindowsOffLost;
    if (pLog) {
        uint8_t aReq[kMbMaxFrame];
        const int32_t nReq = WindowFrame(pPlans, pIds, i, aReq);
        const uint64_t nUs = DeviceNowUs(pDev) - nSentUs;
        const int32_t nAttempts = DeviceAttempts(pDev);
        if (c == MbCause::None)
            MB_LogAnswer(pLog, aReq, nReq, pAns, w.nExpect + kMbapSize, 1, nAttempts, nUs);
        else
            MB_LogAttemptFailed(pLog, aReq, nReq, c, st.nException, pAns, 1, nAttempts, nUs, true);
    }
    return c;
}

// Chunk p alone with nAttempts, and its values delivered: 1, or 0. Its first attempt failed
// for cFirst, which stays the reason when no attempt is left. (A wrong byte count is the reason
// where the device's link state is the window's; without a private block the window keeps its
// own.)
static int32_t ReadAlone(PlcDevice* pDev, LinkState& st, const ReadPlan& p, int32_t nAttempts,
                         MbCause cFirst, int32_t nBusyUsed = 0) {
    if (nAttempts < 1) {
        st.eCause = cFirst;
        SetCommErr(pDev->pPrivate, 1);
        return 0;
    }
    if (DeviceLog* pLog = DeviceLogOf(pDev))
        pLog->nAttemptsBefore = 1; // the window's send
    return RunRead(pDev, p, nAttempts, nBusyUsed);
}

// Delivers the values of the answer at pBuf: 1, or 0 when its byte count is wrong.
static int32_t Deliver(PlcDevice* pDev, LinkState& st, const ReadPlan& p, const uint8_t* pBuf) {
    if (FinishRead(p, pBuf))
        return 1;
    st.eCause = MbCause::ByteCount;
    MB_LogCheckFailed(pDev, MbCause::ByteCount, pBuf[kAnsByteCount], p.nData);
    return 0;
}

WindowEnd MB_ReadWindow(PlcDevice* pDev, const ReadPlan* pPlans, int32_t k, int32_t* pGood) {
    *pGood = 0;
    if (k < 2)
        return WindowEnd::TooFew;
    if (!pDev || !pPlans || k > kMaxPendingLimit)
        return WindowEnd::Failed;
    LinkState stLocal; // a device without a private block keeps nothing between calls
    stLocal.nHeld = 0;
    stLocal.nSlowWindows = 0;
    LinkState* pSt = DeviceLinkState(pDev);
    if (!pSt)
        pSt = &stLocal;

    const uint64_t nStartUs = DeviceNowUs(pDev);
    const int32_t nOld = pSt->nHeld; // bytes held from before the window's requests went out
    uint16_t aIds[kMaxPendingLimit];
    for (int32_t i = 0; i < k; ++i)
        aIds[i] = MB_SendRequest(pDev, pPlans[i].aPdu, kReadPduLen, pPlans[i].nStation);
    DeviceLog* const pLog = DeviceLogOf(pDev);
    if (pLog) {
        for (int32_t i = 0; i < k; ++i) {
            uint8_t aReq[kMbMaxFrame];
            MB_LogRequest(pLog, aReq, WindowFrame(pPlans, aIds, i, aReq), 1);
        }
    }

    // Every answer of the window is taken off the link first, each judged as its chunk's first
    // attempt; then the chunks are delivered in order, a chunk whose answer failed read again
    // alone with the attempts it has left. So every chunk is asked for as often as one request
    // at a time would ask for it, and an answer that came is used whatever happened to the
    // ones before it. An answer that came, but without the next answer right behind it, may be
    // a cut one that bytes of a later answer completed: that chunk is read again alone whatever
    // its attempts (one request at a time would have taken its answer).
    const int32_t nLeft = DeviceAttempts(pDev) - 1;
    uint8_t aFrames[kMaxPendingLimit][kMbIoBufSize];
    MbCause aCause[kMaxPendingLimit];
    uint8_t aException[kMaxPendingLimit]; // the exception code of an exception answer
    uint64_t nFirstAtUs = 0; // when the first answer was whole: one round trip after the sends
    bool bIdle = false;      // the stream went idle after the window's requests went out
    for (int32_t i = 0; i < k; ++i) {
        aCause[i] =
            ReceiveWindowAnswer(pDev, *pSt, pPlans, aIds, k, i, i == 0 ? nOld : 0,
                                i == 0 ? &nFirstAtUs : nullptr, aFrames[i], &bIdle, pLog, nStartUs);
        aException[i] = aCause[i] == MbCause::Exception ? pSt->nException : 0;
    }
    const uint64_t nWindowUs = DeviceNowUs(pDev) - nStartUs;

    bool bAlone = false;
    for (int32_t i = 0; i < k; ++i) {
        const ReadPlan& p = pPlans[i];
        if (aCause[i] == MbCause::None) {
            if (!Deliver(pDev, *pSt, p, aFrames[i])) {
                SetCommErr(pDev->pPrivate, 0); // the answer came: only its content was wrong
                return WindowEnd::Failed;
            }
        } else {
            bAlone = true;
            int32_t nTries = aCause[i] == MbCause::Unconfirmed && nLeft < 1 ? 1 : nLeft;
            int32_t nBusyUsed = 0;
            if (aCause[i] == MbCause::Exception) {
                pSt->eCause = MbCause::Exception;
                pSt->nException = aException[i];
                if (aException[i] == kExIllegalDataValue && BeyondProtocolMaxima(p)) {
                    // the device keeps to the protocol: the dispatcher reads this chunk's units
                    // again cut at its maxima
                    pSt->bProtocolMaxima = kMaximaLearned;
                    SetCommErr(pDev->pPrivate, 1);
                    return WindowEnd::Failed;
                }
                if (IsBusyException(aException[i]) && DeviceOptions(pDev).nBusyRetries > 0) {
                    // asked again alone after the wait, the window's sending not counted as an
                    // attempt
                    DeviceSleepMs(pDev, DeviceOptions(pDev).nBusyWaitMs);
                    nTries = nLeft + 1;
                    nBusyUsed = 1;
                }
            }
            if (!ReadAlone(pDev, *pSt, p, nTries, aCause[i], nBusyUsed))
                return WindowEnd::Failed;
        }
        ++*pGood;
    }
    SetCommErr(pDev->pPrivate, 0);
    pSt->eCause = MbCause::None;
    if (bAlone)
        return WindowEnd::FellBack;

    // One request at a time the window's chunks would have taken about k first round trips.
    const uint64_t nFirstUs = nFirstAtUs > nStartUs ? nFirstAtUs - nStartUs : 0;
    const uint64_t nAloneUs = uint64_t(k) * nFirstUs;
    if (nWindowUs > nAloneUs + nAloneUs / 2 + kSlowWindowSlackUs) {
        if (++pSt->nSlowWindows >= kSlowWindowsOff && pSt->nWindowsOff == kWindowsOn)
            pSt->nWindowsOff = kWindowsOffSlow;
    } else {
        pSt->nSlowWindows = 0;
    }
    return WindowEnd::Done;
}
