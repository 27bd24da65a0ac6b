// The data input/output dispatcher: MB_DataIO cuts a host block into chunks that one request
// can carry and hands them to the read and write operations.
#include <cstdio>

#include "driver/driver.h"
#include "host/messages.h"
#include "modbus/areas.h"
#include "modbus/diag.h"
#include "modbus/modbus.h"

int32_t ReadRegs(PlcDevice* pDev, const MbAddr* pAddr, uint16_t* pValues, int32_t nCount) {
    if (pAddr->cAccess == 'X')
        return ReadBitAccess(pDev, pAddr, pValues, nCount);
    return ReadWordAccess(pDev, pAddr, pValues, nCount);
}

int32_t WriteRegs(PlcDevice* pDev, const MbAddr* pAddr, const uint16_t* pValues, int32_t nCount) {
    if (pAddr->cAccess == 'X')
        return WriteBitAccess(pDev, pAddr, pValues, nCount);
    return WriteWordAccess(pDev, pAddr, pValues, nCount);
}

namespace {

inline void Signal(LinkPort* pLink, PFN_LinkSignal pfn, int32_t nValue) {
    if (pLink && pfn)
        pfn(pLink, nValue);
}

// The station's request limit: its MaxReadLen entry (station 255 has none of its own: the limit
// of station 254 applies).
int32_t StationLimit(PlcDevice* pDev, uint8_t nStation) {
    const uint32_t n = nStation < kMaxReadLenStations ? nStation : kMaxReadLenStations - 1;
    const RegMap* pMap = DeviceRegMap(pDev);
    return pMap ? pMap->MaxReadLen[n] : kDefaultMaxReadLen;
}

// Bit access into registers: at most as many bits as one register read of nWords carries from
// the chunk's first bit (whole pairs in area 'R'), so that a long block is cut where a request
// ends instead of being refused.
int32_t RegisterBitLimit(const MbAddr& a, int32_t nWords) {
    const uint32_t nAddr = MbAddrGet24(a);
    const uint32_t w = nAddr / kBitsPerWord;
    if (IsPaired(WordFormOf(a)))
        nWords = PairedChunkLimit(nWords, w);
    return nWords * kBitsPerWord - int32_t(nAddr % kBitsPerWord);
}

// Whether the device's reads are cut at the protocol's maxima on this link.
inline bool AtProtocolMaxima(PlcDevice* pDev, int32_t nDir) {
    const LinkState* pSt = DeviceLinkState(pDev);
    return nDir == kDirRead && pSt && pSt->bProtocolMaxima;
}

// Moves the working address past a chunk of n units: bits of bit access move the bit address,
// bits inside registers move the register and the bit index, words move the word address. A
// register address never moves by a number of bits.
void Advance(MbAddr& a, int32_t nDir, int32_t n) {
    uint32_t nStep = uint32_t(n);
    if (nDir == kDirWrite && WritesBitsInRegisters(a)) {
        const uint32_t nPos = a.nBit + uint32_t(n);
        a.nBit = uint8_t(nPos % kBitsPerWord);
        nStep = nPos / kBitsPerWord;
    }
    MbAddrSet24(a, (MbAddrGet24(a) + nStep) & kAddr24Mask);
}

// Up to nPending chunks of a read from unit nDone on, with all their requests under way at
// once (MB_ReadWindow). The chunks delivered are done: a and nDone move past them. A chunk that
// cannot be planned ends the window before it and is left to the one-at-a-time read.
WindowEnd ReadWindow(PlcDevice* pDev, MbAddr& a, uint16_t* pValues, int32_t nCount, int32_t& nDone,
                     int32_t nPending) {
    ReadPlan aPlans[kMaxPendingLimit];
    int32_t aUnits[kMaxPendingLimit];
    int32_t k = 0;
    MbAddr w = a;
    for (int32_t d = nDone; k < nPending && d < nCount; ++k) {
        const int32_t n = GetChunkLen(pDev, &w, nCount - d, kDirRead);
        if (!PlanRead(w, pValues + d, n, &aPlans[k]))
            break;
        aUnits[k] = n;
        d += n;
        Advance(w, kDirRead, n);
    }
    int32_t nGood = 0;
    const WindowEnd r = MB_ReadWindow(pDev, aPlans, k, &nGood);
    for (int32_t i = 0; i < nGood; ++i) {
        nDone += aUnits[i];
        Advance(a, kDirRead, aUnits[i]);
    }
    return r;
}

// Whether the chunk that failed was refused beyond the protocol's maxima just now, so that the
// device's reads are cut there from now on: then it is read again, cut anew. Said once per link.
bool Recut(LinkState* pSt) {
    if (!pSt || pSt->bProtocolMaxima != kMaximaLearned)
        return false;
    pSt->bProtocolMaxima = kMaximaInForce;
    std::printf(kFmtProtocolMaxima, kMsgProtocolMaxima, kMsgDataIoRoutine);
    return true;
}

// The one message of a link on which read windows stop: why, once (and in the device's log).
void ReportWindowsOff(PlcDevice* pDev, uint8_t nWhy) {
    const bool bLost = nWhy == kWindowsOffLost;
    const char* pszText = bLost ? kTxtWindowsLost : kTxtWindowsSlow;
    std::printf(kFmtWindowsOff, bLost ? kMsgWindowsLost : kMsgWindowsSlow, kMsgDataIoRoutine,
                pszText);
    if (DeviceLog* pLog = DeviceLogOf(pDev))
        LogLine(pLog, LogStation(pLog), "%s", pszText);
}

// Why the driver refuses a transfer before sending, in words.
const char* RefusalText(Refusal r) {
    switch (r) {
        case Refusal::None:
            break;
        case Refusal::NoArea:
            return "the map's range has no RelReg";
        case Refusal::UnknownArea:
            return "no operation of the driver takes this area letter";
        case Refusal::ReadOnly:
            return "the area is read-only";
        case Refusal::NoBitAccess:
            return "the area is reached only by word";
        case Refusal::BitsOnly:
            return "the area is reached only by bit";
        case Refusal::BadBitIndex:
            return "a register has bits 0 to 15 only";
    }
    return "the request does not fit one frame";
}

// "4:100", or "4:10.3" for a bit inside a register.
void PutMbAddr(LogText& t, const MbAddr& a) {
    const uint32_t nAddr = MbAddrGet24(a);
    if (a.cAccess == 'X' && IsRegisterBitArea(a.cMbArea))
        LogPut(t, "%c:%u.%u", a.cMbArea, unsigned(nAddr / kBitsPerWord),
               unsigned(nAddr % kBitsPerWord));
    else if (a.cAccess != 'X' && a.nBit < kBitsPerWord)
        LogPut(t, "%c:%u.%u", a.cMbArea, unsigned(nAddr), unsigned(a.nBit));
    else
        LogPut(t, "%c:%u", a.cMbArea, unsigned(nAddr));
}

// The chunk at a of n units, in the block of nCount units from the address nAddrLo, nAddrHi,
// failed after all its attempts (or was refused): the line of the device's log, with why.
void LogGivenUp(PlcDevice* pDev, int32_t nDir, const MbAddr& a, int32_t n, uint32_t nAddrLo,
                uint32_t nAddrHi, int32_t nCount) {
    DeviceLog* pLog = DeviceLogOf(pDev);
    if (!pLog)
        return;
    const MbAddr start = MbAddrFromU64(MbAddrFromWords(nAddrLo, nAddrHi));
    LogText t;
    LogStart(t);
    LogPut(t, "%s chunk given up: %d %s%s at ", nDir == kDirRead ? "read" : "write", int(n),
           a.cAccess == 'X' ? "bit" : "word", n == 1 ? "" : "s");
    PutMbAddr(t, a);
    LogPut(t, " of the block of %d from ", int(nCount));
    PutMbAddr(t, start);
    LogPut(t, ": ");
    const Refusal r = TransferRefusal(nDir, a.cAccess, a.cMbArea, a.nBit);
    const LinkState* pSt = DeviceLinkState(pDev);
    if (r != Refusal::None || !pSt || pSt->eCause == MbCause::None)
        LogPut(t, "refused before sending: %s", RefusalText(r));
    else
        MB_PutCause(t, pSt->eCause, pSt->nException, pDev->Conn.nTimeoutMs);
    LogWrite(pLog, a.nStation, t);
}

} // namespace

int32_t GetChunkLen(PlcDevice* pDev, const MbAddr* pAddr, int32_t nRemaining, int32_t nDir) {
    int32_t nLimit;
    // A device that refused a read beyond the protocol's maxima gets reads within them: 2000
    // bits, 125 registers (and so 125 words of 16 coils). A chunk of 123 units or fewer is
    // within them whatever the device, the partners of a paired span included.
    const bool bMaxima = nRemaining > kMbMaxReadRegisters - 2 && AtProtocolMaxima(pDev, nDir);
    if (pAddr->cAccess == 'X') {
        nLimit = bMaxima ? kMbMaxReadBits : kMaxBitChunk;
        if (IsRegisterBitArea(pAddr->cMbArea)) {
            const int32_t nRegs =
                RegisterBitLimit(*pAddr, bMaxima ? kMbMaxReadRegisters : kMaxRegisterRead);
            nLimit = nRegs < nLimit ? nRegs : nLimit;
        }
    } else {
        nLimit = StationLimit(pDev, pAddr->nStation);
        if (bMaxima && nLimit > kMbMaxReadRegisters)
            nLimit = kMbMaxReadRegisters;
        const WordForm f = WordFormOf(*pAddr);
        if (IsPaired(f) && !(nDir == kDirWrite && WritesBitsInRegisters(*pAddr))) {
            // Words of the paired forms: chunks end on pair boundaries.
            nLimit = PairedChunkLimit(nLimit, MbAddrGet24(*pAddr));
        }
    }
    if (nLimit < 1)
        nLimit = 1; // a limit of 0 still moves one unit per chunk: the loop always ends
    return nRemaining < nLimit ? nRemaining : nLimit;
}

int32_t MB_STDCALL MB_DataIO(PlcDevice* pDev, uint32_t nAddrLo, uint32_t nAddrHi, int32_t nDir,
                             uint16_t* pValues, int32_t nCount, uint32_t) {
    if (!pDev || !pDev->bInited || !pValues)
        return 0;
    if (MbAddrFromWords(nAddrLo, nAddrHi) == kNoMbAddr)
        return 0;
    MbAddr a = MbAddrFromU64(MbAddrFromWords(nAddrLo, nAddrHi));
    if (nCount <= 0)
        return 1;

    LinkPort* pLink = pDev->pLink;
    Signal(pLink, pLink ? pLink->pfnPrepare : nullptr, 0);
    Signal(pLink, pLink ? pLink->pfnBusy : nullptr, 1);

    int32_t nResult = 1;
    // Reads of several chunks may keep several requests under way (the PLC type's MaxPending),
    // unless windows were stopped on this link, or the device wants a pause before each request
    // (RequestGap); a read that one request carries is one request.
    LinkState* pSt = DeviceLinkState(pDev);
    const RegMapOptions& opts = DeviceOptions(pDev);
    int32_t nPending = opts.nMaxPending;
    int32_t nFirst = 0; // the first chunk's units, once known
    if (nPending > 1) {
        if (nDir != kDirRead || !pLink || !pLink->pfnSend || !pLink->pfnRecv ||
            (pSt && pSt->nWindowsOff != kWindowsOn) || opts.nRequestGapMs != 0)
            nPending = 1;
        else if ((nFirst = GetChunkLen(pDev, &a, nCount, nDir)) >= nCount)
            nPending = 1;
    }
    if (nDir == kDirRead || nDir == kDirWrite) {
        for (int32_t nDone = 0; nDone < nCount;) {
            if (nPending > 1) {
                const WindowEnd r = ReadWindow(pDev, a, pValues, nCount, nDone, nPending);
                if (pSt && pSt->nWindowsOff != kWindowsOn) {
                    ReportWindowsOff(pDev, pSt->nWindowsOff);
                    nPending = 1;
                }
                if (r == WindowEnd::Failed && Recut(pSt)) {
                    nPending = 1;
                    nFirst = 0;
                    continue;
                }
                if (r == WindowEnd::Failed) {
                    nResult = 0;
                    std::printf(kFmtReadFailed, kMsgReadFailed, kMsgDataIoRoutine);
                    LogGivenUp(pDev, nDir, a, GetChunkLen(pDev, &a, nCount - nDone, nDir), nAddrLo,
                               nAddrHi, nCount);
                    break;
                }
                if (r == WindowEnd::FellBack || r == WindowEnd::TooFew)
                    nPending = 1; // the rest one chunk at a time
                if (r != WindowEnd::TooFew)
                    continue;
            }
            const int32_t n =
                nDone == 0 && nFirst > 0 ? nFirst : GetChunkLen(pDev, &a, nCount - nDone, nDir);
            if (nDir == kDirRead) {
                if (!ReadRegs(pDev, &a, pValues + nDone, n)) {
                    if (Recut(pSt)) {
                        nFirst = 0;
                        continue; // the same units again, in chunks within the maxima
                    }
                    nResult = 0;
                    std::printf(kFmtReadFailed, kMsgReadFailed, kMsgDataIoRoutine);
                    LogGivenUp(pDev, nDir, a, n, nAddrLo, nAddrHi, nCount);
                    break;
                }
            } else if (!WriteRegs(pDev, &a, pValues + nDone, n)) {
                nResult = 0;
                LogGivenUp(pDev, nDir, a, n, nAddrLo, nAddrHi, nCount);
                break;
            }
            nDone += n;
            Advance(a, nDir, n);
        }
    } else {
        nResult = 0;
    }

    Signal(pLink, pLink ? pLink->pfnBusy : nullptr, 0);
    return nResult;
}
